// Platform-neutral plugin command bodies registered by run(): fs (scoped, atomic
// writes), path, app and resources. The backend registers dialog, opener, window,
// webview and event (Shell::register_plugin_commands).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

class PluginRegistry;
struct Context;

void register_fs_plugin(PluginRegistry& registry);
void register_path_plugin(PluginRegistry& registry);
void register_app_plugin(PluginRegistry& registry);
void register_resources_plugin(PluginRegistry& registry);
void register_core_plugins(PluginRegistry& registry);

/// The folder behind a base-directory label ("AppData", "AppLocalData", "AppConfig",
/// "AppCache", "Home", "Document", "Download", "Temp"); nullopt for an unknown label.
std::optional<std::filesystem::path> resolve_base_dir(const Context& context, const std::string& label);

/// The text of a permitted command that this host does not implement.
std::string unsupported_command(const std::string& full_name);

}  // namespace quorvel
