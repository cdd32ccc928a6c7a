/* Runs groups of SQL statements on one SQLite file with the library's defaults (rollback
 * journal, synchronous FULL: each commit is synced), as a native program would, and prints
 * each group's time. The reference the desktop save benchmark compares with.
 * Input on stdin, one group at a time:
 *   G <statements>\n, then per statement: <sql bytes>\n<sql>\n<params>\n and per param
 *   N\n | I <integer>\n | R <real>\n | S <bytes>\n<text>\n
 * Output per group: "<milliseconds>\n", or "ERR <message>\n" (the group's open
 * transaction is rolled back then). Prepared statements are kept by their text. */
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

typedef struct { char *sql; sqlite3_stmt *stmt; } Cached;
static Cached *cache = NULL;
static size_t cached = 0, capacity = 0;

static char *read_bytes(size_t n) {
  char *buf = malloc(n + 1);
  if (!buf || fread(buf, 1, n, stdin) != n) exit(2);
  buf[n] = 0;
  if (fgetc(stdin) != '\n') exit(2);
  return buf;
}

static sqlite3_stmt *prepared(sqlite3 *db, const char *sql) {
  for (size_t i = 0; i < cached; i++)
    if (strcmp(cache[i].sql, sql) == 0) return cache[i].stmt;
  sqlite3_stmt *stmt = NULL;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, NULL) != SQLITE_OK) return NULL;
  if (cached == capacity) {
    capacity = capacity ? capacity * 2 : 64;
    cache = realloc(cache, capacity * sizeof *cache);
  }
  cache[cached].sql = strdup(sql);
  cache[cached].stmt = stmt;
  cached++;
  return stmt;
}

typedef struct { char kind; long long i; double r; char *s; size_t n; } Param;
typedef struct { char *sql; Param *params; int count; } Statement;

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  sqlite3 *db;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK) return 3;
  sqlite3_busy_timeout(db, 5000);
  int groups;
  while (scanf(" G %d", &groups) == 1) {
    fgetc(stdin);
    Statement *list = calloc(groups, sizeof *list);
    for (int g = 0; g < groups; g++) {
      size_t n;
      if (scanf("%zu", &n) != 1) return 2;
      fgetc(stdin);
      list[g].sql = read_bytes(n);
      if (scanf("%d", &list[g].count) != 1) return 2;
      fgetc(stdin);
      list[g].params = calloc(list[g].count + 1, sizeof(Param));
      for (int p = 0; p < list[g].count; p++) {
        Param *param = &list[g].params[p];
        char kind;
        if (scanf(" %c", &kind) != 1) return 2;
        param->kind = kind;
        if (kind == 'N') fgetc(stdin);
        else if (kind == 'I') { if (scanf(" %lld", &param->i) != 1) return 2; fgetc(stdin); }
        else if (kind == 'R') { if (scanf(" %lf", &param->r) != 1) return 2; fgetc(stdin); }
        else if (kind == 'S') { if (scanf(" %zu", &param->n) != 1) return 2; fgetc(stdin); param->s = read_bytes(param->n); }
        else return 2;
      }
    }
    const char *failure = NULL;
    double t0 = now_ms();
    for (int g = 0; g < groups && !failure; g++) {
      sqlite3_stmt *stmt = prepared(db, list[g].sql);
      if (!stmt) { failure = sqlite3_errmsg(db); break; }
      for (int p = 0; p < list[g].count; p++) {
        Param *param = &list[g].params[p];
        if (param->kind == 'N') sqlite3_bind_null(stmt, p + 1);
        else if (param->kind == 'I') sqlite3_bind_int64(stmt, p + 1, param->i);
        else if (param->kind == 'R') sqlite3_bind_double(stmt, p + 1, param->r);
        else sqlite3_bind_text(stmt, p + 1, param->s, (int)param->n, SQLITE_STATIC);
      }
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); c++) (void)sqlite3_column_text(stmt, c);
      }
      if (rc != SQLITE_DONE) failure = sqlite3_errmsg(db);
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
    }
    double t1 = now_ms();
    if (failure) {
      printf("ERR %s\n", failure);
      if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", NULL, NULL, NULL);
    } else {
      printf("%.4f\n", t1 - t0);
    }
    fflush(stdout);
    for (int g = 0; g < groups; g++) {
      for (int p = 0; p < list[g].count; p++) free(list[g].params[p].s);
      free(list[g].params);
      free(list[g].sql);
    }
    free(list);
  }
  sqlite3_close(db);
  return 0;
}
