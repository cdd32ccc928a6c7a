// The compiled-in configuration as C++ values, and its loader: the JSON
// text embedded in each flavour (host/config/) is parsed and validated on the start-up
// thread by build_context() (context.h). A validation failure throws ConfigError.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel {

struct ConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// One configured window. The backend maps each field to its toolkit.
struct WindowSpec {
  std::string label;
  std::string url;  // "index.html", "/splashscreen.html": relative to the app origin
  std::string title;
  int width = 800;
  int height = 600;
  bool visible = true;
  bool center = false;
  bool resizable = true;
  bool decorations = true;
  bool focus = true;
  bool focusable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool shadow = true;
  bool content_protected = false;
  bool drag_drop_enabled = true;
};

/// One CSP directive and its sources, in configuration order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
};

struct Config {
  // identity
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string description;
  std::string company;
  /// The origin our pages are served from ("quorvel://localhost" on Linux).
  std::string app_origin;
  /// Compile-time packaging kind reported by plugin:app|bundle_type (may be empty).
  std::string bundle_type;

  std::vector<WindowSpec> windows;  // creation order
  std::vector<CspDirective> csp;    // directive order, flavour additions merged in

  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;  // Base64 of a two-line minisign public-key file

  /// window label -> permitted plugin commands, full names ("plugin:fs|mkdir").
  std::map<std::string, std::set<std::string>> permissions;
  /// fs scope patterns ("$APPDATA/vorls/**") and opener URL patterns ("https://*").
  std::vector<std::string> fs_scope;
  std::vector<std::string> opener_scope;
};

/// Parse and validate the configuration text. Throws ConfigError (nlohmann's parse
/// errors are reported as ConfigError too).
Config parse_config(std::string_view json_text);

/// Look a window spec up by label; nullptr when absent.
const WindowSpec* find_window(const Config& config, std::string_view label);

}  // namespace quorvel
