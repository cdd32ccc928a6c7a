// A flavour is what one executable compiles in: its configuration text and its embedded
// asset table. Each flavour library (quorvel_flavour_product, _probe, _badctx; made by
// quorvel_add_flavour() in host/cmake/QuorvelFlavour.cmake from the generator in
// host/tools/) defines flavour_<name>() and, in a separate object, compiled_flavour().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

/// One embedded file (generated table; bytes are Brotli-compressed in the blob).
struct EmbeddedAsset {
  const char* path;  // from the site root, "/assets/index-x.js"
  const char* mime;
  std::uint64_t offset;  // into the blob
  std::uint64_t compressed_size;
  std::uint64_t raw_size;
  bool is_html;
  const char* const* inline_script_hashes;  // "'sha256-…'" of the page's inline scripts
  std::size_t inline_script_hash_count;
};

struct EmbeddedAssets {
  const EmbeddedAsset* files;
  std::size_t file_count;
  const unsigned char* blob;
  std::size_t blob_size;
  const char* const* script_hashes;  // "'sha256-…'" of every script file
  std::size_t script_hash_count;
};

struct Flavour {
  std::string_view name;         // "product", "probe", "badctx"
  std::string_view config_json;  // the compiled-in configuration (parsed at start-up)
  const EmbeddedAssets* assets;
};

/// The flavour the executable was linked with (defined by the flavour library's entry
/// object; link exactly one flavour library into an executable that calls this).
const Flavour& compiled_flavour();

// Every flavour library also defines flavour_<name>(), usable side by side in tests.
const Flavour& flavour_product();
const Flavour& flavour_probe();
const Flavour& flavour_badctx();

}  // namespace quorvel
