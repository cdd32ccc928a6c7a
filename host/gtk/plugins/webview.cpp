// The webview plugin: the list of web views, their position and size inside their
// window, and the developer tools (debug builds only).
#include <webkit2/webkit2.h>

#include "app.h"
#include "gtk_plugins.h"
#include "gtk_shell.h"
#include "host_window.h"
#include "router.h"

namespace quorvel {

// Registers four synchronous webview commands, which run on the main thread because GTK and WebKit
// may only be used there. A web view shares its window's label, so three of the commands start
// with one window lookup that throws CommandError for an unknown label. The lambdas keep a raw
// pointer to the shell, so the shell has to outlive the registered commands.
void register_webview_plugin(PluginRegistry& registry, GtkShell& shell) {
  GtkShell* s = &shell;
  auto window_of = [s](const PluginCall& call) {
    std::string label = optional_string(call, "label", call.window_label);
    HostWindow* window = s->find(label);
    if (!window) throw CommandError("webview not found: " + label);
    return window;
  };
  registry.add_sync("webview", "get_all_webviews", RunOn::main_thread, [s](const PluginCall&) -> json {
    json all = json::array();
    for (const auto& label : s->labels()) all.push_back({{"label", label}, {"windowLabel", label}});
    return all;
  });
  registry.add_sync("webview", "webview_position", RunOn::main_thread, [window_of](const PluginCall& call) -> json {
    // The returned window is dropped; the call stays for its throw, so an unknown label is an
    // error instead of 0,0.
    window_of(call);
    return {{"x", 0}, {"y", 0}};
  });
  registry.add_sync("webview", "webview_size", RunOn::main_thread, [window_of](const PluginCall& call) -> json {
    GtkWidget* view = GTK_WIDGET(window_of(call)->view());
    // GTK allocates in logical units; an 800-unit view at scale 2 answers 1600 device pixels.
    int scale = gtk_widget_get_scale_factor(view);
    return {{"width", gtk_widget_get_allocated_width(view) * scale},
            {"height", gtk_widget_get_allocated_height(view) * scale}};
  });
  registry.add_sync("webview", "internal_toggle_devtools", RunOn::main_thread,
                    [window_of](const PluginCall& call) -> json {
                      HostWindow* window = window_of(call);
#ifdef QV_DEBUG_BUILD
                      WebKitWebInspector* inspector = webkit_web_view_get_inspector(window->view());
                      if (webkit_web_inspector_is_attached(inspector)) webkit_web_inspector_close(inspector);
                      else webkit_web_inspector_show(inspector);
#else
                      (void)window;
#endif
                      return nullptr;
                    });
}

}  // namespace quorvel
