// Windows and the splash hand-over of the real host: the splash at start, the hand-over
// by close_splashscreen and by the 20-second fallback, and the exit rule.
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "gui_support.h"

namespace quorvel::probe {
namespace {

// A dimension stays 0 when its line is not found in the tool's output, which makes the centring
// checks fail instead of passing by chance.
struct Screen {
  int width = 0, height = 0;
};

Screen root_size(const ProbeHost& host) {
  std::string info = host.x_tool("xwininfo -root");
  std::smatch w, h;
  Screen s;
  if (std::regex_search(info, w, std::regex(R"(Width:\s+(\d+))"))) s.width = std::stoi(w[1]);
  if (std::regex_search(info, h, std::regex(R"(Height:\s+(\d+))"))) s.height = std::stoi(h[1]);
  return s;
}

// Answers "" for a file that cannot be read; callers that compare two files have to rule that out
// themselves.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Drops the first comment and the probe's script line: what is left must be the real page.
std::string without_probe_lines(std::string page) {
  // Only the first comment goes, and [^\n]* keeps the match within one line, so a difference in a
  // later comment still shows up in the comparison.
  page = std::regex_replace(page, std::regex("<!--[^\n]*-->\n"), "", std::regex_constants::format_first_only);
  return std::regex_replace(page, std::regex(" *<script src=\"/probe.js\"></script>\n"), "");
}

using Handover = LiveHost;
using Exit = LiveHost;
using Fallback = LiveHost;

TEST(ProbeSplash, IsTheRealSplashPagePlusTheProbeScript) {
  std::string real = read_file(QV_SOURCE_DIR "/assets/public/splashscreen.html");
  std::string probe = read_file(QV_PROBE_SPLASH);
  // Two unreadable files would compare equal as "", so an empty real page ends the test first.
  ASSERT_FALSE(real.empty());
  // Both sides go through the same filter because their leading comments may differ; the script
  // line is expected in the probe page alone, which the next check confirms for the real one.
  EXPECT_EQ(without_probe_lines(real), without_probe_lines(probe));
  EXPECT_EQ(std::string::npos, real.find("<script")) << "the splash page must carry no script";
}

TEST_F(Handover, SplashAtOnceThenCloseSplashscreenShowsAndFocusesMain) {
  // At start: the splash is mapped, centred, undecorated, 420 x 320; main exists unmapped.
  ASSERT_TRUE(ProbeHost::eventually([&] {
    auto s = host->window("splashscreen");
    return s && s->mapped;
  }));
  XWindow splash = *host->window("splashscreen");
  Screen screen = root_size(*host);
  EXPECT_EQ(420, splash.width);
  EXPECT_EQ(320, splash.height);
  // One pixel of tolerance covers rounding: on a screen 1921 wide, (1921 - 420) / 2 gives 750
  // where the exact middle is 750.5.
  EXPECT_NEAR((screen.width - 420) / 2, splash.x, 1);
  EXPECT_NEAR((screen.height - 320) / 2, splash.y, 1);
  EXPECT_EQ("Quorvel", splash.title);
  std::string hints = host->x_tool("xprop -id " + std::to_string(splash.id) + " _MOTIF_WM_HINTS");
  // In this property the first number is a set of flags, where 0x2 says that the decorations field
  // counts; the third number is that field, and 0 asks for no border or title bar.
  EXPECT_NE(std::string::npos, hints.find("= 0x2, 0x0, 0x0")) << "decorations not switched off: " << hints;

  std::string icon = host->x_tool("xprop -id " + std::to_string(splash.id) + " _NET_WM_ICON");
  EXPECT_NE(std::string::npos, icon.find("Icon (32 x 32)")) << "no window icon";

  auto main = host->window("main");
  // The window must already exist in X while hidden, so a missing window and an unmapped one are
  // told apart here.
  ASSERT_TRUE(main.has_value()) << "\"main\" has no X window";
  EXPECT_FALSE(main->mapped);
  EXPECT_EQ("Quorvel", main->title);

  // The splash page paints its background colour.
  EXPECT_TRUE(ProbeHost::eventually([&] { return host->pixel(splash.x + 4, splash.y + 4) == "#1a140a"; }))
      << "splash background is " << host->pixel(splash.x + 4, splash.y + 4);
  host->screenshot("splashscreen.png");

  // The hand-over.
  auto t0 = std::chrono::steady_clock::now();
  // The command takes no such argument; sending one checks that it is ignored and does not turn
  // the answer into an error.
  Result r = host->invoke("close_splashscreen", {{"unexpected", 1}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  // All three conditions must hold in the same look: splash gone, main mapped, main active. The
  // clock stops only then, so the time includes the window manager's part.
  bool handed_over = ProbeHost::eventually([&] {
    auto s = host->window("splashscreen");
    auto m = host->window("main");
    return !s && m && m->mapped && host->active_window() == m->id;
  });
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(handed_over);
  // The time is recorded for the test report and printed, but no limit is set on it.
  RecordProperty("handover_ms", static_cast<int>(ms));
  std::cout << "hand-over took " << ms << " ms\n";
  // Looked up again because `main` still holds what was read before the hand-over, when the window
  // was unmapped.
  main = host->window("main");
  EXPECT_EQ(1280, main->width);
  EXPECT_EQ(800, main->height);

  // The probe page shows once the window is mapped.
  EXPECT_TRUE(ProbeHost::eventually([&] { return host->step({{"op", "js"}, {"name", "visibility"}}).value == "visible"; }));
  host->screenshot("main-after-handover.png");

  // Twice is harmless: nothing to close, main shown and focused again, null.
  r = host->invoke("close_splashscreen");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  // From here the host's own answers are checked, and after them the X server's view, so the two
  // cannot drift apart unnoticed.
  EXPECT_EQ(json::array({"main"}), host->invoke("plugin:window|get_all_windows").value);
  EXPECT_EQ(json({{"width", 1280}, {"height", 800}}), host->invoke("plugin:window|inner_size").value);
  EXPECT_EQ(true, host->invoke("plugin:window|is_visible").value);
  EXPECT_EQ(true, host->invoke("plugin:window|is_focused").value);
  EXPECT_EQ("Quorvel", host->invoke("plugin:window|title").value);
  main = host->window("main");
  EXPECT_TRUE(main->mapped);
  EXPECT_EQ(main->id, host->active_window());
}

TEST_F(Handover, SplashClosedByTheUserFirstStillHandsOver) {
  ASSERT_TRUE(ProbeHost::eventually([&] {
    auto s = host->window("splashscreen");
    return s && s->mapped;
  }));
  host->close(*host->window("splashscreen"));
  // The splash must be gone before the next check; otherwise the host would still be running
  // because of the splash and not because of the hidden main window.
  ASSERT_TRUE(ProbeHost::eventually([&] { return !host->window("splashscreen"); }));
  // The hidden main window still counts as a window: the process goes on.
  EXPECT_FALSE(host->wait_exit(500ms).has_value());
  hand_over();
}

TEST_F(Exit, ClosingMainEndsWithZeroAndKeepsEveryCommittedChange) {
  hand_over();
  // The data folder as the page is told it must equal the one the test looks in, since the story's
  // path is built from this answer and later opened directly from disk.
  Result dir = host->invoke("plugin:path|resolve_directory", {{"directory", "AppData"}});
  ASSERT_TRUE(dir.ok) << dir.error;
  EXPECT_EQ(host->app_data().string(), dir.value.get<std::string>());
  ASSERT_TRUE(host->invoke("plugin:fs|mkdir", {{"path", "vorls"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}}).ok);
  Result path = host->invoke("plugin:path|join", {{"paths", {dir.value, "vorls", "exit-test.vorl"}}});
  ASSERT_TRUE(path.ok) << path.error;
  json p = path.value;

  // Uses EXPECT, so a failing statement is reported with its text and the ones after it still run.
  auto exec = [&](const std::string& sql) {
    Result r = host->invoke("vorl_db_execute", {{"path", p}, {"sql", sql}, {"params", json::array()}});
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
  };
  ASSERT_TRUE(host->invoke("vorl_db_open", {{"path", p}}).ok);
  exec("CREATE TABLE t (x INTEGER)");
  exec("BEGIN");
  exec("INSERT INTO t VALUES (1), (2)");
  exec("COMMIT");
  // The value goes in as a bound parameter, and the answer is the number of rows changed: 1.
  Result one = host->invoke("vorl_db_execute", {{"path", p}, {"sql", "INSERT INTO t VALUES (?)"}, {"params", {3}}});
  EXPECT_EQ(1, one.value);
  exec("BEGIN");
  exec("INSERT INTO t VALUES (99)");  // never committed
  // Counts 4: the committed 1, 2 and 3, plus 99, which the host's connection sees because it is
  // inside its own open transaction.
  Result rows = host->invoke("vorl_db_query", {{"path", p}, {"sql", "SELECT count(*) AS n FROM t"}, {"params", json::array()}});
  EXPECT_EQ(json::parse(R"([{"n":4}])"), rows.value);

  // Main is closed while that transaction is still open, so the exit has to cope with unfinished
  // work.
  host->close(*host->window("main"));
  auto status = host->wait_exit();
  ASSERT_TRUE(status.has_value()) << "the host did not end after its last window closed";
  EXPECT_EQ(0, *status);

  sqlite3* db = nullptr;
  // Read with SQLite directly once the host has ended. READWRITE without CREATE lets SQLite roll
  // back a journal left behind, yet fails on a missing file instead of making an empty one.
  ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(p.get<std::string>().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  std::vector<int> values;
  sqlite3_exec(db, "SELECT x FROM t ORDER BY x",
               [](void* out, int, char** cols, char**) {
                 // Called once per row; answering 0 tells SQLite to go on, anything else would
                 // stop the query.
                 static_cast<std::vector<int>*>(out)->push_back(std::atoi(cols[0]));
                 return 0;
               },
               &values, nullptr);
  std::string check;
  sqlite3_exec(db, "PRAGMA integrity_check",
               [](void* out, int, char** cols, char**) {
                 *static_cast<std::string*>(out) = cols[0];
                 return 0;
               },
               &check, nullptr);
  sqlite3_close(db);
  // 99 must be absent: its transaction never reached COMMIT.
  EXPECT_EQ((std::vector<int>{1, 2, 3}), values);
  EXPECT_EQ("ok", check);
}

TEST_F(Exit, LocalStorageOfTheAppOriginSurvivesARestart) {
  hand_over();
  Result set = host->step({{"op", "storage"}, {"key", "qv-theme"}, {"set", "ink-gold"}});
  ASSERT_TRUE(set.ok) << set.error;
  host->close(*host->window("main"));
  // Compared as an optional, so a host that has not ended fails here just as one with a non-zero
  // status does.
  ASSERT_EQ(std::optional<int>(0), host->wait_exit());

  host->restart();
  // SetUp waited for the first start only; after a restart the page has to be waited for again
  // before any step.
  ASSERT_TRUE(host->wait_page("main"));
  // Without "set" the step only reads, so the value can only have come from the run before.
  EXPECT_EQ("ink-gold", host->step({{"op", "storage"}, {"key", "qv-theme"}}).value);
  EXPECT_TRUE(std::filesystem::is_directory(host->app_data() / "webview")) << "web view data is not persistent";
}

TEST_F(Fallback, WithoutTheCommandMainIsShownUnfocusedAtTwentySeconds) {
  // Taken after SetUp has started the host and waited for its page, so the time printed below is
  // somewhat shorter than the host's own count.
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(ProbeHost::eventually([&] {
    auto s = host->window("splashscreen");
    return s && s->mapped;
  }));
  // Well before the fallback: still the splash alone.
  std::this_thread::sleep_until(started + 10s);
  ASSERT_TRUE(host->window("splashscreen").has_value());
  EXPECT_FALSE(host->window("main")->mapped);

  // The wait begins about ten seconds in, so 30 s leaves roughly twenty seconds of slack past the
  // fallback on a slow machine.
  ASSERT_TRUE(ProbeHost::eventually(
      [&] {
        auto m = host->window("main");
        return m && m->mapped && !host->window("splashscreen");
      },
      30s));
  auto at = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::cout << "fallback hand-over after " << at << " ms\n";
  // Focus can arrive a little after mapping; without the pause the check that main is not active
  // could pass too early.
  std::this_thread::sleep_for(300ms);
  auto main = host->window("main");
  EXPECT_NE(main->id, host->active_window()) << "the fallback must not focus main";
  EXPECT_EQ(false, host->invoke("plugin:window|is_focused").value);

  // A late close_splashscreen finds no splash, and focuses main.
  Result r = host->invoke("close_splashscreen");
  EXPECT_TRUE(r.ok && r.value.is_null()) << r.error;
  EXPECT_TRUE(ProbeHost::eventually([&] { return host->active_window() == main->id; }));
}

}  // namespace
}  // namespace quorvel::probe
