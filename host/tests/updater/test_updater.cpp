// The updater without a display: versions, minisign verification against keys made by
// the real minisign tool, and check / download / install against a local release
// server (cpp-httplib) serving signed, tampered and truncated updates.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <thread>

#include "app.h"
#include "flavour.h"
#include "headless_shell.h"
#include "plugins/minisign.h"
#include "plugins/updater.h"
#include "run.h"
#include "test_util.h"
#include "updater_test_support.h"

using nlohmann::json;
using namespace qvupdate;
namespace up = quorvel::updater;
namespace ms = quorvel::minisign;

namespace {

TEST(UpdaterVersion, ThreeDecimalGroupsComparedAsNumbers) {
  struct Case {
    const char* current;
    const char* offered;
    bool newer;
  } cases[] = {
      {"0.1.3", "0.1.10", true},  {"0.1.3", "0.1.3", false},   {"0.1.3", "0.1.2", false},
      {"0.1.3", "0.2", false},    {" 0.1.3 ", "0.1.4", true},   {"0.1.3", "0.2.0", true},
      {"0.1.3", "1.0.0", true},   {"1.02.3", "1.2.4", true},    {"0.1.3", "v0.1.4", false},
      {"0.1.3", "0.1.4-beta", false}, {"0.1.3", "0.1.4.1", false}, {"0.1.3", "", false},
      {"0.1.3", "0..4", false},   {"0.1.3", "99999999999999999999999.0.0", false}, {"bad", "0.1.4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.newer, up::is_newer(c.current, c.offered)) << c.current << " -> " << c.offered;
  EXPECT_EQ(up::parse_version("1.02.3"), (std::array<std::uint64_t, 3>{1, 2, 3}));
}

class Signed : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  ms::PublicKey key;
  void SetUp() override {
    if (!have_test_key()) GTEST_SKIP() << "no updater test key (minisign missing at configure time)";
    key = ms::parse_public_key_file(read_file(QV_TEST_PUBFILE));
  }
  std::string other_key() {
    fs::path pub = tmp.path / "other.pub", sec = tmp.path / "other.key";
    std::string cmd = "minisign -G -W -p " + quoted(pub.string()) + " -s " + quoted(sec.string()) + " > /dev/null";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    return sec.string();
  }
};

// Flips one bit of the character at `pos` of line `line` (0-based) of a .minisig text,
// staying inside the Base64 alphabet.
std::string flip_in_line(std::string sig, int line, std::size_t pos) {
  std::size_t start = 0;
  for (int i = 0; i < line; ++i) start = sig.find('\n', start) + 1;
  char& c = sig[start + pos];
  c = c == 'A' ? 'B' : 'A';
  return sig;
}

TEST_F(Signed, SignaturesOfTheTestKeyVerifyAndEveryTamperingIsRefused) {
  const std::string data = "\x7f" "ELF the new program";
  const std::string sig = sign(tmp.path, data);
  const std::string legacy = sign(tmp.path, data, true);
  ASSERT_FALSE(sig.empty());
  ASSERT_FALSE(legacy.empty());
  std::string flipped_data = data;
  flipped_data[7] ^= 1;
  std::string tc_altered = sig;
  tc_altered.replace(tc_altered.find("quorvel 0.1.4"), 7, "QUORVEL");
  const std::string b64 = [&] {
    std::string out(sodium_base64_encoded_len(sig.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  }();
  struct Case {
    const char* name;
    std::string sig;
    std::string data;
    const char* error;  // nullptr: verifies
  } cases[] = {
      {"prehashed (ED)", sig, data, nullptr},
      {"legacy (Ed)", legacy, data, nullptr},
      {"Base64 of the .minisig text", b64, data, nullptr},
      {"one flipped byte of the file", sig, flipped_data, "the update's signature does not match the downloaded file"},
      {"one flipped byte of the signature", flip_in_line(sig, 1, 40), data,
       "the update's signature does not match the downloaded file"},
      {"file cut short", sig, data.substr(0, data.size() - 1), "the update's signature does not match the downloaded file"},
      {"trusted comment altered", tc_altered, data, "the update signature's trusted comment was altered"},
      {"another key", sign(tmp.path, data, false, other_key()), data, "the update is signed with another key ("},
      {"not a signature", "hello", data, "the update signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ms::verify(key, ms::parse_signature(c.sig), c.data);
      EXPECT_EQ(c.error, nullptr) << "verified";
    } catch (const ms::Error& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

TEST(UpdaterKey, TheConfiguredKeysAreMinisignPublicKeys) {
  for (const auto* f : {&quorvel::flavour_product(), &quorvel::flavour_probe()}) {
    auto config = quorvel::parse_config(f->config_json);
    EXPECT_NO_THROW(ms::parse_public_key_base64(config.updater_pubkey));
  }
  if (have_test_key()) {
    auto probe = ms::parse_public_key_base64(quorvel::parse_config(quorvel::flavour_probe().config_json).updater_pubkey);
    EXPECT_EQ(probe.key, ms::parse_public_key_file(read_file(QV_TEST_PUBFILE)).key) << "test flavours carry the generated key";
  }
  EXPECT_THROW(ms::parse_public_key_base64("bm90IGEga2V5"), ms::Error);
}

// A release server on a free loopback port: /latest answers `manifest` with `status`;
// /files/<name> the bytes of `files`; /short claims more bytes than it sends.
class ReleaseServer {
 public:
  int status = 200;
  json manifest;
  std::map<std::string, std::string> files;
  std::vector<std::string> paths;

  ReleaseServer() {
    server_.Get("/latest", [this](const httplib::Request& req, httplib::Response& res) {
      paths.push_back(req.path);
      res.status = status;
      if (status == 200) res.set_content(manifest.dump(), "application/json");
    });
    server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      paths.push_back(req.path);
      auto it = files.find(req.matches[1]);
      if (it == files.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server_.Get("/short", [this](const httplib::Request& req, httplib::Response& res) {
      paths.push_back(req.path);
      res.set_content_provider(1000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset > 0) return false;  // hang up after the first half
        std::string half(500, 'x');
        sink.write(half.data(), half.size());
        return true;
      });
    });
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~ReleaseServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  int port = 0;

 private:
  httplib::Server server_;
  std::thread thread_;
};

class Update : public Signed {
 protected:
  ReleaseServer server;
  up::Settings settings;
  fs::path target;
  const std::string old_program = "\x7f" "ELF old program";
  const std::string new_program = "\x7f" "ELF new program 0.1.4";

  void SetUp() override {
    Signed::SetUp();
    if (IsSkipped()) return;
    settings.endpoints = {server.base() + "/latest"};
    settings.pubkey_base64 = quorvel::parse_config(quorvel::flavour_probe().config_json).updater_pubkey;
    settings.current_version = "0.1.3";
    settings.stall_timeout_s = 5;
    target = tmp.path / "quorvel";
    write_file(target, old_program);
    fs::permissions(target, fs::perms(0755));
    settings.install_target = target;
    server.files["quorvel-0.1.4"] = new_program;
  }
  json release(const std::string& url, const std::string& signature, const std::string& version = "0.1.4") {
    json entry = {{"url", url}};
    if (!signature.empty()) entry["signature"] = signature;
    return {{"version", version}, {"notes", "*New*"}, {"pub_date", "2026-01-05T12:00:00Z"},
            {"platforms", {{up::platform_key(), entry}, {"windows-x86_64", {{"url", "/files/x.msi"}, {"signature", "s"}}}}}};
  }
  void update_all() {
    auto u = up::check(settings);
    if (!u) throw up::Error("no update");
    up::download(settings, *u);
    up::install(settings, *u);
  }
  bool downloaded() const {
    for (const auto& p : server.paths)
      if (p != "/latest") return true;
    return false;
  }
};

TEST_F(Update, ASignedNewerReleaseIsOfferedDownloadedVerifiedAndInstalled) {
  server.manifest = release("/files/quorvel-0.1.4", sign(tmp.path, new_program));
  auto u = up::check(settings);
  ASSERT_TRUE(u);
  json offer = up::offer_json(7, settings, *u);
  EXPECT_EQ(offer["rid"], 7);
  EXPECT_EQ(offer["currentVersion"], "0.1.3");
  EXPECT_EQ(offer["version"], "0.1.4");
  EXPECT_EQ(offer["date"], "2026-01-05T12:00:00Z");
  EXPECT_EQ(offer["body"], "*New*");
  EXPECT_EQ(offer["rawJson"], server.manifest);
  EXPECT_EQ(u->url, server.base() + "/files/quorvel-0.1.4") << "a path is taken on the endpoint's origin";
  EXPECT_FALSE(downloaded()) << "the check downloads nothing";
  up::download(settings, *u);
  EXPECT_EQ(read_file(target), old_program) << "downloading installs nothing";
  up::install(settings, *u);
  EXPECT_EQ(read_file(target), new_program);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0755));
  for (const auto& entry : fs::directory_iterator(tmp.path))
    EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos) << "no temporary file left";
}

TEST_F(Update, NoUpdateWhenNothingNewerIsPublishedForThisPlatform) {
  struct Case {
    const char* name;
    int status;
    json manifest;
  } cases[] = {
      {"204", 204, nullptr},
      {"404", 404, nullptr},
      {"same version", 200, release("/files/quorvel-0.1.4", "sig", "0.1.3")},
      {"older version", 200, release("/files/quorvel-0.1.4", "sig", "0.1.2")},
      {"no entry for this platform", 200, {{"version", "0.2.0"}, {"platforms", {{"windows-x86_64", {{"url", "/x"}}}}}}},
  };
  for (const auto& c : cases) {
    server.status = c.status;
    server.manifest = c.manifest;
    EXPECT_EQ(up::check(settings), nullptr) << c.name;
  }
  EXPECT_FALSE(downloaded());
}

TEST_F(Update, RefusedUpdatesInstallNothing) {
  const std::string good = sign(tmp.path, new_program);
  std::string flipped = flip_in_line(good, 1, 60);
  server.files["cut"] = new_program.substr(0, new_program.size() - 3);
  server.files["not-elf"] = "MZ a Windows installer";
  struct Case {
    const char* name;
    json manifest;
    const char* error;
  } cases[] = {
      {"one flipped signature byte", release("/files/quorvel-0.1.4", flipped),
       "Update refused: the update's signature does not match the downloaded file; nothing was installed"},
      {"truncated download", release("/files/cut", good),
       "Update refused: the update's signature does not match the downloaded file; nothing was installed"},
      {"connection closed mid-download", release("/short", good), "Update download failed: "},
      {"missing file", release("/files/gone", good), "Update download failed: HTTP 404 for "},
      {"unsigned", release("/files/quorvel-0.1.4", ""), "Update refused: the release is not signed; nothing was downloaded"},
      {"signed by another key", release("/files/quorvel-0.1.4", sign(tmp.path, new_program, false, other_key())),
       "Update refused: the update is signed with another key ("},
      {"garbage signature", release("/files/quorvel-0.1.4", "not a signature"),
       "Update refused: the update signature is not a minisign signature; nothing was downloaded"},
      {"signed, but not a program for this system", release("/files/not-elf", sign(tmp.path, "MZ a Windows installer")),
       "Update refused: the update is not a program for this system; nothing was installed"},
      {"plain http elsewhere", release("http://example.com/quorvel", good),
       "Update refused: the download address must be https: http://example.com/quorvel"},
      {"another scheme", release("file:///etc/passwd", good), "Update refused: the download address must be https: file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.manifest = c.manifest;
    try {
      update_all();
      ADD_FAILURE() << "installed";
    } catch (const up::Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
    EXPECT_EQ(read_file(target), old_program);
  }
}

// Whoever controls the endpoint may offer any signed program as any version: the
// signature's trusted comment says which version and platform the bytes are.
TEST_F(Update, TheSignedVersionIsTheOfferedOneAndNewer) {
  const std::string platform = up::platform_key();
  const std::string older_program = "\x7f" "ELF old program 0.1.2";
  server.files["quorvel-0.1.2"] = older_program;
  const std::string older_signed = sign(tmp.path, older_program, false, QV_TEST_SECKEY, release_comment("0.1.2", platform));
  std::string relabelled = older_signed;  // its comment edited to claim the offered version
  relabelled.replace(relabelled.find("quorvel 0.1.2"), 13, "quorvel 9.9.9");
  const std::string unversioned = sign(tmp.path, new_program, false, QV_TEST_SECKEY, "timestamp:1767614400\tfile:quorvel");
  const std::string no_version = "Update refused: the release's signature names no version (its trusted comment must read \"quorvel 0.1.4 " + platform + "\"); nothing was downloaded";
  struct Case {
    const char* name;
    json manifest;
    std::string error;
  } cases[] = {
      {"an earlier signed program offered as a later version", release("/files/quorvel-0.1.2", older_signed, "9.9.9"),
       "Update refused: the release offered as 9.9.9 is signed as 0.1.2; nothing was downloaded"},
      {"signed as another later version", release("/files/quorvel-0.1.4", sign(tmp.path, new_program, false, QV_TEST_SECKEY, release_comment("0.1.5", platform))),
       "Update refused: the release offered as 0.1.4 is signed as 0.1.5; nothing was downloaded"},
      {"signed for another platform", release("/files/quorvel-0.1.4", sign(tmp.path, new_program, false, QV_TEST_SECKEY, release_comment("0.1.4", "windows-x86_64"))),
       "Update refused: the release for " + platform + " is signed for windows-x86_64; nothing was downloaded"},
      {"signed with minisign's own comment", release("/files/quorvel-0.1.4", unversioned), no_version},
      {"signed with a comment that only starts right", release("/files/quorvel-0.1.4", sign(tmp.path, new_program, false, QV_TEST_SECKEY, "quorvel 0.1.4")), no_version},
      {"its comment edited to the offered version", release("/files/quorvel-0.1.2", relabelled, "9.9.9"),
       "Update refused: the update signature's trusted comment was altered; nothing was installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.manifest = c.manifest;
    try {
      update_all();
      ADD_FAILURE() << "installed";
    } catch (const up::Error& e) {
      EXPECT_EQ(c.error, e.what());
    }
    EXPECT_EQ(read_file(target), old_program);
  }

  // The running version is checked against the signed one once more when downloading.
  server.manifest = release("/files/quorvel-0.1.4", sign(tmp.path, new_program, false, QV_TEST_SECKEY, release_comment("0.1.4", platform)));
  auto offered = up::check(settings);
  ASSERT_TRUE(offered);
  up::Settings moved_on = settings;
  moved_on.current_version = "0.1.4";
  try {
    up::download(moved_on, *offered);
    ADD_FAILURE() << "downloaded";
  } catch (const up::Error& e) {
    EXPECT_STREQ("Update refused: the signed version 0.1.4 is not newer than the running 0.1.4; nothing was installed", e.what());
  }
  // Signed as what it is offered as, it installs.
  up::download(settings, *offered);
  up::install(settings, *offered);
  EXPECT_EQ(read_file(target), new_program);
}

TEST_F(Update, AFailingEndpointIsAClearCheckFailure) {
  server.status = 500;
  EXPECT_THROW(
      {
        try {
          up::check(settings);
        } catch (const up::Error& e) {
          EXPECT_STREQ("Update check failed: the release endpoint answered HTTP 500", e.what());
          throw;
        }
      },
      up::Error);
  server.status = 200;
  server.manifest = {{"version", "0.2"}};
  try {
    up::check(settings);
    ADD_FAILURE();
  } catch (const up::Error& e) {
    EXPECT_STREQ("Update check failed: the release endpoint's version does not parse: 0.2", e.what());
  }
  // An endpoint that is down: nothing listens on the port any more.
  int port;
  {
    ReleaseServer gone;
    port = gone.port;
  }
  settings.endpoints = {"http://127.0.0.1:" + std::to_string(port) + "/latest"};
  try {
    up::check(settings);
    ADD_FAILURE();
  } catch (const up::Error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Update check failed: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(read_file(target), old_program);
}

TEST(UpdaterReplace, AFailedReplacementLeavesTheTargetAlone) {
  qvtest::TempDir tmp;
  EXPECT_THROW(up::replace_file(tmp.path / "missing", "x"), up::Error);
  fs::create_directory(tmp.path / "dir");
  EXPECT_THROW(up::replace_file(tmp.path / "dir", "x"), up::Error);
  EXPECT_TRUE(fs::is_directory(tmp.path / "dir"));
}

// The plugin commands' own argument texts, through dispatch.
TEST(UpdaterPlugin, PendingUpdatesAreNamedByTheirRid) {
  qvtest::TempDir tmp;
  setenv("XDG_DATA_HOME", (tmp.str() + "/share").c_str(), 1);
  quorvel::HeadlessShell shell;
  auto app = quorvel::assemble_app(shell, quorvel::flavour_product());
  auto call = [&](const std::string& cmd, const json& args) {
    json reply;
    bool answered = false;
    quorvel::dispatch(*app, quorvel::Request{"main", true, cmd, args}, [&](quorvel::Answer a) {
      reply = a.envelope();
      answered = true;
    });
    for (int i = 0; i < 100 && !answered; ++i) shell.wait_and_drain(50);
    return reply;
  };
  EXPECT_EQ(call("plugin:updater|download_and_install", {{"onEvent", {{"__channel", 1}}}})["error"],
            "invalid args `rid` for command `download_and_install`: command download_and_install missing required key rid");
  EXPECT_EQ(call("plugin:updater|install", {{"rid", 99}})["error"], "resource id 99 is invalid");
  EXPECT_EQ(call("plugin:updater|download", {{"rid", "1"}})["error"],
            "invalid args `rid` for command `download`: expected a resource id");
}

}  // namespace
