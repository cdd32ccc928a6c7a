// The event plugin: a small bus between the pages. listen registers a page callback
// (a channel id made by __QV_HOST__.transformCallback) for an event name in the calling
// window; emit and emit_to call the matching callbacks through __QV_HOST__._emit.
//
// The host asks a page with ask_listeners(): its listeners are called at once and what they
// return (a promise is awaited) is the page's answer.
//
// Invariants:
//   1. Listener ids are unique for the life of the process.
//   2. Events reach only pages of our own origin; a closed window's listeners are skipped.
//   3. A page's listeners go with it: a new page load in a window forgets the old ones (its
//      channel ids would name the new page's callbacks).
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <vector>

#include "app.h"
#include "gtk_plugins.h"
#include "gtk_shell.h"
#include "host_window.h"
#include "router.h"

namespace quorvel {

struct Listener {
  std::string window_label;
  std::string event;
  long long handler;  // the page's channel id
};

struct EventBus {
  std::map<long long, Listener> listeners;
  long long next_id = 1;
};

namespace {

long long required_integer(const PluginCall& call, const char* key) {
  if (!call.args.contains(key)) throw CommandError("invalid args `" + std::string(key) + "` for command `" +
                                                   call.command + "`: command " + call.command +
                                                   " missing required key " + key);
  const json& v = call.args[key];
  if (!v.is_number_integer()) throw CommandError("invalid args `" + std::string(key) + "` for command `" +
                                                 call.command + "`: expected an integer");
  return v.get<long long>();
}

// Event names as the shell allows them: letters, digits, "-", "/", ":" and "_".
std::string event_name(const PluginCall& call) {
  std::string name = required_string(call, "event");
  bool valid = !name.empty();
  for (char c : name)
    valid = valid && (g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_');
  if (!valid) throw CommandError("invalid args `event` for command `" + call.command + "`: invalid event name");
  return name;
}

// `target` may be a label text or {"label": ...}; absent means every window.
std::optional<std::string> target_label(const json& target) {
  if (target.is_string()) return target.get<std::string>();
  if (target.is_object() && target.contains("label") && target["label"].is_string())
    return target["label"].get<std::string>();
  return std::nullopt;
}

void deliver(GtkShell& shell, EventBus& bus, const std::string& event, const json& payload,
             const std::optional<std::string>& only) {
  for (const auto& [id, l] : bus.listeners) {
    if (l.event != event || (only && *only != l.window_label)) continue;
    HostWindow* window = shell.find(l.window_label);
    if (!window || !window->page_is_own_origin()) continue;
    json message = {{"event", event}, {"id", id}, {"payload", payload}};
    std::string script = "window.__QV_HOST__&&window.__QV_HOST__._emit(" + std::to_string(l.handler) + "," +
                         message.dump(-1, ' ', true, json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(window->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
}

}  // namespace

bool ask_listeners(GtkShell& shell, const std::string& label, const std::string& event, const json& payload,
                   std::function<void(PageAnswer)> done) {
  HostWindow* window = shell.find(label);
  if (!shell.events || !window || !window->page_is_own_origin()) return false;
  json calls = json::array();
  for (const auto& [id, l] : shell.events->listeners)
    if (l.event == event && l.window_label == label)
      calls.push_back({l.handler, {{"event", event}, {"id", id}, {"payload", payload}}});
  if (calls.empty()) return false;
  std::string body = "return window.__QV_HOST__ ? window.__QV_HOST__._ask(" +
                     calls.dump(-1, ' ', true, json::error_handler_t::replace) + ") : null";
  auto* heap = new std::function<void(PageAnswer)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      window->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(PageAnswer)>> answer(static_cast<std::function<void(PageAnswer)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        PageAnswer said = PageAnswer::lost;
        if (value && jsc_value_is_boolean(value))
          said = jsc_value_to_boolean(value) ? PageAnswer::answered : PageAnswer::declined;
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        (*answer)(said);
      },
      heap);
  return true;
}

void forget_listeners(GtkShell& shell, const std::string& label) {
  if (!shell.events) return;
  std::erase_if(shell.events->listeners, [&](const auto& entry) { return entry.second.window_label == label; });
}

void register_event_plugin(PluginRegistry& registry, GtkShell& shell) {
  auto bus = std::make_shared<EventBus>();
  shell.events = bus;
  GtkShell* s = &shell;
  registry.add_sync("event", "listen", RunOn::main_thread, [bus](const PluginCall& call) -> json {
    std::string event = event_name(call);
    long long handler = required_integer(call, "handler");
    long long id = bus->next_id++;
    bus->listeners[id] = Listener{call.window_label, event, handler};
    return id;
  });
  registry.add_sync("event", "unlisten", RunOn::main_thread, [bus](const PluginCall& call) -> json {
    event_name(call);
    bus->listeners.erase(required_integer(call, "eventId"));
    return nullptr;
  });
  registry.add_sync("event", "emit", RunOn::main_thread, [bus, s](const PluginCall& call) -> json {
    deliver(*s, *bus, event_name(call), call.args.value("payload", json()), std::nullopt);
    return nullptr;
  });
  registry.add_sync("event", "emit_to", RunOn::main_thread, [bus, s](const PluginCall& call) -> json {
    std::string event = event_name(call);
    auto label = target_label(call.args.value("target", json()));
    if (!label) throw CommandError("invalid args `target` for command `emit_to`: expected a window label");
    deliver(*s, *bus, event, call.args.value("payload", json()), label);
    return nullptr;
  });
}

}  // namespace quorvel
