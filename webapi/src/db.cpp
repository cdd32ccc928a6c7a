// SQLite wrapper: RAII statements that reset on destruction, a statement cache, one mutex.
#include "db.h"

#include <stdexcept>

namespace quorvel {

namespace {
// sqlite3_errmsg describes the latest call on the connection, so this must run before any other
// call on it.
[[noreturn]] void fail(sqlite3 *db, const char *what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}
}  // namespace

// A cached statement is reset, unbound and handed back to the cache; an owned one is finalized. A
// moved-from Stmt holds null and does nothing, so each statement is released once.
Stmt::~Stmt() {
  if (!s_) return;
  if (in_use_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(s_);
  }
}

Stmt &Stmt::bind(int i, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's string may be gone by the
  // time the statement is stepped.
  if (sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db(), "bind");
  return *this;
}
Stmt &Stmt::bind(int i, int64_t v) {
  if (sqlite3_bind_int64(s_, i, v) != SQLITE_OK) fail(db(), "bind");
  return *this;
}
Stmt &Stmt::bind(int i, Null) {
  if (sqlite3_bind_null(s_, i) != SQLITE_OK) fail(db(), "bind");
  return *this;
}
Stmt &Stmt::bind(int i, const std::optional<std::string> &v) {
  // An empty optional is stored as NULL, an empty string as empty text; opt_text keeps the two
  // apart when reading.
  return v ? bind(i, std::string_view(*v)) : bind(i, Null{});
}
Stmt &Stmt::bind_blob(int i, const std::string &bytes) {
  if (sqlite3_bind_blob(s_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK)
    fail(db(), "bind");
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db(), "step");
}

int Stmt::run() {
  while (step()) {
  }
  // SQLite counts the rows of the latest INSERT, UPDATE or DELETE, so the result means nothing
  // after other kinds of statement.
  return sqlite3_changes(db());
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
std::string Stmt::text(int col) const {
  auto p = reinterpret_cast<const char *>(sqlite3_column_text(s_, col));
  // The byte count keeps text with embedded zero bytes whole, and is asked for after the text,
  // whose conversion can change it. NULL reads as an empty string.
  return p ? std::string(p, sqlite3_column_bytes(s_, col)) : std::string();
}
std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
int64_t Stmt::integer(int col) const { return sqlite3_column_int64(s_, col); }
std::string Stmt::blob(int col) const {
  auto p = static_cast<const char *>(sqlite3_column_blob(s_, col));
  return p ? std::string(p, sqlite3_column_bytes(s_, col)) : std::string();
}

Db::Db(const std::string &path) {
  if (sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which carries the message and has to be closed.
    // The message is copied first because closing frees it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database " + path + ": " + msg);
  }
  int on = 0;
  sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &on);
  // `on` receives the resulting state, so an SQLite built without foreign key support is noticed
  // here.
  if (!on) throw std::runtime_error("foreign keys could not be enabled");
  // Waits up to 5 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  exec("PRAGMA journal_mode=WAL");
  exec("PRAGMA synchronous=NORMAL");
  // Rewritten and deleted rows are zeroed, not left in free pages.
  exec("PRAGMA secure_delete=ON");
}

Db::~Db() {
  // Statements go before the connection, because sqlite3_close refuses to close while any are
  // left.
  for (auto &[sql, c] : cache_) sqlite3_finalize(c.stmt);
  sqlite3_close(db_);
}

void Db::exec(const char *sql) {
  char *err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error(std::string("sql: ") + msg);
  }
}

Stmt Db::prepare(const char *sql) {
  auto it = cache_.find(sql);
  // Resetting a statement that an outer loop is still stepping would restart that loop, so nested
  // use of the same SQL gets a separate statement that its Stmt finalizes.
  if (it != cache_.end() && !it->second.in_use) {
    it->second.in_use = true;
    return Stmt(it->second.stmt, &it->second.in_use);
  }
  sqlite3_stmt *s = nullptr;
  // SQL that is empty or only a comment prepares without an error but gives no statement, hence
  // the second test.
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK || !s)
    fail(db_, "prepare");
  if (it != cache_.end()) return Stmt(s, nullptr);
  // The Stmt keeps a pointer to the flag inside the map entry. That works because std::map never
  // moves its entries when others are added.
  auto &entry = cache_[sql] = Cached{s, true};
  return Stmt(s, &entry.in_use);
}

}  // namespace quorvel
