// The abstract window/shell interface that a toolkit backend implements (host/gtk on
// Linux, later host/win). Everything platform-neutral (start-up order, command dispatch,
// ACL, assets, the story-file bridge, the splash hand-over) lives in core and drives the
// backend only through this class. Called by run() (run.h) and by the splash hand-over.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorvel {

class App;
class PluginRegistry;
struct WindowSpec;

/// What a backend must provide. Unless a method says otherwise it is called on the
/// main thread (the thread that called run()).
class Shell {
 public:
  virtual ~Shell() = default;

  /// Step 7 of run(): prepare the toolkit for `app` (open the display, create the
  /// web context, register the asset scheme and the IPC channel). The context is built
  /// and `app.context()` is valid. Throw std::exception on failure (no display, ...):
  /// run() turns it into one stderr line and exit code 101.
  virtual void build(App& app) = 0;

  /// Register the toolkit-bound plugin command bodies (dialog, opener, window, webview,
  /// event...). Called once by run() before build(), after core registered its own.
  virtual void register_plugin_commands(PluginRegistry& registry) { (void)registry; }

  /// Step 8: run the event loop. Call `on_ready` once, from the loop's first ready event
  /// (it creates the configured windows through create_window and calls the setup hook).
  /// Return the process exit code when the loop ends (0 when the last window closed).
  virtual int run_event_loop(std::function<void()> on_ready) = 0;

  /// Create one window with its web view from the compiled-in spec.
  virtual void create_window(const WindowSpec& spec) = 0;

  // Window operations by label. false means "no such window" or a toolkit failure;
  // callers of the hand-over drop these errors.
  virtual bool show_window(const std::string& label) = 0;
  virtual bool hide_window(const std::string& label) = 0;
  virtual bool close_window(const std::string& label) = 0;
  virtual bool focus_window(const std::string& label) = 0;
  /// nullopt: no such window.
  virtual std::optional<bool> is_window_visible(const std::string& label) = 0;

  /// Run `task` on the main thread soon. Thread-safe; may be called from any thread.
  virtual void post(std::function<void()> task) = 0;

  /// Ask the event loop to end with `exit_code`.
  virtual void quit(int exit_code) = 0;
};

}  // namespace quorvel
