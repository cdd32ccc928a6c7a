// The GTK-bound plugin bodies (dialog, opener, window, webview, event), registered by
// GtkShell::register_plugin_commands(). Core registers fs, path, app and resources.
#pragma once

#include <string>

#include "answer.h"

namespace quorvel {

class GtkShell;
class PluginRegistry;
struct PluginCall;

void register_dialog_plugin(PluginRegistry& registry, GtkShell& shell);
void register_opener_plugin(PluginRegistry& registry);
void register_window_plugin(PluginRegistry& registry, GtkShell& shell);
void register_webview_plugin(PluginRegistry& registry, GtkShell& shell);
void register_event_plugin(PluginRegistry& registry, GtkShell& shell);

/// The shared argument readers of the plugin bodies; they throw CommandError with the
/// shell's argument-error text.
std::string required_string(const PluginCall& call, const char* key);
std::string optional_string(const PluginCall& call, const char* key, const std::string& fallback);

}  // namespace quorvel
