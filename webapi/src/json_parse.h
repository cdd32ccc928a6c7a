// JSON text to an ordered value in time linear in the text: members keep the order they
// were written in, and a repeated key takes the last value in the place of the first.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "api_error.h"

namespace quorvel {

struct JsonSyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct JsonTooDeep : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws JsonSyntaxError for text that is not JSON (invalid UTF-8 included) and JsonTooDeep
// when arrays and objects nest more than `max_depth` levels.
Json parse_json(std::string_view text, size_t max_depth = 512);

}  // namespace quorvel
