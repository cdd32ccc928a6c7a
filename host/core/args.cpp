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

namespace {

constexpr int kExcerptDepth = 16;

// Appends `v` to `out` until `out` holds `limit` bytes; false once it had to stop.
bool append_excerpt(const nlohmann::json& v, std::string& out, std::size_t limit, int depth) {
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  if (!v.is_structured()) {
    if (v.is_string() && v.get_ref<const std::string&>().size() > limit) {
      out += nlohmann::json(v.get_ref<const std::string&>().substr(0, limit)).dump(-1, ' ', false, replace);
      return false;
    }
    out += v.dump(-1, ' ', false, replace);
    return out.size() <= limit;
  }
  if (depth >= kExcerptDepth) return false;
  const bool object = v.is_object();
  out += object ? '{' : '[';
  bool first = true;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (out.size() >= limit) return false;
    if (!first) out += ',';
    first = false;
    if (object) {
      out += nlohmann::json(it.key()).dump(-1, ' ', false, replace);
      out += ':';
    }
    if (!append_excerpt(*it, out, limit, depth + 1)) return false;
  }
  out += object ? '}' : ']';
  return out.size() <= limit;
}

}  // namespace

std::string json_excerpt(const nlohmann::json& value, std::size_t limit) {
  std::string out;
  if (append_excerpt(value, out, limit, 0)) return out;
  if (out.size() > limit) out.resize(limit);
  // never end inside a UTF-8 sequence
  std::size_t lead = out.size();
  while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    const auto c = static_cast<unsigned char>(out[lead - 1]);
    const std::size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (out.size() - (lead - 1) < width) out.resize(lead - 1);
  }
  return out + "\xE2\x80\xA6";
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
