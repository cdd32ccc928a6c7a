// The right-click menu of every web view: editing items only (cut, copy, paste, select
// all, and the spelling items in editable text). WebKit's own menu also offers Back,
// Forward, Stop, Reload, link, image and inspector items; Reload alone would throw away
// the page and whatever the writer typed last. Attached by HostWindow.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace quorvel {

class HostWindow;

/// Whether an item with this stock action stays in the menu.
bool keeps_context_action(WebKitContextMenuAction action);

/// For a menu's items in order, given by their stock actions (a separator as
/// WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION): which of them stay. Separators stay only
/// between two kept groups, never first, last or twice in a row.
std::vector<bool> kept_context_items(const std::vector<WebKitContextMenuAction>& actions);

/// A short name of a stock action ("copy", "reload", …), for the test flavours' log.
std::string context_action_name(WebKitContextMenuAction action);

void attach_context_menu(HostWindow& window);

}  // namespace quorvel
