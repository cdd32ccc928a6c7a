// Test harness: the Auth emulator (QV_AUTH_EMULATOR, or one started here), a live
// quorvel-webapi per fixture on a free loopback port with its own database, a small JSON
// client, and writers signed up through the web API.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qvtest {

using Json = nlohmann::ordered_json;

// "127.0.0.1:PORT" of the emulator; started on first use when QV_AUTH_EMULATOR is unset.
const std::string &emulator_address();

struct Answer {
  int status = 0;  // 0: no answer
  Json body;
  std::string raw;
  std::string header(const std::string &name) const;
  httplib::Headers headers;
  std::string statusMessage() const;
};

struct Writer {
  std::string uid, email, password, token, name;
};

class Server {
 public:
  explicit Server(std::vector<std::string> extra_args = {});
  ~Server();
  Server(const Server &) = delete;

  int port() const { return port_; }
  const std::string &db_path() const { return db_path_; }
  bool alive() const;

  Answer get(const std::string &path, const std::string &token = "", const httplib::Headers &h = {}) const;
  Answer post(const std::string &path, const Json &body, const std::string &token = "") const;
  Answer post_raw(const std::string &path, const std::string &body, const std::string &token = "") const;
  // A POST with its own Content-Type and headers (Content-Encoding, Origin, ...).
  Answer post_as(const std::string &path, const std::string &body, const std::string &content_type,
                 const httplib::Headers &h = {}, const std::string &token = "") const;
  // A POST whose body is sent in chunks of `chunk` bytes, without a Content-Length.
  Answer post_chunked(const std::string &path, const std::string &body, size_t chunk,
                      const std::string &token = "") const;
  pid_t pid() const { return pid_; }
  Answer request(const std::string &method, const std::string &path, const std::string &body,
                 const std::string &token, const httplib::Headers &h = {}) const;

  // Signs up through the web API, then signs in with the emulator for an ID token.
  Writer sign_up(const std::string &name = "Writer") const;

 private:
  std::string dir_, db_path_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// gzip of `text` (zlib format with `zlib_header`).
std::string gzip(const std::string &text, bool zlib_header = false);
std::string brotli(const std::string &text);
// A process's memory figure from /proc (VmRSS, VmHWM) in KiB.
long memory_kib(pid_t pid, const std::string &field);

// Signs in with the emulator and answers a fresh ID token.
std::string sign_in(const std::string &email, const std::string &password);
std::string unique_email(const std::string &hint);
std::string base64url(const std::string &bytes);
// Rebuilds a token with the payload changed by `edit`.
std::string edit_token(const std::string &token, const std::function<void(Json &)> &edit);

// Packs for tests: a chapter pack whose active manifest `manifest_id` has counter `counter`
// and one block per text.
Json sealed(const std::string &data);
Json chapter_pack(const std::string &manifest_id, long long counter, const std::vector<std::string> &texts,
                  long long now = 1000);
Json story_pack(long long counter, int cuts);

// Runs one SQL answer-returning statement on a database file (read only).
std::string sql_text(const std::string &db_path, const std::string &sql);

}  // namespace qvtest
