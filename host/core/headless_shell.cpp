// HeadlessShell: a recording Shell with a trivial task loop.
#include "headless_shell.h"

#include <chrono>

namespace quorvel {

// Keeps a label-to-visible map and a log in place of real windows, and a mutex-guarded queue in
// place of a toolkit's loop. post() and quit() change the shared state under the lock and then
// wake the waiting thread. Tasks run in run_event_loop() or, driven by hand, in drain(). The map
// and the log have no lock, so window calls belong on the thread that runs the tasks.
void HeadlessShell::build(App&) { built = true; }

int HeadlessShell::run_event_loop(std::function<void()> on_ready) {
  // Queued, not called, so tasks posted before the loop started run ahead of it.
  post(std::move(on_ready));
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return quitting_ || !tasks_.empty(); });
      if (tasks_.empty()) return exit_code_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs without the lock, so a task may itself call post() or quit().
    task();
    std::lock_guard lock(mutex_);
    // After a quit the current task finishes; later ones stay in the queue.
    if (quitting_) return exit_code_;
  }
}

void HeadlessShell::create_window(const WindowSpec& spec) {
  log.push_back("create " + spec.label);
  windows[spec.label] = spec.visible;
}

bool HeadlessShell::show_window(const std::string& label) {
  log.push_back("show " + label);
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  it->second = true;
  return true;
}

bool HeadlessShell::hide_window(const std::string& label) {
  log.push_back("hide " + label);
  auto it = windows.find(label);
  if (it == windows.end()) return false;
  it->second = false;
  return true;
}

bool HeadlessShell::close_window(const std::string& label) {
  log.push_back("close " + label);
  bool existed = windows.erase(label) > 0;
  // Hidden windows count too: closing the splash while "main" is hidden leaves one entry, and the
  // loop goes on.
  if (existed && windows.empty()) quit(0);  // the last window closed
  return existed;
}

bool HeadlessShell::focus_window(const std::string& label) {
  log.push_back("focus " + label);
  return windows.count(label) > 0;
}

std::optional<bool> HeadlessShell::is_window_visible(const std::string& label) {
  auto it = windows.find(label);
  if (it == windows.end()) return std::nullopt;
  return it->second;
}

void HeadlessShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void HeadlessShell::quit(int exit_code) {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    exit_code_ = exit_code;
  }
  wake_.notify_all();
}

void HeadlessShell::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

bool HeadlessShell::wait_and_drain(int ms) {
  {
    std::unique_lock lock(mutex_);
    // Returns at once when a task is already queued.
    if (!wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !tasks_.empty(); })) return false;
  }
  drain();
  return true;
}

}  // namespace quorvel
