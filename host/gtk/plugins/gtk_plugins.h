// The GTK-bound plugin bodies (dialog, opener, window, webview, event), registered by
// GtkShell::register_plugin_commands(). Core registers fs, path, app and resources.
#pragma once

#include <functional>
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

/// How a page answered ask_listeners().
enum class PageAnswer {
  answered,  // every listener answered
  declined,  // every listener answered and at least one answered `false`
  lost,      // the page failed or went away first
};

/// Calls the listeners of `event` in the window `label` and waits for what they return (a
/// promise is awaited). False when that page listens to no such event (`done` is never
/// called then); else `done` runs once, on the main thread.
bool ask_listeners(GtkShell& shell, const std::string& label, const std::string& event, const json& payload,
                   std::function<void(PageAnswer)> done);
/// Forgets every listener of the window `label` (a new page has replaced the old one).
void forget_listeners(GtkShell& shell, const std::string& label);

/// The shared argument readers of the plugin bodies; they throw CommandError with the
/// shell's argument-error text.
std::string required_string(const PluginCall& call, const char* key);
std::string optional_string(const PluginCall& call, const char* key, const std::string& fallback);

}  // namespace quorvel
