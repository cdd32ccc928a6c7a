// Argument extraction with the shell's texts (args.h). The type-mismatch reasons follow
// serde's wording: "invalid type: integer `5`, expected a string".
#include "args.h"

namespace quorvel {

std::string describe_json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
  }
}

std::string missing_key_error(const std::string& key, const std::string& command) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " +
         key;
}

std::string wrong_type_error(const std::string& key, const std::string& command, const nlohmann::json& value,
                             const std::string& expected) {
  return "invalid args `" + key + "` for command `" + command + "`: invalid type: " + describe_json_value(value) +
         ", expected " + expected;
}

Arg<std::string> take_string(const nlohmann::json& args, const std::string& key, const std::string& command) {
  Arg<std::string> out;
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    out.error = missing_key_error(key, command);
  else if (!it->is_string())
    out.error = wrong_type_error(key, command, *it, "a string");
  else
    out.value = it->get<std::string>();
  return out;
}

Arg<std::vector<nlohmann::json>> take_json_list(const nlohmann::json& args, const std::string& key,
                                                const std::string& command) {
  Arg<std::vector<nlohmann::json>> out;
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    out.error = missing_key_error(key, command);
  else if (!it->is_array())
    out.error = wrong_type_error(key, command, *it, "a sequence");
  else
    out.value = it->get<std::vector<nlohmann::json>>();
  return out;
}

Arg<std::optional<std::string>> take_optional_string(const nlohmann::json& args, const std::string& key,
                                                     const std::string& command) {
  Arg<std::optional<std::string>> out;
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end() || it->is_null())
    out.value = std::optional<std::string>{};
  else if (!it->is_string())
    out.error = wrong_type_error(key, command, *it, "a string");
  else
    out.value = std::optional<std::string>{it->get<std::string>()};
  return out;
}

}  // namespace quorvel
