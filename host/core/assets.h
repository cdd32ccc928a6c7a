// The embedded asset table and its resolver: lookup order
// path, path + ".html", path/index.html, /index.html; percent-decoding; Brotli decoding;
// nonce placeholders and the CSP header for HTML. The backend's URI scheme handler calls
// serve() and sends the body with both Content-Type and Content-Security-Policy.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flavour.h"
#include "mime.h"

namespace quorvel {

struct Config;

/// Placeholders the generator writes into <script>/<style> start tags of every page.
inline constexpr std::string_view kScriptNoncePlaceholder = "%QV_SCRIPT_NONCE%";
inline constexpr std::string_view kStyleNoncePlaceholder = "%QV_STYLE_NONCE%";

/// Percent-decode; invalid escapes stay as they are.
std::string percent_decode(std::string_view text);

struct AssetResponse {
  std::string path;  // the table entry that answered
  std::string mime;
  std::string body;  // decoded bytes, nonces filled in for HTML
  std::optional<std::string> csp;  // HTML only
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(const EmbeddedAssets* embedded);
  AssetTable(const AssetTable&) = delete;
  AssetTable& operator=(const AssetTable&) = delete;
  AssetTable(AssetTable&&) noexcept;
  AssetTable& operator=(AssetTable&&) noexcept;

  std::size_t size() const { return index_.size(); }
  /// Entry for an exact decoded path ("/index.html"), or nullptr.
  const EmbeddedAsset* find(std::string_view path) const;
  /// The lookup order over a request path as it arrives (percent-encoded, maybe with a
  /// query or fragment). nullptr only when the table has no "/index.html".
  const EmbeddedAsset* resolve(std::string_view request_path) const;
  /// Brotli-decoded bytes of an entry (cached). Throws std::runtime_error when corrupt.
  std::string bytes(const EmbeddedAsset& entry) const;
  std::vector<std::string> script_hashes() const;

  /// Everything the scheme handler needs: resolved entry, bytes, and for HTML fresh
  /// nonces written into the placeholders and the CSP header built with csp.h.
  std::optional<AssetResponse> serve(std::string_view request_path, const Config& config) const;

 private:
  const EmbeddedAssets* embedded_ = nullptr;
  std::map<std::string, const EmbeddedAsset*, std::less<>> index_;
  mutable std::mutex cache_mutex_;
  mutable std::map<const EmbeddedAsset*, std::string> cache_;
};

}  // namespace quorvel
