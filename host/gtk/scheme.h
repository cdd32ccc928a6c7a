// The "quorvel" URI scheme: every page and file of the app origin comes from the embedded
// asset table, HTML with its Content-Security-Policy and fresh nonces. Registered as a
// secure scheme (crypto.subtle, randomUUID and CompressionStream need a secure context).
#pragma once

#include <webkit2/webkit2.h>

namespace quorvel {

class App;

inline constexpr const char* kAppScheme = "quorvel";
inline constexpr const char* kAppHost = "localhost";

void register_app_scheme(WebKitWebContext* context, App& app);

}  // namespace quorvel
