// The application object that run() assembles (the shell's "application builder" and
// built application in one): shell, registered plugins in order, managed state, setup
// hook, command handler, compiled-in context and the worker pool. Backends receive it
// in Shell::build() and pass it to dispatch() for every IPC request.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "resources.h"
#include "router.h"
#include "state.h"
#include "workers.h"

namespace quorvel {

class Shell;

class App {
 public:
  explicit App(Shell& shell);
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Shell& shell() { return shell_; }

  /// Plugins in registration order ("fs", "opener", "updater", "dialog").
  void register_plugin(const std::string& name) { plugin_order_.push_back(name); }
  const std::vector<std::string>& plugin_order() const { return plugin_order_; }
  PluginRegistry& plugins() { return plugins_; }

  StateRegistry& state() { return state_; }

  /// The setup hook, called once on the main thread after the configured windows exist.
  void set_setup_hook(std::function<void(App&)> hook) { setup_hook_ = std::move(hook); }
  /// The command handler for non-plugin commands (handle_invoke by default). A handler
  /// that takes the request may move its arguments out.
  using CommandHandler = std::function<bool(App&, Request&, const Responder&)>;
  void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
  const CommandHandler& command_handler() const { return command_handler_; }

  /// Valid once the start-up thread has built it (always, inside Shell::build()).
  bool has_context() const { return context_ != nullptr; }
  const Context& context() const { return *context_; }
  void set_context(std::unique_ptr<Context> context) { context_ = std::move(context); }

  /// The loop's first ready event: create the configured windows in order, then call
  /// the setup hook once. run() hands this to Shell::run_event_loop().
  void on_ready();

  WorkerPool& workers() { return workers_; }
  ResourceTable& resources() { return resources_; }

 private:
  Shell& shell_;
  std::vector<std::string> plugin_order_;
  PluginRegistry plugins_;
  StateRegistry state_;
  std::function<void(App&)> setup_hook_;
  CommandHandler command_handler_;
  std::unique_ptr<Context> context_;
  WorkerPool workers_;
  ResourceTable resources_;
  bool ready_done_ = false;
};

}  // namespace quorvel
