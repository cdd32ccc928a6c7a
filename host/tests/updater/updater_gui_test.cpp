// The probe host updating a copy of itself from the local web API's release endpoint
// (127.0.0.1:47801, the test flavours' endpoint): an endpoint that is down, the running
// program's own release offered as a later version, one flipped signature byte and a
// truncated download are refused with the program untouched and the host working on; a good release replaces the program and the new version starts.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "probe_harness.h"
#include "test_util.h"
#include "updater_test_support.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quorvel::probe::ProbeHost;
using quorvel::probe::Result;
using namespace qvupdate;

constexpr int kReleasePort = 47801;

// The local web API on the release port, with test control; stopped by the destructor.
class WebApi {
 public:
  explicit WebApi(const fs::path& dir) {
    std::vector<std::string> args = {QV_WEBAPI_EXE, "--auth-emulator", "127.0.0.1:9", "--project", "demo-quorvel",
                                     "--db", (dir / "webapi.sqlite").string(), "--port", std::to_string(kReleasePort),
                                     "--test-control", "--max-body", std::to_string(256 << 20)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (client().Get("/api/release/list")) return;
      std::this_thread::sleep_for(50ms);
    }
  }
  ~WebApi() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() { return pid_ > 0 && client().Get("/api/release/list"); }
  void seed(const json& body) {
    auto res = client().Post("/__test/releases", body.dump(), "application/json");
    ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
  }
  static httplib::Client client() {
    httplib::Client c("127.0.0.1", kReleasePort);
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    return c;
  }

 private:
  pid_t pid_ = -1;
};

std::string base64(const std::string& bytes) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

json latest(const std::string& file, const std::string& signature, const std::string& version = "0.1.4") {
  return {{"version", version},
          {"notes", "Faster saving."},
          {"pub_date", "2026-01-05T12:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", "/api/release/download/" + file}, {"signature", signature}}}}}};
}

// Flips one bit inside the Base64 of the signature line (the second line).
std::string flip_signature_byte(std::string sig) {
  std::size_t at = sig.find('\n') + 40;
  sig[at] = sig[at] == 'A' ? 'B' : 'A';
  return sig;
}

TEST(Updater, TheHostRefusesBadUpdatesAndInstallsASignedOne) {
  if (ProbeHost::display().empty()) GTEST_SKIP() << "QV_TEST_DISPLAY is not set (scripts/test.sh sets it)";
  if (!have_test_key()) GTEST_SKIP() << "no updater test key (minisign missing at configure time)";
  qvtest::TempDir tmp;
  // A copy of the probe host, which the update replaces.
  fs::path program = tmp.path / "quorvel-probe";
  fs::copy_file(QV_PROBE_EXE, program);
  fs::permissions(program, fs::perms(0755));
  const std::string original = read_file(program);
  // The release: the 0.1.4 probe host without its debug sections (a smaller download).
  fs::path release = tmp.path / "quorvel-probe-0.1.4";
  ASSERT_EQ(0, std::system(("strip --strip-debug -o " + quoted(release.string()) + " " + quoted(QV_PROBE_NEXT_EXE)).c_str()));
  const std::string next = read_file(release);
  const std::string signature = sign(tmp.path, next);
  ASSERT_FALSE(signature.empty());

  ProbeHost host(program);
  host.start();
  ASSERT_TRUE(host.wait_page("main"));
  auto working_on = [&] {
    Result v = host.invoke("plugin:app|version");
    EXPECT_TRUE(v.ok) << v.error;
    EXPECT_EQ(v.value, "0.1.3");
  };

  // The release endpoint is down.
  Result down = host.invoke("plugin:updater|check");
  EXPECT_FALSE(down.ok);
  EXPECT_EQ(down.error.rfind("Update check failed: ", 0), 0u) << down.error;
  working_on();

  WebApi api(tmp.path);
  ASSERT_TRUE(api.up()) << "the local web API did not start";
  api.seed({{"latest", nullptr}});
  Result none = host.invoke("plugin:updater|check");
  ASSERT_TRUE(none.ok) << none.error;
  EXPECT_TRUE(none.value.is_null()) << "204 means no update";

  api.seed({{"files", {{"quorvel-0.1.4", base64(next)}, {"quorvel-cut", base64(next.substr(0, next.size() - 4096))},
                       {"quorvel-0.1.3", base64(original)}}}});
  // The running program's own signed release offered as a later version: refused before
  // the writer is asked, nothing downloaded.
  api.seed({{"latest", latest("quorvel-0.1.3", sign(tmp.path, original, false, QV_TEST_SECKEY, release_comment("0.1.3")),
                              "9.9.9")}});
  Result rollback = host.invoke("plugin:updater|check");
  EXPECT_FALSE(rollback.ok) << rollback.value.dump();
  EXPECT_EQ(rollback.error, "Update refused: the release offered as 9.9.9 is signed as 0.1.3; nothing was downloaded");
  EXPECT_TRUE(read_file(program) == original) << "the program was changed";
  working_on();

  struct Bad {
    const char* name;
    json latest;
  } bad[] = {
      {"one flipped signature byte", latest("quorvel-0.1.4", flip_signature_byte(signature))},
      {"truncated download", latest("quorvel-cut", signature)},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    api.seed({{"latest", c.latest}});
    Result offer = host.invoke("plugin:updater|check");
    ASSERT_TRUE(offer.ok) << offer.error;
    EXPECT_EQ(offer.value["version"], "0.1.4");
    EXPECT_EQ(offer.value["currentVersion"], "0.1.3");
    Result installed = host.step({{"op", "invoke"},
                                  {"cmd", "plugin:updater|download_and_install"},
                                  {"args", {{"rid", offer.value["rid"]}, {"onEvent", {{"__channel", 1}}}}}},
                                 "main", 90s);
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.error,
              "Update refused: the update's signature does not match the downloaded file; nothing was installed");
    EXPECT_TRUE(read_file(program) == original) << "the program was changed";
    working_on();
  }

  // A good release: offered, downloaded, verified, installed; the new version starts.
  api.seed({{"latest", latest("quorvel-0.1.4", signature)}});
  Result offer = host.invoke("plugin:updater|check");
  ASSERT_TRUE(offer.ok) << offer.error;
  EXPECT_EQ(offer.value["body"], "Faster saving.");
  EXPECT_EQ(offer.value["date"], "2026-01-05T12:00:00Z");
  Result installed = host.step({{"op", "invoke"},
                                {"cmd", "plugin:updater|download_and_install"},
                                {"args", {{"rid", offer.value["rid"]}, {"onEvent", {{"__channel", 1}}}}}},
                               "main", 90s);
  ASSERT_TRUE(installed.ok) << installed.error;
  EXPECT_TRUE(installed.value.is_null());
  EXPECT_TRUE(read_file(program) == next) << "the program was not replaced by the release";
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms(0755));
  working_on();  // the running process goes on until it is restarted

  host.restart();
  ASSERT_TRUE(host.wait_page("main"));
  Result version = host.invoke("plugin:app|version");
  ASSERT_TRUE(version.ok) << version.error;
  EXPECT_EQ(version.value, "0.1.4");
  Result again = host.invoke("plugin:updater|check");
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_TRUE(again.value.is_null()) << "0.1.4 is not offered to 0.1.4";
}

}  // namespace
