// build_csp and fresh_nonce.
#include "csp.h"

#include <sodium.h>

#include <algorithm>

namespace quorvel {
namespace {

// Browsers that know nonces ignore 'unsafe-inline' once a nonce is present, so build_csp leaves
// the nonce out when this returns true.
bool has_unsafe_inline(const std::vector<std::string>& sources) {
  return std::find(sources.begin(), sources.end(), "'unsafe-inline'") != sources.end();
}

void append(std::string& out, const std::string& name, const std::vector<std::string>& sources) {
  if (!out.empty()) out += "; ";
  out += name;
  for (const auto& s : sources) {
    out += ' ';
    out += s;
  }
}

}  // namespace

// Joins the directives in configuration order and writes script-src last, even when none is
// configured. Its sources start from two fixed ones, take in configured ones without duplicates,
// then the hashes and the nonce.
std::string build_csp(const std::vector<CspDirective>& directives, const CspInput& in) {
  std::string out;
  std::vector<std::string> script = {"'self'", "'wasm-unsafe-eval'"};
  for (const auto& d : directives) {
    if (d.name == "script-src") {  // not configured by us; merged if a flavour adds one
      for (const auto& s : d.sources)
        if (std::find(script.begin(), script.end(), s) == script.end()) script.push_back(s);
      // Skipping the append here keeps script-src from appearing twice; browsers ignore a repeated
      // directive.
      continue;
    }
    std::vector<std::string> sources = d.sources;
    if (d.name == "style-src" && !in.style_nonce.empty() && !has_unsafe_inline(sources))
      sources.push_back("'nonce-" + in.style_nonce + "'");
    append(out, d.name, sources);
  }
  for (const auto& h : in.script_hashes) script.push_back(h);
  for (const auto& h : in.inline_hashes) script.push_back(h);
  if (!in.script_nonce.empty() && !has_unsafe_inline(script)) script.push_back("'nonce-" + in.script_nonce + "'");
  append(out, "script-src", script);
  return out;
}

std::string fresh_nonce() {
  // The static runs sodium_init once, even with several threads calling, and before the first
  // random bytes are drawn.
  static const int init = sodium_init();
  (void)init;
  unsigned char bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  // 16 bytes encode to 24 Base64 characters, and the macro adds one for the terminating zero.
  char b64[sodium_base64_ENCODED_LEN(16, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, bytes, sizeof bytes, sodium_base64_VARIANT_ORIGINAL);
  return b64;
}

}  // namespace quorvel
