// Platform folders of the application. Linux: the application data folder is
// $XDG_DATA_HOME/<identifier> (default ~/.local/share/<identifier>), the stand-in for
// the roaming AppData folder on Windows. Read by build_context(), run() and the path
// plugin.
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvel {

/// The product's identifier; the compiled-in configuration must agree with it.
inline constexpr std::string_view kAppIdentifier = "com.quorvel.desktop";

std::filesystem::path home_dir();
/// `$<var>` when set and absolute, else home_dir() / fallback.
std::filesystem::path xdg_dir(const char* var, std::string_view fallback);
std::filesystem::path app_data_dir(std::string_view identifier = kAppIdentifier);
std::filesystem::path app_config_dir(std::string_view identifier = kAppIdentifier);
std::filesystem::path app_cache_dir(std::string_view identifier = kAppIdentifier);

}  // namespace quorvel
