// The page-to-host channel of one window: the script message handler "qv" with reply on
// the window's own user content manager. Each message is one JSON text handed to core's
// dispatch_text() with this window's label and whether its page is of our origin (only our own pages may call);
// the envelope comes back (maybe later, always on the main thread) as the reply.
#pragma once

#include <webkit2/webkit2.h>

namespace quorvel {

class HostWindow;

inline constexpr const char* kMessageHandlerName = "qv";

void attach_ipc(HostWindow& window, WebKitUserContentManager* content);

}  // namespace quorvel
