// Text helpers: UTF-16 lengths, the white-space set, JS-like value texts, ids, base64, time.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "api_error.h"

namespace quorvel {

// Length in UTF-16 code units of UTF-8 text.
size_t utf16_length(const std::string &s);
// Trims the white-space set (U+0009..U+000D, U+0020, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF) from both ends.
std::string trim(const std::string &s);
bool is_blank(const std::string &s);
bool contains_space_or_at(const std::string &s);
// JS String(value) for the values a bundle can hold; nullptr stands for undefined.
std::string js_string(const Json *v);

std::string new_uuid();
// 256 random bits, base64url without padding.
std::string new_share_token();
bool same_secret(const std::string &a, const std::string &b);
std::optional<std::string> base64_decode(const std::string &s, bool url_safe);

int64_t now_ms();

}  // namespace quorvel
