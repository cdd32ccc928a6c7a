// Closing "main" waits for the page's close listeners (bounded), and a dead web process is
// replaced by the same page again (a few times; then an error page stays).
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "gui_support.h"

namespace quorvel::probe {
namespace {

constexpr const char* kCloseEvent = "qv:before-close";

// What the host wrote (its log beside HOME), without the page's console lines.
std::string host_log(const ProbeHost& host) {
  std::ifstream in(host.home().parent_path() / "host.log");
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("CONSOLE", 0) != 0) out += line + "\n";  // stdout lines may carry a host line
  return out;
}

// "main" as the window system lists it; a listing can miss it for a moment.
XWindow main_window(const ProbeHost& host) {
  std::optional<XWindow> main;
  ProbeHost::eventually([&] { return (main = host.window("main")).has_value(); });
  if (!main) throw std::runtime_error("no window \"main\"");
  return *main;
}

// The host's web processes (the page of "main" runs in one of them).
std::vector<pid_t> web_processes(pid_t host) {
  std::vector<pid_t> pids;
  std::string command = "pgrep -P " + std::to_string(host) + " WebKitWebProces";
  if (FILE* out = popen(command.c_str(), "r")) {
    long pid = 0;
    while (std::fscanf(out, "%ld", &pid) == 1) pids.push_back(pid_t(pid));
    pclose(out);
  }
  return pids;
}

int kill_web_processes(pid_t host) {
  int killed = 0;
  for (pid_t pid : web_processes(host)) killed += ::kill(pid, SIGKILL) == 0;
  return killed;
}

class Close : public LiveHost {
 protected:
  /// "main" listens to the close event; `answer` as the probe's listen step takes it.
  void listen(const std::string& answer) {
    Result r = host->step({{"op", "listen"}, {"event", kCloseEvent}, {"answer", answer}});
    ASSERT_TRUE(r.ok) << r.error;
  }
  /// How many close events the page has seen.
  size_t close_events() {
    size_t n = 0;
    for (const json& e : host->step({{"op", "js"}, {"name", "events"}}).value)
      if (e.value("event", "") == kCloseEvent) ++n;
    return n;
  }
  bool still_running() { return !host->wait_exit(std::chrono::milliseconds(300)).has_value(); }
};

// The page's address once it is `expected`; a step handed to a page that is going away is
// lost with it, so each try waits briefly.
bool page_at(ProbeHost& host, const std::string& expected, std::string* seen = nullptr) {
  return ProbeHost::eventually(
      [&] {
        Result at = host.step({{"op", "js"}, {"name", "location"}}, "main", std::chrono::seconds(2));
        if (at.ok && seen) *seen = at.value.dump();
        return at.ok && at.value == expected;
      },
      std::chrono::seconds(30));
}

using Recovery = LiveHost;

TEST_F(Close, WaitsForThePageToAnswerAndClosesOnceThoughAskedTwice) {
  hand_over();
  listen("on_release");
  XWindow main = main_window(*host);
  host->close(main);
  ASSERT_TRUE(ProbeHost::eventually([&] { return close_events() == 1; })) << "the page was not asked";
  EXPECT_TRUE(still_running()) << "the window closed before the page answered";
  EXPECT_NO_THROW(main_window(*host));

  host->close(main);  // asked again while the page works: still one wait, one close
  EXPECT_TRUE(still_running());
  EXPECT_EQ(1u, close_events());

  Result released = host->step({{"op", "release"}});
  ASSERT_TRUE(released.ok) << released.error;
  EXPECT_EQ(1, released.value);
  EXPECT_EQ(std::optional<int>(0), host->wait_exit(std::chrono::seconds(10)));
}

TEST_F(Close, APageThatDeclinesKeepsTheWindowAndIsAskedAgainAtTheNextClose) {
  hand_over();
  listen("decline");
  XWindow main = main_window(*host);
  host->close(main);
  ASSERT_TRUE(ProbeHost::eventually([&] { return close_events() == 1; })) << "the page was not asked";
  // Past the bound: a declined close is over, not waiting.
  EXPECT_FALSE(host->wait_exit(std::chrono::seconds(12)).has_value()) << "the window closed though the page declined";
  EXPECT_NO_THROW(main_window(*host));

  host->close(main);
  EXPECT_TRUE(ProbeHost::eventually([&] { return close_events() == 2; })) << "the second close did not ask the page";
  EXPECT_TRUE(still_running());
}

TEST_F(Close, APageThatNeverAnswersStillClosesAfterTheBound) {
  hand_over();
  listen("never");
  host->close(main_window(*host));
  ASSERT_TRUE(ProbeHost::eventually([&] { return close_events() == 1; })) << "the page was not asked";
  EXPECT_TRUE(still_running());
  // The bound is 10 s; the margin is for a loaded machine.
  EXPECT_EQ(std::optional<int>(0), host->wait_exit(std::chrono::seconds(25)));
}

TEST_F(Close, APageStillAtWorkPastTheBoundIsWaitedFor) {
  hand_over();
  listen("working");
  host->close(main_window(*host));
  ASSERT_TRUE(ProbeHost::eventually([&] { return close_events() == 1; })) << "the page was not asked";
  // The bound counts from the page's last message, not from the request.
  EXPECT_FALSE(host->wait_exit(std::chrono::seconds(14)).has_value()) << "closed while the page was still sending commands";
  Result released = host->step({{"op", "release"}});
  ASSERT_TRUE(released.ok) << released.error;
  EXPECT_EQ(1, released.value);
  EXPECT_EQ(std::optional<int>(0), host->wait_exit(std::chrono::seconds(10)));
}

TEST_F(Close, AWebProcessThatDiesWhileTheCloseWaitsEndsTheWait) {
  hand_over();
  listen("never");
  host->close(main_window(*host));
  ASSERT_TRUE(ProbeHost::eventually([&] { return close_events() == 1; }));
  ASSERT_GT(kill_web_processes(host->pid()), 0);
  // Well before the 10-second bound: the window closes as soon as the page is gone.
  EXPECT_EQ(std::optional<int>(0), host->wait_exit(std::chrono::seconds(8)));
}

TEST_F(Close, ListenersOfAPageThatWasReplacedAreForgotten) {
  hand_over();
  listen("at_once");
  // Its answer may be lost with the page it unloads.
  host->step({{"op", "navigate"}, {"url", "/index.html?second"}}, "main", std::chrono::seconds(2));
  ASSERT_TRUE(page_at(*host, "quorvel://localhost/index.html?second"));
  // The new page's first callback has the channel id the old page's close listener had.
  Result other = host->step({{"op", "listen"}, {"event", "qv-probe-other"}, {"answer", "never"}});
  ASSERT_TRUE(other.ok) << other.error;
  host->close(main_window(*host));
  // Nothing of the new page listens to the close: it must not reach the new callback.
  bool misdelivered = false;
  ProbeHost::eventually(
      [&] {
        if (host->wait_exit(std::chrono::milliseconds(200))) return true;
        Result events = host->step({{"op", "js"}, {"name", "events"}}, "main", std::chrono::seconds(2));
        for (const json& e : events.ok ? events.value : json::array())
          misdelivered = misdelivered || e.value("event", "") == kCloseEvent;
        return misdelivered;
      },
      std::chrono::seconds(15));
  EXPECT_FALSE(misdelivered) << "the old page's close listener called a callback of the new page";
  EXPECT_EQ(std::optional<int>(0), host->wait_exit(std::chrono::seconds(15)));
}

TEST_F(Recovery, ADeadWebProcessReloadsThePageOnItsRouteWithTheFlagThenGivesUp) {
  hand_over();
  Result route = host->step({{"op", "navigate"}, {"url", "/index.html#/stories/abc"}});
  ASSERT_TRUE(route.ok) << route.error;
  ASSERT_TRUE(page_at(*host, "quorvel://localhost/index.html#/stories/abc"));

  for (int death = 1; death <= 2; ++death) {
    ASSERT_GT(kill_web_processes(host->pid()), 0);
    std::string seen;
    EXPECT_TRUE(page_at(*host, "quorvel://localhost/index.html?recovered=1#/stories/abc", &seen))
        << "death " << death << ": the page is at " << seen << "; host:\n" << host_log(*host);
  }

  // A third death within the minute: an error page instead of another reload.
  ASSERT_GT(kill_web_processes(host->pid()), 0);
  XWindow main = main_window(*host);
  std::string pixel;
  EXPECT_TRUE(ProbeHost::eventually(
      [&] { return (pixel = host->pixel(main.x + 20, main.y + 20)) == "#1a140a"; }, std::chrono::seconds(20)))
      << "no error page: " << pixel << " at " << main.x << "," << main.y << "; host:\n" << host_log(*host);
  host->screenshot("gui-web-process-gave-up.png");
  EXPECT_NO_THROW(main_window(*host));
  EXPECT_TRUE(!host->wait_exit(std::chrono::milliseconds(300)).has_value()) << "the host ended";
  host->close(main_window(*host));
  EXPECT_EQ(std::optional<int>(0), host->wait_exit(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace quorvel::probe
