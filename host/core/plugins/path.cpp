// plugin:path|* bodies: base directories and lexical path operations ("/" on Linux).
#include <cstdlib>

#include "../app.h"
#include "../args.h"
#include "../paths.h"
#include "../plugins.h"
#include "../scope.h"

namespace quorvel {
namespace {

// Answers path questions from the page by working on text, with environment variables, the current
// directory and the app's context supplying the starting points. Each command first reads its
// arguments through need_string() or string_list(), which turn a bad argument into a CommandError,
// then hands the text to join_paths(), lexical_normal() or std::filesystem::path.
// resolve_base_dir() is visible outside this unit and reports an unknown label as nullopt, leaving
// the error to its caller.
std::string need_string(const PluginCall& c, const std::string& key) {
  auto a = take_string(c.args, key, c.command);
  if (!a.ok()) throw CommandError(a.error);
  return *a.value;
}

// An absolute part discards what came before it: {"a", "/b", "c"} gives "/b/c". Empty parts are
// skipped, so they add no stray separator, and a list with nothing else gives "".
std::string join_paths(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (p[0] == '/') {
      out = p;
      continue;
    }
    // Adds a separator only where one is missing, so "/a" and "/a/" both join with "b" to "/a/b".
    if (!out.empty() && out.back() != '/') out += '/';
    out += p;
  }
  return out;
}

std::vector<std::string> string_list(const PluginCall& c, const std::string& key) {
  auto a = take_json_list(c.args, key, c.command);
  if (!a.ok()) throw CommandError(a.error);
  std::vector<std::string> out;
  for (const auto& v : *a.value) {
    // One element of another type fails the whole call; no partial list is returned.
    if (!v.is_string()) throw CommandError(wrong_type_error(key, c.command, v, "a string"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> resolve_base_dir(const Context& ctx, const std::string& label) {
  auto user_dir = [](const char* var, const char* fallback) -> std::filesystem::path {
    // A variable that is unset, empty or relative is ignored and the folder under the home
    // directory is used, so the result does not depend on the current directory.
    if (const char* v = std::getenv(var); v && v[0] == '/') return v;
    return home_dir() / fallback;
  };
  if (label == "AppData" || label == "AppLocalData") return ctx.app_data_dir;
  if (label == "AppConfig") return app_config_dir(ctx.config.identifier);
  if (label == "AppCache") return app_cache_dir(ctx.config.identifier);
  if (label == "Home") return home_dir();
  if (label == "Document") return user_dir("XDG_DOCUMENTS_DIR", "Documents");
  if (label == "Download") return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
  if (label == "Temp") {
    if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') return t;
    return "/tmp";
  }
  return std::nullopt;
}

void register_path_plugin(PluginRegistry& r) {
  r.add_sync("path", "resolve_directory", RunOn::worker, [](const PluginCall& c) -> json {
    std::string label = need_string(c, "directory");
    auto base = resolve_base_dir(c.app.context(), label);
    if (!base) throw CommandError("unknown base directory: " + label);
    auto sub = take_optional_string(c.args, "path", c.command);
    if (!sub.ok()) throw CommandError(sub.error);
    std::string out = base->string();
    // An absolute "path" replaces the base directory instead of being placed under it, as
    // join_paths() does for any absolute part.
    if (sub.value->has_value()) out = join_paths({out, **sub.value});
    return out;
  });
  r.add_sync("path", "join", RunOn::worker, [](const PluginCall& c) -> json { return join_paths(string_list(c, "paths")); });
  r.add_sync("path", "resolve", RunOn::worker, [](const PluginCall& c) -> json {
    std::string joined = join_paths(string_list(c, "paths"));
    // A relative result is anchored at the process's current directory; an empty list therefore
    // resolves to that directory itself.
    if (joined.empty() || joined[0] != '/') joined = join_paths({std::filesystem::current_path().string(), joined});
    return lexical_normal(joined);
  });
  r.add_sync("path", "normalize", RunOn::worker, [](const PluginCall& c) -> json {
    std::string p = need_string(c, "path");
    return p.empty() ? std::string(".") : lexical_normal(p);
  });
  r.add_sync("path", "is_absolute", RunOn::worker,
             [](const PluginCall& c) -> json { std::string p = need_string(c, "path"); return !p.empty() && p[0] == '/'; });
  r.add_sync("path", "dirname", RunOn::worker, [](const PluginCall& c) -> json {
    std::filesystem::path p = need_string(c, "path");
    // Two cases have no parent: a bare name such as "a.txt", and "/", whose parent_path() is "/"
    // again.
    if (!p.has_parent_path() || p.parent_path() == p) throw CommandError("Path has no parent");
    return p.parent_path().string();
  });
  r.add_sync("path", "basename", RunOn::worker, [](const PluginCall& c) -> json {
    std::filesystem::path p = need_string(c, "path");
    std::string name = p.filename().string();
    // A trailing slash leaves filename() empty, so "/a/b/" takes its name from the parent path and
    // gives "b".
    if (name.empty()) name = p.parent_path().filename().string();
    if (name.empty()) throw CommandError("Path has no file name");
    auto ext = take_optional_string(c.args, "ext", c.command);
    if (ext.ok() && ext.value->has_value()) {
      const std::string& e = **ext.value;
      // The suffix must be shorter than the name, so ".txt" with ext ".txt" stays whole, while
      // "a.txt" becomes "a".
      if (name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0)
        name.resize(name.size() - e.size());
    }
    return name;
  });
  r.add_sync("path", "extname", RunOn::worker, [](const PluginCall& c) -> json {
    std::filesystem::path p = need_string(c, "path");
    // Only the last extension counts: "a.tar.gz" gives "gz". A name like ".profile" has none and
    // is an error.
    std::string ext = p.extension().string();
    if (ext.empty()) throw CommandError("Path has no extension");
    return ext.substr(1);
  });
}

}  // namespace quorvel
