// Opening URLs outside the application through the desktop's URL handler (xdg-open),
// for plugin:opener|open_url and for link clicks refused by the navigation policy.
#pragma once

#include <string>

namespace quorvel {

class App;

/// Checks the opener scope and starts `xdg-open url` (no shell, no command line built
/// from text). Returns the failure text, or "" when the handler was started.
std::string open_external_url(App& app, const std::string& url);

}  // namespace quorvel
