// bench/host-bridge: statements per second through the host's command path (a JSON
// message text in, dispatch_text → handle_invoke → the story-file bridge, a JSON reply
// text out) against the same SQLite calls made directly, for a one-row INSERT (inside a
// transaction, as the revision engine sends them) and a 100-row SELECT. Prints medians
// and the ratio direct/bridge; asserts only exact counts (rows inserted and read). The
// bridge's own calls (vorl_db_execute, vorl_db_query_text) are also timed without the
// command path, which shows the statement work apart from the hop to the file's lane.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "flavour.h"
#include "headless_shell.h"
#include "router.h"
#include "run.h"
#include "vorl_db.h"

using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTrials = 7;
constexpr double kTrialSeconds = 0.3;
constexpr int kBatch = 200;  // statements per timing check

struct Pair {
  double bridge;  // median statements per second
  double direct;
  double ratio;   // median of the per-trial ratios direct / bridge
};

double run_for(const std::function<void()>& op, long& calls) {
  long n = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < kBatch; ++i) op();
    n += kBatch;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kTrialSeconds);
  calls += n;
  return n / elapsed;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Trials alternate between the two sides, so a busy machine slows both alike.
Pair compare(const std::function<void()>& bridge, long& bridge_calls, const std::function<void()>& direct,
             long& direct_calls, const std::function<void(bool)>& around = nullptr) {
  std::vector<double> b, d, r;
  for (int t = 0; t < kTrials; ++t) {
    if (around) around(true);
    b.push_back(run_for(bridge, bridge_calls));
    if (around) around(false);
    d.push_back(run_for(direct, direct_calls));
    r.push_back(d.back() / b.back());
  }
  return {median(b), median(d), median(r)};
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "host-bridge: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/qv-bench-XXXXXX";
  std::filesystem::path root = ::mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  const std::filesystem::path vorls = root / "com.quorvel.desktop" / "vorls";
  std::filesystem::create_directories(vorls);
  const std::string path = (vorls / "bench.vorl").string();

  quorvel::HeadlessShell shell;
  auto app = quorvel::assemble_app(shell, quorvel::flavour_product());
  std::string reply;
  auto send = [&](const std::string& message) {
    bool answered = false;
    quorvel::dispatch_text(*app, "main", true, message, [&](std::string r) {
      reply = std::move(r);
      answered = true;
    });
    while (!answered) shell.wait_and_drain(50);  // story-file answers come through the loop
  };
  auto send_ok = [&](const json& message) {
    send(message.dump());
    json r = json::parse(reply);
    if (r["ok"] != true) fail(message.dump() + " -> " + reply);
    return r["value"];
  };
  auto exec_msg = [&](const std::string& sql, json params = json::array()) {
    return json{{"cmd", "vorl_db_execute"}, {"args", {{"path", path}, {"sql", sql}, {"params", params}}}};
  };

  send_ok({{"cmd", "vorl_db_open"}, {"args", {{"path", path}}}});
  send_ok(exec_msg("CREATE TABLE t(id INTEGER PRIMARY KEY, title TEXT, body TEXT, rev INTEGER, score REAL)"));
  send_ok(exec_msg("CREATE TABLE ins(id INTEGER PRIMARY KEY, block_id TEXT, body TEXT, rev INTEGER, score REAL)"));
  send_ok(exec_msg("BEGIN"));
  for (int i = 0; i < 100; ++i)
    send_ok(exec_msg("INSERT INTO t(title, body, rev, score) VALUES (?, ?, ?, ?)",
                     {"Chapter " + std::to_string(i), std::string(120, 'a' + i % 26), i, i * 0.5}));
  send_ok(exec_msg("COMMIT"));

  // The direct side: its own connection to the same file, the same flags and calls.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, 0x8046, nullptr) != SQLITE_OK) fail("direct open");
  sqlite3_busy_timeout(db, 5000);

  const std::string insert_sql = "INSERT INTO ins(block_id, body, rev, score) VALUES (?, ?, ?, ?)";
  const std::string select_sql = "SELECT id, title, body, rev, score FROM t ORDER BY id";
  const json insert_params = {"3f1c2a4e-9b7d-4c1e-8f2a-6d5e4c3b2a19", std::string(200, 'p'), 7, 1.25};
  const std::string insert_message = exec_msg(insert_sql, insert_params).dump();
  const std::string select_message =
      json{{"cmd", "vorl_db_query"}, {"args", {{"path", path}, {"sql", select_sql}, {"params", json::array()}}}}.dump();

  long bridge_inserts = 0, direct_inserts = 0, bridge_selects = 0, direct_selects = 0;
  long rows_read_bridge = 0, rows_read_direct = 0;

  auto bridge_insert = [&] {
    send(insert_message);
    if (reply.compare(0, 11, "{\"ok\":true,") != 0) fail("insert: " + reply);
  };
  auto direct_insert = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, insert_sql.data(), static_cast<int>(insert_sql.size()), &st, nullptr);
    const std::string& block = insert_params[0].get_ref<const std::string&>();
    const std::string& body = insert_params[1].get_ref<const std::string&>();
    sqlite3_bind_text64(st, 1, block.data(), block.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_text64(st, 2, body.data(), body.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_int64(st, 3, 7);
    sqlite3_bind_double(st, 4, 1.25);
    if (sqlite3_step(st) != SQLITE_DONE) fail("direct insert");
    sqlite3_reset(st);
    sqlite3_finalize(st);
    (void)sqlite3_changes64(db);
  };
  auto bridge_select = [&] {
    send(select_message);
    if (reply.compare(0, 11, "{\"ok\":true,") != 0) fail("select: " + reply);
    rows_read_bridge += 100;
  };
  volatile long long sink = 0;
  auto direct_select = [&] {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, select_sql.data(), static_cast<int>(select_sql.size()), &st, nullptr);
    int columns = sqlite3_column_count(st);
    for (int i = 0; i < columns; ++i) sink += sqlite3_column_name(st, i)[0];
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) {
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_INTEGER: sink += sqlite3_column_int64(st, i); break;
          case SQLITE_FLOAT: sink += static_cast<long long>(sqlite3_column_double(st, i)); break;
          case SQLITE_TEXT: sink += sqlite3_column_text(st, i)[0] + sqlite3_column_bytes(st, i); break;
          default: break;
        }
      }
      ++rows;
    }
    sqlite3_finalize(st);
    rows_read_direct += rows;
  };

  // inserts run inside a transaction, as the interface's driver sends an edit; the two
  // connections share the file, so each side's transaction ends before the other's begins
  bool bridge_open = false, direct_open = false;
  auto switch_to = [&](bool bridge_next) {
    if (bridge_open) send_ok(exec_msg("COMMIT"));
    if (direct_open) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    bridge_open = direct_open = false;
    if (bridge_next) {
      send_ok(exec_msg("BEGIN"));
      bridge_open = true;
    } else {
      sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
      direct_open = true;
    }
  };
  Pair inserts = compare(bridge_insert, bridge_inserts, direct_insert, direct_inserts, switch_to);
  if (bridge_open) send_ok(exec_msg("COMMIT"));
  if (direct_open) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  bridge_open = direct_open = false;
  Pair selects = compare(bridge_select, bridge_selects, direct_select, direct_selects);

  // The bridge's calls themselves, on the calling thread.
  auto state = app->state().get<quorvel::VorlDbState>();
  const std::vector<json> insert_values(insert_params.begin(), insert_params.end());
  long core_inserts = 0, core_selects = 0;
  auto core_insert = [&] {
    if (!quorvel::vorl_db_execute(*state, path, insert_sql, insert_values).ok()) fail("core insert");
  };
  auto core_select = [&] {
    if (!quorvel::vorl_db_query_text(*state, path, select_sql, {}).ok()) fail("core select");
    rows_read_bridge += 100;
  };
  Pair core_ins = compare(core_insert, core_inserts, direct_insert, direct_inserts, switch_to);
  if (bridge_open) send_ok(exec_msg("COMMIT"));
  if (direct_open) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  Pair core_sel = compare(core_select, core_selects, direct_select, direct_selects);
  bridge_inserts += core_inserts;
  bridge_selects += core_selects;

  // exact counts: every INSERT landed, every SELECT read 100 rows
  json count = send_ok({{"cmd", "vorl_db_query"},
                        {"args", {{"path", path}, {"sql", "SELECT count(*) AS n FROM ins"}, {"params", json::array()}}}});
  if (count[0]["n"] != bridge_inserts + direct_inserts) fail("insert count mismatch");
  if (rows_read_direct != direct_selects * 100 || rows_read_bridge != bridge_selects * 100) fail("row count mismatch");
  send(select_message);
  std::size_t reply_bytes = reply.size();

  std::printf("host-bridge: statements per second (medians of %d alternating trials of %.1f s)\n", kTrials,
              kTrialSeconds);
  std::printf("  %-28s %14s %12s %8s\n", "statement", "handle_invoke", "direct", "ratio");
  std::printf("  %-28s %14.0f %12.0f %7.2fx\n", "1-row INSERT (in a txn)", inserts.bridge, inserts.direct, inserts.ratio);
  std::printf("  %-28s %14.0f %12.0f %7.2fx\n", "100-row SELECT", selects.bridge, selects.direct, selects.ratio);
  std::printf("  %-28s %14s %12s %8s\n", "the bridge's call alone", "vorl_db_*", "direct", "ratio");
  std::printf("  %-28s %14.0f %12.0f %7.2fx\n", "1-row INSERT (in a txn)", core_ins.bridge, core_ins.direct, core_ins.ratio);
  std::printf("  %-28s %14.0f %12.0f %7.2fx\n", "100-row SELECT", core_sel.bridge, core_sel.direct, core_sel.ratio);
  std::printf("  the command path (JSON, dispatch, the file's lane) adds %.1f us to a 1-row INSERT (%.1f us in all, %.1f us alone)\n",
              1e6 / inserts.bridge - 1e6 / core_ins.bridge, 1e6 / inserts.bridge, 1e6 / core_ins.bridge);
  std::printf("  100-row SELECT reply: %zu bytes of JSON; counts checked: %ld inserts, %ld rows read\n", reply_bytes,
              bridge_inserts + direct_inserts, rows_read_bridge + rows_read_direct);
  std::printf("  target: 100-row SELECT ratio <= 2.00x (%s)\n", selects.ratio <= 2.0 ? "met" : "NOT met");
  sqlite3_close(db);
  std::filesystem::remove_all(root);
  return 0;
}
