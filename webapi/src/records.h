// Records as the interface reads them (Story, Segment, Profile, Notification), built from
// the database, plus the shared look-ups of ownership and notifications.
// Callers hold a transaction (Db::read / Db::write).
#pragma once
#include <string>

#include "api_error.h"
#include "db.h"

namespace quorvel {

// Creates an empty profile for a user seen for the first time.
void ensure_profile(Db &db, const std::string &uid, const std::string &email);

// Throws 404 unless the story exists and belongs to `uid`.
void require_owned_story(Db &db, const std::string &uid, const std::string &story_id);
// Throws 404 unless the segment belongs to the story (`live_only`: not in the bin).
void require_segment(Db &db, const std::string &story_id, const std::string &segment_id, bool live_only);

Json story_json(Db &db, const std::string &story_id, bool with_segments);
Json segment_json(Db &db, const std::string &segment_id);
Json comment_json(Db &db, const std::string &comment_id);
Json profile_json(Db &db, const std::string &uid, bool own);
std::string image_url(Db &db, const std::string &uid);

// New notification for `uid`; payload members follow id, type and created_at.
std::string notify(Db &db, const std::string &uid, const std::string &type, const Json &payload);
void touch_story(Db &db, const std::string &story_id, int64_t now);
bool are_friends(Db &db, const std::string &a, const std::string &b);

Json parse_stored(const std::string &text);

}  // namespace quorvel
