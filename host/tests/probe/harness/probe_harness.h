// Drives the real quorvel-probe executable on an X display: a fresh HOME and data
// folder, a logging stand-in for xdg-open first on PATH, the step server the probe page
// polls (127.0.0.1, a free port written to local/probe-harness.json in the data folder),
// and X window facts read with xwininfo/xprop/xdotool.
// Used by the GUI tests (host/tests/gui) and the IPC benchmark (bench/host-ipc).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::probe {

using json = nlohmann::json;
namespace fs = std::filesystem;

/// One X top-level window of the host process.
struct XWindow {
  unsigned long id = 0;
  std::string role;   // WM_WINDOW_ROLE: the window's label
  std::string title;  // WM_NAME
  bool mapped = false;
  int x = 0, y = 0, width = 0, height = 0;  // absolute, of the client area
  std::string transient_for;               // WM_TRANSIENT_FOR id text, when set
};

/// A command's answer as the probe saw it: {ok, value|error, ms}.
struct Result {
  bool ok = false;
  json value;
  std::string error;
  double ms = 0;
};

class StepServer;

class ProbeHost {
 public:
  /// `executable`: path of quorvel-probe. The display comes from $QV_TEST_DISPLAY.
  explicit ProbeHost(fs::path executable);
  ~ProbeHost();
  ProbeHost(const ProbeHost&) = delete;
  ProbeHost& operator=(const ProbeHost&) = delete;

  static std::string display();  // $QV_TEST_DISPLAY, or "" when unset

  void start();
  /// After the process ended (or is killed now): starts it again on the same HOME.
  void restart();
  /// Starts one more process of the executable with the same environment (same data
  /// folder) beside the running one; its exit status, or nullopt when it still ran after
  /// `timeout` (it is killed then).
  std::optional<int> launch_again(std::chrono::milliseconds timeout = std::chrono::seconds(15));
  /// The largest file the running host process may write from now on (RLIMIT_FSIZE; the
  /// host ignores SIGXFSZ, so a longer write fails as on a full disk). Its web processes,
  /// started already, keep writing freely. False when the limit could not be set.
  bool limit_file_size(std::size_t bytes) const;
  pid_t pid() const { return pid_; }
  const fs::path& home() const { return home_; }
  int port() const;
  /// What "$APPDATA" means for the host: $XDG_DATA_HOME/com.quorvel.desktop.
  fs::path app_data() const;

  /// Waits until the page of `role` ("main", "splash") polls the step server.
  bool wait_page(const std::string& role, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  /// Runs one probe step in the page of `role` and waits for its result.
  Result step(json step, const std::string& role = "main",
              std::chrono::milliseconds timeout = std::chrono::seconds(30));
  Result invoke(const std::string& cmd, json args = json::object(), const std::string& role = "main");

  /// Top-level windows of the host process (mapped or not), by _NET_WM_PID.
  std::vector<XWindow> windows() const;
  std::optional<XWindow> window(const std::string& role) const;
  /// Windows the host made beyond its configured ones (dialogs).
  std::vector<XWindow> dialogs() const;
  /// The window holding the X input focus, 0 when none.
  unsigned long active_window() const;
  /// Polls `condition` every 50 ms until it holds or `timeout` passes.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

  /// "#rrggbb" of one pixel of the screen.
  std::string pixel(int x, int y) const;
  /// Saves a screenshot of the root window into $QV_ARTIFACTS (if set) as `name`.
  void screenshot(const std::string& name) const;
  /// Runs an X tool with DISPLAY set; answers its standard output.
  std::string x_tool(const std::string& command_line) const;

  /// What the host wrote to its standard output and error so far (its first launch).
  std::string log() const;

  /// URLs the stand-in xdg-open was started with, in order.
  std::vector<std::string> opened_urls() const;

  /// Asks the window manager to close a window (WM_DELETE_WINDOW).
  void close(const XWindow& window) const;
  /// Waits for the process to end; its exit status, or nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void kill_now();

 private:
  std::vector<std::string> environment() const;
  pid_t spawn(const std::string& log) const;

  fs::path executable_;
  fs::path root_, home_, stub_dir_;
  pid_t pid_ = -1;
  std::optional<int> exit_status_;
  std::unique_ptr<StepServer> server_;
};

/// Median and p-th percentile of samples (sorted copy; nearest rank).
double percentile(std::vector<double> samples, double p);

}  // namespace quorvel::probe
