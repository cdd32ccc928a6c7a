// The Content-Security-Policy header of an HTML response: the configured directives in
// order, then script-src 'self' 'wasm-unsafe-eval' (the SQLite engine compiles WebAssembly)
// with every script file's hash, the page's inline-script hashes and the script nonce. A nonce is
// added only to a directive without 'unsafe-inline'. Called by AssetTable::serve().
#pragma once

#include <string>
#include <vector>

#include "config.h"

namespace quorvel {

struct CspInput {
  std::vector<std::string> script_hashes;  // "'sha256-…'" of every script file
  std::vector<std::string> inline_hashes;  // of this page's inline scripts
  std::string script_nonce;                // base64, without quotes
  std::string style_nonce;
};

std::string build_csp(const std::vector<CspDirective>& directives, const CspInput& input);

/// 16 random bytes, Base64.
std::string fresh_nonce();

}  // namespace quorvel
