// The updater: asks the release endpoint for the newest release of this platform, offers
// it when its version is greater than the running one, downloads it, checks its minisign
// signature against the compiled-in public key and installs it. Nothing downloaded is
// written to disk before its signature has been checked.
//
// Release document (GET <endpoint>; 204 or 404: no release):
//   {"version":"0.1.4","notes":"…","pub_date":"…",
//    "platforms":{"linux-x86_64":{"url":"…","signature":"<.minisig text or its Base64>"}}}
// A "url" beginning with "/" is taken on the endpoint's origin. Addresses must be https;
// plain http is accepted only on loopback, and only when the endpoint itself is there.
// The signature's trusted comment names what was signed, "quorvel <version> <platform>"
// ("quorvel 0.1.4 linux-x86_64"; `minisign -S -t "quorvel 0.1.4 linux-x86_64"`): an
// update whose signed version or platform is not the offered one, or whose signed
// version is not newer than the running one, is refused, so an endpoint cannot offer an
// earlier signed program as a later version.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel {

class PluginRegistry;
struct Config;

namespace updater {

using json = nlohmann::json;

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Three groups of decimal digits separated by ".", blanks around allowed; nullopt otherwise.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text);
/// True when `offered` parses and is greater than `current` (which must parse too).
bool is_newer(std::string_view current, std::string_view offered);

/// This build's key in the release document's "platforms" ("linux-x86_64", …).
std::string platform_key();

/// The trusted comment of a release's signature: "quorvel 0.1.4 linux-x86_64".
std::string signed_comment(std::string_view version, std::string_view platform);

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey_base64;
  std::string current_version;
  std::string platform = platform_key();
  /// The program that install() replaces; empty: the running executable.
  std::filesystem::path install_target;
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_download_bytes = std::size_t(512) << 20;
  long connect_timeout_s = 15;
  /// A transfer slower than 1 byte/s for this long is given up.
  long stall_timeout_s = 30;
};

Settings settings_from(const Config& config);

/// One offered update (the resource behind a rid).
struct Update {
  std::string version;
  std::string date;
  std::string body;
  std::string url;        // absolute, checked
  std::string signature;  // as the release document gives it
  bool allow_loopback_http = false;
  json raw;
  std::mutex mutex;                      // one download or install at a time
  std::optional<std::string> verified;   // the downloaded bytes, once their signature checked out
};

/// The offered update, or nullptr when there is none for this platform and version.
std::shared_ptr<Update> check(const Settings& settings);
/// Downloads and verifies; keeps the verified bytes in `update`. Throws Error.
void download(const Settings& settings, Update& update);
/// Installs the verified bytes (download() first). Throws Error.
void install(const Settings& settings, Update& update);

/// The check's answer for the page.
json offer_json(std::uint32_t rid, const Settings& settings, const Update& update);

/// Replaces `target` by `bytes` atomically (temporary file beside it, fsync, rename),
/// keeping its permission bits. Throws Error; on failure `target` is untouched.
void replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace updater

void register_updater_plugin(PluginRegistry& registry);

}  // namespace quorvel
