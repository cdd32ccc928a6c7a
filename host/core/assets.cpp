// AssetTable: lookup order, percent-decoding, Brotli decoding, nonce filling.
#include "assets.h"

#include <brotli/decode.h>

#include <stdexcept>

#include "config.h"
#include "csp.h"

namespace quorvel {
namespace {

// Value of one hex digit, 0 to 15, or -1 for anything else; percent_decode tests for the -1 to
// leave a bad escape alone.
int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The search resumes after the inserted text, so a replacement that happens to contain the pattern
// is not scanned again.
void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" becomes "A" (4 * 16 + 1 = 65), while a final
    // "%4" or a "%zz" is copied through unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Indexes entries by path without decoding them. The map keeps pointers into the embedded table,
// which must therefore outlive this object; a null pointer leaves the table empty.
AssetTable::AssetTable(const EmbeddedAssets* embedded) : embedded_(embedded) {
  if (!embedded_) return;
  for (std::size_t i = 0; i < embedded_->file_count; ++i) {
    const EmbeddedAsset& a = embedded_->files[i];
    if (a.offset + a.compressed_size > embedded_->blob_size)
      throw std::runtime_error(std::string("asset table entry outside the blob: ") + a.path);
    if (!index_.emplace(a.path, &a).second) throw std::runtime_error(std::string("asset path twice: ") + a.path);
  }
}

AssetTable::AssetTable(AssetTable&& o) noexcept : embedded_(o.embedded_), index_(std::move(o.index_)) {}
AssetTable& AssetTable::operator=(AssetTable&& o) noexcept {
  embedded_ = o.embedded_;
  index_ = std::move(o.index_);
  // The cache is keyed by entry addresses of the table being replaced, so it is dropped, not
  // carried over.
  std::lock_guard lock(cache_mutex_);
  cache_.clear();
  return *this;
}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
  auto it = index_.find(path);
  return it == index_.end() ? nullptr : it->second;
}

const EmbeddedAsset* AssetTable::resolve(std::string_view request_path) const {
  auto cut = request_path.find_first_of("?#");
  // The query is cut off before decoding, so an escaped "%3F" stays part of the path. "/docs?x=1"
  // tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html".
  std::string path = percent_decode(request_path.substr(0, cut));
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  if (const auto* a = find(path)) return a;
  if (const auto* a = find(path + ".html")) return a;
  std::string folder = path.back() == '/' ? path : path + "/";
  if (const auto* a = find(folder + "index.html")) return a;
  return find("/index.html");
}

std::string AssetTable::bytes(const EmbeddedAsset& entry) const {
  {
    // The lock guards the map, not the decoding below: two threads may decode the same entry at
    // once, and the second emplace then changes nothing.
    std::lock_guard lock(cache_mutex_);
    if (auto it = cache_.find(&entry); it != cache_.end()) return it->second;
  }
  std::string out(entry.raw_size, '\0');
  std::size_t decoded = entry.raw_size;
  // decoded goes in as the buffer's capacity and comes out as the bytes written, so output shorter
  // than raw_size also counts as corrupt.
  if (BrotliDecoderDecompress(entry.compressed_size, embedded_->blob + entry.offset, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != entry.raw_size)
    throw std::runtime_error(std::string("corrupt embedded asset: ") + entry.path);
  std::lock_guard lock(cache_mutex_);
  cache_.emplace(&entry, out);
  return out;
}

std::vector<std::string> AssetTable::script_hashes() const {
  std::vector<std::string> out;
  if (embedded_)
    for (std::size_t i = 0; i < embedded_->script_hash_count; ++i) out.emplace_back(embedded_->script_hashes[i]);
  return out;
}

std::optional<AssetResponse> AssetTable::serve(std::string_view request_path, const Config& config) const {
  const EmbeddedAsset* entry = resolve(request_path);
  if (!entry) return std::nullopt;
  // bytes() returns a copy, so the nonces written into this body do not reach the cache.
  AssetResponse r{entry->path, entry->mime, bytes(*entry), std::nullopt};
  if (entry->is_html) {
    CspInput in;
    in.script_hashes = script_hashes();
    for (std::size_t i = 0; i < entry->inline_script_hash_count; ++i)
      in.inline_hashes.emplace_back(entry->inline_script_hashes[i]);
    // Page and header must carry the same nonces, or the browser refuses the tags; each call draws
    // new ones.
    in.script_nonce = fresh_nonce();
    in.style_nonce = fresh_nonce();
    replace_all(r.body, kScriptNoncePlaceholder, in.script_nonce);
    replace_all(r.body, kStyleNoncePlaceholder, in.style_nonce);
    r.csp = build_csp(config.csp, in);
  }
  return r;
}

}  // namespace quorvel
