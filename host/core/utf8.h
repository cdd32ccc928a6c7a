// UTF-8 validation with Rust's str::from_utf8 rules and its error wording; used for
// TEXT columns of the story-file bridge and for read_text_file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

/// True when valid; else `bad_at` is the position of the invalid sequence and
/// `bad_len` its length (0 when the text ends inside a sequence).
bool valid_utf8(const unsigned char* s, std::size_t n, std::size_t& bad_at, std::size_t& bad_len);
/// "" when valid, else "invalid utf-8 sequence of N bytes from index P" or
/// "incomplete utf-8 byte sequence from index P".
std::string utf8_error(std::string_view text);

}  // namespace quorvel
