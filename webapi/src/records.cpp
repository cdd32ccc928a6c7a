// Record builders and shared look-ups.
#include "records.h"

#include "json_parse.h"
#include "text.h"

namespace quorvel {

// Uses the default limit of 512 levels, well above the 128 that Call::body allows. Text that is
// not JSON, the empty string included, throws JsonSyntaxError; in a request handler that ends as a
// 500, since it is not an ApiError.
Json parse_stored(const std::string &text) { return parse_json(text); }

// The look-up and the insert share one write, and a user who already has a profile is left
// unchanged, so it can run on every signed-in request.
void ensure_profile(Db &db, const std::string &uid, const std::string &email) {
  db.write([&] {
    if (db.q("SELECT 1 FROM profiles WHERE uid = ?", uid).step()) return;
    // The name starts as the part before the first @. Without an @, find gives npos and the whole
    // text is taken.
    std::string name = email.substr(0, email.find('@'));
    db.q("INSERT INTO profiles (uid, email, display_name, created_at) VALUES (?, ?, ?, ?)", uid, email,
         name, now_ms())
        .run();
  });
}

// Id and owner are tested in one query, so a story of someone else gives the same 404 as one that
// does not exist.
void require_owned_story(Db &db, const std::string &uid, const std::string &story_id) {
  if (!db.q("SELECT 1 FROM stories WHERE id = ? AND owner_uid = ?", story_id, uid).step())
    throw not_found("That story does not exist.");
}

void require_segment(Db &db, const std::string &story_id, const std::string &segment_id, bool live_only) {
  auto s = db.q("SELECT deleted_at FROM segments WHERE id = ? AND story_id = ?", segment_id, story_id);
  // The row has to be fetched before column 0 can be read. A null deleted_at means the chapter is
  // not in the bin; with live_only false, binned chapters pass too.
  if (!s.step() || (live_only && !s.is_null(0))) throw not_found("That chapter does not exist.");
}

namespace {

// segment_from_row reads these columns by position, and story_json tests column 13 for the bin. A
// column added or moved here must be followed in both.
const char *kSegmentColumns =
    "SELECT id, kind, title, word_count, proofed, touched, total, synopsis, notes, meta, color, "
    "created_at, updated_at, deleted_at FROM segments ";

Json segment_from_row(const Stmt &s) {
  Json j = Json::object();
  j["id"] = s.text(0);
  j["kind"] = s.text(1);
  j["title"] = s.text(2);
  j["word_count"] = s.integer(3);
  j["proofed_blocks"] = s.integer(4);
  j["touched_blocks"] = s.integer(5);
  j["total_blocks"] = s.integer(6);
  // These names line up with columns 7 to 10: i = 2 reads column 9 into "meta". A null column
  // leaves its member out.
  const char *plan[] = {"synopsis", "notes", "meta", "color"};
  for (int i = 0; i < 4; ++i)
    if (!s.is_null(7 + i)) j[plan[i]] = parse_stored(s.text(7 + i));
  j["created_at"] = s.integer(11);
  j["updated_at"] = s.integer(12);
  if (!s.is_null(13)) j["deleted_at"] = s.integer(13);
  return j;
}

}  // namespace

// Finds binned chapters as well, and those carry deleted_at in the result.
Json segment_json(Db &db, const std::string &segment_id) {
  auto s = db.q((std::string(kSegmentColumns) + "WHERE id = ?").c_str(), segment_id);
  if (!s.step()) throw not_found("That chapter does not exist.");
  return segment_from_row(s);
}

// Looks the story up by id alone; ownership is the business of require_owned_story. Null columns
// are treated in two ways: page_size and paragraph_style are left out, while chapter_numbering,
// book_meta, encryption and share_token appear as null.
Json story_json(Db &db, const std::string &story_id, bool with_segments) {
  auto s = db.q(
      "SELECT id, owner_uid, title, status, target_wordcount, page_size, chapter_numbering, book_meta, "
      "paragraph_style, created_at, updated_at, encryption, share_token FROM stories WHERE id = ?",
      story_id);
  if (!s.step()) throw not_found("That story does not exist.");
  Json j = Json::object();
  j["id"] = s.text(0);
  j["owner_uid"] = s.text(1);
  j["title"] = s.text(2);
  j["status"] = s.text(3);
  Json order = Json::array();
  {
    // Binned chapters have no place in the order. created_at settles the order of chapters that
    // share a position.
    auto o = db.q("SELECT id FROM segments WHERE story_id = ? AND deleted_at IS NULL ORDER BY position, created_at",
                  story_id);
    while (o.step()) order.push_back(o.text(0));
  }
  j["segment_order"] = order;
  j["target_wordcount"] = s.integer(4);
  if (!s.is_null(5)) j["page_size"] = s.text(5);
  j["chapter_numbering"] = s.is_null(6) ? Json() : Json(s.text(6));
  j["book_meta"] = s.is_null(7) ? Json() : parse_stored(s.text(7));
  if (!s.is_null(8)) j["paragraph_style"] = parse_stored(s.text(8));
  j["created_at"] = s.integer(9);
  j["updated_at"] = s.integer(10);
  j["encryption"] = s.is_null(11) ? Json() : parse_stored(s.text(11));
  Json shared = Json::array();
  {
    auto sh = db.q("SELECT uid FROM story_shares WHERE story_id = ? ORDER BY added_at, uid", story_id);
    while (sh.step()) shared.push_back(sh.text(0));
  }
  j["shared_uids"] = shared;
  j["share_token"] = s.is_null(12) ? Json() : Json(s.text(12));
  if (with_segments) {
    Json live = Json::array(), binned = Json::array();
    // The test deleted_at IS NOT NULL yields 0 or 1, so live chapters sort before binned ones, and
    // each group follows position. One query thus fills both lists in order.
    auto seg = db.q((std::string(kSegmentColumns) +
                     "WHERE story_id = ? ORDER BY deleted_at IS NOT NULL, position, created_at")
                        .c_str(),
                    story_id);
    while (seg.step()) (seg.is_null(13) ? live : binned).push_back(segment_from_row(seg));
    j["segments"] = live;
    j["deleted"] = binned;
  }
  return j;
}

Json comment_json(Db &db, const std::string &comment_id) {
  auto s = db.q(
      "SELECT id, segment_id, author_uid, body, quote, resolved, replies, created_at FROM comments WHERE id = ?",
      comment_id);
  if (!s.step()) throw not_found("That comment does not exist.");
  Json j = Json::object();
  j["id"] = s.text(0);
  j["segment_id"] = s.text(1);
  j["author_uid"] = s.text(2);
  j["body"] = parse_stored(s.text(3));
  j["quote"] = parse_stored(s.text(4));
  // The column holds a number; anything but 0 becomes true.
  j["resolved"] = s.integer(5) != 0;
  j["replies"] = parse_stored(s.text(6));
  j["created_at"] = s.integer(7);
  return j;
}

// The version is part of the address, so a new version gives a new address and a browser does not
// show its cached picture: version 3 of user u1 ends in "u1/image?v=3". A user without an image
// row gets an empty string.
std::string image_url(Db &db, const std::string &uid) {
  auto s = db.q("SELECT version FROM images WHERE uid = ?", uid);
  if (!s.step()) return "";
  return "/api/profiles/" + uid + "/image?v=" + std::to_string(s.integer(0));
}

// With `own` false, the default page settings and the contact are left out, so other writers do
// not receive them.
Json profile_json(Db &db, const std::string &uid, bool own) {
  auto s = db.q(
      "SELECT display_name, description, genres, default_page_size, default_paragraph_style, contact "
      "FROM profiles WHERE uid = ?",
      uid);
  if (!s.step()) throw not_found("That writer does not exist.");
  Json j = Json::object();
  j["uid"] = uid;
  j["display_name"] = s.text(0);
  j["description"] = s.text(1);
  j["image_url"] = image_url(db, uid);
  j["genres"] = parse_stored(s.text(2));
  Json friends = Json::array();
  {
    // Reads one direction only: a friend is listed when a row has this user in column a. For two
    // users to see each other, rows in both directions are needed.
    auto f = db.q("SELECT b FROM friendships WHERE a = ? ORDER BY b", uid);
    while (f.step()) friends.push_back(f.text(0));
  }
  j["friends"] = friends;
  if (own) {
    if (!s.is_null(3)) j["default_page_size"] = s.text(3);
    if (!s.is_null(4)) j["default_paragraph_style"] = parse_stored(s.text(4));
    // Unlike the two defaults above, a null contact is sent as an empty object, so the owner's
    // profile always has the member.
    j["contact"] = s.is_null(5) ? Json::object() : parse_stored(s.text(5));
  }
  return j;
}

// Returns the new id. dump throws on text that is not valid UTF-8, and then no row is written.
std::string notify(Db &db, const std::string &uid, const std::string &type, const Json &payload) {
  std::string id = new_uuid();
  db.q("INSERT INTO notifications (id, uid, type, payload, created_at) VALUES (?, ?, ?, ?, ?)", id, uid, type,
       payload.dump(), now_ms())
      .run();
  return id;
}

// The caller supplies the time, so a change to several rows can use one stamp. An unknown id
// changes nothing and raises no error.
void touch_story(Db &db, const std::string &story_id, int64_t now) {
  db.q("UPDATE stories SET updated_at = ? WHERE id = ?", now, story_id).run();
}

// Looks for the row from a to b only, in the same direction as the friends list of profile_json.
bool are_friends(Db &db, const std::string &a, const std::string &b) {
  return db.q("SELECT 1 FROM friendships WHERE a = ? AND b = ?", a, b).step();
}

}  // namespace quorvel
