// The portable story bundle ("quorvel-story", version 3): reader checks and normalisation.
#pragma once
#include <optional>
#include <vector>

#include "api_error.h"

namespace quorvel {

struct StoryBundleContent {
  Json story;                   // normalised story record
  std::vector<Json> chapters;   // checked chapters, kind normalised
  std::optional<Json> story_pack;
  std::optional<Json> encryption;
};

// Throws ApiError 400 with the reader's message.
StoryBundleContent read_story_bundle(const Json &bundle);

}  // namespace quorvel
