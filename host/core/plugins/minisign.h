// Minisign signatures checked with libsodium: a public key given as Base64 of its two-line
// file, a signature given as the .minisig text (or Base64 of it). Both algorithms are
// read: "ED" (Ed25519 over the BLAKE2b-512 of the file, minisign's default) and the
// legacy "Ed" (Ed25519 over the file itself). The global signature over the signature
// and its trusted comment is checked too.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvel::minisign {

struct Error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

/// The key id as minisign prints it (16 upper-case hex digits, bytes in reverse order).
std::string key_id_text(const std::array<unsigned char, 8>& id);

/// Base64 of the public-key file (the configured 152-character text). Throws Error.
PublicKey parse_public_key_base64(std::string_view b64);
/// The public-key file itself, or only its key line. Throws Error.
PublicKey parse_public_key_file(std::string_view text);

/// The .minisig text, or Base64 of it. Throws Error.
Signature parse_signature(std::string_view text);

/// Throws Error with a plain reason when `data` is not signed by `key` as `sig` says.
void verify(const PublicKey& key, const Signature& sig, std::string_view data);

}  // namespace quorvel::minisign
