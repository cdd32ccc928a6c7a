// ProbeHost (probe_harness.h): child process, step server and X window facts.
#include "probe_harness.h"

#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves the declaration of this variable to the program; environment() copies from it.
extern char** environ;

namespace quorvel::probe {

// The HTTP side the probe page polls: one queue of steps and one table of results per role.
class StepServer {
 public:
  // Binds the port before the listening thread starts, so port() is valid as soon as the
  // constructor returns and the caller can write it to the page's settings file.
  StepServer() {
    // The page polls without end, so the limit of requests per connection is set high enough that
    // connections are rarely reopened.
    server_.set_keep_alive_max_count(100000);
    // The page has another origin than this server and could not read the answers without the
    // first header; the second keeps a repeated GET from being served from a cache.
    server_.set_default_headers({{"Access-Control-Allow-Origin", "*"}, {"Cache-Control", "no-store"}});
    server_.Get("/step", [this](const httplib::Request& req, httplib::Response& res) {
      std::string role = req.get_param_value("role");
      std::unique_lock lock(mutex_);
      // The poll itself is the sign of life that wait_seen() waits for.
      seen_.insert(role);
      changed_.notify_all();
      // A poll held across a restart belongs to the page that is gone: it must not take a step.
      long generation = generation_;
      // The reference stays valid while the wait releases the lock, because inserting other roles
      // into a std::map does not move existing entries.
      auto& queue = steps_[role];
      // A long poll: a queued step goes out at once, and an idle poll returns after 400 ms with
      // "wait".
      changed_.wait_for(lock, std::chrono::milliseconds(400),
                        [&] { return !queue.empty() || stopping_ || generation != generation_; });
      bool stale = stopping_ || generation != generation_;
      json step = {{"op", stale ? "stop" : "wait"}};
      // A stale poll leaves the queue alone, so a step meant for the new page is still there when
      // that page polls.
      if (!queue.empty() && !stale) {
        step = std::move(queue.front());
        queue.pop_front();
      }
      res.set_content(step.dump(), "application/json");
    });
    server_.Post("/result", [this](const httplib::Request& req, httplib::Response& res) {
      std::string key = req.get_param_value("role") + "/" + req.get_param_value("id");
      std::lock_guard lock(mutex_);
      // Parsing without exceptions turns a broken body into a discarded value. It is stored all
      // the same, so run() returns at once and step() can report it instead of timing out.
      results_[key] = json::parse(req.body, nullptr, false);
      changed_.notify_all();
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the probe harness found no free port on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Held polls are released first so that their handlers finish quickly, then the server stops,
  // then the thread is joined; destroying a joinable std::thread would terminate the process.
  ~StepServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      changed_.notify_all();
    }
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }

  // Called between two launches. Clearing the roles makes wait_seen() wait for the new page, and
  // the higher generation ends held polls: one that began at generation 0 sees 1 and answers
  // "stop".
  void forget_pages() {
    std::lock_guard lock(mutex_);
    seen_.clear();
    ++generation_;
    changed_.notify_all();
  }

  bool wait_seen(const std::string& role, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return seen_.count(role) > 0; });
  }

  // Queues a step and blocks until its result is posted under the same role and id, for example
  // "main/7". The wait releases the lock, so the handlers can run meanwhile and other threads can
  // queue steps of their own.
  std::optional<json> run(json step, const std::string& role, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::string id = std::to_string(next_id_++);
    step["id"] = id;
    steps_[role].push_back(std::move(step));
    changed_.notify_all();
    std::string key = role + "/" + id;
    if (!changed_.wait_for(lock, timeout, [&] { return results_.count(key) > 0; })) return std::nullopt;
    json result = std::move(results_[key]);
    results_.erase(key);
    return result;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::deque<json>> steps_;
  std::map<std::string, json> results_;
  std::set<std::string> seen_;
  // Not reset by forget_pages(), so a late result from an old page cannot match a newer step.
  long next_id_ = 1;
  long generation_ = 0;
  bool stopping_ = false;
};

namespace {

// Gives back standard output only: a shell that cannot be started yields an empty string, and the
// exit status is dropped.
std::string run_capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// Makes one shell word. A single quote inside closes the string, adds an escaped quote and opens
// it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Reads a number from xwininfo text: "Width: 800" gives 800. Negative values count, as for a
// window partly off the screen; a missing name gives 0.
int field(const std::string& text, const std::string& name) {
  std::smatch m;
  std::regex re(name + R"(:\s+(-?\d+))");
  return std::regex_search(text, m, re) ? std::stoi(m[1]) : 0;
}

// Reads a string property from xprop text: WM_WINDOW_ROLE(STRING) = "main" gives main, and a
// property that is not set gives "".
std::string quoted_property(const std::string& text, const std::string& name) {
  std::smatch m;
  std::regex re(name + R"(\([A-Z0-9_]+\) = "([^"]*)\")");
  return std::regex_search(text, m, re) ? m[1].str() : "";
}

}  // namespace

// Prepares all that the host reads at startup; no process runs until start().
ProbeHost::ProbeHost(fs::path executable) : executable_(std::move(executable)) {
  // mkdtemp writes the final name into this buffer, so it must be a writable array.
  char pattern[] = "/tmp/qv-probe-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  home_ = root_ / "home";
  stub_dir_ = root_ / "bin";
  fs::create_directories(home_ / ".local/share");
  fs::create_directories(home_ / ".config");
  fs::create_directories(home_ / ".cache");
  fs::create_directories(stub_dir_);
  fs::create_directories(root_ / "run");
  // A runtime directory must belong to its user alone, with mode 0700.
  fs::permissions(root_ / "run", fs::perms::owner_all);
  // The desktop's URL handler, replaced by a logger.
  std::ofstream(stub_dir_ / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.log\"\n";
  fs::permissions(stub_dir_ / "xdg-open", fs::perms::owner_all);
  server_ = std::make_unique<StepServer>();
  fs::create_directories(app_data() / "local");
  // The temporary stream closes at the end of the statement, so the file is complete before a host
  // can read it.
  std::ofstream(app_data() / "local/probe-harness.json") << json{{"port", server_->port()}}.dump();
}

int ProbeHost::port() const { return server_->port(); }

// The host dies first so that it no longer polls the server or writes into the folder being
// removed. The error code keeps remove_all from throwing out of the destructor.
ProbeHost::~ProbeHost() {
  kill_now();
  server_.reset();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string ProbeHost::display() {
  const char* d = std::getenv("QV_TEST_DISPLAY");
  return d ? d : "";
}

// Must agree with the XDG_DATA_HOME set in environment(), or the host would not find the port
// file.
fs::path ProbeHost::app_data() const { return home_ / ".local/share/com.quorvel.desktop"; }

// Passes on the caller's variables except the replaced names. WAYLAND_DISPLAY and
// DBUS_SESSION_BUS_ADDRESS get no new value, so the host uses the X display and is not handed the
// caller's session bus.
std::vector<std::string> ProbeHost::environment() const {
  std::vector<std::string> env;
  static const std::set<std::string> replaced = {"DISPLAY", "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "PATH", "WAYLAND_DISPLAY",
                                                 "DBUS_SESSION_BUS_ADDRESS"};
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!replaced.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  const char* path = std::getenv("PATH");
  env.push_back("DISPLAY=" + display());
  env.push_back("HOME=" + home_.string());
  env.push_back("XDG_DATA_HOME=" + (home_ / ".local/share").string());
  env.push_back("XDG_CONFIG_HOME=" + (home_ / ".config").string());
  env.push_back("XDG_CACHE_HOME=" + (home_ / ".cache").string());
  env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
  // The stub folder comes first, so a lookup of xdg-open finds the logger before the desktop's
  // own.
  env.push_back("PATH=" + stub_dir_.string() + ":" + (path ? path : "/usr/bin:/bin"));
  env.push_back("NO_AT_BRIDGE=1");
  return env;
}

pid_t ProbeHost::spawn(const std::string& log) const {
  std::vector<std::string> env = environment();
  std::vector<char*> envp;
  // These pointers lead into the strings of `env`, which must stay unchanged until execve.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = executable_.string();

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Appending keeps the output of earlier launches when restart() uses the same log.
    FILE* out = std::fopen(log.c_str(), "a");
    if (out) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    // An ignored signal stays ignored across execve, so the host inherits this setting.
    signal(SIGXFSZ, SIG_IGN);  // see limit_file_size
    chdir(home_.c_str());
    char* argv[] = {exe.data(), nullptr};
    execve(exe.c_str(), argv, envp.data());
    // Reached when execve fails. _exit skips the exit handlers and stream buffers copied from the
    // parent; 127 is the shell's code for a command not found.
    _exit(127);
  }
  return pid;
}

// The check on the pid matters, since prlimit takes pid 0 to mean the calling process, here the
// test itself.
bool ProbeHost::limit_file_size(std::size_t bytes) const {
  rlimit fsize{bytes, bytes};
  return pid_ > 0 && prlimit(pid_, RLIMIT_FSIZE, &fsize, nullptr) == 0;
}

std::string ProbeHost::log() const {
  std::ifstream in(root_ / "host.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ProbeHost::start() { pid_ = spawn((root_ / "host.log").string()); }

// The second process is kept out of `pid_` and has its own log, so the running host's state is
// untouched.
std::optional<int> ProbeHost::launch_again(std::chrono::milliseconds timeout) {
  pid_t pid = spawn((root_ / "host-again.log").string());
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // Follows the shell's convention: exit code 3 gives 3, and death by signal 9 gives 137.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The host's own processes (its WebKit helpers), read while it still runs.
static std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  // The kernel lists children per thread, so every task is read. With the error code, a process
  // already gone gives an empty list instead of an exception.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t child = 0;
    while (in >> child) out.push_back(child);
  }
  return out;
}

void ProbeHost::restart() {
  // Must be read before the host ends: afterwards its /proc entry is gone and the helpers have
  // another parent.
  std::vector<pid_t> helpers = pid_ > 0 ? children_of(pid_) : std::vector<pid_t>{};
  if (!wait_exit(std::chrono::seconds(5))) kill_now();
  // The old page lives in a helper that can outlast the host by a moment and poll once more.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Signal 0 delivers nothing and only tests whether the process still exists.
  std::erase_if(helpers, [](pid_t p) { return ::kill(p, 0) != 0; });
  while (!helpers.empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::erase_if(helpers, [](pid_t p) { return ::kill(p, 0) != 0; });
  }
  // Otherwise wait_exit() would return the old status for the new process.
  exit_status_.reset();
  // Done after the wait for the helpers and before the new launch, so that a last poll of the old
  // page does not count as the new page being ready.
  server_->forget_pages();
  start();
}

bool ProbeHost::wait_page(const std::string& role, std::chrono::milliseconds timeout) {
  return server_->wait_seen(role, timeout);
}

// Folds all failures into Result: no answer in time, an answer that is not a JSON object, or an
// error the page reports itself. Missing fields fall back to defaults, so an answer without "ok"
// counts as failed.
Result ProbeHost::step(json step, const std::string& role, std::chrono::milliseconds timeout) {
  auto raw = server_->run(std::move(step), role, timeout);
  Result r;
  if (!raw) {
    r.error = "probe timeout";
    return r;
  }
  if (!raw->is_object()) {
    r.error = "probe sent no JSON";
    return r;
  }
  r.ok = raw->value("ok", false);
  r.value = raw->value("value", json());
  r.error = raw->value("error", std::string());
  r.ms = raw->value("ms", 0.0);
  return r;
}

Result ProbeHost::invoke(const std::string& cmd, json args, const std::string& role) {
  return step({{"op", "invoke"}, {"cmd", cmd}, {"args", std::move(args)}}, role);
}

// The command line goes to the shell as it is, so callers must quote their own arguments. Error
// output is dropped, and a failed tool often shows up as an empty string.
std::string ProbeHost::x_tool(const std::string& command_line) const {
  return run_capture("DISPLAY=" + quote(display()) + " " + command_line + " 2>/dev/null");
}

// Takes a fresh snapshot by running several tools per window. A window that closes in between
// yields no properties and is skipped by the WM_CLASS check.
std::vector<XWindow> ProbeHost::windows() const {
  std::vector<XWindow> out;
  if (pid_ <= 0) return out;
  std::istringstream ids(x_tool("xdotool search --pid " + std::to_string(pid_)));
  std::string line;
  while (std::getline(ids, line)) {
    if (line.empty()) continue;
    XWindow w;
    w.id = std::stoul(line);
    std::string id = std::to_string(w.id);
    std::string props = x_tool("xprop -id " + id + " WM_WINDOW_ROLE _NET_WM_NAME WM_TRANSIENT_FOR WM_CLASS");
    w.role = quoted_property(props, "WM_WINDOW_ROLE");
    w.title = quoted_property(props, "_NET_WM_NAME");
    std::smatch m;
    if (std::regex_search(props, m, std::regex(R"(WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+))")))
      w.transient_for = m[1];
    if (props.find("WM_CLASS(STRING)") == std::string::npos) continue;  // GTK's hidden leader window
    std::string info = x_tool("xwininfo -id " + id);
    w.mapped = info.find("Map State: IsViewable") != std::string::npos;
    w.x = field(info, "Absolute upper-left X");
    w.y = field(info, "Absolute upper-left Y");
    w.width = field(info, "Width");
    w.height = field(info, "Height");
    out.push_back(w);
  }
  return out;
}

std::optional<XWindow> ProbeHost::window(const std::string& role) const {
  for (auto& w : windows())
    if (w.role == role) return w;
  return std::nullopt;
}

// Anything visible that is neither of the two configured windows counts, whatever its role; hidden
// windows do not.
std::vector<XWindow> ProbeHost::dialogs() const {
  std::vector<XWindow> out;
  for (auto& w : windows())
    if (w.mapped && w.role != "main" && w.role != "splashscreen") out.push_back(w);
  return out;
}

unsigned long ProbeHost::active_window() const {
  // The X input focus: _NET_ACTIVE_WINDOW can name a window id of an earlier process.
  std::string out = x_tool("xdotool getwindowfocus");
  // stoul throws on text that is not a number, which is treated like having no focus.
  try {
    return out.empty() ? 0 : std::stoul(out);
  } catch (...) {
    return 0;
  }
}

// The condition is tested before the clock, so it runs at least once even with a timeout of zero.
bool ProbeHost::eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Grabs a one-pixel image as text and takes its first six-digit hex colour in lower case: #1A2B3C
// gives "#1a2b3c". Without a match the answer is "".
std::string ProbeHost::pixel(int x, int y) const {
  std::string out = x_tool("import -silent -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                           " -depth 8 txt:-");
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(#([0-9A-Fa-f]{6}))"))) {
    std::string hex = m[1];
    std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    return "#" + hex;
  }
  return "";
}

void ProbeHost::screenshot(const std::string& name) const {
  const char* dir = std::getenv("QV_ARTIFACTS");
  // An empty variable counts as unset, and no screenshot is taken.
  if (!dir || !*dir) return;
  fs::create_directories(dir);
  x_tool("import -silent -window root " + quote((fs::path(dir) / name).string()));
}

// Before the first opening there is no log file, and the list is empty.
std::vector<std::string> ProbeHost::opened_urls() const {
  std::vector<std::string> urls;
  std::ifstream in(stub_dir_ / "opened.log");
  std::string line;
  while (std::getline(in, line)) urls.push_back(line);
  return urls;
}

void ProbeHost::close(const XWindow& window) const {
  char id[32];
  std::snprintf(id, sizeof id, "0x%lx", window.id);
  x_tool(std::string("wmctrl -i -c ") + id);
}

// A child can be reaped once only, so the status is remembered and later calls return it. When no
// process was started, or kill_now() ended it, there is no status to give.
std::optional<int> ProbeHost::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_status_) return exit_status_;
  if (pid_ <= 0) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The system may reuse the number of a reaped process, so it is cleared before kill_now()
      // could signal a stranger.
      pid_ = -1;
      return exit_status_;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ProbeHost::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Blocks until the process is really gone, which also keeps it from staying a zombie.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // With five samples, p = 50 gives ceil(2.5) = 3, the third smallest, and p = 95 gives ceil(4.75)
  // = 5, the largest.
  auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * samples.size()));
  // p = 0 would give rank 0 and an index below the array; the clamp raises it to the smallest
  // sample.
  rank = std::clamp<std::size_t>(rank, 1, samples.size());
  return samples[rank - 1];
}

}  // namespace quorvel::probe
