// One configured window: a GtkWindow holding one WebKitWebView with its own user content
// manager (so the IPC handler knows its window by construction), the injected page
// scripts, the navigation policy and the window icon. Made by GtkShell::create_window().
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "config.h"

namespace quorvel {

class GtkShell;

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

  void show();
  /// Give the window focus; when it is not mapped yet, as soon as it is.
  void focus();
  bool visible() const;

  bool always_on_top = false;

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_map_event(GtkWidget* widget, GdkEvent* event, gpointer self);

  GtkShell& shell_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string channel_key_;
  bool focus_when_mapped_ = false;
};

}  // namespace quorvel
