// Command dispatch for one IPC request: origin check (only pages of the app origin may
// call), plugin routing with the ACL, and the host's own six commands through
// handle_invoke.
// The backend's IPC calls dispatch() or dispatch_text(); tests and benchmarks do too.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "answer.h"

namespace quorvel {

class App;

/// One request as the backend hands it over. `window_label` is the calling window, known
/// by construction (never taken from the page); `origin_ok` is true when the calling
/// page is of the application's own origin.
struct Request {
  std::string window_label;
  bool origin_ok = true;
  std::string cmd;
  json args = json::object();
};

/// Where a plugin command body runs: inline on the main thread, or on core's worker pool.
enum class RunOn { main_thread, worker };

/// One plugin command call, "plugin:<plugin>|<command>".
struct PluginCall {
  App& app;
  std::string window_label;
  std::string plugin;
  std::string command;
  json args;
};

/// A plugin command body: answers exactly once through the responder (possibly later).
using PluginHandler = std::function<void(const PluginCall&, Responder)>;
/// A synchronous body: returns the value or throws CommandError.
using SyncPluginHandler = std::function<json(const PluginCall&)>;

/// Bodies of plugin commands, by full name "plugin:fs|mkdir". Core registers the
/// platform-neutral ones; the backend registers the toolkit-bound ones.
class PluginRegistry {
 public:
  void add(const std::string& plugin, const std::string& command, RunOn where, PluginHandler body);
  void add_sync(const std::string& plugin, const std::string& command, RunOn where, SyncPluginHandler body);

  struct Entry {
    RunOn where;
    PluginHandler body;
  };
  /// nullptr when no body is registered (a permitted but unsupported command).
  const Entry* find(const std::string& full_name) const;

 private:
  std::map<std::string, Entry> entries_;
};

/// True when `req.cmd` is one of the host's six commands, false otherwise (nothing was
/// touched). A story-file command runs on its path's lane and is answered later, on the
/// main thread, in the order of that path's commands; the others are answered before
/// returning. A story-file command's arguments are moved out of `req` to its lane.
bool handle_invoke(App& app, Request& req, const Responder& respond);

/// The whole routing of one request; `respond` is called exactly once, on the main
/// thread (inline for main-thread plugins, posted for worker plugins and story files).
void dispatch(App& app, Request req, Responder respond);

/// How deeply the values of one IPC message may nest (the message object is level 1).
inline constexpr int kMaxMessageDepth = 32;

/// JSON text in, JSON text out: parses `{"cmd","args"}`, dispatches, and hands the reply
/// envelope's text to `reply`. A malformed message (nested deeper than kMaxMessageDepth
/// too) still gets an error envelope.
void dispatch_text(App& app, const std::string& window_label, bool origin_ok,
                   std::string_view message, std::function<void(std::string)> reply);

}  // namespace quorvel
