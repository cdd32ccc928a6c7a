// plugin:app|* bodies from the compiled-in configuration (the interface reads version).
#include "../app.h"
#include "../plugins.h"

namespace quorvel {

// Registers small read-only commands under "app". Apart from one fixed answer, they read the
// configuration through the call's own App when invoked, so registration needs no App.
void register_app_plugin(PluginRegistry& registry) {
  // The explicit reference return type matters: a deduced one would copy the whole Config on each
  // call.
  auto cfg = [](const PluginCall& call) -> const Config& { return call.app.context().config; };
  registry.add_sync("app", "version", RunOn::worker, [cfg](const PluginCall& c) -> json { return cfg(c).version; });
  registry.add_sync("app", "name", RunOn::worker, [cfg](const PluginCall& c) -> json { return cfg(c).product_name; });
  registry.add_sync("app", "identifier", RunOn::worker, [cfg](const PluginCall& c) -> json { return cfg(c).identifier; });
  registry.add_sync("app", "bundle_type", RunOn::worker, [cfg](const PluginCall& c) -> json {
    const auto& kind = cfg(c).bundle_type;
    // An empty bundle type is answered as null, not as an empty string.
    return kind.empty() ? json(nullptr) : json(kind);
  });
  registry.add_sync("app", "supports_multiple_windows", RunOn::worker, [](const PluginCall&) -> json { return true; });
  registry.add_sync("app", "shell_version", RunOn::worker, [cfg](const PluginCall& c) -> json { return cfg(c).version; });
}

}  // namespace quorvel
