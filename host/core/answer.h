// The one answer envelope of every command: {"ok":true,"value":v} or {"ok":false,"error":t}.
// Produced by the dispatcher (router.h) and the plugin bodies; sent by the backend's IPC.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvel {

using json = nlohmann::json;

/// The outcome of one command: a JSON value, or a failure text sent verbatim.
struct Answer {
  bool ok = true;
  json value;         // when ok
  std::string error;  // when !ok

  static Answer success(json v = nullptr) { return Answer{true, std::move(v), {}}; }
  static Answer failure(std::string text) { return Answer{false, nullptr, std::move(text)}; }

  /// The wire envelope.
  json envelope() const {
    if (ok) return json{{"ok", true}, {"value", value}};
    return json{{"ok", false}, {"error", error}};
  }
};

/// Receives exactly one Answer per request. The dispatcher guarantees that the backend's
/// responder is called on the main thread.
using Responder = std::function<void(Answer)>;

/// Thrown by synchronous command bodies; its text becomes the failure answer.
struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quorvel
