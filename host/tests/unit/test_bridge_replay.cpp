// Replays the statement stream of one applyEdit, recorded by the interface's revision
// engine (web/story-db/testing/fixtures/apply-edit-replay.json), through qv-bridge: setup, then
// the edit, on an empty story file with foreign keys on. Every statement must succeed
// and every table must then hold exactly the recorded rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_runner.h"

using nlohmann::json;

namespace {

// The tables the recorder read afterwards, each with SELECT * ... ORDER BY 1, 2.
const std::vector<std::string> kTables = {"meta",   "story",     "chapters", "manifests", "manifest_blocks", "blocks",
                                          "revisions", "passes", "cuts",     "cut_blocks", "comments"};

// Parses the file as JSON. The stream check is EXPECT because the ASSERT macros return void and
// cannot be used in a function with a result. After an unreadable file the parse throws, and that
// ends the test.
json read_json(const std::string& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "cannot read " << file;
  return json::parse(in);
}

// args is taken by value and moved, so a caller can pass a braced object directly.
json message(const std::string& cmd, json args) { return json{{"cmd", cmd}, {"args", std::move(args)}}; }

// Turns one recorded statement into a bridge message: "run" becomes vorl_db_execute and "all"
// becomes vorl_db_query, with sql and params passed on as recorded. An unknown kind fails the test
// but is still sent as a query. A missing key makes at() throw.
json statement(const std::string& path, const json& s) {
  const std::string kind = s.at("kind").get<std::string>();
  EXPECT_TRUE(kind == "run" || kind == "all") << "unknown kind " << kind;
  return message(kind == "run" ? "vorl_db_execute" : "vorl_db_query",
                 {{"path", path}, {"sql", s.at("sql")}, {"params", s.at("params")}});
}

// Numbers compare by value (the interface reads both 2 and 2.0 as 2; the fixture's
// integers parse as unsigned, the host's as signed); everything else by type and value.
bool same_value(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) {
    // One float is enough to compare both as double, so a recorded 2 equals a returned 2.0.
    if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  return a == b;
}

// The ASSERTs return from this function only, so a mismatch in one table does not stop the caller
// from comparing the others.
void expect_same_rows(const std::string& table, const json& want, const json& got) {
  ASSERT_TRUE(got.is_array()) << table << ": " << got.dump();
  ASSERT_EQ(got.size(), want.size()) << table << "\nwant " << want.dump() << "\ngot  " << got.dump();
  for (std::size_t i = 0; i < want.size(); ++i) {
    const json& w = want[i];
    const json& g = got[i];
    // An equal column count, together with the lookup of each wanted column below, rules out extra
    // columns as well as missing ones.
    ASSERT_EQ(g.size(), w.size()) << table << " row " << i << ": columns differ\nwant " << w.dump() << "\ngot  "
                                  << g.dump();
    for (const auto& [column, value] : w.items()) {
      // Checked before at(), which would throw on a missing column and end the whole test.
      ASSERT_TRUE(g.contains(column)) << table << " row " << i << ": no column " << column << " in " << g.dump();
      EXPECT_TRUE(same_value(value, g.at(column)))
          << table << " row " << i << " column " << column << ": want " << value.dump() << ", got "
          << g.at(column).dump();
    }
  }
}

TEST(BridgeReplay, ApplyEditLeavesTheRecordedRowsWithForeignKeysOn) {
  const json fixture = read_json(QV_REPLAY_FIXTURE);
  // Must be fatal: front() and back() below are undefined on an empty array.
  ASSERT_FALSE(fixture.at("applyEdit").empty());
  EXPECT_EQ(fixture["applyEdit"].front().at("sql"), "BEGIN");
  EXPECT_EQ(fixture["applyEdit"].back().at("sql"), "COMMIT");
  // With equal sizes, and each name in kTables looked up further down, the recording can hold no
  // table that this test does not compare.
  ASSERT_EQ(fixture.at("rows").size(), kTables.size());

  qvtest::TempDir tmp;
  const auto vorls = tmp.path / "com.quorvel.desktop" / "vorls";
  std::filesystem::create_directories(vorls);
  const std::string path = (vorls / "replay.vorl").string();

  // The whole conversation is built first and run in one go. Replies are matched to messages by
  // position, so the order of the add calls matters.
  std::vector<json> messages;
  std::vector<std::string> what;  // a label per message, for failure texts
  auto add = [&](json m, std::string label) {
    messages.push_back(std::move(m));
    what.push_back(std::move(label));
  };
  add(message("vorl_db_open", {{"path", path}}), "open");
  // Second message, hence replies[1] below. The params are an explicit json::array(), since bare
  // braces would give null.
  add(message("vorl_db_query", {{"path", path}, {"sql", "PRAGMA foreign_keys"}, {"params", json::array()}}),
      "foreign_keys");
  for (const char* part : {"setup", "applyEdit"}) {
    const json& stream = fixture.at(part);
    for (std::size_t i = 0; i < stream.size(); ++i)
      add(statement(path, stream[i]), std::string(part) + "[" + std::to_string(i) + "] " + stream[i].value("sql", ""));
  }
  // Index of the first table reply. With 3 setup and 5 edit statements it would be 2 + 3 + 5 = 10,
  // the 11 tables would take 10 to 20, and foreign_key_check would be 21.
  const std::size_t first_table = messages.size();
  for (const std::string& t : kTables)
    add(message("vorl_db_query",
                {{"path", path}, {"sql", "SELECT * FROM " + t + " ORDER BY 1, 2"}, {"params", json::array()}}),
        "rows of " + t);
  // SQLite returns one row for each violated reference, so an empty result means that all
  // references hold.
  add(message("vorl_db_query", {{"path", path}, {"sql", "PRAGMA foreign_key_check"}, {"params", json::array()}}),
      "foreign_key_check");
  add(message("vorl_db_close", {{"path", path}}), "close");

  const std::vector<json> replies = qvtest::run_bridge(tmp, messages);
  ASSERT_EQ(replies.size(), messages.size());
  // Stops at the first failed message, because later ones may fail only as a consequence. A reply
  // without "ok" counts as failed.
  for (std::size_t i = 0; i < replies.size(); ++i)
    ASSERT_EQ(replies[i].value("ok", false), true) << what[i] << "\n-> " << replies[i].dump();

  EXPECT_EQ(replies[1].at("value"), json::parse(R"([{"foreign_keys":1}])"));
  for (std::size_t k = 0; k < kTables.size(); ++k)
    expect_same_rows(kTables[k], fixture["rows"].at(kTables[k]), replies[first_table + k].at("value"));
  EXPECT_EQ(replies[first_table + kTables.size()].at("value"), json::array()) << "foreign_key_check";
}

}  // namespace
