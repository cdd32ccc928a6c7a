// Chapter packs and story packs: validation, the pack base, word and proof counts,
// and the reduced pack a shared reader gets.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "api_error.h"

namespace quorvel {

struct PackBase {
  std::string manifest_id;
  int64_t counter = 0;
};

struct ProofCounts {
  int64_t proofed = 0, touched = 0, total = 0;
};

bool is_manifest_entry(const Json &v);
bool is_manifest(const Json &v);
bool is_revision(const Json &v);
bool is_cut(const Json &v);
bool is_chapter_pack(const Json &v);
bool is_story_pack(const Json &v);

// The first active manifest; callers validate the pack first.
std::optional<PackBase> active_counter(const Json &pack);
int64_t pack_word_count(const Json &pack);
ProofCounts proof_counts(const Json &pack);
// The active manifest only, the revisions it names, no passes, no plan.
Json reduce_pack_for_reader(const Json &pack);
// The pack of a new, empty chapter.
Json empty_chapter_pack(int64_t now);

}  // namespace quorvel
