// The story-file bridge and its path check driven directly, in tables of cases.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>

#include "test_util.h"
#include "vorl_db.h"

using nlohmann::json;
using quorvel::VorlDbState;

namespace {

class VorlDb : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  std::filesystem::path vorls = tmp.path / "com.quorvel.desktop" / "vorls";
  VorlDbState state{vorls};
  std::string path = (vorls / "a.vorl").string();

  void SetUp() override {
    std::filesystem::create_directories(vorls);
    ASSERT_TRUE(quorvel::vorl_db_open(state, path).ok());
  }
  std::string exec_err(const std::string& sql, std::vector<json> params = {}, const std::string* p = nullptr) {
    auto r = quorvel::vorl_db_execute(state, p ? *p : path, sql, params);
    return r.ok() ? "ok:" + std::to_string(r.value()) : r.error();
  }
  std::int64_t exec(const std::string& sql, std::vector<json> params = {}, const std::string* p = nullptr) {
    auto r = quorvel::vorl_db_execute(state, p ? *p : path, sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : -1;
  }
  json query(const std::string& sql, std::vector<json> params = {}) {
    auto r = quorvel::vorl_db_query(state, path, sql, params);
    EXPECT_TRUE(r.ok()) << sql << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r.value() : json();
  }
  std::string query_err(const std::string& sql, std::vector<json> params = {}) {
    auto r = quorvel::vorl_db_query(state, path, sql, params);
    return r.ok() ? "ok:" + r.value().dump() : r.error();
  }
};

// --- rows -----------------------------------------------------------------------------

TEST_F(VorlDb, RowMembersAreOrderedByNameNotColumnOrder) {
  json rows = query("SELECT 1 AS b, 2 AS a");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].begin().key(), "a");
  EXPECT_EQ(rows.dump(), R"([{"a":2,"b":1}])");
}

TEST_F(VorlDb, DuplicateColumnNamesKeepTheLaterValue) {
  EXPECT_EQ(query("SELECT 1 AS x, 2 AS x").dump(), R"([{"x":2}])");
}

TEST_F(VorlDb, ColumnValuesConvertPerTable) {
  struct Case {
    const char* name;
    const char* sql;
    const char* rows;
  } cases[] = {
      {"1 null", "SELECT NULL AS v", R"([{"v":null}])"},
      {"2 integer", "SELECT 42 AS v", R"([{"v":42}])"},
      {"3 big integer", "SELECT 9223372036854775807 AS v", R"([{"v":9223372036854775807}])"},
      {"4 real", "SELECT 1.5 AS v", R"([{"v":1.5}])"},
      {"5 +infinity is null", "SELECT 1e999 AS v", R"([{"v":null}])"},
      {"6 -infinity is null", "SELECT -1e999 AS v", R"([{"v":null}])"},
      {"7 text", "SELECT 'h\xC3\xA9' AS v", "[{\"v\":\"h\xC3\xA9\"}]"},
      {"8 text with NUL survives", "SELECT 'a' || char(0) || 'b' AS v", R"([{"v":"a\u0000b"}])"},
      {"9 alias names the member", "SELECT 7 AS \"my col\"", R"([{"my col":7}])"},
      {"10 no rows", "SELECT 1 WHERE 0", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(query(c.sql).dump(), c.rows) << c.name;
}

TEST_F(VorlDb, StoredInfiniteRealReadsAsNull) {
  exec("CREATE TABLE r(v REAL)");
  exec("INSERT INTO r VALUES (1e999)");
  EXPECT_EQ(query("SELECT v FROM r").dump(), R"([{"v":null}])");
}

TEST_F(VorlDb, BlobAndInvalidUtf8FailTheWholeQuery) {
  struct Case {
    const char* name;
    const char* sql;
    const char* error;
  } cases[] = {
      {"1 blob", "SELECT x'00' AS v", "unexpected BLOB column \xE2\x80\x94 .vorl files store TEXT only"},
      {"2 invalid byte", "SELECT CAST(x'41ff42' AS TEXT) AS v",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 1"},
      {"3 truncated sequence at the end", "SELECT 1 AS a, CAST(x'41e282' AS TEXT) AS v",
       "Conversion error from type Text at index: 1, incomplete utf-8 byte sequence from index 1"},
      {"4 bad continuation", "SELECT CAST(x'e28241' AS TEXT) AS v",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 2 bytes from index 0"},
      {"5 surrogate", "SELECT CAST(x'eda080' AS TEXT) AS v",
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_err(c.sql), c.error) << c.name;
}

TEST_F(VorlDb, RowsCollectedBeforeAFailureAreDiscarded) {
  exec("CREATE TABLE t(v)");
  exec("INSERT INTO t VALUES ('fine')");
  exec("INSERT INTO t VALUES (x'01')");
  EXPECT_EQ(query_err("SELECT v FROM t ORDER BY rowid"), "unexpected BLOB column \xE2\x80\x94 .vorl files store TEXT only");
}

// --- parameters ---------------------------------------------------------------------------

TEST_F(VorlDb, ParametersBindPerTable) {
  struct Case {
    const char* name;
    const char* param;  // JSON text, parsed like the IPC message
    const char* typeof_;
    const char* value;  // JSON of the value read back
  } cases[] = {
      {"1 true", "true", "integer", "1"},
      {"2 false", "false", "integer", "0"},
      {"3 null", "null", "null", "null"},
      {"4 one and a half", "1.5", "real", "1.5"},
      {"5 string", "\"text\"", "text", "\"text\""},
      {"6 small positive (unsigned in nlohmann)", "1", "integer", "1"},
      {"7 negative", "-7", "integer", "-7"},
      {"8 INT64_MAX", "9223372036854775807", "integer", "9223372036854775807"},
      {"9 INT64_MAX + 1 is REAL", "9223372036854775808", "real", "9.223372036854776e+18"},
      {"10 UINT64_MAX is REAL", "18446744073709551615", "real", "1.8446744073709552e+19"},
      {"11 INT64_MIN", "-9223372036854775808", "integer", "-9223372036854775808"},
      {"12 below INT64_MIN is REAL", "-9223372036854775809", "real", "-9.223372036854776e+18"},
      {"13 whole float is REAL", "1.0", "real", "1.0"},
      {"14 exponent is REAL", "1e2", "real", "100.0"},
  };
  for (const auto& c : cases) {
    json p = json::parse(c.param);
    json rows = query("SELECT typeof(?1) AS t, ?1 AS v", {p});
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0]["t"], c.typeof_) << c.name;
    EXPECT_EQ(rows[0]["v"].dump(), c.value) << c.name;
  }
}

TEST_F(VorlDb, ArrayAndObjectParametersAreRefusedWithCompactJson) {
  struct Case {
    const char* name;
    const char* params;
    const char* error;
  } cases[] = {
      {"1 inner list", "[[1]]", "unsupported param type: [1]"},
      {"2 object", R"([{"a": 1, "b": [2, 3]}])", R"(unsupported param type: {"a":1,"b":[2,3]})"},
      {"3 after good ones, first refused wins", R"([1, [ "x" , 2 ], {}])", R"(unsupported param type: ["x",2])"},
  };
  for (const auto& c : cases) {
    auto params = json::parse(c.params).get<std::vector<json>>();
    std::string placeholders = "SELECT ?1";
    for (std::size_t i = 2; i <= params.size(); ++i) placeholders += ", ?" + std::to_string(i);
    EXPECT_EQ(query_err(placeholders, params), c.error) << c.name;
    exec("CREATE TABLE IF NOT EXISTS p(a, b, c)");
    EXPECT_EQ(exec_err("INSERT INTO p(a) VALUES (?1)", params), c.error) << c.name;
  }
  EXPECT_EQ(query("SELECT count(*) AS n FROM p").dump(), R"([{"n":0}])");
}

TEST_F(VorlDb, WrongParameterCountTextInBothDirections) {
  exec("CREATE TABLE w(a, b)");
  struct Case {
    const char* name;
    std::vector<json> params;
    const char* error;
  } cases[] = {
      {"1 three for two", {1, 2, 3}, "Wrong number of parameters passed to query. Got 3, needed 2"},
      {"2 five for two (one more than needed)", {1, 2, 3, 4, 5}, "Wrong number of parameters passed to query. Got 3, needed 2"},
      {"3 one for two", {1}, "Wrong number of parameters passed to query. Got 1, needed 2"},
      {"4 none for two", {}, "Wrong number of parameters passed to query. Got 0, needed 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_err("SELECT ?, ?", c.params), c.error) << c.name;
    EXPECT_EQ(exec_err("INSERT INTO w VALUES (?, ?)", c.params), c.error) << c.name;
  }
  EXPECT_EQ(query_err("SELECT 1", {1}), "Wrong number of parameters passed to query. Got 1, needed 0");
  EXPECT_EQ(query("SELECT count(*) AS n FROM w").dump(), R"([{"n":0}])");
}

TEST_F(VorlDb, ParameterLimitIs32766) {
  EXPECT_EQ(query("SELECT ?32766 AS v", std::vector<json>(32766, 1)).dump(), R"([{"v":1}])");
  std::string err = query_err("SELECT ?32767", std::vector<json>(32767, 1));
  EXPECT_NE(err.find("32766"), std::string::npos) << err;
}

// --- statements ---------------------------------------------------------------------------

TEST_F(VorlDb, OnlyTheFirstStatementRuns) {
  exec("CREATE TABLE f(v)");
  EXPECT_EQ(exec("INSERT INTO f VALUES (1); INSERT INTO f VALUES (2)"), 1);
  EXPECT_EQ(query("SELECT v FROM f; SELECT 99").dump(), R"([{"v":1}])");
}

TEST_F(VorlDb, ExecuteRefusesRowsAndQueryRunsChanges) {
  exec("CREATE TABLE e(v)");
  exec("INSERT INTO e VALUES (1)");
  EXPECT_EQ(exec_err("SELECT v FROM e"), "Execute returned results - did you mean to call query?");
  EXPECT_EQ(query("UPDATE e SET v = 5").dump(), "[]");
  EXPECT_EQ(query("SELECT v FROM e").dump(), R"([{"v":5}])");
  EXPECT_EQ(query("CREATE TABLE e2(v)").dump(), "[]");
}

TEST_F(VorlDb, ChangedRowCountFollowsTheLastInsertUpdateOrDelete) {
  EXPECT_EQ(exec("BEGIN"), 0);  // a connection that never changed a row
  EXPECT_EQ(exec("COMMIT"), 0);
  exec("CREATE TABLE c(v)");
  EXPECT_EQ(exec("INSERT INTO c VALUES (1), (2), (3)"), 3);
  EXPECT_EQ(exec("BEGIN"), 3);
  EXPECT_EQ(exec("UPDATE c SET v = v + 1"), 3);
  EXPECT_EQ(exec("COMMIT"), 3);
  EXPECT_EQ(exec("DELETE FROM c WHERE v = 2"), 1);
  EXPECT_EQ(exec("VACUUM"), 1);
}

TEST_F(VorlDb, RewrittenAndDeletedTextLeavesNoCopyInTheFile) {
  // A protection rewrite replaces readable values; the file keeps none of them, even
  // before a vacuum (and none is needed).
  const std::string secret(3000, 'Q');
  exec("CREATE TABLE r(v TEXT)");
  for (int i = 0; i < 8; i++) exec("INSERT INTO r VALUES (?)", {secret + std::to_string(i)});
  exec("BEGIN");
  exec("UPDATE r SET v = 'sealed' || rowid WHERE rowid <= 4");
  exec("DELETE FROM r WHERE rowid > 4");
  exec("COMMIT");
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.find(std::string(64, 'Q')), std::string::npos);
}

TEST_F(VorlDb, CompileErrorsCarryTheOffsetWhenSqliteGivesOne) {
  EXPECT_EQ(query_err("SELEC 1"), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
  EXPECT_EQ(exec_err("SELEC 1"), "near \"SELEC\": syntax error in SELEC 1 at offset 0");
  EXPECT_EQ(query_err("SELECT * FROM nope"), "no such table: nope");
}

TEST_F(VorlDb, QueryPreparesBeforeConvertingExecuteConvertsFirst) {
  EXPECT_EQ(query_err("SELEC ?", {json::array()}), "near \"SELEC\": syntax error in SELEC ? at offset 0");
  EXPECT_EQ(exec_err("SELEC ?", {json::array()}), "unsupported param type: []");
}

TEST_F(VorlDb, EmptyOrCommentOnlySql) {
  EXPECT_EQ(query("").dump(), "[]");
  EXPECT_EQ(query("-- nothing").dump(), "[]");
  exec("CREATE TABLE n(v)");
  exec("INSERT INTO n VALUES (1), (2)");
  EXPECT_EQ(exec("  "), 2);
}

TEST_F(VorlDb, ForeignKeysAreEnforced) {
  exec("CREATE TABLE parent(id INTEGER PRIMARY KEY)");
  exec("CREATE TABLE child(id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent(id))");
  exec("INSERT INTO parent VALUES (1)");
  exec("INSERT INTO child VALUES (1, 1)");
  EXPECT_EQ(exec_err("DELETE FROM parent WHERE id = 1"), "FOREIGN KEY constraint failed");
  EXPECT_EQ(exec_err("INSERT INTO child VALUES (2, 9)"), "FOREIGN KEY constraint failed");
  EXPECT_EQ(query("PRAGMA foreign_keys").dump(), R"([{"foreign_keys":1}])");
}

TEST_F(VorlDb, ConstraintErrorsAnswerSqlitesMessage) {
  exec("CREATE TABLE u(id TEXT PRIMARY KEY)");
  exec("INSERT INTO u VALUES ('a')");
  EXPECT_EQ(exec_err("INSERT INTO u VALUES ('a')"), "UNIQUE constraint failed: u.id");
}

// --- lifecycle ------------------------------------------------------------------------------

TEST_F(VorlDb, OpenTwiceCloseOnceClosesThePath) {
  exec("CREATE TEMP TABLE scratch(v)");
  exec("BEGIN");
  ASSERT_TRUE(quorvel::vorl_db_open(state, path).ok());  // the same connection, transaction still open
  EXPECT_EQ(exec_err("BEGIN"), "cannot start a transaction within a transaction");
  exec("ROLLBACK");
  ASSERT_TRUE(quorvel::vorl_db_close(state, path).ok());
  EXPECT_EQ(query_err("SELECT 1"), "vorl db not open: " + path);
  EXPECT_EQ(exec_err("SELECT 1"), "vorl db not open: " + path);
  EXPECT_TRUE(quorvel::vorl_db_close(state, path).ok());             // closing again succeeds
  EXPECT_TRUE(quorvel::vorl_db_close(state, "/never/opened").ok());  // so does a path never opened
  ASSERT_TRUE(quorvel::vorl_db_open(state, path).ok());              // a fresh connection
  EXPECT_EQ(query_err("SELECT * FROM scratch"), "no such table: scratch");
}

TEST_F(VorlDb, ClosingWhileAStatementHoldsTheConnectionOnlyRemovesTheEntry) {
  auto held = quorvel::get_connection(state, path);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(quorvel::vorl_db_close(state, path).ok());
  EXPECT_EQ(state.open_count(), 0u);
  EXPECT_EQ(held.value().use_count(), 1);  // still alive through the running statement's reference
}

TEST_F(VorlDb, TwoTextsForOneFileAreTwoConnectionsAndLockAfterFiveSeconds) {
  std::string other = vorls.string() + "//a.vorl";
  ASSERT_TRUE(quorvel::vorl_db_open(state, other).ok());
  EXPECT_EQ(state.open_count(), 2u);
  exec("CREATE TABLE l(v)");
  exec("BEGIN IMMEDIATE");
  exec("INSERT INTO l VALUES (1)");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exec_err("INSERT INTO l VALUES (2)", {}, &other), "database is locked");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 4.5);
  EXPECT_LT(seconds, 15.0);  // generous: a loaded CI machine sleeps longer
  exec("COMMIT");
  EXPECT_EQ(exec("INSERT INTO l VALUES (3)", {}, &other), 1);
}

TEST_F(VorlDb, PoisonedLocksAnswerTheirText) {
  state.map_lock_for_test().poison_for_test();
  EXPECT_EQ(quorvel::vorl_db_open(state, path).error(), quorvel::kPoisonedLock);
  EXPECT_EQ(quorvel::vorl_db_close(state, path).error(), quorvel::kPoisonedLock);
  EXPECT_EQ(query_err("SELECT 1"), quorvel::kPoisonedLock);
}

TEST(PoisonMutex, AnExceptionWhileHeldPoisons) {
  quorvel::PoisonMutex m;
  try {
    quorvel::PoisonMutex::Guard g(m);
    throw std::runtime_error("fault");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(m.poisoned());
  quorvel::PoisonMutex::Guard g(m);
  EXPECT_FALSE(g.ok());
}

// --- open failures and the path check ------------------------------------------------

TEST_F(VorlDb, MissingFolderFailsWithMessageAndPath) {
  std::string p = (vorls / "sub" / "b.vorl").string();
  EXPECT_EQ(quorvel::vorl_db_open(state, p).error(), "unable to open database file: " + p);
  EXPECT_EQ(state.open_count(), 1u);
}

TEST_F(VorlDb, NulInPathFailsBeforeOpening) {
  std::string p = vorls.string() + "/x";
  p.push_back('\0');
  p += ".vorl";
  EXPECT_EQ(quorvel::vorl_db_open(state, p).error(),
            "nul byte found in provided data at position: " + std::to_string(vorls.string().size() + 2));
  EXPECT_FALSE(std::filesystem::exists(vorls / "x"));
}

TEST_F(VorlDb, RefusesPathsOutsideVorlsAndNamesThem) {
  const std::string v = vorls.string();
  const std::string outside = tmp.str();
  struct Case {
    const char* name;
    std::string path;
    std::filesystem::path must_not_exist;
  } cases[] = {
      {"1 relative", "a.vorl", "a.vorl"},
      {"2 elsewhere", outside + "/x.vorl", outside + "/x.vorl"},
      {"3 dot-dot out of vorls", v + "/../x.vorl", vorls.parent_path() / "x.vorl"},
      {"4 wrong extension", v + "/a.db", vorls / "a.db"},
      {"5 extension only", v + "/.vorl", vorls / ".vorl"},
      {"6 sibling folder with the same prefix", v + "2/a.vorl", v + "2/a.vorl"},
      {"7 the folder itself", v, ""},
      {"8 file URI inside vorls", "file:" + v + "/b.vorl", vorls / "b.vorl"},
      {"9 file URI with options", "file:" + v + "/c.vorl?mode=rwc", vorls / "c.vorl"},
      {"10 FILE: in upper case", "FILE:" + v + "/d.vorl", vorls / "d.vorl"},
      {"11 trailing dot-dot", v + "/e.vorl/..", ""},
  };
  std::filesystem::create_directories(v + "2");
  for (const auto& c : cases) {
    auto r = quorvel::vorl_db_open(state, c.path);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().rfind("forbidden path: " + c.path + ": ", 0), 0u) << c.name << ": " << r.error();
    if (!c.must_not_exist.empty()) EXPECT_FALSE(std::filesystem::exists(c.must_not_exist)) << c.name;
  }
  EXPECT_EQ(state.open_count(), 1u);
}

TEST_F(VorlDb, AcceptsNormalisedPathsInsideVorls) {
  std::filesystem::create_directories(vorls / "deep");
  for (std::string p : {vorls.string() + "/./b.vorl", vorls.string() + "/deep/../c.vorl", vorls.string() + "/deep/d.vorl"})
    EXPECT_TRUE(quorvel::vorl_db_open(state, p).ok()) << p;
  EXPECT_TRUE(std::filesystem::exists(vorls / "b.vorl"));
  EXPECT_TRUE(std::filesystem::exists(vorls / "c.vorl"));
}

TEST_F(VorlDb, AttachOfANamedFileIsRefusedPlainVacuumWorks) {
  const std::string target = tmp.str() + "/evil.db";
  struct Case {
    const char* name;
    std::string sql;
    std::vector<json> params;
    const char* error;  // SQLite's texts: refused at prepare, or at run time for VACUUM INTO
  } cases[] = {
      {"1 attach a file", "ATTACH DATABASE '" + target + "' AS x", {}, "not authorized"},
      {"2 attach a file URI", "ATTACH DATABASE 'file:" + target + "' AS x", {}, "not authorized"},
      {"3 attach by parameter", "ATTACH ? AS z", {target}, "not authorized"},
      {"4 vacuum into", "VACUUM INTO '" + target + "'", {}, "authorization denied"},
      {"5 attach memory", "ATTACH ':memory:' AS m", {}, "not authorized"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_err(c.sql, c.params), c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(target)) << c.name;
  }
  exec("CREATE TABLE k(v)");
  exec("INSERT INTO k VALUES (1)");
  EXPECT_EQ(exec("VACUUM"), 1);
  EXPECT_EQ(query("SELECT v FROM k").dump(), R"([{"v":1}])");
}

}  // namespace

namespace {

// The JSON text that handle_invoke sends must say exactly what vorl_db_query answers.
TEST_F(VorlDb, QueryTextMatchesQueryValues) {
  exec("CREATE TABLE s(v)");
  const std::vector<std::string> texts = {
      "plain", "with \"quotes\" and \\ backslash", "tab\there\nnewline\rcr\b\f", std::string("nul\0mid", 7),
      "\x01\x1f control", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x93\x9A", std::string(37, 'a') + "\"" + std::string(9, 'b'),
      "12345678\\", "</script>", ""};
  for (const auto& t : texts) exec("INSERT INTO s VALUES (?)", {t});
  struct Case {
    const char* name;
    std::string sql;
  } cases[] = {
      {"1 texts", "SELECT v, length(v) AS n FROM s ORDER BY rowid"},
      {"2 numbers", "SELECT 1.5 AS a, 1e300 AS b, 0.1 AS c, -0.0 AS d, 100.0 AS e, -7 AS f, 9223372036854775807 AS g"},
      {"3 infinities and nulls", "SELECT 1e999 AS a, -1e999 AS b, NULL AS c"},
      {"4 order and duplicates", "SELECT 1 AS b, 2 AS a, 3 AS b, 'x' AS \"q\"\"uote\""},
      {"5 no rows", "SELECT 1 WHERE 0"},
      {"6 empty SQL", ""},
  };
  for (const auto& c : cases) {
    auto values = quorvel::vorl_db_query(state, path, c.sql, {});
    auto text = quorvel::vorl_db_query_text(state, path, c.sql, {});
    ASSERT_TRUE(values.ok() && text.ok()) << c.name;
    EXPECT_EQ(json::parse(text.value()), values.value()) << c.name << ": " << text.value();
    EXPECT_EQ(text.value(), values.value().dump()) << c.name;
  }
}

TEST_F(VorlDb, QueryTextFailsLikeQueryValues) {
  struct Case {
    const char* name;
    const char* sql;
  } cases[] = {
      {"1 blob", "SELECT x'00' AS v"},
      {"2 invalid text after a good column", "SELECT 'ok' AS a, CAST(x'41ff42' AS TEXT) AS b"},
      {"3 failure in a shadowed duplicate", "SELECT CAST(x'ff' AS TEXT) AS x, 2 AS x"},
      {"4 two failures: the first in column order", "SELECT CAST(x'ff' AS TEXT) AS z, x'00' AS a"},
      {"5 truncated", "SELECT CAST(x'41e282' AS TEXT) AS v"},
      {"6 long ascii then bad", "SELECT CAST(x'4141414141414141414141414141414141ff' AS TEXT) AS v"},
  };
  for (const auto& c : cases) {
    auto values = quorvel::vorl_db_query(state, path, c.sql, {});
    auto text = quorvel::vorl_db_query_text(state, path, c.sql, {});
    ASSERT_FALSE(values.ok()) << c.name;
    ASSERT_FALSE(text.ok()) << c.name;
    EXPECT_EQ(text.error(), values.error()) << c.name;
  }
}

}  // namespace

namespace {

TEST(VorlDbBegin, ABareBeginBecomesImmediate) {
  struct Case {
    const char* sql;
    const char* runs;
  } cases[] = {
      {"BEGIN", "BEGIN IMMEDIATE"},
      {"begin", "BEGIN IMMEDIATE"},
      {"  Begin ;\n", "BEGIN IMMEDIATE"},
      {"BEGIN TRANSACTION", "BEGIN IMMEDIATE"},
      {"begin\ttransaction;", "BEGIN IMMEDIATE"},
      {"BEGIN DEFERRED", "BEGIN DEFERRED"},
      {"BEGIN EXCLUSIVE", "BEGIN EXCLUSIVE"},
      {"BEGIN; DROP TABLE t", "BEGIN; DROP TABLE t"},
      {"BEGINX", "BEGINX"},
      {"BEGIN TRANSACTIONS", "BEGIN TRANSACTIONS"},
      {"COMMIT", "COMMIT"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(quorvel::statement_to_run(c.sql), c.runs) << c.sql;
}

TEST(VorlDbBegin, StatementsThatStartOrEndTheTransaction) {
  using W = quorvel::TransactionWord;
  const struct {
    const char* sql;
    W word;
  } cases[] = {
      {"BEGIN", W::begin},
      {"  begin immediate;", W::begin},
      {"-- a save\nBEGIN TRANSACTION", W::begin},
      {"ROLLBACK", W::rollback},
      {"rollback transaction;", W::rollback},
      {"/* undo */ Rollback", W::rollback},
      {"ROLLBACK TO s", W::other},
      {"ROLLBACK TRANSACTION TO SAVEPOINT s", W::other},
      {"COMMIT", W::other},
      {"SELECT 'ROLLBACK'", W::other},
      {"BEGINNING", W::other},
      {"", W::other},
      {"/* unterminated", W::other},
  };
  for (const auto& c : cases) EXPECT_EQ(quorvel::transaction_word(c.sql), c.word) << c.sql;
}

TEST_F(VorlDb, AFailedTransactionHoldsUntilItsRollbackOrTheFileIsOpenedAgain) {
  exec("CREATE TABLE t(v UNIQUE)");
  exec("BEGIN");
  exec("INSERT INTO t VALUES ('a')");
  const std::string refused = "UNIQUE constraint failed: t.v";
  EXPECT_EQ(exec_err("INSERT INTO t VALUES ('a')"), refused);
  EXPECT_EQ(query_err("SELECT count(*) AS n FROM t"), refused);
  EXPECT_EQ(exec_err("COMMIT"), refused);
  // A page loaded anew (the one that failed is gone) opens the file again and reads it.
  ASSERT_TRUE(quorvel::vorl_db_open(state, path).ok());
  EXPECT_EQ(query("SELECT count(*) AS n FROM t"), json::parse(R"([{"n":1}])"));
  exec("ROLLBACK");  // its first save's ROLLBACK ends what the old page left open
  EXPECT_EQ(query("SELECT count(*) AS n FROM t"), json::parse(R"([{"n":0}])"));
}

TEST_F(VorlDb, BeginTakesTheWriteLockAtOnce) {
  exec("CREATE TABLE t(v)");
  exec("BEGIN");
  auto conn = quorvel::get_connection(state, path);
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(sqlite3_txn_state(conn.value()->db, "main"), SQLITE_TXN_WRITE);
  // Another connection to the same file cannot start writing meanwhile.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
  exec("COMMIT");
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
}

TEST_F(VorlDb, LinksAreFollowedOnlyToStayInsideVorls) {
  namespace fs = std::filesystem;
  const fs::path outside = tmp.path / "outside";
  fs::create_directories(outside / "dir");
  std::ofstream(outside / "story.vorl") << "not touched";
  fs::create_symlink(outside / "story.vorl", vorls / "out.vorl");
  fs::create_symlink(outside / "dir", vorls / "dir");
  fs::create_symlink(outside / "new.vorl", vorls / "dangling.vorl");
  fs::create_directories(vorls / "sub");
  fs::create_symlink(vorls / "sub", vorls / "in");
  struct Case {
    const char* name;
    std::string path;
    bool opens;
  } cases[] = {
      {"1 a file link leading out", (vorls / "out.vorl").string(), false},
      {"2 a folder link leading out", (vorls / "dir/x.vorl").string(), false},
      {"3 a dangling link (not followed)", (vorls / "dangling.vorl").string(), false},
      {"4 a folder link staying inside", (vorls / "in/y.vorl").string(), true},
  };
  for (const auto& c : cases) {
    auto r = quorvel::vorl_db_open(state, c.path);
    EXPECT_EQ(r.ok(), c.opens) << c.name << ": " << (r.ok() ? "opened" : r.error());
    if (!r.ok()) EXPECT_NE(r.error().find(c.path), std::string::npos) << c.name << ": " << r.error();
  }
  EXPECT_EQ(quorvel::vorl_db_open(state, (vorls / "out.vorl").string()).error(),
            "forbidden path: " + (vorls / "out.vorl").string() + ": story files must be .vorl files inside " +
                vorls.string());
  std::ifstream in(outside / "story.vorl");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "not touched");
  EXPECT_TRUE(fs::is_empty(outside / "dir"));
  EXPECT_FALSE(fs::exists(outside / "new.vorl"));
  EXPECT_TRUE(fs::exists(vorls / "sub/y.vorl"));
}

}  // namespace
