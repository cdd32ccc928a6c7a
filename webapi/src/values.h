// Closed vocabularies and sanitisers of story values, and the envelope checks.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "api_error.h"

namespace quorvel {

bool is_text(const Json &v);
bool is_nonempty_text(const Json &v);
// An integer that is not negative (a JSON 5.0 counts, as in JS).
bool is_count(const Json &v);
int64_t count_value(const Json &v);
const Json *member(const Json &record, const char *key);
// A word goal: a finite number of at least 0, rounded down, at most 2^53 - 1 (the largest
// whole number a client holds exactly); anything else has none.
std::optional<int64_t> word_goal(const Json &v);

bool is_story_status(const Json &v);
std::string normalize_story_status(const Json &v);
bool is_chapter_kind(const Json &v);
bool is_page_size(const Json &v);
bool is_chapter_color(const Json &v);
bool is_numbering_format(const Json &v);

std::optional<Json> sanitize_book_meta(const Json &v);
std::optional<Json> sanitize_paragraph_style(const Json &v);
std::optional<Json> sanitize_facts(const Json &v);

bool is_sealed_envelope(const Json &v);
bool is_wrapped_key(const Json &v);
bool is_encryption_meta(const Json &v);
// Plain text or a sealed envelope of text (comment bodies, plan notes).
bool is_text_or_sealed(const Json &v);

}  // namespace quorvel
