// The right-click menu's filter over WebKit's stock actions (no display needed): editing
// items stay, everything that navigates, reloads, opens, downloads or inspects goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_menu.h"

namespace {

using quorvel::context_action_name;
using quorvel::kept_context_items;

// WebKit marks separators with this action, and context_action_name gives "separator" for it.
constexpr auto kSep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;

// The names of the kept items, in order.
std::vector<std::string> kept_names(const std::vector<WebKitContextMenuAction>& actions) {
  // One flag for each offered action, in the same order. The loop below reads kept[i] without a
  // check, so the result must be as long as the input.
  std::vector<bool> kept = kept_context_items(actions);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < actions.size(); ++i)
    if (kept[i]) names.push_back(context_action_name(actions[i]));
  return names;
}

// Plain copy stays, but copying a link, an image or an image address goes, and so do emoji, input
// methods and Unicode insertion even in editable text. A separator survives only between two kept
// items: "selected text" offers copy, separator, back, reload and ends as just copy. In the
// collapsing case the three separators between copy and select-all become one, and those at both
// ends vanish.
TEST(ContextMenu, OnlyEditingItemsStay) {
  using S = std::vector<std::string>;
  // Each case is a complete menu, because whether a separator stays depends on what is kept on
  // either side of it.
  struct Case {
    const char* name;
    std::vector<WebKitContextMenuAction> offered;  // as WebKit builds them
    // Names in menu order. Repeated items are not merged, so two spelling guesses are expected
    // twice, and an empty list means that nothing is left to show.
    S kept;
  } cases[] = {
      {"the page itself",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {}},
      {"selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {"copy"}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       {}},
      {"an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
       {}},
      {"editable text",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSep, WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
       {"cut", "copy", "paste", "paste-as-plain-text", "delete", "separator", "select-all"}},
      {"a misspelled word",
       {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
       {"spelling-guess", "spelling-guess", "separator", "ignore-spelling", "learn-spelling", "separator", "cut",
        "copy", "paste"}},
      {"no guesses", {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, kSep, WEBKIT_CONTEXT_MENU_ACTION_PASTE},
       {"no-guesses-found", "separator", "paste"}},
      {"separators around dropped groups collapse",
       {kSep, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, kSep, WEBKIT_CONTEXT_MENU_ACTION_COPY, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, kSep, WEBKIT_CONTEXT_MENU_ACTION_STOP, kSep,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, kSep},
       {"copy", "separator", "select-all"}},
      {"formatting, media and custom items",
       {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, WEBKIT_CONTEXT_MENU_ACTION_BOLD, WEBKIT_CONTEXT_MENU_ACTION_MEDIA_PLAY,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_CUSTOM},
       {}},
  };
  // The comparison below is not fatal, so one wrong menu does not hide the results of the others.
  for (const auto& c : cases) {
    // Adds the case name to a failure, since the comparison itself prints only the two lists.
    SCOPED_TRACE(c.name);
    // Comparing names rather than enum values makes a failure readable and checks
    // context_action_name for the kept actions too.
    EXPECT_EQ(c.kept, kept_names(c.offered));
  }
}

}  // namespace
