// The page bridge of the real host: pages served under the CSP, the secure context, the
// ACL per window, the event bus, and commands answered while a story file is busy.
#include <sodium.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "gui_support.h"

namespace quorvel::probe {
namespace {

using Bridge = LiveHost;
using Acl = LiveHost;
using Responsive = LiveHost;

// Cuts a policy at its semicolons and trims each piece. Empty pieces are dropped, so "a 'self'; b
// data:;" gives two directives and the closing semicolon adds none. The order is kept, which the
// policy test relies on when it picks directives by index.
std::vector<std::string> split_directives(const std::string& csp) {
  std::vector<std::string> out;
  std::stringstream in(csp);
  std::string part;
  while (std::getline(in, part, ';')) {
    part = std::regex_replace(part, std::regex(R"(^\s+|\s+$)"), "");
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

// Builds the quoted hash source a policy uses to admit one script by its content. The encoding is
// standard base64 with padding, as the policy syntax writes it: a 32-byte digest becomes 44
// characters, and the buffer length macro also counts the closing zero. The file is read as binary
// because a single changed byte gives another hash.
std::string file_hash(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Returns the first nonce without its quotes and prefix: 'nonce-abc' gives abc. No nonce gives an
// empty string, which the callers check for, since searching a page for an empty nonce would prove
// little.
std::string nonce_of(const std::string& script_src) {
  std::smatch m;
  return std::regex_search(script_src, m, std::regex("'nonce-([^']+)'")) ? m[1].str() : "";
}

// Fetches pages through the running host and checks the policy as text; whether the web engine
// obeys it is the next test's matter.
TEST_F(Bridge, PagesCarryTheContentSecurityPolicyWithAFreshNonce) {
  Result first = host->step({{"op", "fetch"}, {"path", "/index.html"}});
  ASSERT_TRUE(first.ok) << first.error;
  std::string csp = first.value["headers"].value("content-security-policy", "");
  std::vector<std::string> directives = split_directives(csp);
  std::vector<std::string> names;
  // A directive without values has no space; find then returns npos and substr keeps the whole
  // name.
  for (auto& d : directives) names.push_back(d.substr(0, d.find(' ')));
  EXPECT_EQ((std::vector<std::string>{"connect-src", "default-src", "font-src", "img-src", "style-src", "script-src"}),
            names)
      << csp;
  // Stops the test here if the count is off, because the lines below index directives 0 to 5.
  ASSERT_EQ(6u, directives.size());
  EXPECT_EQ("default-src 'self'", directives[1]);
  EXPECT_EQ("font-src 'self' data:", directives[2]);
  EXPECT_EQ("style-src 'self' 'unsafe-inline'", directives[4]) << "a style nonce would switch off 'unsafe-inline'";
  // Position 0 means the directive starts with this text; whatever follows it is left open.
  EXPECT_EQ(0u, directives[0].find("connect-src 'self' ipc: ")) << directives[0];
  EXPECT_NE(std::string::npos, directives[0].find("http://127.0.0.1:*")) << "the probe flavour adds loopback";
  const std::string& script = directives[5];
  EXPECT_EQ(0u, script.find("script-src 'self' 'wasm-unsafe-eval' ")) << script;
  EXPECT_NE(std::string::npos, script.find(file_hash(QV_SOURCE_DIR "/host/tests/probe/dist/probe.js"))) << script;
  std::string nonce = nonce_of(script);
  ASSERT_FALSE(nonce.empty()) << script;
  // The nonce in the header must be the one written into the page, or the page's own scripts would
  // be blocked.
  EXPECT_NE(std::string::npos, first.value["body"].get<std::string>().find("nonce=\"" + nonce + "\""));
  EXPECT_EQ(0u, first.value["headers"].value("content-type", "").find("text/html"));

  Result second = host->step({{"op", "fetch"}, {"path", "/index.html"}});
  std::string again = nonce_of(second.value["headers"].value("content-security-policy", ""));
  EXPECT_FALSE(again.empty());
  EXPECT_NE(nonce, again) << "every response gets its own nonce";

  // The splash page: its style block gets the style nonce filled; no inline scripts in the real one.
  Result splash = host->step({{"op", "fetch"}, {"path", "/splashscreen"}});
  ASSERT_TRUE(splash.ok) << splash.error;
  std::string body = splash.value["body"];
  EXPECT_NE(std::string::npos, body.find("Opening your writing room…"));
  // A placeholder still in the body would mean the page was sent without its nonces filled in.
  EXPECT_EQ(std::string::npos, body.find("%QV_STYLE_NONCE%"));
  EXPECT_EQ(std::string::npos, body.find("%QV_SCRIPT_NONCE%"));

  // Unknown paths answer the interface page; names with spaces arrive percent-encoded.
  Result stories = host->step({{"op", "fetch"}, {"path", "/stories"}});
  EXPECT_NE(std::string::npos, stories.value["body"].get<std::string>().find("quorvel probe page"));
  Result image = host->step({{"op", "fetch"}, {"path", "/assets/Pen%20Swirl%20final%202000.png"}, {"binary", true}});
  EXPECT_EQ("image/png", image.value["headers"].value("content-type", ""));
  // With `binary` set the step answers a number for the body instead of text, so it is read as an
  // int.
  EXPECT_GT(image.value["body"].get<int>(), 1000);
  EXPECT_FALSE(image.value["headers"].contains("content-security-policy"));
}

// Has the page try what the policy forbids and what it allows. The pairs matter: a script with the
// nonce must run where one without it does not, otherwise a page that ran no scripts at all would
// pass.
TEST_F(Bridge, ThePolicyIsEnforcedInThePage) {
  Result inline_script = host->step({{"op", "js"}, {"name", "inlineScript"}});
  ASSERT_TRUE(inline_script.ok) << inline_script.error;
  EXPECT_EQ(false, inline_script.value["withoutNonce"]) << "an inline script without the nonce ran";
  EXPECT_EQ(true, inline_script.value["withNonce"]);

  Result eval = host->step({{"op", "js"}, {"name", "eval"}});
  // Both ways to compile a string are tried, since Function reaches the same evaluator without
  // calling eval.
  EXPECT_EQ(json({{"eval", "EvalError"}, {"Function", "EvalError"}}), eval.value);

  // 'wasm-unsafe-eval' opens WebAssembly alone, so this must work although eval has just failed.
  Result wasm = host->step({{"op", "js"}, {"name", "wasm"}});
  EXPECT_TRUE(wasm.ok) << wasm.error;
  EXPECT_EQ(true, wasm.value);

  // The style element and the style attribute each set their own colour, which shows that
  // 'unsafe-inline' covers both.
  Result styles = host->step({{"op", "js"}, {"name", "styleElement"}});
  EXPECT_EQ(json({{"element", "rgb(1, 2, 3)"}, {"attribute", "rgb(4, 5, 6)"}}), styles.value);
}

TEST_F(Bridge, MainIsASecureContext) {
  Result r = host->step({{"op", "js"}, {"name", "secure"}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(true, r.value["isSecureContext"]);
  EXPECT_EQ("object", r.value["subtle"]);
  EXPECT_EQ(32, r.value["digestBytes"]);
  // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b.
  EXPECT_TRUE(std::regex_match(r.value["uuid"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  // 31 and 139 are 0x1f and 0x8b, the two bytes that open gzip data.
  EXPECT_EQ(json::array({31, 139}), r.value["gzipMagic"]);
}

TEST_F(Bridge, EventsReachTheListeningPage) {
  Result id = host->step({{"op", "listen"}, {"event", "qv-probe"}});
  ASSERT_TRUE(id.ok) << id.error;
  ASSERT_TRUE(host->invoke("plugin:event|emit", {{"event", "qv-probe"}, {"payload", {{"n", 7}}}}).ok);
  // The emit command can answer before the event reaches the page, so the list is polled until it
  // has an entry.
  ASSERT_TRUE(ProbeHost::eventually([&] { return !host->step({{"op", "js"}, {"name", "events"}}).value.empty(); }));
  json events = host->step({{"op", "js"}, {"name", "events"}}).value;
  // Comparing the whole array also catches a second delivery. The id is the one the listen step
  // returned, spliced in because its value is not fixed.
  EXPECT_EQ(json::parse(R"([{"event":"qv-probe","id":)" + id.value.dump() + R"(,"payload":{"n":7}}])"), events);
  expect_error(host->invoke("plugin:event|emit", {{"event", "bad name!"}}),
               "invalid args `event` for command `emit`: invalid event name");
}

TEST_F(Bridge, MalformedMessagesGetAnErrorAnswer) {
  Result r = host->step({{"op", "js"}, {"name", "rawMessages"}});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(4u, r.value.size()) << r.value.dump();
  for (const auto& answer : r.value) {
    SCOPED_TRACE(answer.dump());
    // The defaults are the wrong answers on purpose: a reply lacking `ok` counts as true and fails
    // here.
    EXPECT_EQ(false, answer.value("ok", true));
    EXPECT_EQ(0u, answer.value("error", std::string()).find("invalid IPC message: "));
  }
  EXPECT_EQ("0.1.3", host->invoke("plugin:app|version").value) << "the host stopped answering";
}

// One refused call: the window it comes from, the command, and the error expected back.
struct AclCase {
  const char* role;
  const char* cmd;
  const char* error;
};

TEST_F(Acl, CommandsOutsideThePermissionsOrFromTheSplashAreRefused) {
  // Some cases are sent from the splash window, so its page has to be up first.
  ASSERT_TRUE(host->wait_page("splash"));
  // Three kinds of answer are told apart: commands refused by the ACL, names without a plugin
  // prefix that do not exist, and permitted commands this platform does not support. Names are
  // case-sensitive, as Close_Splashscreen shows.
  const AclCase cases[] = {
      {"main", "plugin:fs|read_file", "Command plugin:fs|read_file not allowed by ACL"},
      {"main", "plugin:dialog|confirm", "Command plugin:dialog|confirm not allowed by ACL"},
      {"main", "plugin:window|close", "Command plugin:window|close not allowed by ACL"},
      {"main", "plugin:shell|execute", "Command plugin:shell|execute not allowed by ACL"},
      {"main", "plugin:fs", "Command plugin:fs not allowed by ACL"},
      {"splash", "plugin:app|version", "Command plugin:app|version not allowed by ACL"},
      {"splash", "plugin:fs|write_text_file", "Command plugin:fs|write_text_file not allowed by ACL"},
      {"splash", "plugin:opener|open_url", "Command plugin:opener|open_url not allowed by ACL"},
      {"splash", "plugin:updater|check", "Command plugin:updater|check not allowed by ACL"},
      {"main", "vorl_db_nope", "Command vorl_db_nope not found"},
      {"main", "Close_Splashscreen", "Command Close_Splashscreen not found"},
      // permitted, but nothing to do on this platform
      {"main", "plugin:menu|new", "plugin:menu|new is not supported by this host"},
      {"main", "plugin:tray|set_icon", "plugin:tray|set_icon is not supported by this host"},
      {"main", "plugin:image|from_bytes", "plugin:image|from_bytes is not supported by this host"},
      {"main", "plugin:window|activity_name", "plugin:window|activity_name is not supported by this host"},
      {"main", "plugin:app|register_listener", "plugin:app|register_listener is not supported by this host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + c.cmd);
    // Every case sends the same path, data and URL, so a command that slipped through would have
    // something to write or open. The two checks after the loop look for those traces.
    expect_error(host->invoke(c.cmd, {{"path", "drafts/x"}, {"data", "x"}, {"url", "https://example.com"}}, c.role),
                 c.error);
  }
  EXPECT_TRUE(host->opened_urls().empty());
  EXPECT_FALSE(std::filesystem::exists(host->app_data() / "drafts"));
  // Allowed: the version from main, the host's own commands from either window.
  EXPECT_EQ("0.1.3", host->invoke("plugin:app|version").value);
  // The missing key is deliberate: an error about `sql` shows that the call from the splash got
  // past the ACL and as far as its arguments.
  Result from_splash = host->invoke("vorl_db_query", {{"path", "x"}}, "splash");
  EXPECT_EQ("invalid args `sql` for command `vorl_db_query`: command vorl_db_query missing required key sql",
            from_splash.error);
}

// Locks a story file from a second connection, then sends two commands for that file and one
// unrelated command together. The unrelated one must be answered first, which it could not be if
// waiting for the lock blocked the whole host.
TEST_F(Responsive, AStoryFileLockedElsewhereHoldsUpOnlyItsOwnCommands) {
  hand_over();
  Result dir = host->invoke("plugin:path|resolve_directory", {{"directory", "AppData"}});
  ASSERT_TRUE(dir.ok) << dir.error;
  ASSERT_TRUE(host->invoke("plugin:fs|mkdir", {{"path", "vorls"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}}).ok);
  Result joined = host->invoke("plugin:path|join", {{"paths", {dir.value, "vorls", "locked.vorl"}}});
  ASSERT_TRUE(joined.ok) << joined.error;
  const json p = joined.value;
  // Builds a complete call for the `together` step. A plain invoke names its command separately,
  // so those callers pass an empty name and take only `args`.
  auto statement = [&](const std::string& cmd, const std::string& sql) {
    return json{{"cmd", cmd}, {"args", {{"path", p}, {"sql", sql}, {"params", json::array()}}}};
  };
  ASSERT_TRUE(host->invoke("vorl_db_open", {{"path", p}}).ok);
  ASSERT_TRUE(host->invoke("vorl_db_execute", statement("", "CREATE TABLE t(x)")["args"]).ok);

  sqlite3* other = nullptr;  // another program holds the file
  ASSERT_EQ(SQLITE_OK, sqlite3_open(p.get<std::string>().c_str(), &other));
  // An exclusive transaction keeps out readers as well as writers here, so the SELECT is held up
  // like the INSERT.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
  // The limit is long because both file commands may have to wait for the lock and give up before
  // the step can finish.
  Result r = host->step({{"op", "together"},
                         {"calls", json::array({statement("vorl_db_execute", "INSERT INTO t VALUES (1)"),
                                                statement("vorl_db_query", "SELECT count(*) AS n FROM t"),
                                                json{{"cmd", "plugin:app|version"}}})}},
                        "main", std::chrono::seconds(60));
  // Released before the assertions: a failing ASSERT leaves the function at once and would skip
  // the rollback and the close.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_TRUE(r.ok) << r.error;
  const json& arrived = r.value["arrived"];
  ASSERT_EQ(3u, arrived.size()) << r.value.dump();
  // The version first, then the file's two commands in the order sent, with the busy text.
  EXPECT_EQ(2, arrived[0]["index"]);
  EXPECT_EQ(true, arrived[0]["ok"]);
  EXPECT_EQ(0, arrived[1]["index"]);
  EXPECT_EQ("database is locked", arrived[1]["error"]);
  EXPECT_EQ(1, arrived[2]["index"]);
  EXPECT_EQ("database is locked", arrived[2]["error"]);
  // Free again, the file takes writes.
  Result one = host->invoke("vorl_db_execute", statement("", "INSERT INTO t VALUES (1)")["args"]);
  EXPECT_EQ(1, one.value) << one.error;
}

}  // namespace
}  // namespace quorvel::probe
