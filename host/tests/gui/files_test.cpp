// Files through the real host: the fs plugin within its scope of the data folder, and
// downloads from the page saved where the writer chooses.
#include <fstream>
#include <sstream>

#include "gui_support.h"

namespace quorvel::probe {
namespace {

using FsScope = LiveHost;
using Downloads = LiveHost;

// A file that cannot be opened reads as "", the same as an empty one, so a poll may call this
// before the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keys in `extra` win over the default: passing recursive=true gives
// {"baseDir":"AppData","recursive":true}, and passing nothing leaves baseDir alone.
json app_data_opts(json extra = json::object()) {
  json o = {{"baseDir", "AppData"}};
  o.update(extra);
  return o;
}

TEST_F(FsScope, WritesUnderDraftsLandInTheDataFolderAndNothingElseIsWritten) {
  ASSERT_TRUE(host->invoke("plugin:fs|mkdir", {{"path", "drafts/u1"}, {"options", app_data_opts({{"recursive", true}})}}).ok);
  // The ü takes two bytes in UTF-8, so the byte comparisons below also catch a change of encoding
  // on the way through the page and the host.
  std::string text = "{\"version\":2,\"stories\":[\"ü\"]}";
  Result w = host->invoke("plugin:fs|write_text_file",
                          {{"path", "drafts/u1/stories.json"}, {"data", text}, {"options", app_data_opts()}});
  ASSERT_TRUE(w.ok) << w.error;
  EXPECT_TRUE(w.value.is_null());
  fs::path written = host->app_data() / "drafts/u1/stories.json";
  EXPECT_EQ(text, read_file(written));
  // Written relative to baseDir but read back by absolute path without options: both forms must
  // lead to the same file.
  EXPECT_EQ(text, host->invoke("plugin:fs|read_text_file", {{"path", written.string()}}).value);
  EXPECT_EQ(true, host->invoke("plugin:fs|exists", {{"path", "drafts/u1/stories.json"}, {"options", app_data_opts()}}).value);
  json listing = host->invoke("plugin:fs|read_dir", {{"path", "drafts/u1"}, {"options", app_data_opts()}}).value;
  ASSERT_EQ(1u, listing.size()) << "a temporary file was left behind: " << listing.dump();
  EXPECT_EQ("stories.json", listing[0]["name"]);

  struct Refused {
    const char* name;
    std::string path;
    // True sends `path` with the baseDir option; false sends it as an absolute path with no
    // options.
    bool base_dir;
    // Where the write would land if it were let through, with each ".." resolved:
    // "vorls/../../evil.txt" climbs out of vorls and then out of the data folder, into its parent.
    fs::path must_not_exist;
  };
  const Refused refused[] = {
      {"the home folder", (host->home() / "evil.txt").string(), false, host->home() / "evil.txt"},
      {"out of drafts by ..", "drafts/../evil.txt", true, host->app_data() / "evil.txt"},
      {"out of the data folder by ..", "vorls/../../evil.txt", true, host->app_data().parent_path() / "evil.txt"},
      {"the data folder itself", host->app_data().string() + "/evil.txt", false, host->app_data() / "evil.txt"},
      {"the web view's storage", host->app_data().string() + "/webview/evil.txt", false,
       host->app_data() / "webview/evil.txt"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    json args = {{"path", r.path}, {"data", "x"}};
    if (r.base_dir) args["options"] = app_data_opts();
    Result answer = host->invoke("plugin:fs|write_text_file", args);
    EXPECT_FALSE(answer.ok);
    // find() answering 0 means the error starts with this prefix; the rest of the text is left
    // open.
    EXPECT_EQ(0u, answer.error.find("forbidden path: ")) << answer.error;
    EXPECT_FALSE(fs::exists(r.must_not_exist));
    // The same path and options are asked again through exists, which takes no data.
    args.erase("data");
    Result exists = host->invoke("plugin:fs|exists", args);
    EXPECT_FALSE(exists.ok) << "out of scope is an error, not false";
  }
}

TEST_F(Downloads, ALinkDownloadIsSavedWhereTheWriterChooses) {
  hand_over();
  fs::path chosen = host->home() / "Documents/chapter.txt";
  fs::create_directories(chosen.parent_path());

  ASSERT_TRUE(host->step({{"op", "download"}, {"name", "chapter.txt"}, {"text", "It was a dark night."}}).ok);
  std::vector<XWindow> dialogs;
  // The predicate stores the list it tested, so dialogs[0] below comes from the very look that
  // ended the wait.
  ASSERT_TRUE(ProbeHost::eventually([&] { return !(dialogs = host->dialogs()).empty(); })) << "no save dialog";
  std::string id = std::to_string(dialogs[0].id);
  host->screenshot("download-chooser.png");
  // ctrl+a selects the name already in the field, so the typed absolute path replaces it instead
  // of being added to it.
  host->x_tool("xdotool windowactivate --sync " + id + " key --clearmodifiers ctrl+a type --delay 5 '" +
               chosen.string() + "'");
  host->x_tool("xdotool key --clearmodifiers Return");
  // The content is polled, not mere existence, because a file can appear before its text is
  // complete.
  EXPECT_TRUE(ProbeHost::eventually([&] { return read_file(chosen) == "It was a dark night."; }, 10s))
      << "not saved at the chosen path";
  EXPECT_FALSE(fs::exists(host->home() / "chapter.txt")) << "saved silently into the home folder";

  // Cancelled: nothing is saved anywhere.
  ASSERT_TRUE(host->step({{"op", "download"}, {"name", "second.txt"}, {"text", "x"}}).ok);
  ASSERT_TRUE(ProbeHost::eventually([&] { return !(dialogs = host->dialogs()).empty(); })) << "no save dialog";
  host->x_tool("xdotool windowactivate --sync " + std::to_string(dialogs[0].id) + " key --clearmodifiers Escape");
  ASSERT_TRUE(ProbeHost::eventually([&] { return host->dialogs().empty(); }));
  // Nothing signals that a save did not happen, so a late one gets half a second to show up before
  // the home folder is searched.
  std::this_thread::sleep_for(500ms);
  for (auto& entry : fs::recursive_directory_iterator(host->home()))
    EXPECT_NE("second.txt", entry.path().filename()) << entry.path();
}

}  // namespace
}  // namespace quorvel::probe
