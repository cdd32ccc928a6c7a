// The web API's tables. JSON columns hold the client's text as received (member order kept).
#include "schema.h"

namespace quorvel {

// Builds the tables and indexes of the SQLite database and empties them again for tests. IF NOT
// EXISTS stands on each statement, so running this on a filled database changes nothing; a column
// added to the text therefore does not reach a table that already exists. Profiles are the root:
// stories, friendships, notifications, shares and images cascade from them, and segments and
// comments from stories. SQLite acts on these REFERENCES clauses only while foreign key
// enforcement is on for the connection. The author of a comment and the sender of feedback are
// plain text columns, so those rows do not depend on the profile.
void create_schema(Db &db) {
  // The key of friendships is the ordered pair, so (x, y) and (y, x) count as two rows. The key of
  // story_shares begins with the story, which is why finding the shares of one uid has its own
  // index.
  db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS profiles (
  uid TEXT PRIMARY KEY,
  email TEXT NOT NULL DEFAULT '',
  display_name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  genres TEXT NOT NULL DEFAULT '[]',
  default_page_size TEXT,
  default_paragraph_style TEXT,
  contact TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS friendships (
  a TEXT NOT NULL REFERENCES profiles(uid) ON DELETE CASCADE,
  b TEXT NOT NULL REFERENCES profiles(uid) ON DELETE CASCADE,
  PRIMARY KEY (a, b)
);
CREATE TABLE IF NOT EXISTS notifications (
  id TEXT PRIMARY KEY,
  uid TEXT NOT NULL REFERENCES profiles(uid) ON DELETE CASCADE,
  type TEXT NOT NULL,
  payload TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  dismissed_at INTEGER
);
CREATE INDEX IF NOT EXISTS notifications_uid ON notifications(uid, dismissed_at);
CREATE TABLE IF NOT EXISTS stories (
  id TEXT PRIMARY KEY,
  owner_uid TEXT NOT NULL REFERENCES profiles(uid) ON DELETE CASCADE,
  title TEXT NOT NULL,
  status TEXT NOT NULL,
  target_wordcount INTEGER NOT NULL DEFAULT 0,
  page_size TEXT,
  chapter_numbering TEXT,
  book_meta TEXT,
  paragraph_style TEXT,
  encryption TEXT,
  share_token TEXT,
  story_pack TEXT,
  story_pack_counter INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS stories_owner ON stories(owner_uid);
CREATE TABLE IF NOT EXISTS story_shares (
  story_id TEXT NOT NULL REFERENCES stories(id) ON DELETE CASCADE,
  uid TEXT NOT NULL REFERENCES profiles(uid) ON DELETE CASCADE,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (story_id, uid)
);
CREATE INDEX IF NOT EXISTS story_shares_uid ON story_shares(uid);
CREATE TABLE IF NOT EXISTS segments (
  id TEXT PRIMARY KEY,
  story_id TEXT NOT NULL REFERENCES stories(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  position INTEGER NOT NULL,
  deleted_at INTEGER,
  synopsis TEXT,
  notes TEXT,
  meta TEXT,
  color TEXT,
  pack TEXT NOT NULL,
  manifest_id TEXT NOT NULL,
  save_counter INTEGER NOT NULL,
  word_count INTEGER NOT NULL DEFAULT 0,
  proofed INTEGER NOT NULL DEFAULT 0,
  touched INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS segments_story ON segments(story_id, position);
CREATE TABLE IF NOT EXISTS comments (
  id TEXT PRIMARY KEY,
  story_id TEXT NOT NULL REFERENCES stories(id) ON DELETE CASCADE,
  segment_id TEXT NOT NULL REFERENCES segments(id) ON DELETE CASCADE,
  author_uid TEXT NOT NULL,
  body TEXT NOT NULL,
  quote TEXT NOT NULL,
  resolved INTEGER NOT NULL DEFAULT 0,
  replies TEXT NOT NULL DEFAULT '[]',
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS comments_segment ON comments(story_id, segment_id, created_at);
CREATE TABLE IF NOT EXISTS feedback (
  key TEXT PRIMARY KEY,
  seq INTEGER NOT NULL UNIQUE,
  uid TEXT NOT NULL,
  type TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  app_version TEXT NOT NULL,
  platform TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'open',
  duplicate_of TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS feedback_uid ON feedback(uid, created_at);
CREATE TABLE IF NOT EXISTS feedback_comments (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT NOT NULL REFERENCES feedback(key) ON DELETE CASCADE,
  author TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS images (
  uid TEXT PRIMARY KEY REFERENCES profiles(uid) ON DELETE CASCADE,
  bytes BLOB NOT NULL,
  version INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value BLOB NOT NULL
);
)SQL");
}

void clear_all(Db &db) {
  db.write([&] {
    // Tables that refer to others come first: comments before segments, segments before stories,
    // profiles after everything that points at it. No delete then meets a row that is still
    // referenced. A table added to create_schema must be added here by hand. The AUTOINCREMENT
    // counter of feedback_comments is kept by SQLite elsewhere, so its ids go on rising after a
    // reset.
    for (const char *t : {"feedback_comments", "feedback", "comments", "segments", "story_shares",
                          "stories", "notifications", "friendships", "images", "profiles",
                          "settings"}) {
      // SQL cannot bind a table name as a parameter, so it is joined in; the names come only from
      // the literals above.
      db.exec((std::string("DELETE FROM ") + t).c_str());
    }
  });
}

}  // namespace quorvel
