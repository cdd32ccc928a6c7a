// The one answer envelope of every command: {"ok":true,"value":v} or {"ok":false,"error":t}.
// Produced by the dispatcher (router.h) and the plugin bodies; sent by the backend's IPC.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvel {

using json = nlohmann::json;

/// The outcome of one command: a JSON value, or a failure text sent verbatim.
struct Answer {
  bool ok = true;
  json value;         // when ok (unless raw_value is set)
  std::string error;  // when !ok
  /// When ok: the value already written as JSON text (the rows of vorl_db_query), sent
  /// verbatim without building JSON values.
  std::optional<std::string> raw_value;

  static Answer success(json v = nullptr) { return Answer{true, std::move(v), {}, std::nullopt}; }
  static Answer success_raw(std::string json_text) { return Answer{true, nullptr, {}, std::move(json_text)}; }
  static Answer failure(std::string text) { return Answer{false, nullptr, std::move(text), std::nullopt}; }

  /// The value as JSON (parses raw_value when set).
  json json_value() const { return raw_value ? json::parse(*raw_value) : value; }

  /// The wire envelope.
  json envelope() const {
    if (ok) return json{{"ok", true}, {"value", json_value()}};
    return json{{"ok", false}, {"error", error}};
  }

  /// The wire envelope as text. Invalid UTF-8 in a text is replaced, never thrown.
  std::string envelope_text() const {
    constexpr auto replace = json::error_handler_t::replace;
    if (!ok) return "{\"ok\":false,\"error\":" + json(error).dump(-1, ' ', false, replace) + "}";
    std::string out = "{\"ok\":true,\"value\":";
    out += raw_value ? *raw_value : value.dump(-1, ' ', false, replace);
    out += '}';
    return out;
  }
};

/// The failure answer of a command that ran out of memory; the host answers it and runs on.
inline std::string out_of_memory_text(const std::string& cmd) {
  return "out of memory: the host could not answer " + cmd;
}

/// Receives exactly one Answer per request. The dispatcher guarantees that the backend's
/// responder is called on the main thread.
using Responder = std::function<void(Answer)>;

/// Thrown by synchronous command bodies; its text becomes the failure answer.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel
