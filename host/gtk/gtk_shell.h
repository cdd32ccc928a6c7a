// The Linux backend of quorvel::Shell on GTK 3 + WebKitGTK 4.1: the event loop, the
// registry of windows by label, main-thread marshalling and the exit rule. Created by
// main.cpp and driven by core's run(); the GTK-bound plugins reach windows through it.
//
// Window lifecycle invariants:
//   1. A label is in windows_ from create_window() until its GtkWindow is destroyed.
//   2. The process ends (exit 0) when the last existing window is destroyed; a hidden
//      window counts as existing.
//   3. close_window() only requests the close; the window goes when the loop handles it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvel {

class App;
class HostWindow;
struct EventBus;

class GtkShell final : public Shell {
 public:
  GtkShell();
  ~GtkShell() override;

  void build(App& app) override;
  void register_plugin_commands(PluginRegistry& registry) override;
  int run_event_loop(std::function<void()> on_ready) override;
  void create_window(const WindowSpec& spec) override;
  bool show_window(const std::string& label) override;
  bool hide_window(const std::string& label) override;
  bool close_window(const std::string& label) override;
  bool focus_window(const std::string& label) override;
  std::optional<bool> is_window_visible(const std::string& label) override;
  void post(std::function<void()> task) override;
  void quit(int exit_code) override;

  App& app() { return *app_; }
  WebKitWebContext* web_context() { return web_context_; }
  /// nullptr when no window has that label.
  HostWindow* find(const std::string& label);
  /// Labels of the existing windows, in creation order.
  std::vector<std::string> labels() const;

  /// Called by HostWindow when its GtkWindow is destroyed.
  void window_destroyed(const std::string& label);

  /// The pages' event listeners (the event plugin's); null until the plugin is registered.
  std::shared_ptr<EventBus> events;

 private:
  App* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<HostWindow>> windows_;
  std::vector<std::string> order_;
  int exit_code_ = 0;
  bool quitting_ = false;
};

}  // namespace quorvel
