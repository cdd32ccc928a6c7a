// Minisign parsing and verification (see minisign.h).
#include "minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace quorvel::minisign {
namespace {

// Parses minisign keys and signatures into fixed-size arrays and checks downloaded data against
// them. The parsers split the text into trimmed lines, decode the Base64 and check lengths and
// algorithm letters before copying bytes. verify() then compares key ids, checks the signature
// over the data and lastly the one over the trusted comment. Failure is an Error thrown, so a
// normal return means acceptance; a parsed trusted comment proves nothing until verify() has
// returned.
std::string trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return std::string(line);
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With "<=", "a\n" yields "a" and an empty last line, which is dropped below. Blank lines in the
  // middle stay and upset the callers' line counts.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(trim_line(text.substr(start, nl - start)));
    start = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool base64_decode(std::string_view b64, std::vector<unsigned char>& out) {
  // Decoded bytes are fewer than the characters, so this size suffices. Empty text decodes to no
  // bytes, which the callers' length checks refuse.
  out.assign(b64.size(), 0);
  std::size_t len = 0;
  if (sodium_base642bin(out.data(), out.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  out.resize(len);
  return true;
}

void init_sodium() {
  // Repeated calls are fine: sodium_init returns 1 when already initialised, and only a negative
  // value is a failure.
  if (sodium_init() < 0) throw Error("the signature library could not start");
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The id is printed from its last byte to its first: bytes 01 02 followed by six zeros read
  // "0000000000000201".
  for (int i = 7; i >= 0; --i) {
    out += hex[id[static_cast<std::size_t>(i)] >> 4];
    out += hex[id[static_cast<std::size_t>(i)] & 15];
  }
  return out;
}

PublicKey parse_public_key_file(std::string_view text) {
  auto lines = lines_of(text);
  // The comment line is optional; a bare key line is accepted too.
  if (lines.size() == 2 && lines[0].rfind(kUntrusted, 0) == 0) lines.erase(lines.begin());
  if (lines.size() != 1) throw Error("the update key is not a minisign public key");
  std::vector<unsigned char> raw;
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (!base64_decode(lines[0], raw) || raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd')
    throw Error("the update key is not a minisign Ed25519 public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw.data() + 2, 8);
  std::memcpy(key.key.data(), raw.data() + 10, 32);
  return key;
}

PublicKey parse_public_key_base64(std::string_view b64) {
  std::vector<unsigned char> file;
  if (!base64_decode(b64, file)) throw Error("the update key is not Base64");
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
}

Signature parse_signature(std::string_view text) {
  std::string decoded;
  if (text.find('\n') == std::string_view::npos) {
    // Base64 of the .minisig text.
    std::vector<unsigned char> raw;
    if (!base64_decode(trim_line(text), raw)) throw Error("the update signature is not a minisign signature");
    decoded.assign(raw.begin(), raw.end());
    // The view now points into `decoded`, which is declared outside this block so that it lives
    // long enough.
    text = decoded;
  }
  auto lines = lines_of(text);
  if (lines.size() != 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    throw Error("the update signature is not a minisign signature");
  std::vector<unsigned char> raw;
  // 74 bytes are 2 letters, 8 of key id and 64 of signature. "ED" marks a signature over a hash of
  // the data, "Ed" one over the data itself.
  if (!base64_decode(lines[1], raw) || raw.size() != 74 || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
    throw Error("the update signature is not a minisign Ed25519 signature");
  Signature sig;
  sig.prehashed = raw[1] == 'D';
  std::memcpy(sig.key_id.data(), raw.data() + 2, 8);
  std::memcpy(sig.signature.data(), raw.data() + 10, 64);
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  std::vector<unsigned char> global;
  if (!base64_decode(lines[3], global) || global.size() != 64)
    throw Error("the update signature has no valid global signature");
  std::memcpy(sig.global_signature.data(), global.data(), 64);
  return sig;
}

void verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  init_sodium();
  // The id only selects a clearer message; the proof is in the signature checks.
  if (sig.key_id != key.key_id)
    throw Error("the update is signed with another key (" + key_id_text(sig.key_id) + ", expected " +
                key_id_text(key.key_id) + ")");
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int ok;
  if (sig.prehashed) {
    // The full 64-byte BLAKE2b hash is what the signer signed; another length would never verify.
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data());
  } else {
    ok = crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data());
  }
  if (ok != 0) throw Error("the update's signature does not match the downloaded file");
  // The second signature covers the 64 signature bytes followed by the comment, so a comment taken
  // from another signature fails.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    throw Error("the update signature's trusted comment was altered");
}

}  // namespace quorvel::minisign
