// claim_instance (instance.h): flock on the lock file, a named pipe for hand-over.
#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include "app.h"
#include "shell.h"
#include "splash.h"

namespace quorvel {
namespace {

constexpr char kShowRequest = '\n';

// The first host's pipe: opened for reading and writing, so it never sees an end of
// file when a writer leaves. A stale pipe (or anything else) of that name is replaced.
int open_pipe(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) ::unlink(path.c_str());
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return -1;
  return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

void read_requests(int fd, std::function<void()> on_show) {
  char buffer[64];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i)
      if (buffer[i] == kShowRequest) on_show();
  }
}

// True when a reader took the request.
bool ask_first(const std::string& pipe) {
  int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool sent = ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::write(fd, &kShowRequest, 1) == 1;
  ::close(fd);
  return sent;
}

}  // namespace

InstanceRole claim_instance(const std::filesystem::path& data_dir, std::function<void()> on_show,
                            std::chrono::milliseconds wait) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const std::string lock_path = (data_dir / "instance.lock").string();
  const std::string pipe_path = (data_dir / "instance.fifo").string();
  // Never closed: the lock lasts as long as the process.
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return InstanceRole::first;

  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(lock, LOCK_EX | LOCK_NB) == 0) {
      int pipe = open_pipe(pipe_path);
      if (pipe >= 0) std::thread(read_requests, pipe, std::move(on_show)).detach();
      return InstanceRole::first;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(lock);
      return InstanceRole::first;  // no locking on this file system
    }
    // Held by another host, which may still be making its pipe.
    if (ask_first(pipe_path)) return InstanceRole::handed_over;
    if (std::chrono::steady_clock::now() >= until) {
      std::fprintf(stderr, "another Quorvel is running for %s but did not answer\n", data_dir.c_str());
      return InstanceRole::handed_over;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void show_for_later_launch(App& app) {
  Shell& shell = app.shell();
  if (shell.is_window_visible(kMainWindow).value_or(false)) {
    shell.focus_window(kMainWindow);
    return;
  }
  if (shell.is_window_visible(kSplashWindow).value_or(false)) {
    shell.focus_window(kSplashWindow);
    return;
  }
  shell.show_window(kMainWindow);
  shell.focus_window(kMainWindow);
}

}  // namespace quorvel
