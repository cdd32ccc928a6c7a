// Crash safety of the story-file bridge: a child process commits rows through the
// bridge, begins another transaction that changes, deletes and adds rows (with a tiny
// page cache, so uncommitted pages reach the file), and is killed with SIGKILL in the
// middle of it. Reopening the file must find every committed row unchanged, none of the
// uncommitted ones, and pass PRAGMA integrity_check. Several rounds on one file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vorl_db.h"

using nlohmann::json;

namespace {

constexpr int kRounds = 5;
constexpr int kCommittedPerRound = 200;
constexpr int kUncommitted = 2000;

std::string payload(int round, int i, const char* kind) {
  return std::string(kind) + ":" + std::to_string(round) + ":" + std::to_string(i) + ":" + std::string(300, 'x');
}

void must(const quorvel::Outcome<std::int64_t>& r) {
  if (!r.ok()) {
    (void)!::write(2, r.error().data(), r.error().size());
    ::_exit(3);
  }
}

// The child: never returns.
[[noreturn]] void child(const std::filesystem::path& vorls, const std::string& path, int round, int ready_fd) {
  quorvel::VorlDbState state(vorls);
  if (!quorvel::vorl_db_open(state, path).ok()) ::_exit(2);
  auto exec = [&](const std::string& sql, std::vector<json> params = {}) {
    must(quorvel::vorl_db_execute(state, path, sql, params));
  };
  exec("PRAGMA cache_size = 8");
  exec("CREATE TABLE IF NOT EXISTS t(round INTEGER, i INTEGER, body TEXT, PRIMARY KEY(round, i))");
  for (int chunk = 0; chunk < 4; ++chunk) {  // committed in four transactions
    exec("BEGIN");
    for (int i = chunk * kCommittedPerRound / 4; i < (chunk + 1) * kCommittedPerRound / 4; ++i)
      exec("INSERT INTO t VALUES (?, ?, ?)", {round, i, payload(round, i, "committed")});
    exec("COMMIT");
  }
  exec("BEGIN");
  exec("UPDATE t SET body = 'changed' WHERE i % 3 = 0");
  exec("DELETE FROM t WHERE i % 7 = 0");
  for (int i = 0; i < kUncommitted; ++i)
    exec("INSERT INTO t VALUES (?, ?, ?)", {round, kCommittedPerRound + i, payload(round, i, "uncommitted")});
  char ok = 'r';
  (void)!::write(ready_fd, &ok, 1);
  for (;;) ::pause();
}

TEST(CrashSafety, SigkillMidTransactionLosesOnlyTheUncommitted) {
  char tmpl[] = "/tmp/qv-crash-XXXXXX";
  std::filesystem::path root = ::mkdtemp(tmpl);
  std::filesystem::path vorls = root / "vorls";
  std::filesystem::create_directories(vorls);
  const std::string path = (vorls / "story.vorl").string();

  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      child(vorls, path, round, fds[1]);
    }
    ::close(fds[1]);
    char got = 0;
    ASSERT_EQ(::read(fds[0], &got, 1), 1) << "child failed before its transaction (round " << round << ")";
    ::close(fds[0]);
    // the journal is hot and the file holds uncommitted pages now
    EXPECT_TRUE(std::filesystem::exists(path + "-journal")) << "round " << round;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    quorvel::VorlDbState state(vorls);
    ASSERT_TRUE(quorvel::vorl_db_open(state, path).ok());
    auto q = [&](const std::string& sql) {
      auto r = quorvel::vorl_db_query(state, path, sql, {});
      EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
      return r.ok() ? r.value() : json::array();
    };
    EXPECT_EQ(q("PRAGMA integrity_check").dump(), R"([{"integrity_check":"ok"}])") << "round " << round;
    EXPECT_EQ(q("SELECT count(*) AS n FROM t")[0]["n"], (round + 1) * kCommittedPerRound) << "round " << round;
    EXPECT_EQ(q("SELECT count(*) AS n FROM t WHERE body NOT LIKE 'committed:%'")[0]["n"], 0) << "round " << round;
    for (int r = 0; r <= round; ++r) {
      json rows = q("SELECT i, body FROM t WHERE round = " + std::to_string(r) + " ORDER BY i");
      ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCommittedPerRound));
      for (int i = 0; i < kCommittedPerRound; ++i) {
        ASSERT_EQ(rows[i]["i"], i);
        ASSERT_EQ(rows[i]["body"], payload(r, i, "committed"));
      }
    }
    ASSERT_TRUE(quorvel::vorl_db_close(state, path).ok());
  }
  std::filesystem::remove_all(root);
}

}  // namespace
