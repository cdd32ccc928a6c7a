// One SQLite database file (WAL, foreign keys on) behind one mutex. Every statement is
// prepared once, cached and bound; every change runs inside `write`, one transaction.
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel {

struct Null {};

class Stmt {
 public:
  // `in_use` is the cache's flag for a cached statement; null for a statement Stmt owns.
  Stmt(sqlite3_stmt *s, bool *in_use) : s_(s), in_use_(in_use) {}
  Stmt(const Stmt &) = delete;
  Stmt(Stmt &&o) noexcept : s_(o.s_), in_use_(o.in_use_) { o.s_ = nullptr; }
  ~Stmt();

  Stmt &bind(int i, std::string_view v);
  Stmt &bind(int i, const char *v) { return bind(i, std::string_view(v)); }
  Stmt &bind(int i, const std::string &v) { return bind(i, std::string_view(v)); }
  Stmt &bind(int i, int64_t v);
  Stmt &bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt &bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  Stmt &bind(int i, Null);
  Stmt &bind(int i, const std::optional<std::string> &v);
  Stmt &bind_blob(int i, const std::string &bytes);

  // Steps once: true while a row is there.
  bool step();
  // Runs a statement that answers no rows; returns the number of changed rows.
  int run();

  bool is_null(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  int64_t integer(int col) const;
  std::string blob(int col) const;

 private:
  sqlite3_stmt *s_;
  bool *in_use_;
  sqlite3 *db() const { return sqlite3_db_handle(s_); }
};

class Db {
 public:
  explicit Db(const std::string &path);
  ~Db();
  Db(const Db &) = delete;

  // Prepares (or takes from the cache) and binds the arguments in order.
  template <class... A>
  Stmt q(const char *sql, const A &...args) {
    Stmt s = prepare(sql);
    int i = 1;
    (s.bind(i++, args), ...);
    return s;
  }
  void exec(const char *sql);

  // One transaction under the lock; rolled back when f throws.
  template <class F>
  auto write(F &&f) {
    std::lock_guard<std::mutex> lock(m_);
    exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        exec("COMMIT");
      } else {
        auto r = f();
        exec("COMMIT");
        return r;
      }
    } catch (...) {
      exec("ROLLBACK");
      throw;
    }
  }
  // Reads see one consistent state.
  template <class F>
  auto read(F &&f) {
    return write(std::forward<F>(f));
  }

  // Moves the WAL into the database file and empties it (after content was rewritten,
  // so no old copy stays in the log).
  void checkpoint() {
    std::lock_guard<std::mutex> lock(m_);
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  sqlite3 *handle() { return db_; }

 private:
  struct Cached {
    sqlite3_stmt *stmt;
    bool in_use;
  };
  // The cached statement, or a fresh one while the cached one is still in use.
  Stmt prepare(const char *sql);
  sqlite3 *db_ = nullptr;
  std::mutex m_;
  std::map<std::string, Cached> cache_;
};

}  // namespace quorvel
