// GtkShell (gtk_shell.h): display, web context, window registry and the event loop.
#include "gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app.h"
#include "downloads.h"
#include "host_window.h"
#include "paths.h"
#include "plugins/gtk_plugins.h"
#include "scheme.h"

namespace quorvel {
namespace {

// Spell checking for editable text (the editor asks for it), in the languages of the
// user's locale ("ll" or "ll_CC" names), else US English.
void enable_spell_checking(WebKitWebContext* context) {
  std::vector<std::string> names;
  for (const gchar* const* name = g_get_language_names(); *name; ++name) {
    std::string n = *name;
    if (n == "C" || n == "POSIX" || n.find_first_of(".@") != std::string::npos) continue;
    names.push_back(n);
  }
  if (names.empty()) names.push_back("en_US");
  std::vector<const gchar*> list;
  for (const auto& n : names) list.push_back(n.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, list.data());
}

// WebKit paints the page's tiles with Skia on the GPU by default, keeping a GPU resource
// cache (glyph atlases, paths, render targets) that grows with every screen shown; without
// a GPU (software GL) that cache is the web process's own memory: 80 MB on My Stories and
// over 100 MB with a chapter open. Tiles painted on CPU threads are still composited on
// the GPU, and typing and saving show no slower. A value the user set is kept.
void prefer_cpu_painting() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

}  // namespace

// Before GTK or WebKit start any thread that could read the environment.
GtkShell::GtkShell() { prefer_cpu_painting(); }
GtkShell::~GtkShell() = default;

void GtkShell::build(App& app) {
  app_ = &app;
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open display");
  const std::string& id = app.context().config.identifier;
  // Persistent storage: local storage and the identity client's saved sign-in live here,
  // outside the folders the fs scope grants to the page.
  std::string data_dir = (app_data_dir(id) / "webview").string();
  std::string cache_dir = app_cache_dir(id).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  enable_spell_checking(web_context_);
  register_app_scheme(web_context_, app);
  attach_downloads(web_context_);
}

void GtkShell::register_plugin_commands(PluginRegistry& registry) {
  register_dialog_plugin(registry, *this);
  register_opener_plugin(registry);
  register_window_plugin(registry, *this);
  register_webview_plugin(registry, *this);
  register_event_plugin(registry, *this);
}

int GtkShell::run_event_loop(std::function<void()> on_ready) {
  // The loop's first "ready" event: the first idle callback once the loop runs.
  auto* ready = new std::function<void()>(std::move(on_ready));
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      ready, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  gtk_main();
  return exit_code_;
}

void GtkShell::create_window(const WindowSpec& spec) {
  if (windows_.count(spec.label)) return;
  order_.push_back(spec.label);
  windows_[spec.label] = std::make_unique<HostWindow>(*this, spec);
}

HostWindow* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> GtkShell::labels() const { return order_; }

bool GtkShell::show_window(const std::string& label) {
  HostWindow* window = find(label);
  if (!window) return false;
  window->show();
  return true;
}

bool GtkShell::hide_window(const std::string& label) {
  HostWindow* window = find(label);
  if (!window) return false;
  gtk_widget_hide(GTK_WIDGET(window->window()));
  return true;
}

bool GtkShell::focus_window(const std::string& label) {
  HostWindow* window = find(label);
  if (!window) return false;
  window->focus();
  return true;
}

std::optional<bool> GtkShell::is_window_visible(const std::string& label) {
  HostWindow* window = find(label);
  if (!window) return std::nullopt;
  return window->visible();
}

bool GtkShell::close_window(const std::string& label) {
  if (!find(label)) return false;
  // Requested through the loop; the window may be gone (or closed twice) by then.
  post([this, label] {
    if (HostWindow* window = find(label)) gtk_widget_destroy(GTK_WIDGET(window->window()));
  });
  return true;
}

void GtkShell::window_destroyed(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  // Freed from the loop, not inside the window's own destroy handler.
  HostWindow* gone = it->second.release();
  windows_.erase(it);
  std::erase(order_, label);
  post([gone] { delete gone; });
  if (windows_.empty()) quit(0);
}

void GtkShell::post(std::function<void()> task) {
  auto* heap = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::quit(int exit_code) {
  if (quitting_) return;
  quitting_ = true;
  exit_code_ = exit_code;
  for (auto& [label, window] : windows_) gtk_widget_hide(GTK_WIDGET(window->window()));
  gtk_main_quit();
}

}  // namespace quorvel
