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

struct SqlCase {
  const char* name;
  const char* cmd;  // vorl_db_query or vorl_db_execute
  std::string sql;
  json params;
  json answer;  // {"ok":true,"value":…} or {"ok":false,"error":…}
};

json ok(json value) { return {{"ok", true}, {"value", std::move(value)}}; }
json refused(const std::string& error) { return {{"ok", false}, {"error", error}}; }

class BridgeHardening : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  std::filesystem::path vorls = tmp.path / "com.quorvel.desktop" / "vorls";
  std::string path = (vorls / "s.vorl").string();

  void SetUp() override { std::filesystem::create_directories(vorls); }

  json message(const char* cmd, json args) const { return {{"cmd", cmd}, {"args", std::move(args)}}; }
  json statement(const char* cmd, const std::string& sql, json params = json::array()) const {
    return message(cmd, {{"path", path}, {"sql", sql}, {"params", std::move(params)}});
  }

  // Opens the story file with a table t, runs the cases, and checks each answer.
  void run_cases(const std::vector<SqlCase>& cases) {
    std::vector<json> messages = {message("vorl_db_open", {{"path", path}}),
                                  statement("vorl_db_execute", "CREATE TABLE t(a TEXT)"),
                                  statement("vorl_db_execute", "INSERT INTO t VALUES ('kept')")};
    for (const auto& c : cases) messages.push_back(statement(c.cmd, c.sql, c.params));
    messages.push_back(statement("vorl_db_query", "SELECT a FROM t"));
    const std::vector<json> replies = qvtest::run_bridge(tmp, messages);
    ASSERT_EQ(replies.size(), messages.size()) << "qv-bridge stopped answering";
    for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(replies[i], ok(i == 0 ? json() : json(i - 1)));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(replies[3 + i], cases[i].answer) << cases[i].name;
    EXPECT_EQ(replies.back(), ok(json::parse(R"([{"a":"kept"}])")));
  }
};

TEST_F(BridgeHardening, PageSqlReachesNoNativeMemory) {
  const std::string fn = "not authorized: the function fts3_tokenizer is not available to story files";
  const std::string vtab = "not authorized: virtual tables are not available to story files";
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
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "SELECT a FROM t", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A query of `path` with params nested `depth` levels below args (the message object is
// level 1, args level 2).
std::string nested_params(const std::string& path, int depth) {
  return R"({"cmd":"vorl_db_query","args":{"path":")" + path + R"(","sql":"SELECT 1","params":)" +
         std::string(depth, '[') + std::string(depth, ']') + "}}";
}

TEST_F(BridgeHardening, DeepOrHugeMessagesGetAnErrorAnswer) {
  std::string wide = "[[";
  for (int i = 0; i < 10000; ++i) wide += (i ? ",\"" : "\"") + std::string("caf\xC3\xA9") + "\"";
  wide += "]]";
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
  const std::vector<json> replies = qvtest::run_bridge_lines(tmp, lines);
  ASSERT_EQ(replies.size(), lines.size()) << "qv-bridge stopped answering";
  const std::string too_deep = "invalid IPC message: values are nested deeper than 32 levels";
  EXPECT_EQ(replies[0], ok(nullptr));
  EXPECT_EQ(replies[1], refused(too_deep));
  EXPECT_EQ(replies[2], refused(too_deep));
  EXPECT_EQ(replies[3], refused("unsupported param type: " + std::string(16, '[') + "\xE2\x80\xA6"));
  const std::string error = replies[4].value("error", "");
  EXPECT_EQ(error.rfind("unsupported param type: [\"caf\xC3\xA9\",\"caf", 0), 0u) << error;
  EXPECT_LT(error.size(), 160u) << "the refused value is described, not dumped";
  EXPECT_EQ(error.substr(error.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ(replies[5], refused(too_deep));
  EXPECT_EQ(replies[6], ok(json::parse(R"([{"one":1}])")));
}

}  // namespace
