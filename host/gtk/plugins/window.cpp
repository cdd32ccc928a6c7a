// The window plugin: read-only facts about a window (the caller's, or the one named by
// `label`), its monitors and the cursor, plus internal_toggle_maximize. The interface
// cannot show, hide, move, resize or close a window; those commands are not permitted.
#include <gtk/gtk.h>

#include "app.h"
#include "gtk_plugins.h"
#include "gtk_shell.h"
#include "host_window.h"
#include "router.h"

namespace quorvel {
namespace {

// Answers questions about GTK windows, monitors and the pointer as JSON, reading the live state at
// each call and caching nothing. Commands about one window go through add_fact, which finds the
// window by label and hands it to a small lambda; commands about the whole display register
// straight with the registry. Window and monitor geometry is multiplied by the integer scale
// factor on its way out, since GTK counts in logical units. A window that is not realized has no
// GdkWindow yet, so the lambdas that need one carry a fallback.
json point(int x, int y) { return {{"x", x}, {"y", y}}; }
json size(int w, int h) { return {{"width", w}, {"height", h}}; }

// Null in gives JSON null out, so callers can pass a failed lookup straight through. For a monitor
// 1920 by 1080 logical units at x 1920 and scale 2, the size becomes 3840 by 2160 and the position
// x 3840. The work area is the part that panels and docks leave free.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // The model may be unknown, and building JSON from a null char pointer would crash; hence the
  // explicit null.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size(geometry.width * scale, geometry.height * scale)},
          {"position", point(geometry.x * scale, geometry.y * scale)},
          {"scaleFactor", scale},
          {"workArea",
           {{"position", point(work.x * scale, work.y * scale)}, {"size", size(work.width * scale, work.height * scale)}}}};
}

GdkDisplay* display() { return gdk_display_get_default(); }

// A display need not name a primary monitor; the first one then stands in. With no monitors at all
// the result is null, which monitor_json turns into JSON null.
GdkMonitor* primary_monitor() {
  GdkMonitor* m = gdk_display_get_primary_monitor(display());
  return m ? m : gdk_display_get_monitor(display(), 0);
}

// Before realization there are no state flags, so is_minimized and is_fullscreen both answer
// false.
GdkWindowState window_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

using Fact = std::function<json(HostWindow&)>;

// Wraps a fact in the lookup the window commands share. The label argument wins over the calling
// window's own label, and an unknown one throws before the fact runs, so a fact can rely on a
// valid window reference. The fact is moved into the handler, while the shell is held by pointer
// and must outlive it.
void add_fact(PluginRegistry& registry, GtkShell& shell, const char* name, Fact fact) {
  GtkShell* s = &shell;
  registry.add_sync("window", name, RunOn::main_thread, [s, fact = std::move(fact)](const PluginCall& call) {
    std::string label = optional_string(call, "label", call.window_label);
    HostWindow* window = s->find(label);
    if (!window) throw CommandError("window not found: " + label);
    return fact(*window);
  });
}

// Gives the outer position when `position` is true, otherwise the outer size. The frame extents
// include the window manager's title bar and borders, but they mean something only once the window
// is mapped. Until then GTK's own figures are used, which leave such decorations out. A frame 810
// by 640 at scale 2 answers 1620 by 1280.
json frame_or_inner(HostWindow& w, bool position) {
  GtkWidget* widget = GTK_WIDGET(w.window());
  int scale = gtk_widget_get_scale_factor(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && gtk_widget_get_mapped(widget)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return position ? point(frame.x * scale, frame.y * scale) : size(frame.width * scale, frame.height * scale);
  }
  int a = 0, b = 0;
  if (position) gtk_window_get_position(w.window(), &a, &b);
  else gtk_window_get_size(w.window(), &a, &b);
  return position ? point(a * scale, b * scale) : size(a * scale, b * scale);
}

}  // namespace

void register_window_plugin(PluginRegistry& registry, GtkShell& shell) {
  auto win = [](HostWindow& w) { return w.window(); };
  add_fact(registry, shell, "is_visible", [](HostWindow& w) -> json { return w.visible(); });
  add_fact(registry, shell, "is_focused", [win](HostWindow& w) -> json { return bool(gtk_window_is_active(win(w))); });
  add_fact(registry, shell, "is_maximized",
           [win](HostWindow& w) -> json { return bool(gtk_window_is_maximized(win(w))); });
  add_fact(registry, shell, "is_minimized",
           [win](HostWindow& w) -> json { return bool(window_state(win(w)) & GDK_WINDOW_STATE_ICONIFIED); });
  add_fact(registry, shell, "is_fullscreen",
           [win](HostWindow& w) -> json { return bool(window_state(win(w)) & GDK_WINDOW_STATE_FULLSCREEN); });
  add_fact(registry, shell, "is_decorated",
           [win](HostWindow& w) -> json { return bool(gtk_window_get_decorated(win(w))); });
  add_fact(registry, shell, "is_resizable",
           [win](HostWindow& w) -> json { return bool(gtk_window_get_resizable(win(w))); });
  // Follows resizability, the same condition internal_toggle_maximize checks before it acts.
  add_fact(registry, shell, "is_maximizable",
           [win](HostWindow& w) -> json { return bool(gtk_window_get_resizable(win(w))); });
  add_fact(registry, shell, "is_closable",
           [win](HostWindow& w) -> json { return bool(gtk_window_get_deletable(win(w))); });
  add_fact(registry, shell, "is_minimizable", [](HostWindow&) -> json { return true; });
  add_fact(registry, shell, "is_enabled",
           [win](HostWindow& w) -> json { return bool(gtk_widget_get_sensitive(GTK_WIDGET(win(w)))); });
  add_fact(registry, shell, "is_always_on_top", [](HostWindow& w) -> json { return w.always_on_top; });
  add_fact(registry, shell, "title", [win](HostWindow& w) -> json {
    // GTK returns null for a window without a title; the page gets an empty string.
    const char* title = gtk_window_get_title(win(w));
    return title ? title : "";
  });
  add_fact(registry, shell, "scale_factor",
           [win](HostWindow& w) -> json { return gtk_widget_get_scale_factor(GTK_WIDGET(win(w))); });
  add_fact(registry, shell, "inner_size", [win](HostWindow& w) -> json {
    int width = 0, height = 0, scale = gtk_widget_get_scale_factor(GTK_WIDGET(win(w)));
    gtk_window_get_size(win(w), &width, &height);
    return size(width * scale, height * scale);
  });
  add_fact(registry, shell, "outer_size", [](HostWindow& w) -> json { return frame_or_inner(w, false); });
  add_fact(registry, shell, "inner_position", [win](HostWindow& w) -> json {
    GtkWidget* widget = GTK_WIDGET(win(w));
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int x = 0, y = 0, scale = gtk_widget_get_scale_factor(widget);
    // The origin is the client area's top-left corner on the screen, without the frame. An
    // unrealized window keeps 0,0.
    if (gdk) gdk_window_get_origin(gdk, &x, &y);
    return point(x * scale, y * scale);
  });
  add_fact(registry, shell, "outer_position", [](HostWindow& w) -> json { return frame_or_inner(w, true); });
  add_fact(registry, shell, "theme", [](HostWindow&) -> json {
    // g_object_get writes a full gboolean, which is an int, through this pointer; a C++ bool here
    // would be overrun.
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark ? "dark" : "light";
  });
  add_fact(registry, shell, "current_monitor", [win](HostWindow& w) -> json {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win(w)));
    // Without a GdkWindow there is nothing to locate, so the primary monitor answers.
    return monitor_json(gdk ? gdk_display_get_monitor_at_window(display(), gdk) : primary_monitor());
  });
  add_fact(registry, shell, "internal_toggle_maximize", [win](HostWindow& w) -> json {
    // A window with a fixed size is left alone, and the caller still gets null rather than an
    // error.
    if (!gtk_window_get_resizable(win(w))) return nullptr;
    if (gtk_window_is_maximized(win(w))) gtk_window_unmaximize(win(w));
    else gtk_window_maximize(win(w));
    return nullptr;
  });

  registry.add_sync("window", "primary_monitor", RunOn::main_thread,
                    [](const PluginCall&) -> json { return monitor_json(primary_monitor()); });
  registry.add_sync("window", "available_monitors", RunOn::main_thread, [](const PluginCall&) -> json {
    json all = json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display()); ++i)
      all.push_back(monitor_json(gdk_display_get_monitor(display(), i)));
    return all;
  });
  registry.add_sync("window", "monitor_from_point", RunOn::main_thread, [](const PluginCall& call) -> json {
    // Checks before reading, so a missing key or a string such as "12" gives a readable error
    // instead of a JSON exception.
    auto coordinate = [&](const char* key) {
      if (!call.args.contains(key) || !call.args[key].is_number())
        throw CommandError("invalid args `" + std::string(key) + "` for command `monitor_from_point`: expected a number");
      return call.args[key].get<double>();
    };
    double x = coordinate("x"), y = coordinate("y");
    // The casts cut toward zero: 99.7 becomes 99.
    return monitor_json(gdk_display_get_monitor_at_point(display(), int(x), int(y)));
  });
  registry.add_sync("window", "cursor_position", RunOn::main_thread, [](const PluginCall&) -> json {
    GdkSeat* seat = gdk_display_get_default_seat(display());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // These zeros are the answer when the display has no seat or pointer.
    int x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    return point(x, y);
  });
  GtkShell* s = &shell;
  registry.add_sync("window", "get_all_windows", RunOn::main_thread,
                    [s](const PluginCall&) -> json { return s->labels(); });
}

}  // namespace quorvel
