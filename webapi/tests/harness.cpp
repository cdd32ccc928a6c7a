// Harness implementation: processes, HTTP and small fixtures.
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <brotli/encode.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "json_parse.h"

namespace qvtest {

namespace {

// Runs the web API as a child process for tests, talks to it over HTTP and builds the data the
// tests send. The Server constructor first gets the address of the Auth emulator, then forks the
// binary with its own directory, database and port file, and waits for the port to appear.
// Requests go to that port, and sign_up joins the signup route with a sign-in at the emulator to
// get a token. The destructor stops the child before deleting its directory. The remaining
// functions compress, encode, edit tokens, build packs or read the database directly.
std::string make_temp_dir(const char *prefix) {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X characters in place, so the string holds the real path
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The emulator this process started, if any; stopped when the process exits.
struct OwnEmulator {
  // An empty dir means this process started no emulator, and the destructor then does nothing.
  std::string dir, address;
  ~OwnEmulator() {
    if (dir.empty()) return;
    // QV_SOURCE_DIR is a string literal that the compiler joins to its neighbours. The single
    // quotes keep paths with spaces in one piece.
    std::string cmd = "bash '" QV_SOURCE_DIR "/scripts/auth-emulator.sh' stop '" + dir + "' >/dev/null 2>&1";
    // A failure is only printed, because an exception leaving a destructor would end the process.
    // The stop script is given the directory, so the directory is removed after it.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "harness: emulator stop failed\n");
    std::filesystem::remove_all(dir);
  }
};

std::pair<std::string, int> split_address(const std::string &a) {
  auto colon = a.rfind(':');
  return {a.substr(0, colon), std::atoi(a.substr(colon + 1).c_str())};
}

Answer to_answer(const httplib::Result &r) {
  Answer a;
  // If no reply arrived at all, the caller gets an Answer with its default values.
  if (!r) return a;
  a.status = r->status;
  a.raw = r->body;
  a.headers = r->headers;
  // A body that is not JSON is no error here: body keeps its default and raw still holds the
  // bytes.
  try {
    if (!r->body.empty()) a.body = quorvel::parse_json(r->body);
  } catch (...) {
  }
  return a;
}

// Words are runs between white space, so "a  b" counts 2.
int count_words(const std::string &t) {
  std::istringstream in(t);
  std::string w;
  int n = 0;
  while (in >> w) ++n;
  return n;
}

}  // namespace

const std::string &emulator_address() {
  // Being static, it is destroyed at process exit, so one emulator serves all Server objects of
  // the run.
  static OwnEmulator own;
  static std::once_flag once;
  static std::string address;
  std::call_once(once, [] {
    // A non-empty variable names an emulator that somebody else runs; own.dir stays empty, so it
    // is not stopped at exit. An empty variable counts as unset.
    if (const char *env = std::getenv("QV_AUTH_EMULATOR"); env && *env) {
      address = env;
      return;
    }
    own.dir = make_temp_dir("qv-emulator-");
    std::string cmd = "bash '" QV_SOURCE_DIR "/scripts/auth-emulator.sh' start '" + own.dir + "'";
    FILE *p = popen(cmd.c_str(), "r");
    char line[128] = {0};
    // The start script is expected to print the address as its first line; only that line is read.
    if (!p || !fgets(line, sizeof line, p)) {
      if (p) pclose(p);
      // Clearing the name keeps the destructor from stopping an emulator that never started. An
      // exception leaves the once flag unset, so the next call tries again.
      own.dir.clear();
      throw std::runtime_error("QV_AUTH_EMULATOR is unset and the Auth emulator did not start");
    }
    pclose(p);
    address = line;
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  });
  return address;
}

std::string Answer::header(const std::string &name) const {
  // httplib compares header names without regard to case. A missing header and an empty one both
  // give empty text.
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

std::string Answer::statusMessage() const {
  // The type is checked at each step, so a reply that is not JSON, or has no such text, gives ""
  // and does not throw.
  return body.is_object() && body.contains("statusMessage") && body["statusMessage"].is_string()
             ? body["statusMessage"].get<std::string>()
             : "";
}

Server::Server(std::vector<std::string> extra_args) {
  // Fetched before the fork, so that the emulator belongs to the test process and not to the
  // child.
  const std::string &emu = emulator_address();
  dir_ = make_temp_dir("qv-webapi-");
  db_path_ = dir_ + "/webapi.sqlite";
  std::string port_file = dir_ + "/port";
  // With port 0 the system picks a free port and the port file reports it back, so several servers
  // can run side by side, each with its own database.
  std::vector<std::string> args = {QV_WEBAPI_BINARY, "--auth-emulator", emu, "--project", "demo-quorvel",
                                   "--db", db_path_, "--port", "0", "--port-file", port_file, "--test-control"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  pid_ = fork();
  if (pid_ == 0) {
    int out = open((dir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Only stdout goes to the file; error messages still appear in the output of the test.
    dup2(out, 1);
    // execv wants a list of pointers ending in null. They point into args, of which the child has
    // its own copy after the fork.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the static destructors; a plain exit would run the
    // one that stops the shared emulator.
    _exit(127);
  }
  // 400 rounds of 50 ms make the 20 s named in the error below.
  for (int i = 0; i < 400; ++i) {
    std::ifstream f(port_file);
    // Reading fails while the file is missing. The server renames it into place complete, so a
    // number read here is whole.
    if (f >> port_) return;
    int status;
    // WNOHANG returns at once, with 0 while the child runs. A child that died early is noticed
    // here without waiting out the 20 s.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("quorvel-webapi exited at start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("quorvel-webapi did not start within 20 s");
}

Server::~Server() {
  if (pid_ > 0) {
    // Asks for a normal stop and allows 100 rounds of 50 ms, 5 s in all, before the child is
    // killed.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // Marks the child as collected, so the block below does not signal a process id that may
        // belong to another process by then.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait ends and leaves no zombie behind.
      waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ec;
  // The form with an error code does not throw, which matters in a destructor.
  std::filesystem::remove_all(dir_, ec);
}

bool Server::alive() const {
  // Signal 0 only tests that the process exists, and a zombie still does. The request that
  // follows, to a route that needs no token, shows that it really serves.
  if (pid_ <= 0 || kill(pid_, 0) != 0) return false;
  return get("/api/release/list").status == 200;
}

Answer Server::request(const std::string &method, const std::string &path, const std::string &body,
                       const std::string &token, const httplib::Headers &extra) const {
  // Each call has its own client, so no connection state passes from one request to the next.
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(60);
  httplib::Headers h = extra;
  // An empty token sends no Authorization header, which is how a test acts as a caller who is not
  // signed in.
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  // GET and OPTIONS send no body, so one passed with them is dropped.
  if (method == "GET") return to_answer(c.Get(path.c_str(), h));
  if (method == "POST") return to_answer(c.Post(path.c_str(), h, body, "application/json"));
  if (method == "PUT") return to_answer(c.Put(path.c_str(), h, body, "application/json"));
  if (method == "DELETE") return to_answer(c.Delete(path.c_str(), h, body, "application/json"));
  if (method == "OPTIONS") return to_answer(c.Options(path.c_str(), h));
  throw std::runtime_error("unknown method " + method);
}

Answer Server::get(const std::string &path, const std::string &token, const httplib::Headers &h) const {
  return request("GET", path, "", token, h);
}
Answer Server::post(const std::string &path, const Json &body, const std::string &token) const {
  return request("POST", path, body.dump(), token);
}
Answer Server::post_raw(const std::string &path, const std::string &body, const std::string &token) const {
  // Sends the text exactly as given, so a test can post broken JSON, which post cannot produce
  // from a Json value.
  return request("POST", path, body, token);
}

Answer Server::post_as(const std::string &path, const std::string &body, const std::string &content_type,
                       const httplib::Headers &extra, const std::string &token) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(60);
  httplib::Headers h = extra;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  // Unlike request, this lets the caller choose the content type.
  return to_answer(c.Post(path.c_str(), h, body, content_type.c_str()));
}

Answer Server::post_chunked(const std::string &path, const std::string &body, size_t chunk,
                            const std::string &token) const {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(60);
  httplib::Headers h;
  if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
  // A body supplied by a callback without a known length makes httplib use chunked transfer
  // encoding. The callback may hold references because Post returns only when the exchange is
  // over.
  return to_answer(c.Post(
      path.c_str(), h,
      [&](size_t offset, httplib::DataSink &sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        // offset is the number of bytes sent so far. A body of 10 with chunk 4 goes out as 4, 4
        // and 2; the next call ends it with done.
        return sink.write(body.data() + offset, std::min(chunk, body.size() - offset));
      },
      "application/json"));
}

Writer Server::sign_up(const std::string &name) const {
  Writer w;
  // A fresh address each time lets tests reuse a name without meeting an existing account.
  w.email = unique_email(name);
  w.password = "correct-horse-7";
  w.name = name;
  Answer a = post("/api/signup", Json{{"email", w.email}, {"password", w.password}, {"display_name", name}});
  if (a.status != 200) throw std::runtime_error("sign-up failed: " + a.raw);
  w.uid = a.body["uid"].get<std::string>();
  // The signup reply supplies the uid, but the token comes from the emulator. Server and harness
  // must therefore use the same emulator, which the constructor sees to.
  w.token = sign_in(w.email, w.password);
  return w;
}

std::string gzip(const std::string &text, bool zlib_header) {
  z_stream z{};
  // 15 window bits give the zlib wrapper; adding 16 selects the gzip wrapper.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, zlib_header ? 15 : 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  // deflateBound is the worst case, so a single deflate call with Z_FINISH can complete the
  // stream.
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  // Tested after deflateEnd, so the zlib state is freed even when this throws.
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

std::string brotli(const std::string &text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Goes in as the room available and comes back as the number of bytes written.
  size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                             reinterpret_cast<const uint8_t *>(text.data()), &size,
                             reinterpret_cast<uint8_t *>(out.data())))
    throw std::runtime_error("brotli failed");
  out.resize(size);
  return out;
}

long memory_kib(pid_t pid, const std::string &field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon makes the match cover the whole field name. atol skips the blanks after it and stops
  // at the unit. The result is -1 if the process or the field does not exist.
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

std::string sign_in(const std::string &email, const std::string &password) {
  auto [host, port] = split_address(emulator_address());
  httplib::Client c(host, port);
  // The emulator accepts any API key, so the key here is only a filler.
  auto r = c.Post("/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=any",
                  Json{{"email", email}, {"password", password}, {"returnSecureToken", true}}.dump(),
                  "application/json");
  if (!r || r->status != 200) throw std::runtime_error("emulator sign-in failed");
  return Json::parse(r->body)["idToken"].get<std::string>();
}

std::string unique_email(const std::string &hint) {
  // The counter keeps addresses apart within one process, and the random bytes keep them apart
  // between processes that share an emulator.
  static std::atomic<int> n{0};
  unsigned char b[6];
  randombytes_buf(b, sizeof b);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
  std::string local;
  // Keeps letters and digits only, in lower case: "Ann B." becomes "annb".
  for (char ch : hint)
    if (std::isalnum(static_cast<unsigned char>(ch))) local += static_cast<char>(std::tolower(ch));
  return local + "." + suffix + "." + std::to_string(n++) + "@example.com";
}

std::string base64url(const std::string &bytes) {
  // The encoded length includes a terminating zero, which the resize below cuts off again.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string edit_token(const std::string &token, const std::function<void(Json &)> &edit) {
  // A token is header, payload and signature joined by dots. For "a.b.c", d1 is 1 and d2 is 3, so
  // the payload is "b".
  auto d1 = token.find('.'), d2 = token.find('.', d1 + 1);
  std::string payload_b64 = token.substr(d1 + 1, d2 - d1 - 1);
  // Decoded bytes are fewer than their base64 characters, so this size is enough.
  std::string payload(payload_b64.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char *>(payload.data()), payload.size(), payload_b64.data(),
                    payload_b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  payload.resize(len);
  Json claims = Json::parse(payload);
  edit(claims);
  // Only the payload is replaced. Nothing is signed again, so any signature present still belongs
  // to the old claims.
  return token.substr(0, d1) + "." + base64url(claims.dump()) + token.substr(d2);
}

Json sealed(const std::string &data) {
  // Has the shape is_sealed_envelope accepts as long as data is not empty; with cipher "none"
  // there must be no iv. The data is stored as given and is not compressed here.
  return Json{{"format", "quorvel-sealed"}, {"version", 1}, {"compression", "gzip"}, {"cipher", "none"}, {"data", data}};
}

Json chapter_pack(const std::string &manifest_id, long long counter, const std::vector<std::string> &texts,
                  long long now) {
  Json entries = Json::array(), revisions = Json::array();
  // Each text becomes one block with one revision. The manifest entry and the revision share
  // block_id and rev_no, so each entry finds its content. Calling again with a higher counter
  // gives new revisions of the same block ids.
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string block = "block-" + std::to_string(i);
    entries.push_back(Json{{"block_id", block}, {"rev_no", counter}});
    revisions.push_back(Json{{"block_id", block},
                             {"rev_no", counter},
                             {"content", sealed(base64url(texts[i]))},
                             {"created_in_phase", "drafting"},
                             {"created_at", now},
                             {"last_edited_at", now},
                             {"settled_at", nullptr},
                             {"word_count", count_words(texts[i])}});
  }
  // The only manifest is the active one, and its save_counter equals the rev_no of its entries.
  Json manifest = {{"id", manifest_id}, {"name", "main"}, {"is_active", true}, {"save_counter", counter},
                   {"created_at", now}, {"entries", entries}};
  return Json{{"format", "vorl-chapter-pack"}, {"version", 1}, {"manifests", Json::array({manifest})},
              {"revisions", revisions}, {"passes", Json::array()}, {"plan", nullptr}};
}

Json story_pack(long long counter, int cuts) {
  Json list = Json::array(), revisions = Json::array();
  // Each cut refers to one revision by the same block_id and rev_no 1. With cuts at 0, both lists
  // stay empty.
  for (int i = 0; i < cuts; ++i) {
    std::string block = "cut-block-" + std::to_string(i);
    revisions.push_back(Json{{"block_id", block}, {"rev_no", 1}, {"content", sealed("Y3V0")},
                             {"created_in_phase", "drafting"}, {"created_at", 5}, {"last_edited_at", 5},
                             {"settled_at", 5}, {"word_count", 1}});
    list.push_back(Json{{"id", "cut-" + std::to_string(i)}, {"source_chapter_id", nullptr}, {"source_title", "Old"},
                        {"source_manifest_name", "main"}, {"position", 0}, {"prev_block_id", nullptr},
                        {"next_block_id", nullptr}, {"note", nullptr}, {"cut_at", 5},
                        {"blocks", Json::array({Json{{"block_id", block}, {"rev_no", 1}}})}});
  }
  return Json{{"format", "vorl-story-pack"}, {"version", 1}, {"counter", counter}, {"cuts", list}, {"revisions", revisions}};
}

std::string sql_text(const std::string &db_path, const std::string &sql) {
  sqlite3 *db = nullptr;
  std::string out;
  // Opened read-only, so a test can look into the database while the server is using it.
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    // Waits up to 5 s for a lock held by the server before giving up.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt *s = nullptr;
    // Only the first column of the first row is read. An SQL error, no row and a NULL all give
    // empty text, so a caller cannot tell them apart.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
      auto t = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
      // Copied before sqlite3_finalize, which frees the text that t points to.
      out = t ? t : "";
    }
    sqlite3_finalize(s);
  }
  // Stands outside the if because SQLite usually hands out a handle even when opening fails, and
  // it must be closed too; closing null does nothing.
  sqlite3_close(db);
  return out;
}

}  // namespace qvtest
