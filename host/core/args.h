// Argument extraction for the host commands with the shell's argument-error texts:
// "invalid args `k` for command `c`: command c missing required key k" and, for a
// value of the wrong type, the JSON reader's "invalid type: …, expected …".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {

/// Either the value or the full argument-error text.
template <class T>
struct Arg {
  std::optional<T> value;
  std::string error;
  bool ok() const { return value.has_value(); }
};

/// serde-style description of a JSON value: "integer `5`", "null", "a sequence"...
std::string describe_json_value(const nlohmann::json& value);

/// The value as compact JSON text for an error message, cut to about `limit` bytes
/// (ending in "…" when cut), and never walking deeper than it shows.
std::string json_excerpt(const nlohmann::json& value, std::size_t limit = 120);

Arg<std::string> take_string(const nlohmann::json& args, const std::string& key, const std::string& command);
Arg<std::vector<nlohmann::json>> take_json_list(const nlohmann::json& args, const std::string& key,
                                                const std::string& command);
/// Optional keys for plugin bodies: missing or null → nullopt; wrong type → error.
Arg<std::optional<std::string>> take_optional_string(const nlohmann::json& args, const std::string& key,
                                                     const std::string& command);

std::string missing_key_error(const std::string& key, const std::string& command);
std::string wrong_type_error(const std::string& key, const std::string& command, const nlohmann::json& value,
                             const std::string& expected);

}  // namespace quorvel
