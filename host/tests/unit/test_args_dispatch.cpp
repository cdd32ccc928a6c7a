// The host commands (argument errors and their order, exact names, answers), the ACL
// and the app-origin check, all through dispatch_text: JSON in, JSON out, like the backend's IPC.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app.h"
#include "flavour.h"
#include "headless_shell.h"
#include "run.h"
#include "test_util.h"
#include "vorl_db.h"

using nlohmann::json;

namespace {

// Fixture for driving the assembled app the way a page would. SetUp builds a fresh data folder,
// shell and product app; call() sends one message and pumps the shell until its reply arrives;
// error_of() and value_of() check the reply's ok flag and unwrap it. app is declared after shell,
// so it is destroyed first, while the shell it was assembled with still exists.
class Dispatch : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  quorvel::HeadlessShell shell;
  std::unique_ptr<quorvel::App> app;
  std::string vorls;

  void SetUp() override {
    // Set before the app is assembled, so that anything read from it during assembly already
    // points into this test's folder. The final 1 replaces a value left by an earlier test in the
    // same process.
    setenv("XDG_DATA_HOME", tmp.str().c_str(), 1);
    app = quorvel::assemble_app(shell, quorvel::flavour_product());
    vorls = tmp.str() + "/com.quorvel.desktop/vorls";
    // Creates the missing parents as well. SQLite creates a database file but not its folder, so
    // opening a.vorl needs this.
    std::filesystem::create_directories(vorls);
  }
  // One message from `window`; worker answers are drained from the "main thread".
  json call(const json& message, const std::string& window = "main", bool origin_ok = true) {
    std::string reply;
    bool answered = false;
    // The message goes in as text and the reply comes back as text, so parsing and serialising are
    // exercised too. The callback may run before dispatch_text returns, in which case the loop
    // below never turns.
    quorvel::dispatch_text(*app, window, origin_ok, message.dump(), [&](std::string r) {
      reply = std::move(r);
      answered = true;
    });
    // Bounded to 100 rounds, so a command that never answers fails the test instead of hanging it.
    for (int i = 0; i < 100 && !answered; ++i) shell.wait_and_drain(50);
    EXPECT_TRUE(answered) << message.dump();
    // Without an answer this is a null value. The helpers' r["ok"] then turns it into an object
    // whose ok is null, so their check fails without an exception.
    return answered ? json::parse(reply) : json();
  }
  // The window and origin can be varied here because refusals depend on them; value_of() keeps
  // call()'s defaults, the main window with an accepted origin.
  std::string error_of(const json& message, const std::string& window = "main", bool origin_ok = true) {
    json r = call(message, window, origin_ok);
    EXPECT_EQ(r["ok"], false) << r.dump();
    return r.value("error", "");
  }
  json value_of(const json& message) {
    json r = call(message);
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r["value"];
  }
};

// The checks run in the order path, sql, params and stop at the first failure. In case 6 path is
// good, sql is a boolean and params is missing, and the error names sql. Case 3 separates a key
// that is present but null from an absent one.
TEST_F(Dispatch, ArgumentErrorsAndTheirOrder) {
  const std::string p = vorls + "/a.vorl";
  struct Case {
    const char* name;
    json message;
    std::string error;
  } cases[] = {
      {"1 query without params", {{"cmd", "vorl_db_query"}, {"args", {{"path", p}, {"sql", "SELEC"}}}},
       "invalid args `params` for command `vorl_db_query`: command vorl_db_query missing required key params"},
      {"2 open with a number path", {{"cmd", "vorl_db_open"}, {"args", {{"path", 5}}}},
       "invalid args `path` for command `vorl_db_open`: invalid type: integer `5`, expected a string"},
      {"3 params null is mistyped, not missing",
       {{"cmd", "vorl_db_execute"}, {"args", {{"path", p}, {"sql", "SELECT 1"}, {"params", nullptr}}}},
       "invalid args `params` for command `vorl_db_execute`: invalid type: null, expected a sequence"},
      {"4 params an object", {{"cmd", "vorl_db_query"}, {"args", {{"path", p}, {"sql", "x"}, {"params", {{"a", 1}}}}}},
       "invalid args `params` for command `vorl_db_query`: invalid type: map, expected a sequence"},
      {"5 path first, sql and params not looked at", {{"cmd", "vorl_db_query"}, {"args", {{"sql", 1}}}},
       "invalid args `path` for command `vorl_db_query`: command vorl_db_query missing required key path"},
      {"6 sql before params", {{"cmd", "vorl_db_execute"}, {"args", {{"path", p}, {"sql", true}}}},
       "invalid args `sql` for command `vorl_db_execute`: invalid type: boolean `true`, expected a string"},
      {"7 path a string with float", {{"cmd", "vorl_db_close"}, {"args", {{"path", 1.5}}}},
       "invalid args `path` for command `vorl_db_close`: invalid type: floating point `1.5`, expected a string"},
      {"8 path a list", {{"cmd", "vorl_db_open"}, {"args", {{"path", json::array()}}}},
       "invalid args `path` for command `vorl_db_open`: invalid type: sequence, expected a string"},
      {"9 no args at all", {{"cmd", "vorl_db_open"}},
       "invalid args `path` for command `vorl_db_open`: command vorl_db_open missing required key path"},
      {"10 params a text", {{"cmd", "vorl_db_query"}, {"args", {{"path", p}, {"sql", "SELECT 1"}, {"params", "[]"}}}},
       "invalid args `params` for command `vorl_db_query`: invalid type: string \"[]\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.message), c.error) << c.name;
  // nothing of the commands ran: no file was opened or created
  EXPECT_FALSE(std::filesystem::exists(p));
  // No connection was registered either, so a refused open leaves nothing behind that would need
  // closing.
  EXPECT_EQ(app->state().get<quorvel::VorlDbState>()->open_count(), 0u);
}

TEST_F(Dispatch, StoryFileCommandsAnswerNullRowsAndNumbers) {
  const std::string p = vorls + "/a.vorl";
  // An unknown key beside the expected ones is ignored, and a successful open answers null.
  EXPECT_TRUE(value_of({{"cmd", "vorl_db_open"}, {"args", {{"path", p}, {"extra", "ignored"}}}}).is_null());
  auto exec = [&](const std::string& sql, json params = json::array()) {
    return value_of({{"cmd", "vorl_db_execute"}, {"args", {{"path", p}, {"sql", sql}, {"params", params}}}});
  };
  EXPECT_EQ(exec("CREATE TABLE t(a, b)"), 0);
  // Six values fill three rows of two columns, so the answer is 3; the last nullptr must be stored
  // as SQL NULL.
  EXPECT_EQ(exec("INSERT INTO t VALUES (?, ?), (?, ?), (?, ?)", {1, "x", 2, "y", 3, nullptr}), 3);
  // BEGIN changes no rows, yet the answer stays 3. This matches SQLite's change counter, which
  // keeps the count of the last INSERT, UPDATE or DELETE; COMMIT below shows the same.
  EXPECT_EQ(exec("BEGIN"), 3);
  EXPECT_EQ(exec("UPDATE t SET a = a * 10"), 3);
  EXPECT_EQ(exec("COMMIT"), 3);
  json rows = value_of({{"cmd", "vorl_db_query"}, {"args", {{"path", p}, {"sql", "SELECT b, a FROM t ORDER BY a"}, {"params", json::array()}}}});
  // The query selects b before a, but nlohmann::json keeps object keys sorted, so the text has a
  // first. The NULL comes back as null rather than being left out.
  EXPECT_EQ(rows.dump(), R"([{"a":10,"b":"x"},{"a":20,"b":"y"},{"a":30,"b":null}])");
  EXPECT_TRUE(value_of({{"cmd", "vorl_db_close"}, {"args", {{"path", p}}}}).is_null());
  // A query does not reopen a closed file by itself; the page must send vorl_db_open again.
  EXPECT_EQ(error_of({{"cmd", "vorl_db_query"}, {"args", {{"path", p}, {"sql", "SELECT 1"}, {"params", json::array()}}}}),
            "vorl db not open: " + p);
}

// Differences in case and a trailing blank make a name unknown, and the error repeats the name as
// it was sent.
TEST_F(Dispatch, NamesMatchExactly) {
  for (const char* name : {"VORL_DB_OPEN", "vorl_db_Open", "vorl_db_open ", "close_splashScreen", "nope"})
    EXPECT_EQ(error_of({{"cmd", name}, {"args", {{"path", vorls + "/a.vorl"}}}}), std::string("Command ") + name + " not found");
  EXPECT_FALSE(std::filesystem::exists(vorls + "/a.vorl"));
}

TEST_F(Dispatch, CloseSplashscreenIgnoresItsArgumentsAndAnswersNull) {
  shell.create_window({.label = "main", .visible = false});
  shell.create_window({.label = "splashscreen"});
  // Drops what creating the two windows may have logged, so the comparison below sees just the
  // command's own steps.
  shell.log.clear();
  EXPECT_TRUE(value_of({{"cmd", "close_splashscreen"}, {"args", {{"unexpected", 1}, {"path", 5}}}}).is_null());
  // The order counts here: the splash window closes first, then the hidden main window is shown
  // and focused.
  EXPECT_EQ(shell.log, (std::vector<std::string>{"close splashscreen", "show main", "focus main"}));
  // no windows at all: errors are dropped, the answer is still null
  shell.windows.clear();
  EXPECT_TRUE(value_of({{"cmd", "close_splashscreen"}}).is_null());
}

// Two outcomes are kept apart. A command outside the window's permissions is refused by the ACL,
// while one that is permitted but has no implementation gets the "not supported" text.
TEST_F(Dispatch, AclRefusalsAndUnsupportedCommands) {
  struct Case {
    const char* name;
    const char* cmd;
    const char* window;
    std::string error;
  } cases[] = {
      {"1 confirm is not permitted", "plugin:dialog|confirm", "main", "Command plugin:dialog|confirm not allowed by ACL"},
      {"2 window|show is not permitted", "plugin:window|show", "main", "Command plugin:window|show not allowed by ACL"},
      {"3 fs|read_file is not permitted", "plugin:fs|read_file", "main", "Command plugin:fs|read_file not allowed by ACL"},
      {"4 splash may call nothing", "plugin:app|version", "splashscreen", "Command plugin:app|version not allowed by ACL"},
      {"5 unknown window", "plugin:fs|exists", "other", "Command plugin:fs|exists not allowed by ACL"},
      {"6 malformed plugin name", "plugin:fs", "main", "Command plugin:fs not allowed by ACL"},
      {"7 permitted without a body here", "plugin:menu|new", "main", "plugin:menu|new is not supported by this host"},
      {"8 tray too", "plugin:tray|set_title", "main", "plugin:tray|set_title is not supported by this host"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of({{"cmd", c.cmd}, {"args", json::object()}}, c.window), c.error) << c.name;
}

// Both commands succeed from the main window in other tests here, so the origin flag is what makes
// the difference.
TEST_F(Dispatch, ForeignOriginGetsNothing) {
  EXPECT_EQ(error_of({{"cmd", "vorl_db_open"}, {"args", {{"path", vorls + "/a.vorl"}}}}, "main", false),
            "Command vorl_db_open not allowed by ACL");
  EXPECT_EQ(error_of({{"cmd", "plugin:app|version"}}, "main", false), "Command plugin:app|version not allowed by ACL");
  EXPECT_FALSE(std::filesystem::exists(vorls + "/a.vorl"));
}

TEST_F(Dispatch, WorkerPluginAnswersArriveOnTheMainThread) {
  EXPECT_EQ(value_of({{"cmd", "plugin:app|version"}}), "0.1.3");
  EXPECT_EQ(value_of({{"cmd", "plugin:app|name"}}), "Quorvel");
  EXPECT_EQ(value_of({{"cmd", "plugin:app|identifier"}}), "com.quorvel.desktop");
}

// The responder holds the page's pending reply (WebKit objects of the main thread): its
// last copy must end there, also when the worker is still busy after answering.
TEST_F(Dispatch, AResponderIsReleasedOnTheMainThread) {
  // Answers first and stays busy for 150 ms, so the worker's function is still running when the
  // reply is delivered.
  app->plugins().add("app", "version", quorvel::RunOn::worker, [](const quorvel::PluginCall&, quorvel::Responder respond) {
    respond(quorvel::Answer::success("0.1.3"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  });
  // Its destructor notes the thread on which it ran, which shows where the last reference was
  // dropped.
  struct Token {
    std::thread::id* ended_on;
    ~Token() { *ended_on = std::this_thread::get_id(); }
  };
  std::thread::id ended_on;
  bool answered = false;
  {
    // The inner block ends the test's own reference, so afterwards the token lives on just through
    // the responder.
    auto token = std::make_shared<Token>(Token{&ended_on});
    quorvel::dispatch(*app, quorvel::Request{"main", true, "plugin:app|version", json::object()},
                      [token, &answered](quorvel::Answer) { answered = true; });
  }
  for (int i = 0; i < 100 && !answered; ++i) shell.wait_and_drain(50);
  ASSERT_TRUE(answered);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the worker is done by now
  // Runs what the worker may have posted after its answer, such as the release of its responder.
  shell.drain();
  EXPECT_EQ(ended_on, std::this_thread::get_id());
}

TEST_F(Dispatch, MalformedMessagesStillGetAnAnswer) {
  // There is no draining here: these replies must arrive before dispatch_text returns, otherwise
  // parsing the empty reply throws and the test fails.
  auto raw = [&](const std::string& text) {
    std::string reply;
    quorvel::dispatch_text(*app, "main", true, text, [&](std::string r) { reply = std::move(r); });
    return json::parse(reply);
  };
  // In turn: unfinished JSON, valid JSON that is not an object, an object without cmd, and a lone
  // surrogate half, which has no UTF-8 form.
  for (std::string text : {std::string("{"), std::string("[]"), std::string(R"({"args":{}})"),
                           std::string(R"({"cmd":"vorl_db_open","args":{"path":"\ud800"}})")}) {
    json r = raw(text);
    EXPECT_EQ(r["ok"], false) << text;
    // rfind with position 0 is a starts-with test; the wording after the prefix is left open.
    EXPECT_EQ(r["error"].get<std::string>().rfind("invalid IPC message: ", 0), 0u) << text;
  }
}

}  // namespace
