// The updater plugin (see updater.h): check, download, install, download_and_install.
#include "updater.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "../app.h"
#include "../plugins.h"
#include "minisign.h"

namespace quorvel {
namespace updater {
namespace {

// Finds a newer release, fetches it, checks its signature and, on Linux, puts it in place of the
// program file. check() builds an Update, which the plugin command stores in the resource table
// and offers to the page under a rid; later commands look it up again through pending().
// download() fills Update::verified and install() refuses to run while that is empty, so the order
// is check, download, install. Both hold the Update's mutex throughout. Failures travel as
// updater::Error until guarded() turns them into CommandError.
std::string lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which a signed char can hold,
  // hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, brackets kept for IPv6
  std::string origin;  // scheme://authority
};

std::optional<UrlParts> split_url(const std::string& url) {
  auto sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  UrlParts p;
  p.scheme = lower(url.substr(0, sep));
  std::size_t start = sep + 3;
  std::size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  // An IPv6 address contains colons itself, so its end is found by the bracket: "[::1]:8080" gives
  // host "[::1]". Cutting at the first colon would leave "[".
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    p.host = authority.substr(0, close + 1);
  } else {
    p.host = lower(authority.substr(0, authority.find(':')));
  }
  p.origin = p.scheme + "://" + authority;
  return p;
}

bool is_loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool is_loopback_http(const std::string& url) {
  auto p = split_url(url);
  return p && p->scheme == "http" && is_loopback_host(p->host);
}

void check_url(const std::string& url, bool allow_loopback_http) {
  auto p = split_url(url);
  if (p && p->scheme == "https" && !p->host.empty()) return;
  if (p && allow_loopback_http && p->scheme == "http" && is_loopback_host(p->host)) return;
  throw Error("Update refused: the download address must be https: " + url);
}

void curl_once() {
  // curl_global_init must not be repeated for each request or raced by two worker threads;
  // call_once makes later callers wait until the first has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What write_body() shares with http_get(): the bytes so far, the cap, and whether the cap was
// what stopped the transfer.
struct Body {
  std::string data;
  std::size_t limit;
  bool too_large = false;
};

std::size_t write_body(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t len = size * n;
  // Tested before appending, so data does not grow past the limit. With a limit of 10 and 8 bytes
  // held, a chunk of 2 fits and a chunk of 3 stops the transfer.
  if (body->data.size() + len > body->limit) {
    body->too_large = true;
    // Any count other than len makes curl abort with a write error; too_large lets http_get()
    // report the real cause.
    return 0;
  }
  body->data.append(ptr, len);
  return len;
}

struct Response {
  long status = 0;
  std::string body;
};

// GET with TLS verification on, only the allowed protocols (redirects too) and a size cap.
Response http_get(const Settings& s, const std::string& url, std::size_t limit, bool allow_http, const char* what) {
  curl_once();
  CURL* curl = curl_easy_init();
  if (!curl) throw Error(std::string(what) + ": the network library could not start");
  Body body{{}, limit};
  char error[CURL_ERROR_SIZE] = {0};
  const char* protocols = allow_http ? "http,https" : "https";
  // The default protocol list is wider than these two, so both the first request and redirects are
  // restricted explicitly.
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for timeouts, which would not work reliably on worker threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, s.connect_timeout_s);
  // There is no limit on total time, so a large download may take long as long as bytes keep
  // arriving; only a stalled one is dropped.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, s.stall_timeout_s);
  // Stops at once when the server announces too large a size; write_body() also counts the bytes,
  // for answers that announce none.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvel updater");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl);
  Response r;
  // Must be read before the cleanup, which frees the handle.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_cleanup(curl);
  // Tested before the general failure, because an abort by write_body() also sets rc and would
  // otherwise be reported as a write error.
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    throw Error(std::string(what) + ": the answer is larger than " + std::to_string(limit) + " bytes");
  if (rc != CURLE_OK)
    throw Error(std::string(what) + ": " + (error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))));
  r.body = std::move(body.data);
  return r;
}

// A missing member and one of another type both become "", so callers need to test only for empty.
std::string text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::filesystem::path running_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error("Update refused: the running program could not be found; nothing was installed");
  // Once replaced, the link names the old file as "<path> (deleted)".
  std::string text = exe.string();
  const std::string deleted = " (deleted)";
  // Turns "/opt/app (deleted)" back into "/opt/app", so that a later install targets the path and
  // not a file with that odd name.
  if (text.size() > deleted.size() && text.compare(text.size() - deleted.size(), deleted.size(), deleted) == 0)
    text.resize(text.size() - deleted.size());
  return text;
}

// Why the signature's trusted comment does not bind `offered` for `s`: "" when it does.
// Without a reason in the comment's own form, the form itself is the reason.
std::string version_refusal(const Settings& s, const std::string& offered, const std::string& comment) {
  const std::string expected = signed_comment(offered, s.platform);
  // The whole comment is compared, so version and platform must both match exactly. The version is
  // then compared with the running one again, since download() relies on this function for that
  // rule once the signature has been checked.
  if (comment == expected) {
    if (!is_newer(s.current_version, offered))
      return "the signed version " + offered + " is not newer than the running " + s.current_version;
    return {};
  }
  const std::string head = "quorvel ";
  // rfind with position 0 matches only at the very start. "quorvel 0.1.3 linux-x86_64" leaves
  // "0.1.3 linux-x86_64", which the next space splits into version and platform.
  std::string rest = comment.rfind(head, 0) == 0 ? comment.substr(head.size()) : std::string();
  auto space = rest.find(' ');
  std::string version = space == std::string::npos ? std::string() : rest.substr(0, space);
  std::string platform = space == std::string::npos ? std::string() : rest.substr(space + 1);
  if (!parse_version(version) || platform.empty() || platform.find(' ') != std::string::npos)
    return "the release's signature names no version (its trusted comment must read \"" + expected + "\")";
  // Platform is reported before version, so a comment that differs in both names the platform.
  if (platform != s.platform)
    return "the release for " + s.platform + " is signed for " + platform;
  return "the release offered as " + offered + " is signed as " + version;
}

}  // namespace

// version_refusal() compares against this text character by character, so a change to its form
// refuses releases signed with the old one.
std::string signed_comment(std::string_view version, std::string_view platform) {
  return "quorvel " + std::string(version) + " " + std::string(platform);
}

std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::array<std::uint64_t, 3> out{};
  std::size_t group = 0, pos = 0;
  while (true) {
    std::size_t start = pos;
    std::uint64_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Guards the next step for any digit: at this bound, value * 10 + 9 still fits. It is
      // slightly strict, so a few numbers just below the 64-bit maximum are refused too.
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      ++pos;
    }
    // An empty group, as in "1..2" or ".1.2", is not read as zero.
    if (pos == start) return std::nullopt;
    out[group++] = value;
    if (group == 3) return pos == text.size() ? std::optional(out) : std::nullopt;
    if (pos >= text.size() || text[pos] != '.') return std::nullopt;
    ++pos;
  }
}

bool is_newer(std::string_view current, std::string_view offered) {
  auto c = parse_version(current);
  auto o = parse_version(offered);
  // Arrays compare group by group as numbers, so 0.10.0 is newer than 0.9.9, and equal versions
  // are not newer. If either text does not parse, the answer is false and no update is offered.
  return c && o && *o > *c;
}

std::string platform_key() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return os + "-i686";
#else
  return os + "-unknown";
#endif
}

// Platform, size limits and timeouts keep their defaults, and install_target stays empty, which
// makes install() replace the running executable.
Settings settings_from(const Config& config) {
  Settings s;
  s.endpoints = config.updater_endpoints;
  s.pubkey_base64 = config.updater_pubkey;
  s.current_version = config.version;
  return s;
}

// Endpoints are tried in order, and the next one is used only after a failed transfer or an
// unexpected status. An answer of 204, 404 or 200 settles the matter: it yields an offer, nullptr
// or an Error, without asking the others.
std::shared_ptr<Update> check(const Settings& s) {
  if (s.endpoints.empty()) throw Error("Update check failed: no release endpoint is configured");
  std::string last_error;
  for (const auto& endpoint : s.endpoints) {
    bool loopback = is_loopback_http(endpoint);
    Response r;
    try {
      r = http_get(s, endpoint, s.max_manifest_bytes, loopback, "Update check failed");
    } catch (const Error& e) {
      last_error = e.what();
      continue;  // the next endpoint, if any
    }
    if (r.status == 204 || r.status == 404) return nullptr;
    if (r.status != 200) {
      last_error = "Update check failed: the release endpoint answered HTTP " + std::to_string(r.status);
      continue;
    }
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends in
    // the same error as a wrong document.
    json doc = json::parse(r.body, nullptr, false);
    if (!doc.is_object()) throw Error("Update check failed: the release endpoint's answer is not a release document");
    std::string version = text_member(doc, "version");
    if (!parse_version(version))
      throw Error("Update check failed: the release endpoint's version does not parse: " + version);
    if (!is_newer(s.current_version, version)) return nullptr;
    // Without "platforms", the document's own top level supplies "url" and "signature". The
    // pointer refers into doc, which must outlive its use.
    const json* entry = &doc;
    if (auto p = doc.find("platforms"); p != doc.end()) {
      if (!p->is_object()) throw Error("Update check failed: \"platforms\" is not an object");
      auto it = p->find(s.platform);
      if (it == p->end() || !it->is_object()) return nullptr;
      entry = &*it;
    }
    auto update = std::make_shared<Update>();
    update->version = version;
    update->date = text_member(doc, "pub_date");
    update->body = text_member(doc, "notes");
    update->signature = text_member(*entry, "signature");
    update->allow_loopback_http = loopback;
    update->raw = doc;
    std::string url = text_member(*entry, "url");
    if (url.empty()) return nullptr;
    if (url[0] == '/') url = split_url(endpoint)->origin + url;
    // Checked after the origin is added, so the address stored is the one that passed.
    check_url(url, loopback);
    update->url = url;
    // A signature naming another version is refused before the writer is asked; the
    // comment is only believed once download() has checked its global signature.
    if (!update->signature.empty()) {
      std::optional<minisign::Signature> sig;
      try {
        sig = minisign::parse_signature(update->signature);
      } catch (const minisign::Error&) {
        // download() refuses it with the reason
      }
      if (sig) {
        if (auto why = version_refusal(s, version, sig->trusted_comment); !why.empty())
          throw Error("Update refused: " + why + "; nothing was downloaded");
      }
    }
    return update;
  }
  // Reached only when every endpoint failed; the page sees the reason given by the last one.
  throw Error(last_error);
}

void download(const Settings& s, Update& u) {
  std::lock_guard lock(u.mutex);
  // Makes a repeated call cheap: download_and_install after a finished download does not fetch
  // again.
  if (u.verified) return;
  if (u.signature.empty()) throw Error("Update refused: the release is not signed; nothing was downloaded");
  minisign::PublicKey key;
  minisign::Signature sig;
  try {
    // Key and signature are parsed before the transfer, so a malformed one costs no download.
    key = minisign::parse_public_key_base64(s.pubkey_base64);
    sig = minisign::parse_signature(u.signature);
  } catch (const minisign::Error& e) {
    throw Error(std::string("Update refused: ") + e.what() + "; nothing was downloaded");
  }
  Response r = http_get(s, u.url, s.max_download_bytes, u.allow_loopback_http, "Update download failed");
  if (r.status != 200) throw Error("Update download failed: HTTP " + std::to_string(r.status) + " for " + u.url);
  try {
    minisign::verify(key, sig, r.body);
  } catch (const minisign::Error& e) {
    throw Error(std::string("Update refused: ") + e.what() + "; nothing was installed");
  }
  // The trusted comment is signed: it now says which version these bytes are.
  if (auto why = version_refusal(s, u.version, sig.trusted_comment); !why.empty())
    throw Error("Update refused: " + why + "; nothing was installed");
  // Set last, after each check has passed; an earlier throw leaves it empty and install() keeps
  // refusing.
  u.verified = std::move(r.body);
}

void replace_file(const std::filesystem::path& target, std::string_view bytes) {
  auto fail = [&](const std::string& what) -> void {
    throw Error("Update could not be installed: " + what + " (" + target.string() + "); nothing was changed");
  };
  struct stat st {};
  // The mode read here serves two purposes: only a regular file may be replaced, and its
  // permission bits are copied to the new file.
  if (::stat(target.c_str(), &st) != 0) fail(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) fail("not a regular file");
  // Made in the target's own directory, because rename() cannot move a file between file systems.
  // mkstemp() then writes the chosen name over the X's in tmp.
  std::string tmp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) fail(std::strerror(errno));
  // Takes the error as a value because close() and unlink() may overwrite errno. It ends by
  // throwing, so nothing after a call to it runs.
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(std::strerror(err));
  };
  std::size_t done = 0;
  // write() may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call
  // is simply repeated.
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // mkstemp() creates the file readable and writable by its owner only, so without this the new
  // program could not be executed. The mask drops the file type: 0100755 becomes 0755.
  if (::fchmod(fd, st.st_mode & 07777) != 0) abandon(errno);
  // The content must reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (::fsync(fd) != 0) abandon(errno);
  // Does not go through abandon(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail(std::strerror(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail(std::strerror(err));
  }
  // Syncing the directory makes the rename itself durable. Failure is not reported, because the
  // target has already been replaced and fail() would say that nothing was changed.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void install(const Settings& s, Update& u) {
  std::lock_guard lock(u.mutex);
  if (!u.verified) throw Error("Update refused: the update has not been downloaded and verified; nothing was installed");
#if defined(__linux__)
  // This build updates itself by replacing its own program file with the signed one.
  const std::string& bytes = *u.verified;
  // Looks only at the four-byte ELF mark; the processor type is covered by the platform in the
  // signed comment.
  if (bytes.size() < 4 || bytes.compare(0, 4, "\x7f" "ELF") != 0)
    throw Error("Update refused: the update is not a program for this system; nothing was installed");
  replace_file(s.install_target.empty() ? running_executable() : s.install_target, bytes);
#else
  (void)s;
  throw Error("Update refused: installing updates is not supported on this system; nothing was installed");
#endif
}

json offer_json(std::uint32_t rid, const Settings& s, const Update& u) {
  return json{{"rid", rid},          {"currentVersion", s.current_version}, {"version", u.version},
              {"date", u.date},      {"body", u.body},                      {"rawJson", u.raw}};
}

}  // namespace updater

namespace {

std::shared_ptr<updater::Update> pending(const PluginCall& call) {
  auto it = call.args.find("rid");
  if (it == call.args.end())
    throw CommandError("invalid args `rid` for command `" + call.command + "`: command " + call.command +
                       " missing required key rid");
  // The range is tested before narrowing: 4294967296 would otherwise become id 0 and could name
  // another update.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > UINT32_MAX)
    throw CommandError("invalid args `rid` for command `" + call.command + "`: expected a resource id");
  auto rid = static_cast<std::uint32_t>(it->get<std::int64_t>());
  // The resource table holds only the updater's pending updates.
  auto update = std::static_pointer_cast<updater::Update>(call.app.resources().get(rid));
  if (!update) throw CommandError("resource id " + std::to_string(rid) + " is invalid");
  return update;
}

// Converts only updater::Error; other exceptions pass through unchanged. pending() is called
// outside it because it already throws CommandError.
template <typename F>
json guarded(F&& body) {
  try {
    return body();
  } catch (const updater::Error& e) {
    throw CommandError(e.what());
  }
}

}  // namespace

void register_updater_plugin(PluginRegistry& registry) {
  auto settings = [](const PluginCall& call) { return updater::settings_from(call.app.context().config); };
  registry.add_sync("updater", "check", RunOn::worker, [settings](const PluginCall& call) -> json {
    return guarded([&]() -> json {
      auto s = settings(call);
      auto update = updater::check(s);
      // No offer answers null and adds nothing to the table. Each offer gets its own entry, which
      // stays until the page closes the rid.
      if (!update) return nullptr;
      std::uint32_t rid = call.app.resources().add(update);
      return updater::offer_json(rid, s, *update);
    });
  });
  registry.add_sync("updater", "download", RunOn::worker, [settings](const PluginCall& call) -> json {
    auto update = pending(call);
    return guarded([&]() -> json {
      updater::download(settings(call), *update);
      return nullptr;
    });
  });
  registry.add_sync("updater", "install", RunOn::worker, [settings](const PluginCall& call) -> json {
    auto update = pending(call);
    return guarded([&]() -> json {
      updater::install(settings(call), *update);
      return nullptr;
    });
  });
  registry.add_sync("updater", "download_and_install", RunOn::worker, [settings](const PluginCall& call) -> json {
    auto update = pending(call);
    return guarded([&]() -> json {
      auto s = settings(call);
      updater::download(s, *update);
      // The mutex is released between the two calls, but verified is not cleared once set, so
      // install() still finds the bytes.
      updater::install(s, *update);
      return nullptr;
    });
  });
}

}  // namespace quorvel
