// parse_config: the compiled-in JSON text → Config, with validation. Unknown keys are
// errors, so a typo in host/config cannot pass silently.
#include "config.h"

#include <sodium.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quorvel {
namespace {

using nlohmann::json;

// Every validation error leaves through here as a ConfigError. Because it does not return, callers
// may use the checked value straight after the test.
[[noreturn]] void fail(const std::string& what) { throw ConfigError("invalid configuration: " + what); }

// Returns a reference into obj, so the parsed document must stay alive while the result is used.
// The where text only locates the fault in the error message.
const json& need(const json& obj, const char* key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) fail(where + ": missing \"" + key + "\"");
  return *it;
}

// An empty string is refused unless the caller allows it; of the callers here only bundleType
// does.
std::string need_string(const json& obj, const char* key, const std::string& where, bool allow_empty = false) {
  const json& v = need(obj, key, where);
  if (!v.is_string()) fail(where + ": \"" + key + "\" must be a string");
  std::string s = v.get<std::string>();
  if (s.empty() && !allow_empty) fail(where + ": \"" + key + "\" must not be empty");
  return s;
}

// An empty list passes, only its elements must be non-empty; a caller that needs at least one
// entry checks that itself, as updater.endpoints does.
std::vector<std::string> string_list(const json& v, const std::string& where) {
  if (!v.is_array()) fail(where + " must be a list of strings");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string() || e.get<std::string>().empty()) fail(where + " must hold non-empty strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Callers make sure obj is an object first. A new setting must be added to the caller's key list
// as well as read, or a configuration that uses it is rejected.
void only_keys(const json& obj, std::initializer_list<const char*> keys, const std::string& where) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) fail(where + ": unknown key \"" + it.key() + "\"");
  }
}

// Label, url, title, width and height are required. The flags are optional, and a missing one
// keeps the default set in WindowSpec. The index only serves error messages such as "windows[1]:
// missing "url"".
WindowSpec parse_window(const json& w, std::size_t index) {
  std::string where = "windows[" + std::to_string(index) + "]";
  if (!w.is_object()) fail(where + " must be an object");
  only_keys(w,
            {"label", "url", "title", "width", "height", "visible", "center", "resizable", "decorations", "focus",
             "focusable", "maximizable", "minimizable", "closable", "skipTaskbar", "alwaysOnTop", "fullscreen",
             "maximized", "transparent", "shadow", "contentProtected", "dragDropEnabled"},
            where);
  WindowSpec s;
  s.label = need_string(w, "label", where);
  s.url = need_string(w, "url", where);
  s.title = need_string(w, "title", where);
  auto dim = [&](const char* key, int& out) {
    const json& v = need(w, key, where);
    // The upper bound keeps the later conversion to int in range. A value written as 800.0 is a
    // floating-point number to the JSON reader and is refused, as are 0 and 100001.
    if (!v.is_number_integer() || v.get<long long>() <= 0 || v.get<long long>() > 100000)
      fail(where + ": \"" + key + "\" must be a positive integer");
    out = v.get<int>();
  };
  dim("width", s.width);
  dim("height", s.height);
  auto flag = [&](const char* key, bool& out) {
    auto it = w.find(key);
    // Absent means default, but a present null is not a boolean and fails.
    if (it == w.end()) return;
    if (!it->is_boolean()) fail(where + ": \"" + key + "\" must be true or false");
    out = it->get<bool>();
  };
  flag("visible", s.visible);
  flag("center", s.center);
  flag("resizable", s.resizable);
  flag("decorations", s.decorations);
  flag("focus", s.focus);
  flag("focusable", s.focusable);
  flag("maximizable", s.maximizable);
  flag("minimizable", s.minimizable);
  flag("closable", s.closable);
  flag("skipTaskbar", s.skip_taskbar);
  flag("alwaysOnTop", s.always_on_top);
  flag("fullscreen", s.fullscreen);
  flag("maximized", s.maximized);
  flag("transparent", s.transparent);
  flag("shadow", s.shadow);
  flag("contentProtected", s.content_protected);
  flag("dragDropEnabled", s.drag_drop_enabled);
  return s;
}

// A minisign public-key file: "untrusted comment: minisign public key <16 hex>\n"
// then Base64 of "Ed" + key id (8 bytes) + Ed25519 key (32 bytes).
void check_pubkey(const std::string& b64) {
  // The length follows from the file layout: a 56-byte comment line with its newline, 56 Base64
  // characters for the 42-byte key and a closing newline make 113 bytes, which encode to 38 groups
  // of 4, or 152 characters.
  if (b64.size() != 152) fail("updater.pubkey must be 152 Base64 characters");
  std::string file(b64.size(), '\0');
  size_t len = 0;
  // With no ignore list and no end pointer, libsodium fails on any stray character instead of
  // stopping early. The buffer is as long as the input, which is more than the decoded bytes need.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), b64.data(), b64.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    fail("updater.pubkey is not Base64");
  file.resize(len);
  const std::string prefix = "untrusted comment: minisign public key ";
  auto nl = file.find('\n');
  // The prefix is 39 characters long, so the first newline must sit at index 55, right after the
  // 16-character key id. A file without a newline fails here too, which makes the substr below
  // valid.
  if (file.rfind(prefix, 0) != 0 || nl != prefix.size() + 16) fail("updater.pubkey is not a minisign public key");
  std::string line2 = file.substr(nl + 1);
  while (!line2.empty() && (line2.back() == '\n' || line2.back() == '\r')) line2.pop_back();
  // The buffer is larger than the 42 bytes expected (2 + 8 + 32), so a slightly longer key decodes
  // and is then caught by its length.
  unsigned char raw[64];
  size_t raw_len = 0;
  if (sodium_base642bin(raw, sizeof raw, line2.data(), line2.size(), nullptr, &raw_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      raw_len != 42 || raw[0] != 'E' || raw[1] != 'd')
    fail("updater.pubkey has no Ed25519 key line");
}

// Names outside this set are refused, so a misspelt directive stops start-up instead of being
// ignored by the browser.
const std::set<std::string>& known_directives() {
  static const std::set<std::string> names = {"connect-src", "default-src", "font-src", "img-src", "style-src",
                                              "script-src", "media-src", "object-src", "frame-src", "worker-src",
                                              "child-src", "manifest-src", "base-uri", "form-action"};
  return names;
}

}  // namespace

// Checks run in document order and the first fault throws, so no partly filled Config reaches the
// caller. Two orders matter: the window labels are collected before permissions refer to them, and
// the csp list is read before cspAdditions extends it.
Config parse_config(std::string_view text) {
  json root;
  try {
    // The library's parse exception is turned into a ConfigError, so callers handle a single error
    // type for bad text and bad values.
    root = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    fail(std::string("not JSON: ") + e.what());
  }
  if (!root.is_object()) fail("the root must be an object");
  only_keys(root,
            {"identifier", "productName", "version", "description", "company", "appOrigin", "bundleType", "windows",
             "security", "updater", "permissions", "fsScope", "openerScope"},
            "root");
  Config c;
  c.identifier = need_string(root, "identifier", "root");
  c.product_name = need_string(root, "productName", "root");
  c.version = need_string(root, "version", "root");
  c.description = need_string(root, "description", "root");
  c.company = need_string(root, "company", "root");
  c.app_origin = need_string(root, "appOrigin", "root");
  c.bundle_type = need_string(root, "bundleType", "root", true);
  if (c.app_origin.find("://") == std::string::npos || c.app_origin.back() == '/')
    fail("appOrigin must be scheme://host without a trailing \"/\"");

  const json& windows = need(root, "windows", "root");
  if (!windows.is_array() || windows.empty()) fail("windows must be a non-empty list");
  std::set<std::string> labels;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    WindowSpec w = parse_window(windows[i], i);
    // Labels must be unique because find_window returns the first match and permissions are keyed
    // by label.
    if (!labels.insert(w.label).second) fail("duplicate window label \"" + w.label + "\"");
    c.windows.push_back(std::move(w));
  }

  const json& security = need(root, "security", "root");
  if (!security.is_object()) fail("security must be an object");
  only_keys(security, {"csp", "cspAdditions"}, "security");
  const json& csp = need(security, "csp", "security");
  if (!csp.is_array()) fail("security.csp must be a list of [directive, sources]");
  std::set<std::string> seen;
  // The directives are a list of pairs, not an object, because their order is kept in c.csp and so
  // in the header that build_csp writes.
  for (const auto& d : csp) {
    if (!d.is_array() || d.size() != 2 || !d[0].is_string()) fail("security.csp entries are [directive, sources]");
    std::string name = d[0].get<std::string>();
    if (!known_directives().count(name)) fail("unknown CSP directive \"" + name + "\"");
    if (!seen.insert(name).second) fail("CSP directive \"" + name + "\" given twice");
    c.csp.push_back({name, string_list(d[1], "security.csp " + name)});
  }
  if (auto add = security.find("cspAdditions"); add != security.end()) {
    if (!add->is_object()) fail("security.cspAdditions must be an object");
    for (auto it = add->begin(); it != add->end(); ++it) {
      auto extra = string_list(it.value(), "security.cspAdditions " + it.key());
      // An addition can only extend a directive already listed in csp, not create one. New sources
      // go at the end and those already present are skipped, so repeating a source does no harm.
      auto target = std::find_if(c.csp.begin(), c.csp.end(), [&](const CspDirective& d) { return d.name == it.key(); });
      if (target == c.csp.end()) fail("cspAdditions for an unconfigured directive \"" + it.key() + "\"");
      for (auto& s : extra)
        if (std::find(target->sources.begin(), target->sources.end(), s) == target->sources.end())
          target->sources.push_back(s);
    }
  }

  const json& updater = need(root, "updater", "root");
  if (!updater.is_object()) fail("updater must be an object");
  only_keys(updater, {"endpoints", "pubkey"}, "updater");
  c.updater_endpoints = string_list(need(updater, "endpoints", "updater"), "updater.endpoints");
  if (c.updater_endpoints.empty()) fail("updater.endpoints must not be empty");
  // The loopback prefix ends in a colon, so plain http to a longer host name that merely begins
  // with the same digits does not match.
  for (const auto& e : c.updater_endpoints)
    if (e.rfind("https://", 0) != 0 && e.rfind("http://127.0.0.1:", 0) != 0)
      fail("updater endpoint must be https (or loopback http): " + e);
  c.updater_pubkey = need_string(updater, "pubkey", "updater");
  check_pubkey(c.updater_pubkey);

  const json& perms = need(root, "permissions", "root");
  if (!perms.is_array()) fail("permissions must be a list");
  for (const auto& p : perms) {
    if (!p.is_object()) fail("permissions entries must be objects");
    only_keys(p, {"windows", "commands"}, "permissions");
    auto wins = string_list(need(p, "windows", "permissions"), "permissions.windows");
    const json& cmds = need(p, "commands", "permissions");
    if (!cmds.is_object()) fail("permissions.commands must map plugins to command lists");
    std::set<std::string> names;
    // Builds the full command names: {"fs": ["mkdir"]} gives "plugin:fs|mkdir", the form in which
    // permissions are stored.
    for (auto it = cmds.begin(); it != cmds.end(); ++it)
      for (const auto& cmd : string_list(it.value(), "permissions.commands." + it.key()))
        names.insert("plugin:" + it.key() + "|" + cmd);
    for (const auto& w : wins) {
      if (!labels.count(w)) fail("permissions for an unknown window \"" + w + "\"");
      // Several entries may name the same window; their commands add up. A window that no entry
      // names gets no key in the map.
      c.permissions[w].insert(names.begin(), names.end());
    }
  }

  // The patterns are stored as written, with $APPDATA still in place; build_context passes them to
  // FsScope together with the data folder.
  c.fs_scope = string_list(need(root, "fsScope", "root"), "fsScope");
  for (const auto& s : c.fs_scope)
    if (s.rfind("$APPDATA", 0) != 0) fail("fsScope entries must start with $APPDATA: " + s);
  c.opener_scope = string_list(need(root, "openerScope", "root"), "openerScope");
  return c;
}

// The pointer leads into config.windows, so it holds only while that Config lives and its window
// list is unchanged.
const WindowSpec* find_window(const Config& config, std::string_view label) {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace quorvel
