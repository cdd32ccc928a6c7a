// decide-policy handler of every web view (navigation.h).
#include "navigation.h"

#include <webkit2/webkit2.h>

#include <string>

#include "app.h"
#include "gtk_shell.h"
#include "host_window.h"
#include "plugins/opener.h"

namespace quorvel {

bool is_own_origin(std::string_view origin, std::string_view uri) {
  if (uri.size() < origin.size() || uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

namespace {

// Our pages and our blob: URLs (downloads of exports, frames). Never about:blank or
// about:srcdoc: WebKitGTK does not say whether a navigation is the main frame's, and in
// the main frame either would replace the app page for good. A new frame still has its
// empty document.
bool allowed_target(std::string_view origin, std::string_view uri) {
  if (is_own_origin(origin, uri)) return true;
  std::string blob_prefix = "blob:" + std::string(origin);
  return is_own_origin(blob_prefix, uri);
}

// The response decision does say whether it is the main frame's: there a blob: may only
// be saved (a download), never shown in place of the app page.
gboolean on_response(WebKitResponsePolicyDecision* decision, const std::string& origin) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* raw = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (raw && is_own_origin(origin, raw)) return FALSE;  // WebKit's default
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return on_response(WEBKIT_RESPONSE_POLICY_DECISION(decision), window->shell().app().context().config.app_origin);
  auto* nav_decision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav_decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  std::string uri = raw ? raw : "";
  App& app = window->shell().app();
  const std::string& origin = app.context().config.app_origin;

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && allowed_target(origin, uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Leaving our origin, opening a new window, or a dropped file (file:): refused. A link the
  // writer clicked still opens outside when the opener's scope allows it.
  bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                    webkit_navigation_action_is_user_gesture(action);
  if (link_click && window->page_is_own_origin() && app.context().opener_scope.allows(uri))
    open_external_url(app, uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void attach_navigation_policy(HostWindow& window) {
  g_signal_connect(window.view(), "decide-policy", G_CALLBACK(on_decide_policy), &window);
}

}  // namespace quorvel
