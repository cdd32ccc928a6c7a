// valid_utf8 / utf8_error (utf8.h).
#include "utf8.h"

namespace quorvel {

// Walks the text sequence by sequence, taking the width from the lead byte and range-checking the
// continuation bytes in order; utf8_error words the first failure.
bool valid_utf8(const unsigned char* s, std::size_t n, std::size_t& bad_at, std::size_t& bad_len) {
  std::size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    // Also written for valid multi-byte sequences, so it has meaning only after a false return.
    bad_at = i;
    if (width == 0) {
      bad_len = 1;
      return false;
    }
    auto check = [&](std::size_t k, unsigned char lo, unsigned char hi) {
      if (i + k >= n) {
        bad_len = 0;
        return false;
      }
      if (s[i + k] < lo || s[i + k] > hi) {
        // Counts the bytes before the mismatch: E2 82 41 gives 2, and the 41 is left out.
        bad_len = k;
        return false;
      }
      return true;
    };
    // The second byte's range narrows to reject overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (!check(1, lo, hi)) return false;
    if (width >= 3 && !check(2, 0x80, 0xBF)) return false;
    if (width == 4 && !check(3, 0x80, 0xBF)) return false;
    i += width;
  }
  return true;
}

std::string utf8_error(std::string_view text) {
  std::size_t at = 0, len = 0;
  if (valid_utf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), at, len)) return {};
  if (len) return "invalid utf-8 sequence of " + std::to_string(len) + " bytes from index " + std::to_string(at);
  return "incomplete utf-8 byte sequence from index " + std::to_string(at);
}

}  // namespace quorvel
