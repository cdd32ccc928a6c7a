// The editing-only right-click menu (context_menu.h).
#include "context_menu.h"

#include <iostream>

#include "flavour.h"
#include "host_window.h"

namespace quorvel {

bool keeps_context_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return true;
    default: return false;  // navigation, links, images, media, fonts, inspector, custom items
  }
}

std::vector<bool> kept_context_items(const std::vector<WebKitContextMenuAction>& actions) {
  std::vector<bool> kept(actions.size(), false);
  bool any_kept = false;
  std::size_t separator = actions.size();  // one waiting to be kept before the next kept item
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (actions[i] == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) {
      if (any_kept && separator == actions.size()) separator = i;
      continue;
    }
    if (!keeps_context_action(actions[i])) continue;
    if (separator != actions.size()) kept[separator] = true;
    separator = actions.size();
    kept[i] = any_kept = true;
  }
  return kept;
}

std::string context_action_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION: return "separator";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: return "open-link";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW: return "open-link-in-new-window";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: return "download-link";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD: return "copy-link";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD: return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_STOP: return "stop";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT: return "paste-as-plain-text";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS: return "input-methods";
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: return "unicode";
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return "insert-emoji";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return "spelling-guess";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "no-guesses-found";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "ignore-spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "learn-spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT: return "inspect-element";
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM: return "custom";
    default: return "action-" + std::to_string(static_cast<int>(action));
  }
}

namespace {

WebKitContextMenuAction action_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  // An item of no stock action that is no separator (a submenu's title, say) is dropped.
  return action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION ? WEBKIT_CONTEXT_MENU_ACTION_CUSTOM : action;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<WebKitContextMenuAction> actions;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    items.push_back(item);
    actions.push_back(action_of(item));
  }
  const std::vector<bool> kept = kept_context_items(actions);
  std::string kept_names, dropped_names;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string& names = kept[i] ? kept_names : dropped_names;
    names += (names.empty() ? "" : " ") + context_action_name(actions[i]);
    if (!kept[i]) webkit_context_menu_remove(menu, items[i]);
  }
  if (compiled_flavour().name != "product")
    std::cout << "context menu: kept [" << kept_names << "] dropped [" << dropped_names << "]" << std::endl;
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

}  // namespace

void attach_context_menu(HostWindow& window) {
  g_signal_connect(window.view(), "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace quorvel
