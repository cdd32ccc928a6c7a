// One configured window: a GtkWindow holding one WebKitWebView with its own user content
// manager (so the IPC handler knows its window by construction), the injected page
// scripts, the navigation policy and the window icon. Made by GtkShell::create_window().
//
// Closing: a close request (window manager, Alt+F4) first asks the page's close listeners
// (event kCloseEvent) and closes once they answered, or at once when the page has none or its
// web process is gone. A page that does not answer is closed kCloseWaitMs after the last
// message it sent or had answered on its channel (a page still saving keeps talking to the
// host), and kCloseLimitMs after the request at the latest. A listener that answers `false`
// keeps the window open (the page could not finish; the next request asks again). Requests
// while waiting are swallowed, so the window is destroyed once.
// A web process that dies is replaced: the page loads again on the route it showed, with
// kRecoveredQuery, so it can tell the writer; after kCrashLimit deaths within
// kCrashWindowMs an error page stays instead.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config.h"

namespace quorvel {

class GtkShell;

/// The event a page listens to when it has something to finish before its window closes.
inline constexpr const char* kCloseEvent = "qv:before-close";
/// How long a close waits for a page that has gone quiet on its channel.
inline constexpr unsigned kCloseWaitMs = 10'000;
/// The longest a close waits for a page that is still at work.
inline constexpr std::int64_t kCloseLimitMs = 120'000;
/// The query a page load after a dead web process carries.
inline constexpr const char* kRecoveredQuery = "recovered=1";
inline constexpr int kCrashLimit = 3;
inline constexpr std::int64_t kCrashWindowMs = 60'000;

/// The page to load after the web process of `uri` died: the same page and route (its
/// fragment) with kRecoveredQuery in place of any query; `fallback` when `uri` is not a page
/// of `origin`.
std::string recovery_uri(const std::string& origin, const std::string& uri, const std::string& fallback);

/// A page's traffic on its channel, counted by the IPC handler (answers may come from other
/// threads).
struct ChannelActivity {
  std::atomic<int> in_flight{0};
  std::atomic<std::int64_t> last_ms{0};  // monotonic
  void sent();
  void answered();
};

class HostWindow {
 public:
  HostWindow(GtkShell& shell, const WindowSpec& spec);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  const std::string& label() const { return spec_.label; }
  const WindowSpec& spec() const { return spec_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  GtkShell& shell() { return shell_; }

  /// True when the page now shown is of the application's own origin.
  bool page_is_own_origin() const;
  /// The secret that starts every message of this window's bridge script.
  const std::string& channel_key() const { return channel_key_; }
  const std::shared_ptr<ChannelActivity>& activity() const { return activity_; }

  void show();
  /// Give the window focus; when it is not mapped yet, as soon as it is.
  void focus();
  bool visible() const;

  bool always_on_top = false;

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_map_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  /// Waits kCloseWaitMs more past the page's last traffic, up to kCloseLimitMs; then closes.
  void arm_close_timer();
  /// Ends a close that waits for the page: the window is destroyed.
  void finish_close();
  /// Ends a close that waits for the page without closing: the page declined.
  void cancel_close();
  void recover_page();

  GtkShell& shell_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string channel_key_;
  bool focus_when_mapped_ = false;
  // False once the GtkWindow is destroyed; answers that come later find it so.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closing_ = false;
  guint close_timer_ = 0;
  std::int64_t close_asked_ms_ = 0;  // monotonic
  std::shared_ptr<ChannelActivity> activity_ = std::make_shared<ChannelActivity>();
  bool web_process_alive_ = true;
  std::vector<std::int64_t> crashes_;  // monotonic ms of recent web process deaths
  bool gave_up_ = false;
};

}  // namespace quorvel
