// Platform folders (Linux: XDG base directories).
#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvel {

// Works out per-user folders from the environment anew on each call and creates none of them. The
// app_*_dir() functions append the identifier to xdg_dir(), which falls back to home_dir().
std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::filesystem::path xdg_dir(const char* var, std::string_view fallback) {
  if (const char* v = std::getenv(var); v && v[0] == '/') return v;  // relative values are ignored (XDG)
  // With HOME=/home/u and XDG_DATA_HOME unset, app_data_dir("x") becomes /home/u/.local/share/x.
  return home_dir() / fallback;
}

std::filesystem::path app_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share") / identifier;
}
std::filesystem::path app_config_dir(std::string_view identifier) {
  return xdg_dir("XDG_CONFIG_HOME", ".config") / identifier;
}
std::filesystem::path app_cache_dir(std::string_view identifier) {
  return xdg_dir("XDG_CACHE_HOME", ".cache") / identifier;
}

}  // namespace quorvel
