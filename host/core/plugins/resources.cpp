// ResourceTable and plugin:resources|close.
#include "../app.h"
#include "../plugins.h"
#include "updater.h"

namespace quorvel {

// Keeps shared objects under numeric ids so that the page can refer to them between commands, with
// one mutex guarding both the map and the id counter. The updater adds its offers here, and a
// resource lives until its id is closed and the last shared_ptr to it is gone.
std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  items_[next_] = std::move(resource);
  return next_++;
}

// Returns a second owner, so a command already using the resource keeps it alive if another thread
// closes the id meanwhile.
std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return items_.erase(rid) > 0;
}

void register_resources_plugin(PluginRegistry& registry) {
  registry.add_sync("resources", "close", RunOn::worker, [](const PluginCall& call) -> json {
    auto it = call.args.find("rid");
    if (it == call.args.end()) throw CommandError("invalid args `rid` for command `close`: command close missing required key rid");
    if (!it->is_number_unsigned()) throw CommandError("invalid args `rid` for command `close`: expected a resource id");
    // The result is ignored, so closing an id that is not in the table still answers null.
    call.app.resources().close(it->get<std::uint32_t>());
    return nullptr;
  });
}

std::string unsupported_command(const std::string& full_name) { return full_name + " is not supported by this host"; }

void register_core_plugins(PluginRegistry& registry) {
  register_fs_plugin(registry);
  register_path_plugin(registry);
  register_app_plugin(registry);
  register_resources_plugin(registry);
  register_updater_plugin(registry);
}

}  // namespace quorvel
