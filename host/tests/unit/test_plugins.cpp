// Core plugin bodies through dispatch: fs within its scope (atomic writes), binary
// writes to the path a save dialog answered, path, app; a recursive mkdir of vorls on a
// fresh data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app.h"
#include "flavour.h"
#include "headless_shell.h"
#include "run.h"
#include "save_grant.h"
#include "test_util.h"

using nlohmann::json;

namespace {

// Gives each test its own temporary home and an assembled product app on a headless shell. Tests
// go through ok or err, which both use call to dispatch a command as the main window and wait for
// its reply envelope.
class Plugins : public ::testing::Test {
 protected:
  qvtest::TempDir tmp;
  quorvel::HeadlessShell shell;
  // Declared after shell and tmp so that it is destroyed before them; the app is assembled on a
  // reference to that shell.
  std::unique_ptr<quorvel::App> app;
  std::string data;

  void SetUp() override {
    // Both variables are set before the app is assembled, so the data folder resolves inside the
    // temporary directory. They apply to the whole process, and the next test's SetUp overwrites
    // them.
    setenv("XDG_DATA_HOME", (tmp.str() + "/share").c_str(), 1);
    setenv("HOME", tmp.str().c_str(), 1);
    app = quorvel::assemble_app(shell, quorvel::flavour_product());
    // Where the app is expected to keep its data: XDG_DATA_HOME followed by the configured
    // identifier.
    data = tmp.str() + "/share/com.quorvel.desktop";
  }
  // Sends one command and returns the reply envelope. If no answer comes, the test fails and the
  // result is null.
  json call(const std::string& cmd, const json& args) {
    json reply;
    bool answered = false;
    quorvel::Request req{"main", true, cmd, args};
    quorvel::dispatch(*app, req, [&](quorvel::Answer a) {
      reply = a.envelope();
      answered = true;
    });
    // The answer may come during dispatch or later through the shell's queue, so the queue is
    // drained for at most 100 rounds. The loop does not run at all if the answer is already there.
    for (int i = 0; i < 100 && !answered; ++i) shell.wait_and_drain(50);
    EXPECT_TRUE(answered) << cmd;
    return reply;
  }
  // Expects success and returns the value, which is null for commands that have nothing to report.
  json ok(const std::string& cmd, const json& args) {
    json r = call(cmd, args);
    EXPECT_EQ(r["ok"], true) << cmd << " " << args.dump() << " " << r.dump();
    return r["value"];
  }
  // Expects a refusal and returns its text.
  std::string err(const std::string& cmd, const json& args) {
    json r = call(cmd, args);
    EXPECT_EQ(r["ok"], false) << cmd << " " << r.dump();
    // After an unanswered call r was null, but the r["ok"] above has made it an object, so this
    // gives an empty string instead of throwing.
    return r.value("error", "");
  }
};

TEST_F(Plugins, RecursiveMkdirOfVorlsOnAFreshDataFolder) {
  // Assembling the app must not create the data folder, otherwise the recursive mkdir would have
  // no missing parent to make.
  EXPECT_FALSE(std::filesystem::exists(data));
  // A relative path is resolved against baseDir, so "vorls" means the vorls folder inside the data
  // folder.
  EXPECT_TRUE(ok("plugin:fs|mkdir", {{"path", "vorls"}, {"options", {{"baseDir", "AppData"}, {"recursive", true}}}}).is_null());
  EXPECT_TRUE(std::filesystem::is_directory(data + "/vorls"));
  // With recursive set, a folder that already exists is not an error.
  EXPECT_TRUE(ok("plugin:fs|mkdir", {{"path", data + "/vorls"}, {"options", {{"recursive", true}}}}).is_null());
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", data + "/vorls"}}), true);
  EXPECT_EQ(ok("plugin:fs|exists", {{"path", data + "/vorls/none.vorl"}}), false);
}

TEST_F(Plugins, WriteInsideDraftsButNotInDocuments) {
  std::filesystem::create_directories(data + "/drafts/u1");
  const std::string target = data + "/drafts/u1/stories.json";
  EXPECT_TRUE(ok("plugin:fs|write_text_file", {{"path", target}, {"data", "{\"a\":1}"}}).is_null());
  // The second write replaces the first content rather than adding to it.
  EXPECT_TRUE(ok("plugin:fs|write_text_file", {{"path", target}, {"data", "{\"b\":2}"}}).is_null());
  EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", target}}), "{\"b\":2}");
  // atomic replace leaves no temporary file behind
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(data + "/drafts/u1")) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);
  const std::string docs = tmp.str() + "/Documents/x.txt";
  EXPECT_EQ(err("plugin:fs|write_text_file", {{"path", docs}, {"data", "x"}}), "forbidden path: " + docs);
  EXPECT_FALSE(std::filesystem::exists(docs));
  // Starts with the allowed drafts folder as text but resolves to secret.txt directly in the data
  // folder, outside the scope. The error repeats the path as it was sent.
  const std::string escape = data + "/drafts/../secret.txt";
  EXPECT_EQ(err("plugin:fs|write_text_file", {{"path", escape}, {"data", "x"}}), "forbidden path: " + escape);
  // The scope covers folders inside the data folder, not the data folder itself, and even asking
  // whether it exists is refused.
  EXPECT_EQ(err("plugin:fs|exists", {{"path", data}}), "forbidden path: " + data);
}

// "AAEC/w==" is the bytes 00 01 02 ff.
TEST_F(Plugins, WriteFileOnlyToTheSavedPathOnceOrInScope) {
  const std::string docs = tmp.str() + "/Documents";
  std::filesystem::create_directories(docs);
  const std::string chosen = docs + "/Tides.vorl";
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // no dialog answered yet: refused, nothing written
  EXPECT_EQ(err("plugin:fs|write_file", {{"path", chosen}, {"data", "AAEC/w=="}}), "forbidden path: " + chosen);
  EXPECT_FALSE(std::filesystem::exists(chosen));

  // Takes the place of the user's answer in a save dialog.
  quorvel::grant_save_path(chosen);
  // another path, or bad data, does not spend the grant
  EXPECT_EQ(err("plugin:fs|write_file", {{"path", docs + "/other.vorl"}, {"data", "AAEC/w=="}}), "forbidden path: " + docs + "/other.vorl");
  EXPECT_EQ(err("plugin:fs|write_file", {{"path", chosen}, {"data", "not base64!"}}),
            "invalid args `data` for command `write_file`: expected base64");
  // Only the start of the message is compared, for data of the wrong JSON type.
  EXPECT_EQ(err("plugin:fs|write_file", {{"path", chosen}, {"data", 7}}).find("invalid args `data`"), 0u);
  // Succeeds although the spelling differs: "/./Tides.vorl" is the same path as the granted one.
  // This write uses up the grant.
  EXPECT_TRUE(ok("plugin:fs|write_file", {{"path", docs + "/./Tides.vorl"}, {"data", "AAEC/w=="}}).is_null());
  // The explicit length is needed because the data begins with a zero byte, at which a plain C
  // string would end.
  EXPECT_EQ(bytes(chosen), std::string("\x00\x01\x02\xff", 4));
  std::size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(docs)) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left
  // spent: a second write to the same path is refused and the file kept
  EXPECT_EQ(err("plugin:fs|write_file", {{"path", chosen}, {"data", ""}}), "forbidden path: " + chosen);
  // The refused write carried empty data, so a file opened for writing before the check would now
  // be empty.
  EXPECT_EQ(bytes(chosen), std::string("\x00\x01\x02\xff", 4));

  // the data folder's scope needs no dialog
  std::filesystem::create_directories(data + "/vorls");
  // Empty data is valid Base64 for zero bytes and is accepted.
  EXPECT_TRUE(ok("plugin:fs|write_file", {{"path", data + "/vorls/a.bin"}, {"data", ""}}).is_null());
  EXPECT_EQ(bytes(data + "/vorls/a.bin"), "");
}

TEST_F(Plugins, ReadDirRemoveAndAppend) {
  std::filesystem::create_directories(data + "/vorls/sub");
  ok("plugin:fs|write_text_file", {{"path", data + "/vorls/order.json"}, {"data", "{\"ids\":[]}"}});
  // Appending to a missing file creates it; the next call adds "b" after the "a".
  ok("plugin:fs|write_text_file", {{"path", data + "/vorls/log.txt"}, {"data", "a"}, {"options", {{"append", true}}}});
  ok("plugin:fs|write_text_file", {{"path", data + "/vorls/log.txt"}, {"data", "b"}, {"options", {{"append", true}}}});
  EXPECT_EQ(ok("plugin:fs|read_text_file", {{"path", data + "/vorls/log.txt"}}), "ab");
  json listing = ok("plugin:fs|read_dir", {{"path", data + "/vorls"}});
  std::map<std::string, bool> dirs;
  // Directory order is not fixed, so the entries are collected in a map sorted by name before
  // comparing.
  for (const auto& e : listing) dirs[e["name"]] = e["isDirectory"];
  EXPECT_EQ(dirs, (std::map<std::string, bool>{{"log.txt", false}, {"order.json", false}, {"sub", true}}));
  EXPECT_TRUE(ok("plugin:fs|remove", {{"path", data + "/vorls/order.json"}}).is_null());
  EXPECT_FALSE(std::filesystem::exists(data + "/vorls/order.json"));
  EXPECT_NE(err("plugin:fs|remove", {{"path", data + "/vorls/order.json"}}).find("No such file"), std::string::npos);
  // The temporary stream is closed at the end of this statement, so the byte is on file before it
  // is read back. 0xff cannot occur in UTF-8, hence the error at index 0.
  std::ofstream(data + "/vorls/bad.txt") << "\xff";
  EXPECT_EQ(err("plugin:fs|read_text_file", {{"path", data + "/vorls/bad.txt"}}),
            "failed to read " + data + "/vorls/bad.txt: invalid utf-8 sequence of 1 bytes from index 0");
}

TEST_F(Plugins, PathJoinAndResolveDirectory) {
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", "AppData"}}), data);
  EXPECT_EQ(ok("plugin:path|resolve_directory", {{"directory", "AppData"}, {"path", "vorls"}}), data + "/vorls");
  // The empty segment is skipped and leaves no doubled slash.
  EXPECT_EQ(ok("plugin:path|join", {{"paths", {data, "vorls", "", "a.vorl"}}}), data + "/vorls/a.vorl");
  EXPECT_EQ(ok("plugin:path|join", {{"paths", {"/a/", "b"}}}), "/a/b");
  // The "." is dropped and ".." cancels b, which leaves /a/c.
  EXPECT_EQ(ok("plugin:path|normalize", {{"path", "/a/./b/../c"}}), "/a/c");
  // The given extension includes its dot, while extname below returns the extension without one.
  EXPECT_EQ(ok("plugin:path|basename", {{"path", "/a/b.vorl"}, {"ext", ".vorl"}}), "b");
  EXPECT_EQ(ok("plugin:path|extname", {{"path", "/a/b.vorl"}}), "vorl");
  EXPECT_EQ(ok("plugin:path|dirname", {{"path", "/a/b.vorl"}}), "/a");
  EXPECT_EQ(ok("plugin:path|is_absolute", {{"path", "a/b"}}), false);
  EXPECT_EQ(err("plugin:path|resolve_directory", {{"directory", "Nowhere"}}), "unknown base directory: Nowhere");
}

TEST_F(Plugins, AppCommands) {
  EXPECT_EQ(ok("plugin:app|version", json::object()), "0.1.3");
  EXPECT_EQ(ok("plugin:app|supports_multiple_windows", json::object()), true);
  // A successful reply whose value is null, not an error.
  EXPECT_TRUE(ok("plugin:app|bundle_type", json::object()).is_null());
  // An unsupported command must be answered with an error that names it, not left without a reply.
  EXPECT_EQ(err("plugin:app|register_listener", json::object()), "plugin:app|register_listener is not supported by this host");
}

}  // namespace
