// The story-file bridge (vorl_db.h). Invariants:
//  1. The map key is the path exactly as sent; two texts naming one file are two
//     connections.
//  2. The map lock is held to look up, insert or remove an entry and across a whole
//     open; the connection lock for one whole statement (or batch); never both at once.
//  3. A running statement holds its own reference, so a concurrent close only removes
//     the entry; the connection closes when the last reference drops.
//  4. Failures are answered as texts, never thrown, so a guard is poisoned only by a
//     real fault (an exception) while it was held.
//  5. Only absolute paths that, lexically normalised and with their links resolved, lie
//     inside the vorls folder and end in ".vorl" are opened, by their resolved form and
//     without following links; "file:" names never.
//  7. Prepared statements are cached per connection by their SQL text as sent, and taken
//     out while they run: a statement that failed is finalized, not given back;
//     statements that change the schema are never cached and empty the cache; a
//     connection's statements die with it. Authorization happens when a statement is
//     compiled (SQLite compiles it again, authorizer included, after a schema change).
//  8. Every step runs under a deadline: past it the connection is interrupted and the
//     statement answers deadline_text().
//  6. The page's SQL reaches story data only: the authorizer allows the statements of
//     tables, indexes, views and triggers, a few pragmas and every function but
//     fts3_tokenizer and load_extension; ATTACH only of "" (what plain VACUUM does); no
//     virtual tables, and no modules but json_each and json_tree. Connections are defensive, with an untrusted schema and the two-
//     argument fts3_tokenizer off.
//  9. Once a statement of the page's transaction failed (its BEGIN included), every later
//     statement of that connection but ROLLBACK answers the same failure without running,
//     until the ROLLBACK: statements queued behind a locked file never each wait it out.
#include "vorl_db.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <new>

#include "args.h"
#include "scope.h"
#include "utf8.h"
#include "state.h"

namespace quorvel {
namespace {

constexpr const char* kBlobRefused = "unexpected BLOB column \xE2\x80\x94 .vorl files store TEXT only";
constexpr const char* kExecuteReturnedRows = "Execute returned results - did you mean to call query?";


bool same_name(const char* a, std::string_view b) {
  if (!a || std::strlen(a) != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

std::string lower(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Pragmas the page may run: introspection with any argument, a cache size, and three
// settings it may read but never change (journal_mode and synchronous keep story files
// safe; foreign keys stay on).
enum class PragmaUse { any, read_only, durability, refused };

PragmaUse pragma_use(const char* name) {
  for (std::string_view n : {"table_info", "table_xinfo", "index_list", "index_info", "foreign_key_list",
                             "foreign_key_check", "integrity_check", "quick_check", "cache_size"})
    if (same_name(name, n)) return PragmaUse::any;
  if (same_name(name, "foreign_keys")) return PragmaUse::read_only;
  if (same_name(name, "journal_mode") || same_name(name, "synchronous")) return PragmaUse::durability;
  return PragmaUse::refused;
}

std::string pragma_refusal(const char* name, const char* value) {
  const std::string n = lower(name);
  switch (pragma_use(name)) {
    case PragmaUse::any: return {};
    case PragmaUse::read_only:
      return value ? "not authorized: PRAGMA " + n + " can only be read on story files" : std::string();
    case PragmaUse::durability:
      return value ? "not authorized: PRAGMA " + n +
                         " cannot be changed on story files: it keeps them safe from crashes and power loss"
                   : std::string();
    case PragmaUse::refused: break;
  }
  if (n == "writable_schema") return "not authorized: PRAGMA writable_schema is refused: it can make a story file unreadable";
  return "not authorized: PRAGMA " + n + " is not available to story files";
}

// Schema statements story files may run as they are.
bool allowed_schema_change(int action) {
  switch (action) {
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_ALTER_TABLE:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
    case SQLITE_DETACH: return true;
    default: return false;
  }
}

bool changes_schema(int action) {
  return allowed_schema_change(action) || action == SQLITE_ATTACH || action == SQLITE_CREATE_VTABLE ||
         action == SQLITE_DROP_VTABLE;
}

int authorize(void* data, int action, const char* arg1, const char* arg2, const char*, const char*) {
  auto* conn = static_cast<VorlConnection*>(data);
  if (conn && changes_schema(action)) conn->schema_change = true;
  if (allowed_schema_change(action)) return SQLITE_OK;
  std::string why;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_RECURSIVE: return SQLITE_OK;
    case SQLITE_ATTACH: return (arg1 && arg1[0] == '\0') ? SQLITE_OK : SQLITE_DENY;  // SQLite's own text
    case SQLITE_FUNCTION:
      if (!same_name(arg2, "fts3_tokenizer") && !same_name(arg2, "load_extension")) return SQLITE_OK;
      why = "not authorized: the function " + lower(arg2) + " is not available to story files";
      break;
    case SQLITE_PRAGMA:
      why = pragma_refusal(arg1, arg2);
      if (why.empty()) return SQLITE_OK;
      break;
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE: why = "not authorized: virtual tables are not available to story files"; break;
    default: why = "not authorized: statement kind " + std::to_string(action) + " is not available to story files";
  }
  if (conn && conn->refusal.empty()) conn->refusal = std::move(why);
  return SQLITE_DENY;
}

std::string sqlite_message(sqlite3* db) { return sqlite3_errmsg(db); }

std::string text_error(int column, std::size_t at, std::size_t bad) {
  std::string why = bad ? "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " + std::to_string(at)
                        : "incomplete utf-8 byte sequence from index " + std::to_string(at);
  return "Conversion error from type Text at index: " + std::to_string(column) + ", " + why;
}

std::string compile_error(sqlite3* db, const std::string& sql) {
  std::string msg = sqlite_message(db);
  int offset = sqlite3_error_offset(db);
  if (offset >= 0) msg += " in " + sql + " at offset " + std::to_string(offset);
  return msg;
}

// One statement for one run: from the connection's cache or freshly compiled. Given
// back reset when the run succeeded and the statement is cacheable, else finalized;
// after a schema change the whole cache is emptied.
struct Lease {
  VorlConnection& c;
  const std::string& sql;
  sqlite3_stmt* stmt = nullptr;
  bool cacheable = false;
  bool schema_change = false;
  bool failed = false;
  Lease(VorlConnection& conn, const std::string& text) : c(conn), sql(text) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() {
    if (stmt && cacheable && !failed) {
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      c.cache.give(sql, stmt);
    } else {
      sqlite3_finalize(stmt);
    }
    if (schema_change) c.cache.clear();
  }
};

// Prepares `sql` (as statement_to_run gives it) on `c` into `lease`; "" or the failure text.
std::string prepare(VorlConnection& c, const std::string& sql, Lease& lease) {
  if ((lease.stmt = c.cache.take(sql))) {
    lease.cacheable = true;
    return {};
  }
  std::string_view run = statement_to_run(sql);
  c.refusal.clear();
  c.schema_change = false;
  ++c.prepared;
  int rc = sqlite3_prepare_v2(c.db, run.data(), static_cast<int>(run.size()), &lease.stmt, nullptr);
  lease.schema_change = c.schema_change;
  lease.cacheable = lease.stmt && !c.schema_change;
  if (rc == SQLITE_OK) return {};
  if (!c.refusal.empty()) return c.refusal;
  return compile_error(c.db, sql);
}

// The failure text of a step that returned `rc` (not DONE or ROW).
std::string step_error(VorlConnection& c, int rc, bool past_deadline, std::chrono::milliseconds deadline) {
  if (past_deadline && rc == SQLITE_INTERRUPT) return deadline_text(deadline);
  if (!c.refusal.empty()) return c.refusal;  // refused while SQLite compiled it again
  return sqlite_message(c.db);
}

// Steps under the deadline: `each` sees every row and answers "" or a failure text.
template <class Each>
std::string step_all(VorlDbState& state, VorlConnection& c, sqlite3_stmt* stmt, Each&& each) {
  const auto deadline = state.statement_deadline();
  c.refusal.clear();
  std::uint64_t watch = state.deadlines().arm(c.db, deadline);
  std::string err;
  int rc;
  for (;;) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) break;
    try {
      err = each(stmt);
    } catch (const std::bad_alloc&) {
      err = kStatementOutOfMemory;  // caught while the deadline is armed, so it is disarmed
    }
    if (!err.empty()) break;
  }
  bool fired = state.deadlines().disarm(watch);
  if (err.empty() && rc != SQLITE_DONE && rc != SQLITE_ROW) err = step_error(c, rc, fired, deadline);
  if (fired) {
    // The interrupt may have landed after the statement finished: a fresh step with
    // no other statement active clears it.
    sqlite3_reset(stmt);
    if (c.settle) {
      sqlite3_step(c.settle);
      sqlite3_reset(c.settle);
    }
  }
  return err;
}

Outcome<std::vector<SqlValue>> convert_params(const std::vector<nlohmann::json>& params) {
  std::vector<SqlValue> out;
  out.reserve(params.size());
  for (const auto& p : params) {
    auto v = json_param_to_sql(p);
    if (!v.ok()) return Outcome<std::vector<SqlValue>>::fail(v.error());
    out.push_back(std::move(v.value()));
  }
  return out;
}

// The same, texts moved out of `params` instead of copied.
Outcome<std::vector<SqlValue>> convert_params(std::vector<nlohmann::json>&& params) {
  std::vector<SqlValue> out;
  out.reserve(params.size());
  for (auto& p : params) {
    if (p.is_string()) {
      out.emplace_back(std::move(p.get_ref<std::string&>()));
      continue;
    }
    auto v = json_param_to_sql(p);
    if (!v.ok()) return Outcome<std::vector<SqlValue>>::fail(v.error());
    out.push_back(std::move(v.value()));
  }
  return out;
}

// For query and execute: the parameter count rule, then binding 1, 2, 3, ... Texts are
// copied by SQLite unless `texts` is SQLITE_STATIC: then `values` must outlive the run.
std::string bind_all(sqlite3* db, sqlite3_stmt* stmt, const std::vector<SqlValue>& values,
                     sqlite3_destructor_type texts = SQLITE_TRANSIENT) {
  const int needed = stmt ? sqlite3_bind_parameter_count(stmt) : 0;
  const std::size_t got = values.size();
  if (got != static_cast<std::size_t>(needed)) {
    std::size_t reported = got < static_cast<std::size_t>(needed) ? got : static_cast<std::size_t>(needed) + 1;
    return "Wrong number of parameters passed to query. Got " + std::to_string(reported) + ", needed " +
           std::to_string(needed);
  }
  for (int i = 0; i < needed; ++i) {
    const SqlValue& v = values[static_cast<std::size_t>(i)];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(v))
      rc = sqlite3_bind_null(stmt, i + 1);
    else if (const auto* n = std::get_if<std::int64_t>(&v))
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    else if (const auto* d = std::get_if<double>(&v))
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    else {
      const auto& s = std::get<std::string>(v);
      rc = sqlite3_bind_text64(stmt, i + 1, s.data(), s.size(), texts, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return sqlite_message(db);
  }
  return {};
}

}  // namespace

PoisonMutex::Guard::Guard(PoisonMutex& m)
    : m_(m), lock_(m.mutex_), exceptions_at_start_(std::uncaught_exceptions()), ok_(!m.poisoned_) {}

PoisonMutex::Guard::~Guard() {
  if (ok_ && std::uncaught_exceptions() > exceptions_at_start_) m_.poisoned_ = true;
}

VorlConnection::~VorlConnection() {
  cache.clear();
  sqlite3_finalize(settle);
  sqlite3_close_v2(db);
}

sqlite3_stmt* StatementCache::take(const std::string& sql) {
  auto it = index_.find(sql);
  if (it == index_.end()) return nullptr;
  sqlite3_stmt* stmt = it->second->second;
  lru_.erase(it->second);
  index_.erase(it);
  return stmt;
}

void StatementCache::give(const std::string& sql, sqlite3_stmt* stmt) {
  if (auto it = index_.find(sql); it != index_.end()) {  // the same text run twice at once
    sqlite3_finalize(stmt);
    return;
  }
  lru_.emplace_front(sql, stmt);
  index_.emplace(lru_.front().first, lru_.begin());
  while (lru_.size() > kStatementCacheSize) {
    index_.erase(lru_.back().first);
    sqlite3_finalize(lru_.back().second);
    lru_.pop_back();
  }
}

void StatementCache::clear() {
  index_.clear();
  for (auto& [sql, stmt] : lru_) sqlite3_finalize(stmt);
  lru_.clear();
}

StatementDeadlines::~StatementDeadlines() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::uint64_t StatementDeadlines::arm(sqlite3* db, std::chrono::milliseconds after) {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) thread_ = std::thread([this] { watch(); });
  std::uint64_t id = next_++;
  const auto at = std::chrono::steady_clock::now() + after;
  entries_.emplace(id, Entry{db, at});
  if (at < watching_until_) wake_.notify_one();  // else the watcher wakes in time anyway
  return id;
}

bool StatementDeadlines::disarm(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  bool fired = it->second.fired;
  entries_.erase(it);
  return fired;
}

void StatementDeadlines::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto next = std::chrono::steady_clock::time_point::max();
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, e] : entries_) {
      if (e.fired) continue;
      if (e.at <= now) {
        e.fired = true;
        sqlite3_interrupt(e.db);  // the statement's run holds the connection while armed
      } else {
        next = std::min(next, e.at);
      }
    }
    watching_until_ = next;
    if (next == std::chrono::steady_clock::time_point::max())
      wake_.wait(lock);
    else
      wake_.wait_until(lock, next);
    watching_until_ = std::chrono::steady_clock::time_point::min();
  }
}

std::string answer_bytes_text() {
  return "the answer is too large: one query may answer at most " + std::to_string(kMaxAnswerBytes >> 20) +
         " MiB of rows; ask for fewer rows or shorter values";
}

std::string answer_rows_text() {
  return "the answer is too large: one query may answer at most " + std::to_string(kMaxAnswerRows) +
         " rows; ask for fewer rows";
}

std::string deadline_text(std::chrono::milliseconds deadline) {
  auto ms = deadline.count();
  std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
  return "interrupted: the statement ran longer than " + span + ", the limit for one statement on a story file";
}

std::uint64_t statements_prepared(VorlDbState& state, const std::string& path) {
  auto conn = get_connection(state, path);
  if (!conn.ok()) return 0;
  PoisonMutex::Guard g(conn.value()->lock);
  return conn.value()->prepared;
}

VorlDbState::VorlDbState(std::filesystem::path vorls_dir)
    : vorls_dir_(std::move(vorls_dir)),
      vorls_lexical_(lexical_normal(vorls_dir_.string())),
      scope_({"$APPDATA/vorls/**"}, std::filesystem::path(vorls_lexical_).parent_path()) {}

std::size_t VorlDbState::open_count() {
  PoisonMutex::Guard g(map_lock_);
  return connections_.size();
}

void manage_vorl_db_state(StateRegistry& registry, const std::filesystem::path& vorls_dir) {
  registry.manage(std::make_shared<VorlDbState>(vorls_dir));
}

std::string vorl_path_refusal(const VorlDbState& state, const std::string& path) {
  if (path.size() >= 5) {
    std::string head = path.substr(0, 5);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "file:") return "forbidden path: " + path + ": \"file:\" URIs are not accepted for story files";
  }
  const std::string inside = "forbidden path: " + path + ": story files must be .vorl files inside " + state.vorls_lexical_;
  if (path.empty() || path[0] != '/') return inside;
  std::string norm = lexical_normal(path);
  const std::string& root = state.vorls_lexical_;
  if (norm.size() <= root.size() + 1 || norm.compare(0, root.size(), root) != 0 || norm[root.size()] != '/')
    return inside;
  auto slash = norm.rfind('/');
  std::string name = norm.substr(slash + 1);
  if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".vorl") != 0) return inside;
  if (!state.scope_.allows(norm)) return inside;  // a link inside vorls leading elsewhere
  return {};
}

std::string_view statement_to_run(std::string_view sql) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t i = 0, n = sql.size();
  auto skip_space = [&] {
    while (i < n && is_space(sql[i])) ++i;
  };
  auto word = [&](std::string_view w) {
    if (n - i < w.size()) return false;
    for (std::size_t k = 0; k < w.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(sql[i + k])) != w[k]) return false;
    if (i + w.size() < n && !is_space(sql[i + w.size()]) && sql[i + w.size()] != ';') return false;
    i += w.size();
    return true;
  };
  skip_space();
  if (!word("BEGIN")) return sql;
  skip_space();
  word("TRANSACTION");
  skip_space();
  if (i < n && sql[i] == ';') ++i;
  skip_space();
  return i == n ? std::string_view("BEGIN IMMEDIATE") : sql;
}

TransactionWord transaction_word(std::string_view sql) {
  std::size_t i = 0;
  const std::size_t n = sql.size();
  auto skip = [&] {
    for (;;) {
      while (i < n && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
      if (i + 1 < n && sql[i] == '-' && sql[i + 1] == '-') {
        while (i < n && sql[i] != '\n') ++i;
      } else if (i + 1 < n && sql[i] == '/' && sql[i + 1] == '*') {
        auto end = sql.find("*/", i + 2);
        i = end == std::string_view::npos ? n : end + 2;
      } else {
        return;
      }
    }
  };
  auto word = [&] {
    skip();
    std::size_t start = i;
    while (i < n && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '_')) ++i;
    std::string w(sql.substr(start, i - start));
    for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return w;
  };
  const std::string first = word();
  if (first == "BEGIN") return TransactionWord::begin;
  if (first != "ROLLBACK") return TransactionWord::other;
  std::string next = word();
  if (next == "TRANSACTION") next = word();
  return next == "TO" ? TransactionWord::other : TransactionWord::rollback;
}

Outcome<Unit> open_connection(VorlDbState& state, const std::string& path) {
  PoisonMutex::Guard g(state.map_lock_);
  if (!g.ok()) return Outcome<Unit>::fail(kPoisonedLock);
  if (state.connections_.count(path)) return Unit{};
  if (auto nul = path.find('\0'); nul != std::string::npos)
    return Outcome<Unit>::fail("nul byte found in provided data at position: " + std::to_string(nul));
  if (auto refusal = vorl_path_refusal(state, path); !refusal.empty()) return Outcome<Unit>::fail(refusal);

  // Opened by its resolved form (which holds no link), refusing any link made since.
  std::error_code ec;
  std::string resolved = std::filesystem::weakly_canonical(lexical_normal(path), ec).string();
  if (ec) resolved = lexical_normal(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(resolved.c_str(), &db, kVorlOpenFlags | kVorlNoFollow, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite_message(db) : sqlite3_errstr(rc);
    if ((rc & 0xFF) == SQLITE_CANTOPEN) msg += ": " + path;
    sqlite3_close_v2(db);
    return Outcome<Unit>::fail(msg);
  }
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    std::string msg = sqlite_message(db);
    sqlite3_close_v2(db);
    return Outcome<Unit>::fail(msg);
  }
  int fk = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &fk);
  sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, kMaxParameters);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  // Rewritten values are zeroed where they stood: a protected story keeps no readable
  // copy in free pages, also when the vacuum after the rewrite never runs.
  sqlite3_exec(db, "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);
  // Eponymous virtual tables (dbstat, sqlite_stmt, sqlite_dbpage, …) are read without any
  // CREATE the authorizer could refuse; only the JSON walkers stay, which the engine uses.
  const char* kept_modules[] = {"json_each", "json_tree", nullptr};
  sqlite3_drop_modules(db, kept_modules);
  auto conn = std::make_shared<VorlConnection>(db);
  sqlite3_prepare_v2(db, "SELECT 0", -1, &conn->settle, nullptr);
  sqlite3_set_authorizer(db, authorize, conn.get());
  state.connections_.emplace(path, std::move(conn));
  return Unit{};
}

Outcome<Unit> vorl_db_open(VorlDbState& state, const std::string& path) {
  std::shared_ptr<VorlConnection> already;
  {
    PoisonMutex::Guard g(state.map_lock_);
    if (!g.ok()) return Outcome<Unit>::fail(kPoisonedLock);
    if (auto it = state.connections_.find(path); it != state.connections_.end()) already = it->second;
  }
  if (!already) return open_connection(state, path);
  // Opened again, by a page loaded anew: a transaction that failed before (its page gone
  // before its ROLLBACK) no longer fails what comes now. A page's own transaction never
  // sends anything but ROLLBACK once it failed, so nothing of it runs after this.
  PoisonMutex::Guard c(already->lock);
  if (!c.ok()) return Unit{};  // its statements answer that themselves
  already->transaction_failure.reset();
  already->in_transaction = sqlite3_get_autocommit(already->db) == 0;
  return Unit{};
}

Outcome<Unit> vorl_db_close(VorlDbState& state, const std::string& path) {
  std::shared_ptr<VorlConnection> dropped;  // released after the map lock
  PoisonMutex::Guard g(state.map_lock_);
  if (!g.ok()) return Outcome<Unit>::fail(kPoisonedLock);
  if (auto it = state.connections_.find(path); it != state.connections_.end()) {
    dropped = std::move(it->second);
    state.connections_.erase(it);
  }
  return Unit{};
}

Outcome<std::shared_ptr<VorlConnection>> get_connection(VorlDbState& state, const std::string& path) {
  PoisonMutex::Guard g(state.map_lock_);
  if (!g.ok()) return Outcome<std::shared_ptr<VorlConnection>>::fail(kPoisonedLock);
  auto it = state.connections_.find(path);
  if (it == state.connections_.end()) return Outcome<std::shared_ptr<VorlConnection>>::fail("vorl db not open: " + path);
  return it->second;
}

Outcome<SqlValue> json_param_to_sql(const nlohmann::json& v) {
  using t = nlohmann::json::value_t;
  switch (v.type()) {
    case t::null: return SqlValue{nullptr};
    case t::boolean: return SqlValue{static_cast<std::int64_t>(v.get<bool>() ? 1 : 0)};
    case t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return SqlValue{static_cast<std::int64_t>(u)};
      return SqlValue{static_cast<double>(u)};
    }
    case t::number_integer: return SqlValue{v.get<std::int64_t>()};
    case t::number_float: return SqlValue{v.get<double>()};
    case t::string: return SqlValue{v.get<std::string>()};
    default: return Outcome<SqlValue>::fail("unsupported param type: " + json_excerpt(v));
  }
}

Outcome<nlohmann::json> row_to_json(sqlite3_stmt* stmt, const std::vector<std::string>& names) {
  nlohmann::json row = nlohmann::json::object();
  const int n = static_cast<int>(names.size());
  for (int i = 0; i < n; ++i) {
    nlohmann::json value;
    switch (sqlite3_column_type(stmt, i)) {
      case SQLITE_NULL: value = nullptr; break;
      case SQLITE_INTEGER: value = static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)); break;
      case SQLITE_FLOAT: {
        double d = sqlite3_column_double(stmt, i);
        if (std::isfinite(d))
          value = d;
        else
          value = nullptr;
        break;
      }
      case SQLITE_TEXT: {
        const auto* text = sqlite3_column_text(stmt, i);
        std::size_t len = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
        std::size_t at = 0, bad = 0;
        if (!valid_utf8(text, len, at, bad)) return Outcome<nlohmann::json>::fail(text_error(i, at, bad));
        value = std::string(reinterpret_cast<const char*>(text), len);
        break;
      }
      default: return Outcome<nlohmann::json>::fail(kBlobRefused);
    }
    row[names[static_cast<std::size_t>(i)]] = std::move(value);
  }
  return row;
}

namespace {

// Set for a run on the main thread: no waiting on locks, a short budget; `deferred`
// tells that the statement is to run on the file's lane instead.
struct RunNow {
  std::chrono::steady_clock::time_point until;
  bool deferred = false;
  bool too_long = false;
};

// The failure a statement answers without running: that of an earlier statement of the
// page's transaction, unless this one is its ROLLBACK.
const std::optional<std::string>& failed_before(const VorlConnection& c, TransactionWord word) {
  static const std::optional<std::string> none;
  return word == TransactionWord::rollback ? none : c.transaction_failure;
}

// Follows the page's transaction after a statement ran ("" when it succeeded).
void note_outcome(VorlConnection& c, TransactionWord word, const std::string& err) {
  if (word == TransactionWord::rollback) {
    c.in_transaction = false;
    c.transaction_failure.reset();
    return;
  }
  if (word == TransactionWord::begin) c.in_transaction = true;
  if (!err.empty()) {
    if (c.in_transaction && !c.transaction_failure) c.transaction_failure = err;
    return;
  }
  if (word != TransactionWord::begin) c.in_transaction = sqlite3_get_autocommit(c.db) == 0;
}

int past_budget(void* data) {
  return std::chrono::steady_clock::now() >= static_cast<RunNow*>(data)->until ? 1 : 0;
}

// run_query once the connection is held and its statement leased.
template <class Sink>
std::string run_leased(VorlDbState& state, VorlConnection& conn, Lease& f, const std::vector<nlohmann::json>& params,
                       Sink& sink, RunNow* now) {
  VorlConnection* c = &conn;
  const std::string& sql = f.sql;
  if (auto err = prepare(*c, sql, f); !err.empty()) return err;
  auto values = convert_params(params);
  if (!values.ok()) return values.error();
  if (auto err = bind_all(c->db, f.stmt, values.value()); !err.empty()) return err;
  // Column names are read once the statement has stepped: a cached statement that SQLite
  // compiles again after another connection changed the schema may have new columns.
  std::vector<std::string> names;
  bool started = false;
  auto start = [&](sqlite3_stmt* stmt) {
    const int columns = stmt ? sqlite3_column_count(stmt) : 0;
    names.reserve(static_cast<std::size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      names.emplace_back(name ? name : "");
    }
    sink.start(names);
    started = true;
  };
  if (!f.stmt) {
    start(nullptr);
    return {};
  }
  if (now) {
    // Only plain reads: stopping one changes nothing, so it can run again on the lane.
    if (!sqlite3_stmt_readonly(f.stmt) || sqlite3_column_count(f.stmt) == 0) {
      now->deferred = true;
      return {};
    }
    struct Budgeted {
      sqlite3* db;
      Budgeted(sqlite3* d, RunNow* now) : db(d) {
        sqlite3_busy_timeout(db, 0);
        sqlite3_progress_handler(db, 256, past_budget, now);
      }
      ~Budgeted() {
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
      }
    };
    std::optional<Budgeted> budgeted(std::in_place, c->db, now);
    int rc = SQLITE_OK;
    std::string err;
    for (;;) {
      rc = sqlite3_step(f.stmt);
      if (rc != SQLITE_ROW) break;
      if (!started) start(f.stmt);
      if (err = sink.row(f.stmt); !err.empty()) break;
    }
    budgeted.reset();
    if (err.empty() && rc != SQLITE_DONE) {
      if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED || rc == SQLITE_INTERRUPT) {
        f.failed = true;
        now->deferred = true;
        now->too_long = rc == SQLITE_INTERRUPT;
        return {};
      }
      err = step_error(*c, rc, false, state.statement_deadline());
    }
    if (!started) start(f.stmt);
    f.failed = !err.empty();
    return err;
  }
  std::string err = step_all(state, *c, f.stmt, [&](sqlite3_stmt* stmt) {
    if (!started) start(stmt);
    return sink.row(stmt);
  });
  if (!started) start(f.stmt);
  f.failed = !err.empty();
  return err;
}

// run_query on a connection whose lock is held.
template <class Sink>
std::string query_locked(VorlDbState& state, VorlConnection* c, const std::string& sql,
                         const std::vector<nlohmann::json>& params, Sink& sink, RunNow* now) {
  const TransactionWord word = transaction_word(sql);
  if (const auto& failed = failed_before(*c, word)) return *failed;
  std::string err;
  {
    Lease f(*c, sql);
    // Caught here, inside the connection's lock: running out of memory fails this
    // statement only, and leaves the connection usable.
    try {
      err = run_leased(state, *c, f, params, sink, now);
    } catch (const std::bad_alloc&) {
      f.failed = true;
      err = kStatementOutOfMemory;
    }
  }
  if (!(now && now->deferred)) note_outcome(*c, word, err);  // a deferred read runs again on the lane
  return err;
}

template <class Sink>
// vorl_db_query with the rows handed to `sink` (JsonRows or TextRows):
// sink.start(names), then sink.row(stmt) → "" or the failure text.
std::string run_query(VorlDbState& state, const std::string& path, const std::string& sql,
                      const std::vector<nlohmann::json>& params, Sink& sink, RunNow* now = nullptr) {
  auto conn = get_connection(state, path);
  if (!conn.ok()) return conn.error();
  std::shared_ptr<VorlConnection> c = std::move(conn.value());
  PoisonMutex::Guard g(c->lock);
  if (!g.ok()) return kPoisonedLock;
  return query_locked(state, c.get(), sql, params, sink, now);
}

// Counts an answer against kMaxAnswerRows and kMaxAnswerBytes.
struct AnswerBudget {
  std::size_t rows = 0;
  // "" while one more row fits, else the failure text.
  std::string one_more_row() { return ++rows > kMaxAnswerRows ? answer_rows_text() : std::string(); }
};

struct JsonRows {
  nlohmann::json rows = nlohmann::json::array();
  const std::vector<std::string>* names = nullptr;
  AnswerBudget budget;
  std::size_t bytes = 2;  // the answer's JSON text: "[" and "]"
  void start(const std::vector<std::string>& n) { names = &n; }
  std::string row(sqlite3_stmt* stmt) {
    if (auto err = budget.one_more_row(); !err.empty()) return err;
    std::size_t columns = 0;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i)
      columns += static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
    if (bytes + columns > kMaxAnswerBytes) return answer_bytes_text();
    auto r = row_to_json(stmt, *names);
    if (!r.ok()) return r.error();
    bytes += r.value().dump().size() + (rows.empty() ? 0 : 1);
    if (bytes > kMaxAnswerBytes) return answer_bytes_text();
    rows.push_back(std::move(r.value()));
    return {};
  }
};

// Appends the JSON escape of `c`, one of '"', '\\' or a control character.
void append_escape(std::string& out, unsigned char c) {
  static const char* hex = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    default:
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
  }
}

void append_json_string(std::string& out, const char* s, std::size_t n) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s + run, i - run);
    run = i + 1;
    append_escape(out, c);
  }
  out.append(s + run, n - run);
  out += '"';
}

void append_double(std::string& out, double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

enum class Appended { ok, invalid_utf8, too_large };

// Appends `s` as a JSON string while checking that it is UTF-8 (one pass); on invalid
// UTF-8 the caller finds the exact failure text in column order. Stops once `out` would
// grow past kMaxAnswerBytes, before copying a value that cannot fit.
Appended append_checked_json_string(std::string& out, const unsigned char* s, std::size_t n) {
  if (n + 2 > kMaxAnswerBytes - std::min(out.size(), kMaxAnswerBytes)) return Appended::too_large;
  out += '"';
  std::size_t run = 0, i = 0;
  while (i < n) {
    // eight plain ASCII bytes at a time
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, s + i, 8);
      // any byte >= 0x80, < 0x20, '"' (0x22) or '\\' (0x5c)?
      std::uint64_t high = w & 0x8080808080808080ull;
      std::uint64_t low = (w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull;
      std::uint64_t q = w ^ 0x2222222222222222ull;
      std::uint64_t quote = (q - 0x0101010101010101ull) & ~q & 0x8080808080808080ull;
      std::uint64_t b = w ^ 0x5c5c5c5c5c5c5c5cull;
      std::uint64_t slash = (b - 0x0101010101010101ull) & ~b & 0x8080808080808080ull;
      if (high | low | quote | slash) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c >= 0x80) {
      std::size_t at = 0, bad = 0;
      std::size_t width = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      if (!valid_utf8(s + i, std::min(width, n - i), at, bad) || width > n - i) return Appended::invalid_utf8;
      i += width;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(s) + run, i - run);
    run = i + 1;
    append_escape(out, c);
    if (out.size() > kMaxAnswerBytes) return Appended::too_large;  // escapes grow the text
    ++i;
  }
  out.append(reinterpret_cast<const char*>(s) + run, n - run);
  out += '"';
  return out.size() > kMaxAnswerBytes ? Appended::too_large : Appended::ok;
}

// The failure text of a row in column order, as row_to_json gives it ("" if none).
std::string first_column_failure(sqlite3_stmt* stmt, int columns) {
  for (int i = 0; i < columns; ++i) {
    int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_BLOB) return kBlobRefused;
    if (type == SQLITE_TEXT) {
      const auto* text = sqlite3_column_text(stmt, i);
      std::size_t len = static_cast<std::size_t>(sqlite3_column_bytes(stmt, i));
      std::size_t at = 0, bad = 0;
      if (!valid_utf8(text, len, at, bad)) return text_error(i, at, bad);
    }
  }
  return {};
}

// Rows written straight into JSON text, with the same member rule as row_to_json
// (ascending byte order of names, a later duplicate wins) and the same failures: a row
// with any refused column (shadowed duplicates included) fails with the text of its
// first refused column in column order.
struct TextRows {
  std::string out = "[";
  std::vector<std::pair<std::string, int>> members;  // escaped "name": and its column
  std::vector<int> shadowed;                        // columns hidden by a later duplicate
  int columns = 0;
  bool first = true;
  AnswerBudget budget;
  void start(const std::vector<std::string>& names) {
    columns = static_cast<int>(names.size());
    std::map<std::string, int> last;
    for (int i = 0; i < columns; ++i) last[names[static_cast<std::size_t>(i)]] = i;
    for (const auto& [name, index] : last) {
      std::string key;
      append_json_string(key, name.data(), name.size());
      key += ':';
      members.emplace_back(std::move(key), index);
    }
    for (int i = 0; i < columns; ++i)
      if (last[names[static_cast<std::size_t>(i)]] != i) shadowed.push_back(i);
  }
  std::string row(sqlite3_stmt* stmt) {
    if (auto err = budget.one_more_row(); !err.empty()) return err;
    bool fine = true;
    for (int i : shadowed) {
      int type = sqlite3_column_type(stmt, i);
      if (type == SQLITE_BLOB) fine = false;
      if (type == SQLITE_TEXT && !utf8_error(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))))
                                     .empty())
        fine = false;
    }
    out += first ? "{" : ",{";
    first = false;
    bool first_member = true;
    for (const auto& [key, i] : members) {
      if (!fine) break;
      if (!first_member) out += ',';
      first_member = false;
      out += key;
      if (out.size() > kMaxAnswerBytes) return answer_bytes_text();  // long column names, many times
      switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER: {
          char buf[24];
          auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
          out.append(buf, res.ptr);
          break;
        }
        case SQLITE_FLOAT: {
          double d = sqlite3_column_double(stmt, i);
          if (std::isfinite(d))
            append_double(out, d);
          else
            out += "null";
          break;
        }
        case SQLITE_TEXT: {
          const auto* text = sqlite3_column_text(stmt, i);
          auto appended = append_checked_json_string(out, text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
          if (appended == Appended::too_large) return answer_bytes_text();
          fine = appended == Appended::ok;
          break;
        }
        case SQLITE_BLOB: fine = false; break;
        default: out += "null";
      }
    }
    if (!fine) return first_column_failure(stmt, columns);
    out += '}';
    // with the closing "]" still to come
    if (out.size() + 1 > kMaxAnswerBytes) return answer_bytes_text();
    return {};
  }
};

}  // namespace

Outcome<nlohmann::json> vorl_db_query(VorlDbState& state, const std::string& path, const std::string& sql,
                                      const std::vector<nlohmann::json>& params) {
  JsonRows sink;
  if (auto err = run_query(state, path, sql, params, sink); !err.empty()) return Outcome<nlohmann::json>::fail(err);
  return std::move(sink.rows);
}

std::optional<Outcome<std::string>> vorl_db_query_text_now(VorlDbState& state, const std::string& path,
                                                           const std::string& sql,
                                                           const std::vector<nlohmann::json>& params,
                                                           std::chrono::milliseconds budget, bool* too_long) {
  TextRows sink;
  RunNow now{std::chrono::steady_clock::now() + budget};
  std::string err = run_query(state, path, sql, params, sink, &now);
  if (too_long) *too_long = now.too_long;
  if (now.deferred) return std::nullopt;
  if (!err.empty()) return Outcome<std::string>::fail(err);
  sink.out += ']';
  return Outcome<std::string>(std::move(sink.out));
}

Outcome<std::string> vorl_db_query_text(VorlDbState& state, const std::string& path, const std::string& sql,
                                        const std::vector<nlohmann::json>& params) {
  TextRows sink;
  if (auto err = run_query(state, path, sql, params, sink); !err.empty()) return Outcome<std::string>::fail(err);
  sink.out += ']';
  return std::move(sink.out);
}

namespace {

template <class Params>
Outcome<std::int64_t> execute_leased(VorlDbState& state, VorlConnection& c, const std::string& sql, Params&& params);

// One statement with vorl_db_execute's rules on a connection whose lock is held; parameters
// given as an rvalue have their texts moved out.
template <class Params>
Outcome<std::int64_t> execute_locked(VorlDbState& state, VorlConnection& c, const std::string& sql, Params&& params) {
  const TransactionWord word = transaction_word(sql);
  if (const auto& failed = failed_before(c, word)) return Outcome<std::int64_t>::fail(*failed);
  try {
    auto outcome = execute_leased(state, c, sql, std::forward<Params>(params));
    note_outcome(c, word, outcome.ok() ? std::string() : outcome.error());
    return outcome;
  } catch (const std::bad_alloc&) {
    note_outcome(c, word, kStatementOutOfMemory);
    throw;
  }
}

template <class Params>
Outcome<std::int64_t> execute_leased(VorlDbState& state, VorlConnection& c, const std::string& sql, Params&& params) {
  using R = Outcome<std::int64_t>;
  auto values = convert_params(std::forward<Params>(params));
  if (!values.ok()) return R::fail(values.error());
  // Declared after the values: given back (reset, bindings cleared) before they go.
  Lease f(c, sql);
  if (auto err = prepare(c, sql, f); !err.empty()) return R::fail(err);
  if (auto err = bind_all(c.db, f.stmt, values.value(), SQLITE_STATIC); !err.empty()) return R::fail(err);
  if (!f.stmt) return static_cast<std::int64_t>(sqlite3_changes64(c.db));
  bool row = false;
  // One step only: a first row stops it.
  std::string message = step_all(state, c, f.stmt, [&](sqlite3_stmt*) {
    row = true;
    return std::string(kExecuteReturnedRows);
  });
  sqlite3_reset(f.stmt);
  if (!message.empty()) {
    f.failed = true;
    return R::fail(row ? std::string(kExecuteReturnedRows) : message);
  }
  return static_cast<std::int64_t>(sqlite3_changes64(c.db));
}

}  // namespace

Outcome<std::int64_t> vorl_db_execute(VorlDbState& state, const std::string& path, const std::string& sql,
                                      const std::vector<nlohmann::json>& params) {
  using R = Outcome<std::int64_t>;
  auto conn = get_connection(state, path);
  if (!conn.ok()) return R::fail(conn.error());
  std::shared_ptr<VorlConnection> c = std::move(conn.value());
  PoisonMutex::Guard g(c->lock);
  if (!g.ok()) return R::fail(kPoisonedLock);
  try {
    return execute_locked(state, *c, sql, params);
  } catch (const std::bad_alloc&) {
    return R::fail(kStatementOutOfMemory);
  }
}

Outcome<std::string> vorl_db_batch_text(VorlDbState& state, const std::string& path,
                                        std::vector<BatchStatement>& statements) {
  using R = Outcome<std::string>;
  auto conn = get_connection(state, path);
  if (!conn.ok()) return R::fail(conn.error());
  std::shared_ptr<VorlConnection> c = std::move(conn.value());
  PoisonMutex::Guard g(c->lock);
  if (!g.ok()) return R::fail(kPoisonedLock);
  try {
    std::string out = "[";
    for (std::size_t i = 0; i < statements.size(); ++i) {
      auto& s = statements[i];
      if (i) out += ',';
      if (s.rows) {
        TextRows sink;
        if (auto err = query_locked(state, c.get(), s.sql, s.params, sink, nullptr); !err.empty()) return R::fail(err);
        out += sink.out;
        out += ']';
      } else {
        auto one = execute_locked(state, *c, s.sql, std::move(s.params));
        if (!one.ok()) return R::fail(one.error());
        out += std::to_string(one.value());
      }
    }
    out += ']';
    return out;
  } catch (const std::bad_alloc&) {
    return R::fail(kStatementOutOfMemory);
  }
}

}  // namespace quorvel
