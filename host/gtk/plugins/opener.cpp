// The opener plugin: open_url within its scope, reveal_item_in_dir within the fs scope.
#include "opener.h"

#include <gio/gio.h>

#include <filesystem>

#include "app.h"
#include "gtk_plugins.h"
#include "router.h"

namespace quorvel {
namespace {

// Starts `program arg` with PATH lookup and reaps it from the main loop.
std::string spawn_handler(const char* program, const std::string& arg) {
  // The argument is a single argv element, so spaces and quotes in it reach the program unchanged.
  const gchar* argv[] = {program, arg.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD keeps the child ours to wait for, which the child watch below requires.
  gboolean started = g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                                   GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                                   nullptr, nullptr, &pid, &error);
  // Only a failure to start is reported. An empty result says the program was launched, not that
  // it succeeded.
  if (!started) {
    std::string text = std::string("failed to start ") + program + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
  }
  // The watch sits on the default main context, so this also works when called from a worker.
  // Without it the finished child would remain a zombie; its exit status is ignored.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  return {};
}

// Asks the desktop's file manager over the session bus to show the item. False covers every
// failure alike, from no bus to no reply, and tells the caller to fall back. The calls block, for
// up to three seconds on the request itself, so this belongs on a worker.
bool show_in_file_manager(const std::string& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    return false;
  }
  const gchar* uris[] = {uri, nullptr};
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  // The variant holds its own copy of the URI, and the call has finished with it by now.
  g_free(uri);
  g_object_unref(bus);
  if (!result) return false;
  g_variant_unref(result);
  return true;
}

}  // namespace

// The scope is checked here as well as in the navigation handler, so the plugin command, which
// does no check of its own, is covered.
std::string open_external_url(App& app, const std::string& url) {
  if (!app.context().opener_scope.allows(url)) return "Not allowed to open url " + url;
  return spawn_handler("xdg-open", url);
}

void register_opener_plugin(PluginRegistry& registry) {
  registry.add_sync("opener", "open_url", RunOn::worker, [](const PluginCall& call) -> json {
    std::string url = required_string(call, "url");
    // An explicit null counts as absent; any other value is refused rather than ignored.
    if (call.args.contains("with") && !call.args["with"].is_null())
      throw CommandError("opening a URL with a chosen program is not supported by this host");
    std::string failure = open_external_url(call.app, url);
    if (!failure.empty()) throw CommandError(failure);
    return nullptr;
  });

  // Takes a `paths` list or, failing that, a single `path`. Entries that are not texts are
  // dropped, so a list of numbers ends as "no path to reveal".
  registry.add_sync("opener", "reveal_item_in_dir", RunOn::worker, [](const PluginCall& call) -> json {
    std::vector<std::string> paths;
    if (call.args.contains("paths") && call.args["paths"].is_array()) {
      for (const auto& p : call.args["paths"])
        if (p.is_string()) paths.push_back(p.get<std::string>());
    } else {
      paths.push_back(required_string(call, "path"));
    }
    if (paths.empty()) throw CommandError("no path to reveal");
    // All paths are checked before the first is shown: one refused path in a list means nothing
    // opens.
    for (const auto& path : paths) {
      if (!std::filesystem::path(path).is_absolute() || !call.app.context().fs_scope.allows(path))
        throw CommandError(FsScope::refusal(path));
      // With the error code, a path that cannot be examined counts as missing instead of raising a
      // filesystem exception.
      std::error_code ec;
      if (!std::filesystem::exists(path, ec)) throw CommandError("path does not exist: " + path);
    }
    for (const auto& path : paths) {
      if (show_in_file_manager(path)) continue;
      // The fallback opens the containing folder without selecting the item: for "/a/b.txt" it
      // opens "/a". A failure here ends the loop, though earlier items are already shown.
      std::string failure = spawn_handler("xdg-open", std::filesystem::path(path).parent_path().string());
      if (!failure.empty()) throw CommandError(failure);
    }
    return nullptr;
  });
}

}  // namespace quorvel
