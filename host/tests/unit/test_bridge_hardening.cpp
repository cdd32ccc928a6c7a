// What a hostile page could send through the real dispatcher (qv-bridge): SQL that
// would reach the host's memory or turn off the story file's safety, and messages that
// would exhaust the host's stack. Each table runs in one qv-bridge process, so a crash
// shows as a failed exit status and missing replies.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_runner.h"

using nlohmann::json;

namespace {

// One statement and the whole reply it must give. The reply is compared in full, so error texts
// have to match to the letter.
struct SqlCase {
  const char* name;
  const char* cmd;  // vorl_db_query or vorl_db_execute
  std::string sql;
  // The values to bind, as a JSON list; a statement without placeholders passes an empty list.
  json params;
  json answer;  // {"ok":true,"value":…} or {"ok":false,"error":…}
};

// Together with refused() this builds the expected envelope. The nested braces become a JSON
// object because each inner list is a pair that begins with a string.
json ok(json value) { return {{"ok", true}, {"value", std::move(value)}}; }
// A reply as text, cut short: a failing comparison of a huge answer stays readable.
std::string brief(const json& reply) { return reply.dump().substr(0, 300); }
json refused(const std::string& error) { return {{"ok", false}, {"error", error}}; }

// Fixture that prepares the story folder and builds messages for it. The bridge is a separate
// process that gets the same temporary folder as its data home, so path names the same file on
// both sides.
class BridgeHardening : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  // Initialised from tmp, and path in turn from vorls, so the three members must keep this order.
  std::filesystem::path vorls = tmp.path / "com.quorvel.desktop" / "vorls";
  std::string path = (vorls / "s.vorl").string();

  void SetUp() override { std::filesystem::create_directories(vorls); }

  json message(const char* cmd, json args) const { return {{"cmd", cmd}, {"args", std::move(args)}}; }
  json statement(const char* cmd, const std::string& sql, json params = json::array()) const {
    return message(cmd, {{"path", path}, {"sql", sql}, {"params", std::move(params)}});
  }

  // Opens the story file with a table t, runs the cases, and checks each answer.
  void run_cases(const std::vector<SqlCase>& cases) {
    // Three setup messages come before the cases, so the reply to case i is at index 3 + i. The
    // cases share one connection, so what one leaves behind, such as a view, is there for the
    // next.
    std::vector<json> messages = {message("vorl_db_open", {{"path", path}}),
                                  statement("vorl_db_execute", "CREATE TABLE t(a TEXT)"),
                                  statement("vorl_db_execute", "INSERT INTO t VALUES ('kept')")};
    for (const auto& c : cases) messages.push_back(statement(c.cmd, c.sql, c.params));
    // Reads the table once more after the last case, to show that the connection still answers and
    // that the row has survived.
    messages.push_back(statement("vorl_db_query", "SELECT a FROM t"));
    const std::vector<json> replies = qvtest::run_bridge(tmp, messages);
    // Must stop the test on a mismatch, since the loops below index replies by message position.
    ASSERT_EQ(replies.size(), messages.size()) << "qv-bridge stopped answering";
    // The expected values are null for the open, then i - 1: 0 for CREATE TABLE and 1 for the
    // single inserted row.
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(replies[i], ok(i == 0 ? json() : json(i - 1)));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[3 + i], cases[i].answer) << cases[i].name;
    EXPECT_EQ(replies.back(), ok(json::parse(R"([{"a":"kept"}])")));
  }
};

// Functions and virtual tables that lead to native code are refused by name, while ordinary SQL
// keeps working.
TEST_F(BridgeHardening, PageSqlReachesNoNativeMemory) {
  const std::string fn = "not authorized: the function fts3_tokenizer is not available to story files";
  const std::string vtab = "not authorized: virtual tables are not available to story files";
  // Case 4 gets the virtual table's text, not the tokenizer's, because creating the table is
  // already refused. Case 8 answers 1 although a view changes no rows: that is still the count of
  // the INSERT in run_cases(). The view can be created because its body is not run then; case 8b
  // fails when the function would be called.
  run_cases({
      {"1 pointer of a tokenizer", "vorl_db_query", "SELECT hex(fts3_tokenizer('simple')) AS p", json::array(),
       refused(fn)},
      {"2 tokenizer at a made-up address", "vorl_db_query", "SELECT fts3_tokenizer('evil', x'4141414141414141')",
       json::array(), refused(fn)},
      {"3 upper case", "vorl_db_query", "SELECT FTS3_TOKENIZER('simple')", json::array(), refused(fn)},
      {"4 an fts table with it", "vorl_db_execute", "CREATE VIRTUAL TABLE v USING fts3(x, tokenize=evil)",
       json::array(), refused(vtab)},
      {"5 fts4", "vorl_db_execute", "CREATE VIRTUAL TABLE w USING fts4(x)", json::array(), refused(vtab)},
      {"6 rtree", "vorl_db_execute", "CREATE VIRTUAL TABLE r USING rtree(id, a, b)", json::array(), refused(vtab)},
      {"7 extension loading", "vorl_db_query", "SELECT load_extension('libm.so.6')", json::array(),
       refused("not authorized: the function load_extension is not available to story files")},
      {"8 a view naming it is only a name", "vorl_db_execute",
       "CREATE VIEW p AS SELECT fts3_tokenizer('simple') AS p", json::array(), ok(1)},
      {"8b and cannot call it (SQLite's text: the schema is untrusted)", "vorl_db_query", "SELECT p FROM p",
       json::array(), refused("unsafe use of fts3_tokenizer()")},
      {"9 ordinary functions stay", "vorl_db_query", "SELECT upper(a) AS u, json_array(1) AS j FROM t",
       json::array(), ok(json::parse(R"([{"j":"[1]","u":"KEPT"}])"))},
      {"10 table-valued functions stay", "vorl_db_query", "SELECT name FROM pragma_table_info('t')", json::array(),
       ok(json::parse(R"([{"name":"a"}])"))},
  });
}

TEST_F(BridgeHardening, OnlyTheJsonWalkersAreVirtualTables) {
  const std::string pragma = "not authorized: PRAGMA ";
  run_cases({
      {"1 the file's pages and their owners", "vorl_db_query", "SELECT name, pageno FROM dbstat", json::array(),
       refused("no such table: dbstat")},
      {"2 schema-qualified", "vorl_db_query", "SELECT count(*) AS n FROM main.dbstat", json::array(),
       refused("no such table: main.dbstat")},
      {"3 the connection's statements", "vorl_db_query", "SELECT sql FROM sqlite_stmt", json::array(),
       refused("no such table: sqlite_stmt")},
      {"4 raw pages", "vorl_db_query", "SELECT data FROM sqlite_dbpage", json::array(),
       refused("no such table: sqlite_dbpage")},
      {"5 a view over one", "vorl_db_query", "SELECT * FROM (SELECT sql FROM sqlite_stmt)", json::array(),
       refused("no such table: sqlite_stmt")},
      {"6 a pragma as a table runs as the pragma", "vorl_db_query", "SELECT file FROM pragma_database_list",
       json::array(), refused(pragma + "database_list is not available to story files")},
      {"7 the modules", "vorl_db_query", "SELECT name FROM pragma_module_list", json::array(),
       refused(pragma + "module_list is not available to story files")},
      // what the engine reads stays
      {"8 json_each", "vorl_db_query", "SELECT value FROM json_each('[1,\"two\"]')", json::array(),
       ok(json::parse(R"([{"value":1},{"value":"two"}])"))},
      {"9 json_tree", "vorl_db_query", "SELECT fullkey FROM json_tree('{\"a\":[2]}') WHERE atom IS NOT NULL",
       json::array(), ok(json::parse(R"([{"fullkey":"$.a[0]"}])"))},
      {"10 pragma_table_info", "vorl_db_query", "SELECT name FROM pragma_table_info('t')", json::array(),
       ok(json::parse(R"([{"name":"a"}])"))},
  });
}

// The byte limit and the row limit are tested separately, each just inside and just outside,
// because a small answer can have too many rows and a single row can be too large.
TEST_F(BridgeHardening, OneAnswerHoldsAtMost64MiBAndAMillionRows) {
  const std::string bytes = "the answer is too large: one query may answer at most 64 MiB of rows; ask for fewer rows or shorter values";
  const std::string rows = "the answer is too large: one query may answer at most 1000000 rows; ask for fewer rows";
  // Builds a query that counts from 1 to n and evaluates select once per number, so n is the
  // number of rows in the answer.
  auto counted = [](int n, const char* select) {
    return "WITH RECURSIVE c(i) AS (VALUES(1) UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) + ") " +
           select + " FROM c";
  };
  // One row of 300 columns with names of 240,000 characters: over 64 MiB in names alone.
  std::string wide = "SELECT ";
  // 300 names of 240,000 characters are 72,000,000 bytes, more than the 67,108,864 of 64 MiB,
  // although the values are single digits. The number at the end keeps the names distinct, so that
  // they do not collapse into one key.
  for (int i = 0; i < 300; ++i) wide += (i ? ", 1 AS \"" : "1 AS \"") + std::string(240000, 'n') + std::to_string(i) + "\"";
  // [{"h":"…"}] is 10 bytes besides the value: 2 × 33554427 + 10 is exactly 64 MiB.
  const std::vector<json> messages = {
      message("vorl_db_open", {{"path", path}}),
      statement("vorl_db_query", "SELECT hex(randomblob(33554427)) AS h"),
      statement("vorl_db_query", "SELECT hex(randomblob(33554428)) AS h"),
      statement("vorl_db_query", counted(70, "SELECT hex(randomblob(500000)) AS h")),
      // 12 MB of control characters, each written as 6 bytes
      statement("vorl_db_query", "SELECT replace(hex(zeroblob(12000000)), '00', char(1)) AS h"),
      statement("vorl_db_query", counted(1000000, "SELECT i")),
      statement("vorl_db_query", counted(1000001, "SELECT i")),
      statement("vorl_db_query", wide),
      statement("vorl_db_query", "SELECT 1 AS one"),
  };
  const std::vector<json> replies = qvtest::run_bridge(tmp, messages);
  ASSERT_EQ(replies.size(), messages.size()) << "qv-bridge stopped answering";
  EXPECT_EQ(replies[0], ok(nullptr));
  ASSERT_TRUE(replies[1].value("ok", false)) << brief(replies[1]);
  // Twice 33,554,427. get_ref avoids copying a string of nearly 64 MiB just to measure it.
  EXPECT_EQ(replies[1]["value"][0]["h"].get_ref<const std::string&>().size(), 67108854u);
  // The expected text is shorter than the 300 characters brief() keeps, so this is still a full
  // comparison, while a wrong, huge answer prints in short form.
  EXPECT_EQ(brief(replies[2]), refused(bytes).dump());
  EXPECT_EQ(brief(replies[3]), refused(bytes).dump());
  EXPECT_EQ(brief(replies[4]), refused(bytes).dump());
  ASSERT_TRUE(replies[5].value("ok", false)) << brief(replies[5]);
  // Exactly a million rows are still answered; the next query asks for one more and is refused.
  EXPECT_EQ(replies[5]["value"].size(), 1000000u);
  EXPECT_EQ(replies[5]["value"].back(), json({{"i", 1000000}}));
  EXPECT_EQ(brief(replies[6]), refused(rows).dump());
  EXPECT_EQ(brief(replies[7]), refused(bytes).dump());
  EXPECT_EQ(replies[8], ok(json::parse(R"([{"one":1}])")));
}

// A failed allocation must end as an error reply to that one command, with the process, the
// connection and the stored rows intact for the commands after it.
TEST_F(BridgeHardening, RunningOutOfMemoryFailsOnlyThatCommand) {
  // 40 MB of rows, within the answer's limit, while the bridge may take only 48 MiB more.
  const std::vector<json> messages = {
      message("vorl_db_open", {{"path", path}}),
      statement("vorl_db_execute", "CREATE TABLE t(a TEXT)"),
      statement("vorl_db_execute", "INSERT INTO t VALUES ('kept')"),
      statement("vorl_db_query", "WITH RECURSIVE c(i) AS (VALUES(1) UNION ALL SELECT i + 1 FROM c WHERE i < 40) "
                                 "SELECT hex(randomblob(500000)) AS h FROM c"),
      statement("vorl_db_query", "SELECT a FROM t"),
      statement("vorl_db_execute", "INSERT INTO t VALUES ('after')"),
      statement("vorl_db_query", "SELECT a FROM t ORDER BY rowid"),
  };
  const std::vector<json> replies =
      qvtest::run_bridge(tmp, messages, {"MALLOC_ARENA_MAX=1", "--memory-headroom-mb 48"});
  ASSERT_EQ(replies.size(), messages.size()) << "qv-bridge ended or stopped answering";
  // The default is true, so a reply without an ok field fails here as well.
  EXPECT_EQ(replies[3].value("ok", true), false);
  // Tells running out of memory apart from the answer limit, which 40 rows of 1,000,000 characters
  // do not reach.
  EXPECT_EQ(replies[3].value("error", "").rfind("out of memory: ", 0), 0u) << brief(replies[3]);
  EXPECT_EQ(replies[4], ok(json::parse(R"([{"a":"kept"}])")));
  EXPECT_EQ(replies[5], ok(1));
  EXPECT_EQ(replies[6], ok(json::parse(R"([{"a":"kept"},{"a":"after"}])")));
}

// Changing a setting that protects the file is refused, whichever command carries it and however
// the name is written, while reading the same setting is allowed.
TEST_F(BridgeHardening, DurabilityStaysOn) {
  const std::string durable = " cannot be changed on story files: it keeps them safe from crashes and power loss";
  run_cases({
      {"1 journal off", "vorl_db_query", "PRAGMA journal_mode=OFF", json::array(),
       refused("not authorized: PRAGMA journal_mode" + durable)},
      {"2 journal in memory, schema-qualified", "vorl_db_query", "PRAGMA main.journal_mode = MEMORY", json::array(),
       refused("not authorized: PRAGMA journal_mode" + durable)},
      {"3 sync off", "vorl_db_execute", "PRAGMA synchronous=OFF", json::array(),
       refused("not authorized: PRAGMA synchronous" + durable)},
      {"4 writable schema", "vorl_db_execute", "PRAGMA writable_schema=ON", json::array(),
       refused("not authorized: PRAGMA writable_schema is refused: it can make a story file unreadable")},
      {"5 the schema itself", "vorl_db_execute", "UPDATE sqlite_master SET sql = 'garbage' WHERE name = 't'",
       json::array(), refused("table sqlite_master may not be modified")},
      {"6 foreign keys off", "vorl_db_execute", "PRAGMA foreign_keys = OFF", json::array(),
       refused("not authorized: PRAGMA foreign_keys can only be read on story files")},
      {"7 trusted schema back on", "vorl_db_execute", "PRAGMA trusted_schema = ON", json::array(),
       refused("not authorized: PRAGMA trusted_schema is not available to story files")},
      {"8 exclusive locking", "vorl_db_query", "PRAGMA locking_mode = EXCLUSIVE", json::array(),
       refused("not authorized: PRAGMA locking_mode is not available to story files")},
      {"9 Upper-case name", "vorl_db_execute", "PRAGMA Writable_Schema = 1", json::array(),
       refused("not authorized: PRAGMA writable_schema is refused: it can make a story file unreadable")},
      // what the interface and the host's own tests read stays readable
      {"10 journal mode read", "vorl_db_query", "PRAGMA journal_mode", json::array(),
       ok(json::parse(R"([{"journal_mode":"delete"}])"))},
      {"11 sync read", "vorl_db_query", "PRAGMA synchronous", json::array(), ok(json::parse(R"([{"synchronous":2}])"))},
      {"12 foreign keys read", "vorl_db_query", "PRAGMA foreign_keys", json::array(),
       ok(json::parse(R"([{"foreign_keys":1}])"))},
      {"13 table info", "vorl_db_query", "PRAGMA table_info(t)", json::array(),
       ok(json::parse(R"([{"cid":0,"dflt_value":null,"name":"a","notnull":0,"pk":0,"type":"TEXT"}])"))},
      {"14 integrity", "vorl_db_query", "PRAGMA integrity_check", json::array(),
       ok(json::parse(R"([{"integrity_check":"ok"}])"))},
      {"15 cache size", "vorl_db_execute", "PRAGMA cache_size = 8", json::array(), ok(1)},
  });
  // The file still opens and reads as a story file would.
  sqlite3* db = nullptr;
  // The bridge has exited by now, so this reads what is on disk through a plain SQLite connection
  // without the host's own rules. Read-only mode also fails on a missing file instead of creating
  // one.
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "SELECT a FROM t", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A query of `path` with params nested `depth` levels below args (the message object is
// level 1, args level 2).
std::string nested_params(const std::string& path, int depth) {
  // Written as text, because a JSON value nested this deeply would itself have to be built and
  // dumped by the test. path goes in unescaped, so it must not contain quotes or backslashes.
  // Depth 1 gives [] and depth 2 gives [[]].
  return R"({"cmd":"vorl_db_query","args":{"path":")" + path + R"(","sql":"SELECT 1","params":)" +
         std::string(depth, '[') + std::string(depth, ']') + "}}";
}

TEST_F(BridgeHardening, DeepOrHugeMessagesGetAnErrorAnswer) {
  // A params list whose one element is a list of 10,000 strings. Each ends in a two-byte
  // character, so a description cut at a fixed byte count could split one and leave invalid UTF-8.
  std::string wide = "[[";
  for (int i = 0; i < 10000; ++i) wide += (i ? ",\"" : "\"") + std::string("caf\xC3\xA9") + "\"";
  wide += "]]";
  // The limit is 32 levels. The message and args take two, so 30 levels of params reach 32 and are
  // parsed, while 31 make 33 and are refused. The nested event payload gets the same refusal,
  // which shows that the limit holds for other commands too.
  const std::vector<std::string> lines = {
      R"({"cmd":"vorl_db_open","args":{"path":")" + path + R"("}})",
      nested_params(path, 100000),
      nested_params(path, 31),  // one level too deep
      nested_params(path, 30),  // parsed; the list inside params is refused, described briefly
      R"({"cmd":"vorl_db_query","args":{"path":")" + path + R"(","sql":"SELECT ? AS v","params":)" + wide + "}}",
      R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" + std::string(50000, '[') +
          std::string(50000, ']') + "}}",
      R"({"cmd":"vorl_db_query","args":{"path":")" + path + R"(","sql":"SELECT 1 AS one","params":[]}})",
  };
  // Sends the lines as they are, where run_bridge() would need parsed values.
  const std::vector<json> replies = qvtest::run_bridge_lines(tmp, lines);
  ASSERT_EQ(replies.size(), lines.size()) << "qv-bridge stopped answering";
  const std::string too_deep = "invalid IPC message: values are nested deeper than 32 levels";
  EXPECT_EQ(replies[0], ok(nullptr));
  EXPECT_EQ(replies[1], refused(too_deep));
  EXPECT_EQ(replies[2], refused(too_deep));
  // The refused parameter is the 29 nested lists inside params; its description keeps the first 16
  // brackets and ends in an ellipsis.
  EXPECT_EQ(replies[3], refused("unsupported param type: " + std::string(16, '[') + "\xE2\x80\xA6"));
  const std::string error = replies[4].value("error", "");
  EXPECT_EQ(error.rfind("unsupported param type: [\"caf\xC3\xA9\",\"caf", 0), 0u) << error;
  // The value written out would take about 80,000 bytes: 10,000 times five bytes of text, two
  // quotes and a comma.
  EXPECT_LT(error.size(), 160u) << "the refused value is described, not dumped";
  // The last three bytes are the UTF-8 form of the ellipsis, which marks the text as cut.
  EXPECT_EQ(error.substr(error.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(replies[5], refused(too_deep));
  // An ordinary query on the file opened by the first line still works after the refusals.
  EXPECT_EQ(replies[6], ok(json::parse(R"([{"one":1}])")));
}

}  // namespace
