// HostWindow: WindowSpec -> GtkWindow + WebKitWebView (see host_window.h).
#include "host_window.h"

#include <gdk/gdkx.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "app.h"
#include "context_menu.h"
#include "embedded.h"
#include "flavour.h"
#include "gtk_shell.h"
#include "ipc.h"
#include "navigation.h"
#include "plugins/gtk_plugins.h"

namespace quorvel {
namespace {

std::int64_t now_ms() { return g_get_monotonic_time() / 1000; }

void add_script(WebKitUserContentManager* content, std::string_view text) {
  std::string source(text);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void set_icon(GtkWindow* window) {
  embedded::File icon = embedded::window_icon_rgba();
  if (icon.size != 32 * 32 * 4) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.data, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               nullptr, nullptr);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

void configure_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
#ifdef QV_DEBUG_BUILD
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page's console goes to the host's output in the test flavours only.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, compiled_flavour().name != "product");
}

// 32 random bytes as hex: the bridge script's channel key.
std::string new_channel_key() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[2 * sizeof bytes + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string with_channel_key(std::string_view script, const std::string& key) {
  std::string source(script);
  const std::string placeholder = "%QV_CHANNEL_KEY%";
  if (auto at = source.find(placeholder); at != std::string::npos) source.replace(at, placeholder.size(), key);
  return source;
}

// Our pages are served from the app origin; a spec url is relative to it.
std::string page_uri(const std::string& origin, const std::string& url) {
  if (!url.empty() && url.front() == '/') return origin + url;
  return origin + "/" + url;
}

}  // namespace

void ChannelActivity::sent() {
  in_flight++;
  last_ms = now_ms();
}

void ChannelActivity::answered() {
  last_ms = now_ms();
  in_flight--;
}

std::string recovery_uri(const std::string& origin, const std::string& uri, const std::string& fallback) {
  if (!is_own_origin(origin, uri)) return fallback;
  std::string page = uri, fragment;
  if (auto hash = page.find('#'); hash != std::string::npos) {
    fragment = page.substr(hash);
    page.resize(hash);
  }
  if (auto query = page.find('?'); query != std::string::npos) page.resize(query);
  return page + "?" + kRecoveredQuery + fragment;
}

HostWindow::HostWindow(GtkShell& shell, const WindowSpec& spec) : shell_(shell), spec_(spec) {
  // Scripts in the order the plugins register them: bridge, opener's click script, dialog.
  content_ = webkit_user_content_manager_new();
  channel_key_ = new_channel_key();
  add_script(content_, with_channel_key(embedded::bridge_script().text(), channel_key_));
  add_script(content_, embedded::opener_click_script().text());
  add_script(content_, embedded::dialog_script().text());

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(),
                                       "user-content-manager", content_, nullptr));
  configure_settings(view_);
  attach_ipc(*this, content_);
  attach_navigation_policy(*this);
  attach_context_menu(*this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, spec.title.c_str());
  // The role lets window managers (and our GUI tests) tell the two windows apart.
  gtk_window_set_role(window_, spec.label.c_str());
  gtk_window_set_default_size(window_, spec.width, spec.height);
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), spec.width, spec.height);
  gtk_window_set_resizable(window_, spec.resizable);
  gtk_window_set_decorated(window_, spec.decorations);
  gtk_window_set_deletable(window_, spec.closable);
  gtk_window_set_accept_focus(window_, spec.focusable);
  gtk_window_set_focus_on_map(window_, spec.focus);
  gtk_window_set_skip_taskbar_hint(window_, spec.skip_taskbar);
  gtk_window_set_keep_above(window_, spec.always_on_top);
  always_on_top = spec.always_on_top;
  if (spec.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  set_icon(window_);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_event), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  if (spec.maximized) gtk_window_maximize(window_);
  if (spec.fullscreen) gtk_window_fullscreen(window_);
  // A hidden window still gets its X window, so it exists (unmapped) for the window
  // system; its page loads and runs scripts, but never repaints until shown.
  gtk_widget_realize(GTK_WIDGET(window_));
  webkit_web_view_load_uri(view_, page_uri(shell.app().context().config.app_origin, spec.url).c_str());
  if (spec.visible) gtk_widget_show(GTK_WIDGET(window_));
}

HostWindow::~HostWindow() {
  *alive_ = false;
  if (close_timer_) g_source_remove(close_timer_);
  if (content_) g_object_unref(content_);
}

bool HostWindow::page_is_own_origin() const {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri) return false;
  return is_own_origin(shell_.app().context().config.app_origin, uri);
}

void HostWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

bool HostWindow::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

void HostWindow::focus() {
  GtkWidget* widget = GTK_WIDGET(window_);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gtk_widget_get_mapped(widget) || !gdk) {
    // Not mapped yet: asking the window manager now would be lost.
    focus_when_mapped_ = true;
    gtk_widget_show(widget);
    return;
  }
  guint32 time = GDK_CURRENT_TIME;
  if (GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
  gtk_window_present_with_time(window_, time);
}

gboolean HostWindow::on_map_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<HostWindow*>(data);
  if (self->focus_when_mapped_) {
    self->focus_when_mapped_ = false;
    self->focus();
  }
  return FALSE;
}

gboolean HostWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<HostWindow*>(data);
  if (self->closing_) return TRUE;  // already waiting for the page, within the bound
  if (!self->web_process_alive_) return FALSE;
  std::weak_ptr<bool> alive = self->alive_;
  bool asked = ask_listeners(self->shell_, self->spec_.label, kCloseEvent, json::object(), [self, alive](PageAnswer said) {
    if (auto a = alive.lock(); !a || !*a) return;
    if (said == PageAnswer::declined) self->cancel_close();
    else self->finish_close();
  });
  if (!asked) return FALSE;  // nothing to finish: close now
  self->closing_ = true;
  self->close_asked_ms_ = now_ms();
  self->arm_close_timer();
  return TRUE;
}

void HostWindow::arm_close_timer() {
  std::int64_t now = now_ms();
  std::int64_t quiet = activity_->in_flight > 0 ? now : activity_->last_ms.load();
  std::int64_t until = std::min(std::max(quiet, close_asked_ms_) + std::int64_t(kCloseWaitMs), close_asked_ms_ + kCloseLimitMs);
  if (until <= now) {
    finish_close();
    return;
  }
  close_timer_ = g_timeout_add(
      guint(until - now),
      [](gpointer data) -> gboolean {
        auto* window = static_cast<HostWindow*>(data);
        window->close_timer_ = 0;
        window->arm_close_timer();
        return G_SOURCE_REMOVE;
      },
      this);
}

void HostWindow::finish_close() {
  if (!closing_ || !*alive_) return;
  closing_ = false;
  if (close_timer_) {
    g_source_remove(close_timer_);
    close_timer_ = 0;
  }
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void HostWindow::cancel_close() {
  if (!closing_) return;
  closing_ = false;
  if (close_timer_) {
    g_source_remove(close_timer_);
    close_timer_ = 0;
  }
}

void HostWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<HostWindow*>(data);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->web_process_alive_ = true;
  forget_listeners(self->shell_, self->spec_.label);
}

void HostWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<HostWindow*>(data);
  self->web_process_alive_ = false;
  forget_listeners(self->shell_, self->spec_.label);
  std::fprintf(stderr, "the web process of window \"%s\" ended (%s)\n", self->spec_.label.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
               : reason == WEBKIT_WEB_PROCESS_CRASHED            ? "crashed"
                                                                 : "ended by the host");
  if (self->closing_) {
    self->finish_close();  // nothing is left to wait for
    return;
  }
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  self->recover_page();
}

void HostWindow::recover_page() {
  if (gave_up_) return;
  std::int64_t now = now_ms();
  std::erase_if(crashes_, [now](std::int64_t at) { return now - at > kCrashWindowMs; });
  crashes_.push_back(now);
  const std::string& origin = shell_.app().context().config.app_origin;
  const char* current = webkit_web_view_get_uri(view_);
  std::string uri = recovery_uri(origin, current ? current : "", page_uri(origin, spec_.url));
  std::fprintf(stderr, "window \"%s\": %s %s\n", spec_.label.c_str(),
               int(crashes_.size()) >= kCrashLimit ? "too many ends in a row; error page at" : "loading again:", uri.c_str());
  if (int(crashes_.size()) >= kCrashLimit) {
    // A page that dies while it starts would be loaded for ever.
    gave_up_ = true;
    std::string page(embedded::gave_up_page().text());
    webkit_web_view_load_alternate_html(view_, page.c_str(), uri.c_str(), nullptr);
    return;
  }
  webkit_web_view_load_uri(view_, uri.c_str());
}

void HostWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<HostWindow*>(data);
  *self->alive_ = false;
  self->closing_ = false;
  if (self->close_timer_) {
    g_source_remove(self->close_timer_);
    self->close_timer_ = 0;
  }
  self->shell_.window_destroyed(self->spec_.label);
}

}  // namespace quorvel
