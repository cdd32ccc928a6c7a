// The real right-click menu: a real right-click (xdotool) on the page and in editable
// text; the host's log (test flavours) says which of WebKit's items it kept.
#include <regex>

#include "gui_support.h"

namespace quorvel::probe {
namespace {

using ContextMenu = LiveHost;

struct Menu {
  std::string kept, dropped;
};

// The last menu the host logged after `since` bytes of its log, once there is one.
std::optional<Menu> menu_after(const ProbeHost& host, std::size_t since) {
  std::optional<Menu> found;
  ProbeHost::eventually([&] {
    std::string log = host.log();
    if (log.size() <= since) return false;
    static const std::regex line(R"(context menu: kept \[([^\]]*)\] dropped \[([^\]]*)\])");
    std::string rest = log.substr(since);
    for (std::sregex_iterator it(rest.begin(), rest.end(), line), end; it != end; ++it)
      found = Menu{(*it)[1], (*it)[2]};
    return found.has_value();
  }, 3s);
  return found;
}

TEST_F(ContextMenu, OnlyEditingItemsAreOffered) {
  hand_over();
  auto main = *host->window("main");
  // A web view that has not drawn its page yet may let the first click go by: clicked
  // again until the host asks for a menu.
  auto right_click = [&](int x, int y) {
    std::optional<Menu> menu;
    for (int attempt = 0; attempt < 5 && !menu; ++attempt) {
      std::size_t since = host->log().size();
      host->x_tool("xdotool mousemove --sync " + std::to_string(main.x + x) + " " + std::to_string(main.y + y) +
                   " click 3");
      menu = menu_after(*host, since);
    }
    return menu;
  };

  // The page itself: WebKit offers Back, Forward, Stop and Reload; none stays, so no menu.
  auto page = right_click(600, 400);
  ASSERT_TRUE(page) << "no context menu was asked for";
  EXPECT_EQ("", page->kept);
  EXPECT_NE(std::string::npos, page->dropped.find("reload")) << page->dropped;
  host->x_tool("xdotool key --clearmodifiers Escape");

  // A misspelled word in editable text: its guesses, ignore and learn, and the editing items.
  ASSERT_TRUE(host->step({{"op", "editable"}, {"text", "Tehre qiuckly"}}).ok);
  auto word = right_click(60, 40);
  ASSERT_TRUE(word) << "no context menu was asked for";
  std::this_thread::sleep_for(500ms);
  host->screenshot("context-menu-editable.png");
  host->x_tool("xdotool key --clearmodifiers Escape");
  EXPECT_NE(std::string::npos, word->kept.find("spelling-guess")) << word->kept;
  for (const char* item : {"ignore-spelling", "learn-spelling", "cut", "copy", "paste", "select-all"})
    EXPECT_NE(std::string::npos, word->kept.find(item)) << item << " missing from: " << word->kept;
  for (const char* item : {"back", "forward", "stop", "reload", "inspect-element", "open-link", "download"})
    EXPECT_EQ(std::string::npos, word->kept.find(item)) << item << " kept: " << word->kept;

  // The page is still ours, and no menu item navigated it.
  Result where = host->step({{"op", "js"}, {"name", "location"}});
  ASSERT_TRUE(where.ok) << where.error;
  EXPECT_EQ("quorvel://localhost/index.html", where.value);
}

}  // namespace
}  // namespace quorvel::probe
