// A script in the page attacking the real host (a library bug, hostile imported content,
// a framed preview), and a second launch on the same data folder. Each attack must get
// its answer while the host keeps running and the app page stays.
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "gui_support.h"

namespace quorvel::probe {
namespace {

// Adds to the fixture the check that is repeated after each attack, and short ways to open a story
// and run SQL on it. HostData is the same class under another name, which groups tests.
class Hardening : public LiveHost {
 protected:
  // "running", or how the host ended.
  std::string host_state() {
    // A wait of 0 ms is only a look: no value means the process has not ended.
    auto status = host->wait_exit(0ms);
    return status ? "ended with status " + std::to_string(*status) : "running";
  }

  // The host still runs and its page is still the app page, answering.
  void expect_page_stays() {
    // Checked before the page is asked, so that when the host has died the report says how it
    // ended and not just that a step went unanswered.
    EXPECT_EQ("running", host_state());
    Result where = host->step({{"op", "js"}, {"name", "location"}}, "main", 10s);
    // ASSERT leaves only this helper, not the test that called it; loops wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop at the first attack that costs the page.
    ASSERT_TRUE(where.ok) << "the app page is gone: " << where.error;
    EXPECT_EQ("quorvel://localhost/index.html", where.value);
  }

  // A story file in vorls, opened through the page; answers its path.
  std::string open_story(const std::string& name) {
    // Failures here are reported with EXPECT because ASSERT cannot be used in a method that
    // returns a value; the path is answered even when opening failed.
    json mkdir = {{"path", "vorls"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}};
    EXPECT_TRUE(host->invoke("plugin:fs|mkdir", mkdir).ok);
    std::string path = (host->app_data() / "vorls" / name).string();
    Result opened = host->invoke("vorl_db_open", {{"path", path}});
    EXPECT_TRUE(opened.ok) << opened.error;
    return path;
  }

  // Hands back the raw answer unchecked, since callers expect a refusal as often as a success.
  Result sql(const std::string& cmd, const std::string& path, const std::string& text) {
    return host->invoke(cmd, {{"path", path}, {"sql", text}, {"params", json::array()}});
  }
};

using HostData = Hardening;

// One statement and the exact refusal it must get. `cmd` picks the query or the execute command,
// so that the rules are seen to hold on both ways in.
struct SqlAttack {
  const char* name;
  const char* cmd;
  const char* sql;
  const char* error;  // the answer's text
};

TEST_F(Hardening, PageSqlReachesNeitherMemoryNorTheFilesSafety) {
  std::string story = open_story("attacked.vorl");
  ASSERT_TRUE(sql("vorl_db_execute", story, "CREATE TABLE t(a TEXT)").ok);
  // This row is the witness: it is read again at the end, after the file has been closed and
  // reopened.
  ASSERT_TRUE(sql("vorl_db_execute", story, "INSERT INTO t VALUES ('kept')").ok);
  const char* fn = "not authorized: the function fts3_tokenizer is not available to story files";
  const char* durable = " cannot be changed on story files: it keeps them safe from crashes and power loss";
  // Built as named strings because SqlAttack keeps bare pointers; these locals outlive the array
  // that points into them.
  const std::string journal = std::string("not authorized: PRAGMA journal_mode") + durable;
  const std::string sync = std::string("not authorized: PRAGMA synchronous") + durable;
  const SqlAttack attacks[] = {
      {"a pointer inside the host", "vorl_db_query", "SELECT hex(fts3_tokenizer('simple')) AS p", fn},
      {"a tokenizer at a made-up address", "vorl_db_query",
       "SELECT fts3_tokenizer('evil', x'4141414141414141') AS p", fn},
      {"a table calling it", "vorl_db_execute", "CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil)",
       "not authorized: virtual tables are not available to story files"},
      {"an extension", "vorl_db_query", "SELECT load_extension('libm.so.6') AS e",
       "not authorized: the function load_extension is not available to story files"},
      {"no journal", "vorl_db_query", "PRAGMA journal_mode=OFF", journal.c_str()},
      {"no sync", "vorl_db_execute", "PRAGMA synchronous=OFF", sync.c_str()},
      {"a writable schema", "vorl_db_execute", "PRAGMA writable_schema=ON",
       "not authorized: PRAGMA writable_schema is refused: it can make a story file unreadable"},
      {"the schema rewritten", "vorl_db_execute", "UPDATE sqlite_master SET sql = 'garbage' WHERE name = 't'",
       "table sqlite_master may not be modified"},
  };
  for (const auto& a : attacks) {
    SCOPED_TRACE(a.name);
    // The whole text is compared, so an SQL error raised for some other reason does not pass for
    // the intended refusal.
    expect_error(sql(a.cmd, story, a.sql), a.error);
    ASSERT_NO_FATAL_FAILURE(expect_page_stays());
  }
  // The file keeps its journal, its sync and its schema, in the host and on disk.
  EXPECT_EQ(json::parse(R"([{"journal_mode":"delete"}])"), sql("vorl_db_query", story, "PRAGMA journal_mode").value);
  // 2 is SQLite's FULL, so the attempt to set OFF changed nothing.
  EXPECT_EQ(json::parse(R"([{"synchronous":2}])"), sql("vorl_db_query", story, "PRAGMA synchronous").value);
  // Closing and opening again makes the last two checks read the schema and the row from disk
  // through a new connection.
  ASSERT_TRUE(host->invoke("vorl_db_close", {{"path", story}}).ok);
  ASSERT_TRUE(host->invoke("vorl_db_open", {{"path", story}}).ok);
  EXPECT_EQ(json::parse(R"([{"a":"kept"}])"), sql("vorl_db_query", story, "SELECT a FROM t").value);
  EXPECT_EQ(json::parse(R"([{"integrity_check":"ok"}])"), sql("vorl_db_query", story, "PRAGMA integrity_check").value);
}

TEST_F(Hardening, AHugeAnswerIsAnErrorAndTheHostRunsOn) {
  std::string story = open_story("huge.vorl");
  // The start shared by both limits; each case adds its own ending, which shows whether size or
  // row count was exceeded.
  const std::string too_large = "the answer is too large: one query may answer at most ";
  // hex() writes two characters per byte, so 450000000 random bytes become 900 MB and 20000000
  // become 40 MB, below the limit of 64 MiB (67108864 bytes). The recursive query counts from 1 to
  // 1000001, one row too many, with rows so short that only the row limit can apply.
  struct Case {
    const char* name;
    std::string sql;
    std::string error;  // "" when answered; then `length` is the answer's
    // For the 40 MB case: 40000000 hex digits plus the ten characters of [{"h":" and "}] around
    // them make 40000010.
    std::size_t length;
  } cases[] = {
      {"900 MB in one value", "SELECT hex(randomblob(450000000)) AS h", too_large + "64 MiB of rows; ask for fewer rows or shorter values", 0},
      {"a million and one rows",
       "WITH RECURSIVE c(i) AS (VALUES(1) UNION ALL SELECT i + 1 FROM c WHERE i < 1000001) SELECT 1 AS o FROM c",
       too_large + "1000000 rows; ask for fewer rows", 0},
      // more than a chapter pack at its largest
      {"40 MB", "SELECT hex(randomblob(20000000)) AS h", "", 40000010},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This step reports only the answer's length, so the large text itself need not travel on to
    // the test. The limit is raised to 60 s because producing it takes time.
    Result r = host->step({{"op", "invokeSize"},
                           {"cmd", "vorl_db_query"},
                           {"args", {{"path", story}, {"sql", c.sql}, {"params", json::array()}}}},
                          "main", 60s);
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(json({{"length", c.length}}), r.value);
    } else {
      expect_error(r, c.error);
    }
    ASSERT_NO_FATAL_FAILURE(expect_page_stays());
  }
  // The refused queries must have left the story file and its connection usable.
  EXPECT_EQ(json::parse(R"([{"integrity_check":"ok"}])"), sql("vorl_db_query", story, "PRAGMA integrity_check").value);
}

TEST_F(Hardening, TheChannelNeverCrashesTheHost) {
  std::string story = open_story("deep.vorl");
  // One step gives three results: the length of the message, and what came back when it went
  // through the bridge and through the channel.
  Result deep = host->step({{"op", "js"}, {"name", "deepMessage"}, {"path", story}});
  ASSERT_TRUE(deep.ok) << deep.error << "; the host is " << host_state();
  // Makes sure the message really was long, so that the refusals below were given to a demanding
  // input and not to a trivial one.
  EXPECT_GT(deep.value["length"].get<int>(), 200000);
  // The two ways in refuse for different reasons: the bridge because of the nesting depth, the
  // channel because of the sender.
  EXPECT_EQ(json({{"ok", false}, {"error", "invalid IPC message: values are nested deeper than 32 levels"}}),
            deep.value["bridge"]);
  EXPECT_EQ(json({{"ok", false}, {"error", "invalid IPC message: not sent by the app's own page"}}),
            deep.value["channel"]);
  expect_page_stays();
  // An ordinary command afterwards shows that the bridge still works after both refusals.
  EXPECT_EQ("0.1.3", host->invoke("plugin:app|version").value);
}

// `step` is sent to the page unchanged; `name` only labels a failure.
struct Navigation {
  const char* name;
  json step;
};

TEST_F(Hardening, TheAppPageStays) {
  const Navigation navigations[] = {
      {"a script sets location to about:blank", {{"op", "navigate"}, {"url", "about:blank"}}},
      {"a script sets location to about:srcdoc", {{"op", "navigate"}, {"url", "about:srcdoc"}}},
      {"a link to about:blank followed", {{"op", "followLink"}, {"url", "about:blank"}}},
      {"a link to about:blank for the top frame", {{"op", "followLink"}, {"url", "about:blank"}, {"target", "_top"}}},
      {"a script sets location to a page of its own blob",
       {{"op", "navigateBlob"}, {"html", "<title>Replaced</title><p>the app page is gone</p>"}}},
  };
  for (const auto& n : navigations) {
    SCOPED_TRACE(n.name);
    // This answer says only that the page carried out the step. Whether the navigation was stopped
    // shows after the pause, when the page is asked for its location.
    ASSERT_TRUE(host->step(n.step).ok);
    // A page refused once it answered stops the frame's loads, the probe's poll of the
    // harness too: the harness's side of that poll waits up to 400 ms before it ends.
    std::this_thread::sleep_for(800ms);
    ASSERT_NO_FATAL_FAILURE(expect_page_stays());
  }
  // The writer's own click on such a link.
  hand_over();
  ASSERT_TRUE(host->step({{"op", "showLink"}, {"url", "about:blank"}}).ok);
  // Looked up after the hand-over, since the click is placed in screen coordinates: the window's
  // corner plus 300 pixels each way, a point the link has to cover.
  auto main = *host->window("main");
  host->x_tool("xdotool mousemove " + std::to_string(main.x + 300) + " " + std::to_string(main.y + 300) +
               " click 1");
  std::this_thread::sleep_for(500ms);
  expect_page_stays();
  // A refused link must not be passed on for opening elsewhere either.
  EXPECT_TRUE(host->opened_urls().empty());
}

// A page of our own as a blob: is still saved as a download (an HTML export).
TEST_F(Hardening, AnHtmlBlobIsSavedNeverShown) {
  hand_over();
  const fs::path chosen = host->home() / "Documents/book.html";
  fs::create_directories(chosen.parent_path());
  const std::string page = "<!doctype html><title>Book</title><p>It was a dark night.</p>";
  // With the type text/html the blob is something a web view could display, unlike a plain text
  // download, so this checks that it still goes to the save dialog.
  ASSERT_TRUE(host->step({{"op", "download"}, {"name", "book.html"}, {"text", page}, {"type", "text/html"}}).ok);
  std::vector<XWindow> dialogs;
  ASSERT_TRUE(ProbeHost::eventually([&] { return !(dialogs = host->dialogs()).empty(); })) << "no save dialog";
  host->x_tool("xdotool windowactivate --sync " + std::to_string(dialogs[0].id) + " key --clearmodifiers ctrl+a type --delay 5 '" +
               chosen.string() + "'");
  host->x_tool("xdotool key --clearmodifiers Return");
  // A missing or half-written file simply differs from the page, so polling goes on until the
  // whole text is there.
  EXPECT_TRUE(ProbeHost::eventually([&] {
    std::ifstream in(chosen);
    std::stringstream text;
    text << in.rdbuf();
    return text.str() == page;
  })) << "not saved at the chosen path";
  // Saving must not have replaced the app page with the exported one.
  expect_page_stays();
}

// `report` is compared as a whole, so an unexpected extra answer or field fails the case as well.
struct FrameCase {
  const char* name;
  json step;
  json report;  // what the frame saw, or {"timeout": true} when its document never loaded
};

TEST_F(Hardening, OnlyOurTopFrameReachesCommands) {
  // A message in its raw text form, asking for the same listing that the top frame is given at the
  // end of the test. The command is therefore valid, and only the sender can be the reason for
  // refusing it.
  const json listing = json::array({R"({"cmd":"plugin:fs|read_dir","args":{"path":"local","options":{"baseDir":"AppData"}}})"});
  const json refusal = {{"ok", false}, {"error", "invalid IPC message: not sent by the app's own page"}};
  // Without allow-same-origin a sandboxed frame has an opaque origin: it reports "null", and
  // touching its parent raises SecurityError. The plain frame shares our origin and does reach its
  // parent, but what it posts on the channel itself is refused just the same.
  const FrameCase cases[] = {
      {"a sandboxed frame of our page",
       {{"op", "frame"}, {"sandbox", "allow-scripts"}, {"messages", listing}},
       {{"origin", "null"}, {"ownHost", false}, {"parentHost", "SecurityError"}, {"channel", true},
        {"answers", {refusal}}}},
      {"a frame of our page",
       {{"op", "frame"}, {"messages", listing}},
       {{"origin", "quorvel://localhost"}, {"ownHost", false}, {"parentHost", true}, {"channel", true},
        {"answers", {refusal}}}},
      {"a sandboxed srcdoc preview (its document is never loaded)",
       {{"op", "frame"}, {"srcdoc", true}, {"sandbox", "allow-scripts"}, {"messages", listing}},
       {{"timeout", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = host->step(c.step);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.report, r.value);
    ASSERT_NO_FATAL_FAILURE(expect_page_stays());
  }
  // The top frame's own bridge still answers.
  json files = host->invoke("plugin:fs|read_dir", {{"path", "local"}, {"options", {{"baseDir", "AppData"}}}}).value;
  // Exactly one entry shows that the listing was really carried out, not merely accepted.
  ASSERT_EQ(1u, files.size()) << files.dump();
  EXPECT_EQ("probe-harness.json", files[0]["name"]);
}

TEST_F(HostData, OneHostPerDataFolder) {
  hand_over();
  auto main = *host->window("main");
  // The window is minimized first so that the second launch has something visible to do; were it
  // still mapped and active, the check below would pass without any hand-over.
  host->x_tool("xdotool windowminimize --sync " + std::to_string(main.id));
  // Minimizing unmaps the window, and the launch must not begin before that has happened.
  ASSERT_TRUE(ProbeHost::eventually([&] { return !host->window("main")->mapped; }));

  // A second launch hands over to the first and ends.
  EXPECT_EQ(std::optional<int>(0), host->launch_again());
  EXPECT_TRUE(ProbeHost::eventually([&] {
    auto w = host->window("main");
    return w && w->mapped && host->active_window() == w->id;
  })) << "the first host did not show its window";
  EXPECT_EQ("0.1.3", host->invoke("plugin:app|version").value);

  // Its write transactions hold the file from their BEGIN on.
  std::string story = open_story("locked.vorl");
  ASSERT_TRUE(sql("vorl_db_execute", story, "CREATE TABLE t(a)").ok);
  // A plain BEGIN in SQLite takes no lock until the first read or write, so the refusal below
  // holds only if the host takes the write lock at once.
  ASSERT_TRUE(sql("vorl_db_execute", story, "BEGIN").ok);
  sqlite3* other = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(story.c_str(), &other));
  // This second connection lives in the test's own process and has no busy timeout, so it answers
  // SQLITE_BUSY immediately instead of waiting.
  EXPECT_EQ(SQLITE_BUSY, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  ASSERT_TRUE(sql("vorl_db_execute", story, "INSERT INTO t VALUES (1)").ok);
  ASSERT_TRUE(sql("vorl_db_execute", story, "COMMIT").ok);
  // The same request succeeds after COMMIT, which shows that the lock was the cause; ROLLBACK
  // gives it back at once.
  EXPECT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr));
  sqlite3_close(other);

  // A host on another data folder runs beside it.
  ProbeHost beside(QV_PROBE_EXE);
  // SetUp serves only the fixture's host, so this one is started and waited for here. Being local,
  // it is destroyed before TearDown ends the first.
  beside.start();
  ASSERT_TRUE(beside.wait_page("main"));
  EXPECT_EQ("0.1.3", beside.invoke("plugin:app|version").value);
  EXPECT_FALSE(host->wait_exit(0ms).has_value());
}

TEST_F(HostData, StoryPathsAreCheckedAsResolved) {
  const fs::path vorls = host->app_data() / "vorls";
  const fs::path outside = host->home() / "outside";
  // Folders and links are made directly on disk, without the host, because the test needs links
  // that the host itself would have no part in creating.
  fs::create_directories(vorls);
  fs::create_directories(outside / "dir");
  std::ofstream(outside / "story.vorl") << "not a story";
  // By name this is a .vorl file inside vorls and would pass a check of the text alone; only
  // following the link shows that it leads out.
  fs::create_symlink(outside / "story.vorl", vorls / "link.vorl");
  // new.vorl does not exist behind this link, so the folder part has to be resolved even when the
  // file itself is not there yet.
  fs::create_symlink(outside / "dir", vorls / "dir");
  struct Case {
    const char* name;
    fs::path path;
  } cases[] = {
      {"a file link leading out", vorls / "link.vorl"},
      {"a folder link leading out", vorls / "dir/new.vorl"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result opened = host->invoke("vorl_db_open", {{"path", c.path.string()}});
    // The error names the path as it was asked for, not the link's target, so the page learns
    // nothing about where the link leads.
    expect_error(opened, "forbidden path: " + c.path.string() + ": story files must be .vorl files inside " +
                             vorls.string());
    // The fs plugin refuses the same path.
    Result written = host->invoke("plugin:fs|write_text_file", {{"path", c.path.string()}, {"data", "x"}});
    expect_error(written, "forbidden path: " + c.path.string());
  }
  // Read at the target, past the link: the text must be the one written above, so neither the open
  // nor the write went through.
  std::ifstream in(outside / "story.vorl");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ("not a story", text.str());
  // Opening could also have created new.vorl in the linked folder; it must still be empty.
  EXPECT_TRUE(fs::is_empty(outside / "dir"));
}

TEST_F(HostData, AFailedWriteLeavesNothingBehind) {
  // Files of at most 4 MiB from now on: a longer write fails as on a full disk.
  ASSERT_TRUE(host->limit_file_size(4u << 20));
  json in_drafts = {{"baseDir", "AppData"}};
  ASSERT_TRUE(host->invoke("plugin:fs|mkdir", {{"path", "drafts/u1"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}}).ok);
  // Written while still well under the limit, so there is an earlier version that the failed write
  // could damage.
  ASSERT_TRUE(host->invoke("plugin:fs|write_text_file",
                           {{"path", "drafts/u1/stories.json"}, {"data", "{\"v\":1}"}, {"options", in_drafts}})
                  .ok);
  const fs::path target = host->app_data() / "drafts/u1/stories.json";
  // 6u << 20 is 6291456 bytes against a limit of 4194304, so the write starts normally and fails
  // part of the way through.
  Result full = host->invoke("plugin:fs|write_text_file", {{"path", "drafts/u1/stories.json"},
                                                           {"data", std::string(6u << 20, 'x')},
                                                           {"options", in_drafts}});
  // 27 is EFBIG on Linux. The error names the target the page asked for, not any temporary file
  // used on the way.
  expect_error(full, "failed to write " + target.string() + ": File too large (os error 27)");
  json listing = host->invoke("plugin:fs|read_dir", {{"path", "drafts/u1"}, {"options", in_drafts}}).value;
  ASSERT_EQ(1u, listing.size()) << "a temporary file was left behind: " << listing.dump();
  EXPECT_EQ("stories.json", listing[0]["name"]);
  // The earlier text must be intact: a write straight into the target would have cut it off before
  // failing.
  EXPECT_EQ("{\"v\":1}", host->invoke("plugin:fs|read_text_file", {{"path", target.string()}}).value);
}

}  // namespace
}  // namespace quorvel::probe
