// Argument readers shared by the GTK-bound plugin bodies (gtk_plugins.h).
#include "args.h"

#include "gtk_plugins.h"
#include "router.h"

namespace quorvel {

// Turns the reader's error result into an exception, so plugin bodies can use the text directly.
std::string required_string(const PluginCall& call, const char* key) {
  Arg<std::string> arg = take_string(call.args, key, call.command);
  if (!arg.ok()) throw CommandError(arg.error);
  return *arg.value;
}

std::string optional_string(const PluginCall& call, const char* key, const std::string& fallback) {
  Arg<std::optional<std::string>> arg = take_optional_string(call.args, key, call.command);
  if (!arg.ok()) throw CommandError(arg.error);
  // Two layers: the outer value is present once ok() holds, and an empty inner one yields the
  // fallback.
  return arg.value->value_or(fallback);
}

}  // namespace quorvel
