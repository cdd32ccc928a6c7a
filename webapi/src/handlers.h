// Every request handler; the route table in server.cpp wires them to paths.
#pragma once
#include "router.h"

namespace quorvel {

// Stories, segments, packs, export and import (per-user paths).
Json list_stories(Call &);
Json create_story(Call &);
Json import_story(Call &);
Json get_story(Call &);
Json save_story_meta(Call &);
Json delete_story(Call &);
Json add_segment(Call &);
Json reorder_segments(Call &);
Json get_chapter_pack(Call &);
Json save_chapter_pack(Call &);
Json save_segment_meta(Call &);
Json delete_segment(Call &);
Json restore_segment(Call &);
Json purge_segment(Call &);
Json get_story_pack(Call &);
Json save_story_pack(Call &);
Json export_story(Call &);
Json save_encryption(Call &);

// Comments of the owner.
Json list_comments(Call &);
Json create_comment(Call &);
Json update_comment(Call &);
Json reply_comment(Call &);
Json delete_comment(Call &);

// Sharing and the shared reader.
Json update_sharing(Call &);
Json list_shared_stories(Call &);
Json get_shared_story(Call &);
Json get_shared_chapter(Call &);
Json list_shared_comments(Call &);
Json create_shared_comment(Call &);
Json reply_shared_comment(Call &);

// Accounts, profiles, pictures, friends, notifications.
Json sign_up(Call &);
Json get_profile(Call &);
Json search_profiles(Call &);
Json get_profile_image(Call &);
Json save_profile(Call &);
Json get_account(Call &);
Json upload_image(Call &);
Json send_friend_request(Call &);
Json confirm_friend(Call &);
Json list_notifications(Call &);
Json dismiss_notification(Call &);

// Feedback and releases.
Json send_feedback(Call &);
Json list_feedback(Call &);
Json get_feedback(Call &);
Json comment_feedback(Call &);
Json list_releases(Call &);
Json latest_release(Call &);
Json download_release(Call &);

// Test control (only with --test-control).
Json test_reset(Call &);
Json test_fail(Call &);
Json test_feedback(Call &);
Json test_notification(Call &);
Json test_chapter_pack(Call &);
Json test_requests(Call &);
Json test_releases(Call &);

// Shared by the story and test-control handlers: the facts stored beside a chapter pack.
struct StoredPack {
  std::string text;
  std::string manifest_id;
  int64_t counter = 0;
  int64_t words = 0;
  int64_t proofed = 0, touched = 0, total = 0;
};
StoredPack stored_pack(const Json &pack, const Json *word_count);

// Shared by the story handlers and the owner's meta patch.
void apply_encryption(Db &db, const std::string &story_id, const Json &encryption);

}  // namespace quorvel
