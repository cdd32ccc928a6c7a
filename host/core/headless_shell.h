// A Shell without a toolkit: records window operations and runs posted tasks in its own
// loop. Used by unit tests, benchmarks and the core-only badctx entry.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "shell.h"

namespace quorvel {

class HeadlessShell : public Shell {
 public:
  void build(App& app) override;
  int run_event_loop(std::function<void()> on_ready) override;
  void create_window(const WindowSpec& spec) override;
  bool show_window(const std::string& label) override;
  bool hide_window(const std::string& label) override;
  bool close_window(const std::string& label) override;
  bool focus_window(const std::string& label) override;
  std::optional<bool> is_window_visible(const std::string& label) override;
  void post(std::function<void()> task) override;
  void quit(int exit_code) override;

  /// Run posted tasks until none is left (tests drive the "main thread" by hand).
  void drain();
  /// Block until a task is posted or `ms` passed, then drain; false on timeout.
  bool wait_and_drain(int ms);

  std::vector<std::string> log;  // "create main", "show main", "close splashscreen", ...
  std::map<std::string, bool> windows;  // label -> visible
  bool built = false;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool quitting_ = false;
  int exit_code_ = 0;
};

}  // namespace quorvel
