// Story-file commands through the real dispatcher (headless shell): statements kept
// prepared per connection, each file's commands off the main thread in order, and the
// deadline of a runaway statement.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <deque>
#include <filesystem>

#include "app.h"
#include "flavour.h"
#include "headless_shell.h"
#include "run.h"
#include "test_util.h"
#include "vorl_db.h"

using nlohmann::json;

namespace {

constexpr const char* kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS n FROM c";

class StoryStatements : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  quorvel::HeadlessShell shell;
  std::unique_ptr<quorvel::App> app;
  std::string vorls;
  std::string a, b;
  std::deque<std::pair<std::string, json>> arrived;  // (tag, envelope) in order of answer

  void SetUp() override {
    setenv("XDG_DATA_HOME", tmp.str().c_str(), 1);
    app = quorvel::assemble_app(shell, quorvel::flavour_product());
    vorls = tmp.str() + "/com.quorvel.desktop/vorls";
    std::filesystem::create_directories(vorls);
    a = vorls + "/a.vorl";
    b = vorls + "/b.vorl";
    value_of({{"cmd", "vorl_db_open"}, {"args", {{"path", a}}}});
    value_of({{"cmd", "vorl_db_open"}, {"args", {{"path", b}}}});
  }
  quorvel::VorlDbState& state() { return *app->state().get<quorvel::VorlDbState>(); }

  // Sends without waiting; the answer lands in `arrived` under `tag`.
  void send(const std::string& tag, const json& message) {
    quorvel::dispatch_text(*app, "main", true, message.dump(),
                           [this, tag](std::string r) { arrived.emplace_back(tag, json::parse(r)); });
  }
  void wait_for(std::size_t answers) {
    for (int i = 0; i < 600 && arrived.size() < answers; ++i) shell.wait_and_drain(50);
    ASSERT_EQ(arrived.size(), answers);
  }
  json call(const json& message) {
    arrived.clear();
    send("", message);
    wait_for(1);
    json r = arrived.front().second;
    arrived.clear();
    return r;
  }
  json value_of(const json& message) {
    json r = call(message);
    EXPECT_EQ(r["ok"], true) << message.dump() << " -> " << r.dump();
    return r["value"];
  }
  std::string error_of(const json& message) {
    json r = call(message);
    EXPECT_EQ(r["ok"], false) << message.dump() << " -> " << r.dump();
    return r.value("error", "");
  }
  static json query(const std::string& path, const std::string& sql, json params = json::array()) {
    return {{"cmd", "vorl_db_query"}, {"args", {{"path", path}, {"sql", sql}, {"params", params}}}};
  }
  static json execute(const std::string& path, const std::string& sql, json params = json::array()) {
    return {{"cmd", "vorl_db_execute"}, {"args", {{"path", path}, {"sql", sql}, {"params", params}}}};
  }
  static json batch(const std::string& path, const std::vector<std::string>& sqls) {
    json statements = json::array();
    for (const auto& s : sqls) statements.push_back({{"sql", s}, {"params", json::array()}});
    return {{"cmd", "vorl_db_batch"}, {"args", {{"path", path}, {"statements", statements}}}};
  }
  std::uint64_t prepared(const std::string& path) { return quorvel::statements_prepared(state(), path); }
};

// --- statements kept prepared ---------------------------------------------------------

TEST_F(StoryStatements, RepeatedStatementsAreCompiledOncePerConnection) {
  value_of(execute(a, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL UNIQUE)"));
  const auto before = prepared(a);
  for (int i = 0; i < 5; ++i) {
    value_of(execute(a, "INSERT INTO t(v) VALUES (?)", {"v" + std::to_string(i)}));
    EXPECT_EQ(value_of(query(a, "SELECT count(*) AS n FROM t WHERE v LIKE ?", {"v%"})), json::parse(R"([{"n":)" + std::to_string(i + 1) + "}]"));
  }
  // BEGIN answers the count of the last change.
  EXPECT_EQ(value_of(batch(a, {"BEGIN", "UPDATE t SET v = v || '!'", "UPDATE t SET v = v || '!'", "COMMIT"})),
            json::parse("[1,5,5,5]"));
  // Two texts, the second of them three times, and the batch's three distinct texts.
  EXPECT_EQ(prepared(a) - before, 2u + 3u);
  EXPECT_EQ(value_of(query(a, "SELECT v FROM t WHERE id = ?", {1})), json::parse(R"([{"v":"v0!!"}])"));

  // Another text for the same file is another connection with its own statements.
  const std::string twin = vorls + "//a.vorl";
  value_of({{"cmd", "vorl_db_open"}, {"args", {{"path", twin}}}});
  EXPECT_EQ(prepared(twin), 0u);
  value_of(query(twin, "SELECT count(*) AS n FROM t WHERE v LIKE ?", {"v%"}));
  EXPECT_EQ(prepared(twin), 1u);

  // Closing drops them with the connection; a reopened path starts afresh.
  value_of({{"cmd", "vorl_db_close"}, {"args", {{"path", a}}}});
  EXPECT_EQ(prepared(a), 0u);
  value_of({{"cmd", "vorl_db_open"}, {"args", {{"path", a}}}});
  EXPECT_EQ(value_of(query(a, "SELECT count(*) AS n FROM t WHERE v LIKE ?", {"v%"})), json::parse(R"([{"n":5}])"));
  EXPECT_EQ(prepared(a), 1u);
}

TEST_F(StoryStatements, AFailedRunLeavesTheStatementUsable) {
  value_of(execute(a, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT NOT NULL UNIQUE)"));
  value_of(execute(a, "INSERT INTO t(v) VALUES ('x')"));
  // The same text fails, then works; twice, so the second round meets a kept statement.
  struct Case {
    const char* name;
    bool fail_as_query, work_as_query;
    std::string sql;
    json bad, good;
    std::string error;  // its beginning
    json answer;
  } cases[] = {
      {"constraint", false, false, "INSERT INTO t(v) VALUES (?)", {"x"}, {nullptr}, "UNIQUE constraint failed: t.v", 1},
      {"wrong count", true, true, "SELECT v FROM t WHERE v = ?", {"x", "y"}, {"x"},
       "Wrong number of parameters passed to query. Got 2, needed 1", json::parse(R"([{"v":"x"}])")},
      {"rows from execute", false, true, "SELECT v FROM t WHERE v = 'x'", json::array(), json::array(),
       "Execute returned results - did you mean to call query?", json::parse(R"([{"v":"x"}])")},
      {"refused parameter", false, false, "UPDATE t SET v = v WHERE v = ?", {json::array()}, {"x"},
       "unsupported param type: []", 1},
      {"bad text in a row", true, true, "SELECT CASE WHEN ? THEN CAST(x'ff' AS TEXT) ELSE 'fine' END AS w", {1}, {0},
       "Conversion error from type Text at index: 0", json::parse(R"([{"w":"fine"}])")},
  };
  int fresh = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 2; ++round) {
      std::string err = error_of(c.fail_as_query ? query(a, c.sql, c.bad) : execute(a, c.sql, c.bad));
      EXPECT_EQ(err.substr(0, c.error.size()), c.error);
      json good = c.good;
      if (good == json::array({nullptr})) good = {"fresh " + std::to_string(fresh++)};
      EXPECT_EQ(value_of(c.work_as_query ? query(a, c.sql, good) : execute(a, c.sql, good)), c.answer);
    }
  }
}

TEST_F(StoryStatements, RefusedStatementsAreRefusedEveryTime) {
  // Authorization happens when a statement is compiled; a refused one is never kept.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(error_of(execute(a, "PRAGMA writable_schema = 1")),
              "not authorized: PRAGMA writable_schema is refused: it can make a story file unreadable");
    EXPECT_EQ(error_of(execute(a, "ATTACH DATABASE ? AS x", {vorls + "/x.vorl"})), "not authorized");
  }
  EXPECT_FALSE(std::filesystem::exists(vorls + "/x.vorl"));
}

TEST_F(StoryStatements, SchemaChangesReachKeptStatements) {
  const std::string twin = vorls + "//a.vorl";
  value_of({{"cmd", "vorl_db_open"}, {"args", {{"path", twin}}}});
  value_of(execute(a, "CREATE TABLE t(x)"));
  value_of(execute(a, "INSERT INTO t VALUES (1)"));
  const std::string all = "SELECT * FROM t";
  EXPECT_EQ(value_of(query(a, all)), json::parse(R"([{"x":1}])"));
  EXPECT_EQ(value_of(query(twin, all)), json::parse(R"([{"x":1}])"));
  // Changed on the same connection: the kept statements are dropped.
  value_of(execute(a, "ALTER TABLE t ADD COLUMN y DEFAULT 'a'"));
  EXPECT_EQ(value_of(query(a, all)), json::parse(R"([{"x":1,"y":"a"}])"));
  // Changed by another connection: SQLite compiles the kept statement again.
  value_of(execute(a, "ALTER TABLE t ADD COLUMN z DEFAULT 'b'"));
  EXPECT_EQ(value_of(query(twin, all)), json::parse(R"([{"x":1,"y":"a","z":"b"}])"));
  value_of(execute(twin, "DROP TABLE t"));
  EXPECT_EQ(error_of(query(a, all)), "no such table: t");
  EXPECT_EQ(error_of(query(twin, all)), "no such table: t");
}

// --- off the main thread ---------------------------------------------------------------

TEST_F(StoryStatements, ALockedFileHoldsUpOnlyItsOwnCommands) {
  value_of(execute(a, "CREATE TABLE t(v)"));
  value_of(execute(b, "CREATE TABLE t(v)"));
  sqlite3* other = nullptr;  // another program holding a's file
  ASSERT_EQ(sqlite3_open(a.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  send("a0", query(a, "SELECT count(*) AS n FROM t"));  // a read that meets the lock
  send("a1", execute(a, "INSERT INTO t VALUES (1)"));
  send("a2", query(a, "SELECT 2 AS n"));
  EXPECT_TRUE(arrived.empty());  // the dispatcher did not wait for the file
  send("b1", execute(b, "INSERT INTO t VALUES (1)"));
  send("b2", query(b, "SELECT count(*) AS n FROM t"));
  wait_for(2);
  EXPECT_EQ(arrived[0].first, "b1");
  EXPECT_EQ(arrived[1].first, "b2");
  EXPECT_EQ(arrived[1].second["value"], json::parse(R"([{"n":1}])"));
  // A read of a free file with nothing of it unanswered is answered at once.
  send("b3", query(b, "SELECT 3 AS n"));
  ASSERT_EQ(arrived.size(), 3u);
  EXPECT_EQ(arrived[2].second["value"], json::parse(R"([{"n":3}])"));
  wait_for(6);  // after the busy timeouts, in the order sent
  const json locked = json::parse(R"({"ok":false,"error":"database is locked"})");
  EXPECT_EQ(arrived[3].first, "a0");
  EXPECT_EQ(arrived[3].second, locked);
  EXPECT_EQ(arrived[4].first, "a1");
  EXPECT_EQ(arrived[4].second, locked);
  EXPECT_EQ(arrived[5].first, "a2");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(value_of(execute(a, "INSERT INTO t VALUES (1)")), 1);
}

TEST_F(StoryStatements, AnswersComeInTheOrderOfEachFilesCommands) {
  value_of(execute(a, "CREATE TABLE t(v)"));
  value_of(execute(b, "CREATE TABLE t(v)"));
  const int n = 60;
  for (int i = 0; i < n; ++i)
    for (const auto* p : {&a, &b}) {
      const std::string tag = (p == &a ? "a" : "b") + std::to_string(i);
      if (i % 3 == 2)
        send(tag, query(*p, "SELECT count(*) AS n FROM t"));
      else if (i % 3 == 1)
        send(tag, batch(*p, {"BEGIN", "INSERT INTO t VALUES (1)", "COMMIT"}));
      else
        send(tag, execute(*p, "INSERT INTO t VALUES (?)", {i}));
    }
  send("close a", {{"cmd", "vorl_db_close"}, {"args", {{"path", a}}}});
  send("after close", query(a, "SELECT 1 AS n"));
  wait_for(2 * n + 2);
  int next[2] = {0, 0};
  for (const auto& [tag, envelope] : arrived) {
    if (tag == "close a" || tag == "after close") continue;
    const int file = tag[0] == 'a' ? 0 : 1;
    const int i = std::stoi(tag.substr(1));
    EXPECT_EQ(i, next[file]++) << tag;
    ASSERT_EQ(envelope["ok"], true) << tag << envelope.dump();
    if (i % 3 == 2) EXPECT_EQ(envelope["value"][0]["n"], i + 1 - (i + 1) / 3) << tag;  // every earlier write ran first
  }
  // The close and the query behind it come after every command of a.
  std::vector<std::string> tail;
  for (const auto& [tag, envelope] : arrived)
    if (tag[0] != 'b') tail.push_back(tag);
  ASSERT_EQ(tail.size(), static_cast<std::size_t>(n + 2));
  EXPECT_EQ(tail[n], "close a");
  EXPECT_EQ(tail[n + 1], "after close");
  for (const auto& [tag, envelope] : arrived)
    if (tag == "after close") EXPECT_EQ(envelope["error"], "vorl db not open: " + a);
}

// --- reads in a batch ------------------------------------------------------------------

TEST_F(StoryStatements, ABatchAnswersTheRowsOfItsReadsBesideTheCountsOfItsWrites) {
  value_of(execute(a, "CREATE TABLE t(v TEXT NOT NULL UNIQUE, n REAL)"));
  auto statement = [](const std::string& sql, json params = json::array(), json rows = nullptr) {
    json s = {{"sql", sql}, {"params", params}};
    if (!rows.is_null()) s["rows"] = rows;
    return s;
  };
  auto batch_of = [&](json statements) {
    return json{{"cmd", "vorl_db_batch"}, {"args", {{"path", a}, {"statements", statements}}}};
  };
  const std::string read = "SELECT v, n, v || '\n' AS z FROM t ORDER BY v";
  json answer = value_of(batch_of(json::array({statement("BEGIN"), statement("INSERT INTO t VALUES (?, 1.5)", {"a\"b"}),
                                               statement(read, json::array(), true),
                                               statement("INSERT INTO t VALUES ('c', 2)", json::array(), false),
                                               statement("SELECT count(*) AS k FROM t", json::array(), true),
                                               statement("COMMIT")})));
  EXPECT_EQ(answer, json::parse(R"([0, 1, [{"n":1.5,"v":"a\"b","z":"a\"b\n"}], 1, [{"k":2}], 1])"));
  EXPECT_EQ(value_of(batch_of(json::array({statement(read, json::array(), true)})))[0], value_of(query(a, read)))
      << "a read answers as vorl_db_query would";

  struct Case {
    const char* name;
    json statements;
    std::string error;
  };
  const Case cases[] = {
      {"a failing read ends the batch",
       json::array({statement("INSERT INTO t VALUES ('d', 3)"), statement("SELECT * FROM nowhere", json::array(), true),
                    statement("INSERT INTO t VALUES ('e', 4)")}),
       "no such table: nowhere"},
      {"a write after a read fails on its own text",
       json::array({statement("SELECT 1 AS one", json::array(), true), statement("INSERT INTO t VALUES ('c', 5)")}),
       "UNIQUE constraint failed: t.v"},
      {"rows must be a boolean", json::array({statement("SELECT 1 AS one", json::array(), "yes")}),
       "invalid args `rows` for command `vorl_db_batch`: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(batch_of(c.statements)), c.error) << c.name;
  EXPECT_EQ(error_of(batch_of(5)), "invalid args `statements` for command `vorl_db_batch`: invalid type: integer `5`, expected a sequence");
  EXPECT_EQ(error_of({{"cmd", "vorl_db_batch"}, {"args", {{"path", a}}}}),
            "invalid args `statements` for command `vorl_db_batch`: command vorl_db_batch missing required key statements");
  EXPECT_EQ(value_of(query(a, "SELECT v FROM t ORDER BY v")), json::parse(R"([{"v":"a\"b"},{"v":"c"},{"v":"d"}])"));
}

// --- a failed transaction --------------------------------------------------------------

// Every statement in flight behind a transaction's first failure answers that failure
// without running: the reads and the write below would succeed if they ran (another
// program holding the write lock still lets the file be read), so their answers show that
// none of them touched the file, nor waited for it.
TEST_F(StoryStatements, AFailedTransactionFailsWhatIsQueuedBehindItUntilItsRollback) {
  value_of(execute(a, "CREATE TABLE t(v TEXT NOT NULL UNIQUE)"));
  value_of(execute(a, "INSERT INTO t VALUES ('kept')"));
  struct Case {
    const char* name;
    bool locked;           // another program holds the file's write lock
    std::vector<json> opening;  // the last one fails
  };
  const Case cases[] = {
      {"the file locked at BEGIN", true, {batch(a, {"BEGIN", "INSERT INTO t VALUES ('lost')"})}},
      {"a refused write in a batch", false,
       {batch(a, {"BEGIN", "INSERT INTO t VALUES ('lost')", "INSERT INTO t VALUES ('kept')"})}},
      {"a failed read", false,
       {batch(a, {"BEGIN", "INSERT INTO t VALUES ('lost')"}), query(a, "SELECT v FROM nowhere")}},
      {"a failed write on its own", false,
       {execute(a, "BEGIN"), execute(a, "INSERT INTO t VALUES ('lost')"), execute(a, "INSERT INTO t VALUES (NULL)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(a.c_str(), &other), SQLITE_OK);
    if (c.locked) ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    arrived.clear();
    for (const auto& m : c.opening) send("opening", m);
    const std::vector<json> behind = {query(a, "SELECT count(*) AS n FROM t"), query(a, "SELECT v FROM t"),
                                      execute(a, "INSERT INTO t VALUES ('never')"), query(a, "SELECT 1 AS n"),
                                      execute(a, "COMMIT")};
    for (const auto& m : behind) send("behind", m);
    wait_for(c.opening.size() + behind.size());
    const json failed = arrived[c.opening.size() - 1].second;
    ASSERT_EQ(failed["ok"], false);
    for (std::size_t i = c.opening.size(); i < arrived.size(); ++i) EXPECT_EQ(arrived[i].second, failed) << i;
    arrived.clear();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    call(execute(a, "ROLLBACK"));  // may answer that SQLite already ended the transaction
    EXPECT_EQ(value_of(batch(a, {"BEGIN", "INSERT INTO t VALUES ('next')", "COMMIT"}))[1], 1);
    EXPECT_EQ(value_of(query(a, "SELECT v FROM t ORDER BY v")), json::parse(R"([{"v":"kept"},{"v":"next"}])"));
    value_of(execute(a, "DELETE FROM t WHERE v = 'next'"));
  }
  // Outside a transaction a failure is only its own, also right after a committed one.
  EXPECT_EQ(error_of(execute(a, "INSERT INTO t VALUES ('kept')")), "UNIQUE constraint failed: t.v");
  EXPECT_EQ(value_of(query(a, "SELECT count(*) AS n FROM t")), json::parse(R"([{"n":1}])"));
  // Rolling back to a savepoint leaves the transaction failed; only its ROLLBACK ends it.
  value_of(execute(a, "BEGIN"));
  value_of(execute(a, "SAVEPOINT s"));
  const std::string refused = error_of(execute(a, "INSERT INTO t VALUES ('kept')"));
  EXPECT_EQ(error_of(execute(a, "ROLLBACK TO s")), refused);
  EXPECT_EQ(error_of(execute(a, "INSERT INTO t VALUES ('later')")), refused);
  call(execute(a, "/* the end */ rollback transaction"));
  EXPECT_EQ(value_of(execute(a, "INSERT INTO t VALUES ('later')")), 1);
}

// --- the deadline ----------------------------------------------------------------------

TEST_F(StoryStatements, ARunawayStatementIsInterruptedAtItsDeadline) {
  state().set_statement_deadline(std::chrono::milliseconds(300));
  const std::string text = quorvel::deadline_text(std::chrono::milliseconds(300));
  EXPECT_EQ(text, "interrupted: the statement ran longer than 300 ms, the limit for one statement on a story file");
  EXPECT_EQ(quorvel::deadline_text(std::chrono::seconds(30)),
            "interrupted: the statement ran longer than 30 s, the limit for one statement on a story file");
  value_of(execute(a, "CREATE TABLE t(v)"));
  value_of(execute(a, "INSERT INTO t VALUES ('kept')"));

  send("endless", query(a, kEndless));
  send("b meanwhile", query(b, "SELECT 1 AS n"));
  wait_for(2);
  EXPECT_EQ(arrived[0].first, "b meanwhile");
  EXPECT_EQ(arrived[1].second, json({{"ok", false}, {"error", text}}));
  arrived.clear();

  // In a batch: the statements after it do not run, and the transaction is gone.
  const std::string endless_insert =
      "INSERT INTO t WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT x FROM c";
  EXPECT_EQ(error_of(batch(a, {"BEGIN", "INSERT INTO t VALUES ('lost')", endless_insert, "INSERT INTO t VALUES ('never')"})),
            text);
  error_of(execute(a, "ROLLBACK"));  // SQLite already rolled the transaction back
  EXPECT_EQ(value_of(query(a, "SELECT v FROM t")), json::parse(R"([{"v":"kept"}])"));

  // The connection and the same texts keep working, with statements that end in time.
  EXPECT_EQ(value_of(query(a, "SELECT count(*) AS n FROM t")), json::parse(R"([{"n":1}])"));
  EXPECT_EQ(error_of(query(a, kEndless)), text);
  state().set_statement_deadline(quorvel::kStatementDeadline);
  EXPECT_EQ(value_of(query(a, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c LIMIT 1000) SELECT count(*) AS n FROM c")),
            json::parse(R"([{"n":1000}])"));
}

TEST_F(StoryStatements, AFullFileEndsTheTransactionWithItsOwnTextAndTheFileStaysAsItWas) {
  value_of(execute(a, "CREATE TABLE t(v)"));
  value_of(execute(a, "INSERT INTO t VALUES ('kept')"));
  // A page budget the file cannot grow past (a pragma the page may not run, so set
  // here with the authorizer off; it plays no part in what follows).
  sqlite3* db = quorvel::get_connection(state(), a).value()->db;
  sqlite3_set_authorizer(db, nullptr, nullptr);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA max_page_count = 2", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string big = "INSERT INTO t VALUES (printf('%.*c', 100000, 'x'))";
  EXPECT_EQ(error_of(batch(a, {"BEGIN", "UPDATE t SET v = 'lost'", big, "INSERT INTO t VALUES ('never')", "COMMIT"})),
            "database or disk is full");
  // SQLite rolled the whole transaction back itself: nothing is left to roll back.
  EXPECT_EQ(error_of(execute(a, "ROLLBACK")), "cannot rollback - no transaction is active");
  EXPECT_EQ(value_of(query(a, "SELECT v FROM t")), json::parse(R"([{"v":"kept"}])"));
  EXPECT_EQ(value_of(batch(a, {"BEGIN", "INSERT INTO t VALUES ('next')", "COMMIT"}))[1], 1);
  EXPECT_EQ(value_of(query(a, "SELECT v FROM t")), json::parse(R"([{"v":"kept"},{"v":"next"}])"));
}

}  // namespace
