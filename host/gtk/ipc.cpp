// Script message handler of one window (ipc.h).
#include "ipc.h"

#include <sodium.h>

#include <string>
#include <utility>

#include "app.h"
#include "gtk_shell.h"
#include "host_window.h"
#include "router.h"

namespace quorvel {
namespace {

// Holds the reply object (and its JS context) until the answer is sent, exactly once.
// WebKit's objects are released on the main thread only: a copy of the responder that
// ends on a worker hands them back to the loop.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  explicit PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    auto* held = new std::pair<WebKitScriptMessageReply*, JSCContext*>(reply, context);
    auto release = [](gpointer data) -> gboolean {
      auto* objects = static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data);
      webkit_script_message_reply_unref(objects->first);
      g_object_unref(objects->second);
      delete objects;
      return G_SOURCE_REMOVE;
    };
    if (g_main_context_is_owner(nullptr))
      release(held);
    else
      g_idle_add(release, held);
  }
  void send(const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<HostWindow*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    pending->send(R"({"ok":false,"error":"invalid IPC message: expected a JSON text"})");
    return TRUE;
  }
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string& key = window->channel_key();
  // Only our bridge script in the window's top frame knows the key; other frames reach
  // the channel too.
  if (!text || size < key.size() || sodium_memcmp(text, key.data(), key.size()) != 0) {
    g_bytes_unref(bytes);
    pending->send(R"({"ok":false,"error":"invalid IPC message: not sent by the app's own page"})");
    return TRUE;
  }
  std::string message(text + key.size(), size - key.size());
  g_bytes_unref(bytes);
  // A close waits while the page is still talking to the host.
  std::shared_ptr<ChannelActivity> activity = window->activity();
  activity->sent();
  dispatch_text(window->shell().app(), window->label(), window->page_is_own_origin(), message,
                [pending, activity](std::string envelope) {
                  pending->send(envelope);
                  activity->answered();
                });
  return TRUE;
}

}  // namespace

void attach_ipc(HostWindow& window, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::qv", G_CALLBACK(on_message), &window);
}

}  // namespace quorvel
