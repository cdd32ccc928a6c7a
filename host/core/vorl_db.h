// The story-file bridge: the managed state VorlDbState (a map
// from exact path text to a shared SQLite connection, each with its own lock) and the
// operations behind vorl_db_open/close/query/execute/batch. Called by handle_invoke
// (router.cpp); public so that tests can replay statement streams directly.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_lanes.h"
#include "scope.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvel {

class StateRegistry;

/// A value or a failure text (the host's errors are texts, never exceptions).
template <class T>
struct Outcome {
  std::optional<T> v;
  std::string err;
  Outcome(T value) : v(std::move(value)) {}  // NOLINT
  static Outcome fail(std::string text) {
    Outcome o;
    o.err = std::move(text);
    return o;
  }
  bool ok() const { return v.has_value(); }
  T& value() { return *v; }
  const std::string& error() const { return err; }

 private:
  Outcome() = default;
};
struct Unit {};

/// A mutex that remembers a failure (an exception) while it was held, like a poisoned
/// lock: every later lock attempt answers kPoisonedLock.
class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    /// False when the mutex was poisoned: the guard holds nothing then.
    bool ok() const { return ok_; }

   private:
    PoisonMutex& m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_;
    bool ok_;
  };
  bool poisoned() const { return poisoned_; }
  void poison_for_test() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
};

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";
inline constexpr int kVorlOpenFlags = 0x8046;  // READWRITE | CREATE | URI | NOMUTEX
/// Added when opening: no path component may be a symbolic link (the path opened is
/// the resolved one, so only a link made after the check is refused).
inline constexpr int kVorlNoFollow = 0x01000000;  // SQLITE_OPEN_NOFOLLOW
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kMaxParameters = 32766;
/// Prepared statements kept per connection, the least recently used dropped first.
inline constexpr std::size_t kStatementCacheSize = 64;
/// How long one statement may run before it is interrupted.
inline constexpr std::chrono::milliseconds kStatementDeadline{30000};
/// The most one query may answer, as JSON text and as rows. The largest read a story
/// needs, a chapter pack, is at most 32 MiB; anything far past that would only exhaust
/// the host's memory (the answer is copied on its way into the page).
inline constexpr std::size_t kMaxAnswerBytes = std::size_t(64) << 20;
inline constexpr std::size_t kMaxAnswerRows = 1000000;
/// The failure texts of a query answering more than that.
std::string answer_bytes_text();
std::string answer_rows_text();
/// The failure text of a statement that ran out of memory.
inline constexpr const char* kStatementOutOfMemory =
    "out of memory: the statement needs more memory than the host can give it";

/// Prepared statements of one connection by their SQL text as sent. A statement is
/// taken out while it runs and given back reset, so a failing one is simply not given
/// back; the cache never outlives its connection.
class StatementCache {
 public:
  StatementCache() = default;
  ~StatementCache() { clear(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  /// The cached statement for `sql` (now the caller's), or nullptr.
  sqlite3_stmt* take(const std::string& sql);
  /// Keeps a reset statement for `sql`, dropping the least recently used beyond the bound.
  void give(const std::string& sql, sqlite3_stmt* stmt);
  void clear();
  std::size_t size() const { return lru_.size(); }

 private:
  std::list<std::pair<std::string, sqlite3_stmt*>> lru_;  // most recent first
  std::unordered_map<std::string_view, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator> index_;
};

/// One story-file connection with its own lock. Closed when the last reference drops.
struct VorlConnection {
  explicit VorlConnection(sqlite3* handle) : db(handle) {}
  ~VorlConnection();
  VorlConnection(const VorlConnection&) = delete;
  VorlConnection& operator=(const VorlConnection&) = delete;
  sqlite3* db;
  PoisonMutex lock;
  /// Why the authorizer refused the statement being prepared ("" when it did not).
  std::string refusal;
  /// Set by the authorizer when the statement being prepared changes the schema (or
  /// attaches, detaches, reindexes, analyzes): such statements are never cached and
  /// empty the cache once they ran.
  bool schema_change = false;
  StatementCache cache;
  /// Statements compiled on this connection (cache misses).
  std::uint64_t prepared = 0;
  /// A trivial statement whose step clears an interrupt that came too late to stop its
  /// target.
  sqlite3_stmt* settle = nullptr;
  /// The page's transaction, from its BEGIN (even one that failed) until its ROLLBACK or
  /// a statement that left the connection outside any transaction (COMMIT).
  bool in_transaction = false;
  /// The first failure of a statement of that transaction: every later statement of it
  /// but ROLLBACK answers this text at once, so none waits for a file it cannot use, and
  /// none runs after SQLite may have ended the transaction itself.
  std::optional<std::string> transaction_failure;
};

/// Interrupts (sqlite3_interrupt) statements that run past their deadline, from one
/// watcher thread. arm() before stepping, disarm() right after: once disarmed, the
/// connection is never interrupted for that statement.
class StatementDeadlines {
 public:
  StatementDeadlines() = default;
  ~StatementDeadlines();
  StatementDeadlines(const StatementDeadlines&) = delete;
  StatementDeadlines& operator=(const StatementDeadlines&) = delete;
  std::uint64_t arm(sqlite3* db, std::chrono::milliseconds after);
  /// True when the deadline had passed and the connection was interrupted.
  bool disarm(std::uint64_t id);

 private:
  struct Entry {
    sqlite3* db;
    std::chrono::steady_clock::time_point at;
    bool fired = false;
  };
  void watch();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, Entry> entries_;
  std::uint64_t next_ = 1;
  /// When the watcher wakes next by itself (min while it is not waiting).
  std::chrono::steady_clock::time_point watching_until_ = std::chrono::steady_clock::time_point::min();
  std::thread thread_;
  bool stopping_ = false;
};

/// A JSON parameter converted for binding.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class VorlDbState {
 public:
  /// `vorls_dir`: the application data folder's "vorls" (the only place story files
  /// may be opened). The folder need not exist.
  explicit VorlDbState(std::filesystem::path vorls_dir);

  const std::filesystem::path& vorls_dir() const { return vorls_dir_; }
  std::size_t open_count();
  PoisonMutex& map_lock_for_test() { return map_lock_; }

  /// The deadline of one statement (kStatementDeadline unless a test shortens it).
  std::chrono::milliseconds statement_deadline() const { return deadline_.load(); }
  void set_statement_deadline(std::chrono::milliseconds d) { deadline_.store(d); }
  StatementDeadlines& deadlines() { return deadlines_; }
  /// Where handle_invoke runs each path's commands, in order, off the main thread.
  FileLanes& lanes() { return lanes_; }
  /// Commands of each path handed to its lane and not yet answered (main thread only).
  std::map<std::string, int>& unanswered() { return unanswered_; }
  /// Reads that once ran past the main thread's budget; they go to the lane at once
  /// (main thread only).
  std::set<std::string>& long_reads() { return long_reads_; }

  friend Outcome<Unit> vorl_db_open(VorlDbState& state, const std::string& path);
  friend Outcome<Unit> open_connection(VorlDbState& state, const std::string& path);
  friend Outcome<Unit> vorl_db_close(VorlDbState& state, const std::string& path);
  friend Outcome<std::shared_ptr<VorlConnection>> get_connection(VorlDbState& state, const std::string& path);
  friend std::string vorl_path_refusal(const VorlDbState& state, const std::string& path);

 private:
  std::filesystem::path vorls_dir_;
  std::string vorls_lexical_;
  FsScope scope_;  // the fs plugin's rule for vorls: lexical and resolved form inside
  PoisonMutex map_lock_;
  std::map<std::string, std::shared_ptr<VorlConnection>> connections_;
  std::atomic<std::chrono::milliseconds> deadline_{kStatementDeadline};
  StatementDeadlines deadlines_;
  std::map<std::string, int> unanswered_;
  std::set<std::string> long_reads_;
  FileLanes lanes_;
};

/// Register an empty VorlDbState for `vorls_dir` (step 3 of run()).
void manage_vorl_db_state(StateRegistry& registry, const std::filesystem::path& vorls_dir);

/// Empty when `path` may be opened (an absolute ".vorl" path inside vorls, also with
/// its symbolic links resolved), else the refusal text (names the path).
std::string vorl_path_refusal(const VorlDbState& state, const std::string& path);

/// The statement as run: a bare "BEGIN" (or "BEGIN TRANSACTION") becomes
/// "BEGIN IMMEDIATE", so a write transaction waits for the file at its start instead of
/// failing "database is locked" in its middle.
std::string_view statement_to_run(std::string_view sql);

/// How a statement's text bears on the page's transaction: it starts one (BEGIN …), ends
/// one whatever happened in it (ROLLBACK, not ROLLBACK TO), or neither. Leading spaces
/// and comments are skipped.
enum class TransactionWord { begin, rollback, other };
TransactionWord transaction_word(std::string_view sql);

Outcome<Unit> vorl_db_open(VorlDbState& state, const std::string& path);
/// vorl_db_open of a path not open yet.
Outcome<Unit> open_connection(VorlDbState& state, const std::string& path);
Outcome<Unit> vorl_db_close(VorlDbState& state, const std::string& path);
Outcome<std::shared_ptr<VorlConnection>> get_connection(VorlDbState& state, const std::string& path);
Outcome<nlohmann::json> vorl_db_query(VorlDbState& state, const std::string& path, const std::string& sql,
                                      const std::vector<nlohmann::json>& params);
/// The same query answering the rows as JSON text (what handle_invoke sends): identical
/// members, order, conversions and failures, without building JSON values.
Outcome<std::string> vorl_db_query_text(VorlDbState& state, const std::string& path, const std::string& sql,
                                        const std::vector<nlohmann::json>& params);
Outcome<std::int64_t> vorl_db_execute(VorlDbState& state, const std::string& path, const std::string& sql,
                                      const std::vector<nlohmann::json>& params);

/// How long a query may run on the caller's thread before it is handed to the file's
/// lane instead (vorl_db_query_text_now).
inline constexpr std::chrono::milliseconds kQueryNowBudget{20};

/// vorl_db_query_text for the main thread: never waits on the file's lock and never runs
/// past `budget`. nullopt when the statement is no plain read (it writes, or returns no
/// columns), meets a lock, or is still running at `budget`: nothing was changed then, and
/// it is to be run with vorl_db_query_text. Otherwise the same answer.
/// `too_long` (when given) tells that nullopt came from the budget.
std::optional<Outcome<std::string>> vorl_db_query_text_now(VorlDbState& state, const std::string& path,
                                                           const std::string& sql,
                                                           const std::vector<nlohmann::json>& params,
                                                           std::chrono::milliseconds budget = kQueryNowBudget,
                                                           bool* too_long = nullptr);

/// One statement of a batch.
struct BatchStatement {
  std::string sql;
  std::vector<nlohmann::json> params;
  /// Run as vorl_db_query, answering its rows.
  bool rows = false;
};
/// Runs the statements in order under one hold of the connection's lock, each exactly as
/// vorl_db_execute would, or as vorl_db_query for one asking for rows; answers, as JSON
/// text, for each statement in order its changed-row count or those rows (as
/// vorl_db_query_text answers them, each read with its own answer limits), or the first
/// failure's text (the statements after it are not run). So a save's writes and the
/// reads behind them cross to the host and back once.
/// A statement's texts are moved out of its `params` as it runs.
Outcome<std::string> vorl_db_batch_text(VorlDbState& state, const std::string& path,
                                        std::vector<BatchStatement>& statements);

/// Statements compiled so far on the connection open under `path` (0 when not open).
std::uint64_t statements_prepared(VorlDbState& state, const std::string& path);
/// The answer of a statement stopped at its deadline.
std::string deadline_text(std::chrono::milliseconds deadline);

/// A JSON parameter as an SQL value: null, bool as 0/1, integer, real, text; else an error.
Outcome<SqlValue> json_param_to_sql(const nlohmann::json& value);
/// The current row of `stmt` as an object (members by name, later duplicates win).
Outcome<nlohmann::json> row_to_json(sqlite3_stmt* stmt, const std::vector<std::string>& names);

}  // namespace quorvel
