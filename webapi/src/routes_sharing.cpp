// Sharing with friends and by link, and the shared reader. A reader sees only live chapters
// in their active version and only their own comment threads. No access answers 404.
#include "handlers.h"
#include "packs.h"
#include "records.h"
#include "text.h"
#include "values.h"

namespace quorvel {

namespace {

const char *kNotShared = "This story isn't shared with you.";

// Reads the story back after the change and passes on just the two sharing fields, so the client
// sees what is now stored.
Json share_state(Db &db, const std::string &sid) {
  Json j = story_json(db, sid, false);
  return Json{{"shared_uids", j["shared_uids"]}, {"share_token", j["share_token"]}};
}

// The caller may read the story: a friend it is shared with, the holder of its current link,
// or the owner; never a deleted or protected story.
void require_reader(Call &c) {
  Db &db = c.db();
  const std::string &sid = c.param("id");
  auto s = db.q("SELECT owner_uid, share_token, encryption IS NOT NULL FROM stories WHERE id = ?", sid);
  // A missing story and a protected one get the same answer. This comes before the owner test, so
  // even the owner cannot use the reader routes on a protected story.
  if (!s.step() || s.integer(2)) throw not_found(kNotShared);
  if (s.text(0) == c.caller) return;
  if (db.q("SELECT 1 FROM story_shares WHERE story_id = ? AND uid = ?", sid, c.caller).step()) return;
  // The link's token arrives as the query parameter t and is compared on each request. After a
  // rotate or disable, holders of the old link are refused on their next call, while friends in
  // story_shares keep their access.
  auto t = c.query("t");
  // The null test comes first so that a story without a link is never compared with whatever token
  // was sent.
  if (t && !s.is_null(1) && same_secret(*t, s.text(1))) return;
  throw not_found(kNotShared);
}

// The story must exist, as the result of step() is not tested. count_new_comment calls this after
// require_reader has found the row.
std::string owner_of(Db &db, const std::string &sid) {
  auto s = db.q("SELECT owner_uid FROM stories WHERE id = ?", sid);
  s.step();
  return s.text(0);
}

std::string owner_name(Db &db, const std::string &owner) {
  auto s = db.q("SELECT display_name FROM profiles WHERE uid = ?", owner);
  return s.step() ? s.text(0) : "";
}

// One more new comment from this reader on the owner's story.
void count_new_comment(Db &db, const std::string &sid, const std::string &reader) {
  std::string owner = owner_of(db, sid);
  // An owner commenting through the reader routes is not notified about their own comment.
  if (owner == reader) return;
  // There is one open notification per story and reader, and further comments raise its count. A
  // dismissed one no longer matches, so the next comment starts a new notification at 1.
  auto s = db.q(
      "SELECT id, payload FROM notifications WHERE uid = ? AND type = 'new-comment' AND dismissed_at IS NULL AND "
      "json_extract(payload, '$.story_id') = ? AND json_extract(payload, '$.author_uid') = ? LIMIT 1",
      owner, sid, reader);
  if (s.step()) {
    std::string id = s.text(0);
    Json payload = parse_stored(s.text(1));
    // A payload without a count is taken as 0, so it becomes 1 here.
    payload["count"] = payload.value("count", int64_t(0)) + 1;
    db.q("UPDATE notifications SET payload = ? WHERE id = ?", payload.dump(), id).run();
    return;
  }
  Json payload = Json::object();
  // The SELECT above finds the notification through author_uid and story_id in the payload. If
  // either name changed on one side only, every comment would add a new notification.
  payload["author_uid"] = reader;
  payload["story_id"] = sid;
  payload["count"] = 1;
  notify(db, owner, "new-comment", payload);
}

// Readers may send plain text only, whereas the owner's routes also accept a sealed value. The
// limit applies to the trimmed text, and the trimmed text is what gets stored.
std::string reader_comment_text(const Json &b) {
  const Json *body = member(b, "body");
  if (!body || !body->is_string()) throw bad_request("Your comment is empty.");
  std::string text = trim(body->get<std::string>());
  if (text.empty()) throw bad_request("Your comment is empty.");
  if (utf16_length(text) > 5000) throw bad_request("Your comment is longer than 5,000 characters.");
  return text;
}

}  // namespace

Json update_sharing(Call &c) {
  const Json &b = c.body();
  const Json *add = member(b, "add_uid"), *remove = member(b, "remove_uid"), *link = member(b, "link");
  // The size test refuses two changes at once, such as add_uid with link, and the second test
  // refuses a single unknown field. The branches below can therefore assume that exactly one
  // change is set.
  if (b.size() != 1 || (!add && !remove && !link))
    throw bad_request("Send exactly one change: add_uid, remove_uid or link.");
  if ((add && !is_nonempty_text(*add)) || (remove && !is_nonempty_text(*remove)))
    throw bad_request("The reader's user id is missing.");
  // The last branch below treats any link value other than "enable" and "rotate" as "disable", so
  // nothing else may get past this point.
  if (link && !(link->is_string() && (*link == "enable" || *link == "rotate" || *link == "disable")))
    throw bad_request("The link change must be \"enable\", \"rotate\" or \"disable\".");
  const std::string &sid = c.param("id");
  return c.db().write([&] {
    Db &db = c.db();
    require_owned_story(db, c.caller, sid);
    auto s = db.q("SELECT encryption IS NOT NULL, share_token, title FROM stories WHERE id = ?", sid);
    s.step();
    bool encrypted = s.integer(0) != 0;
    std::optional<std::string> token = s.opt_text(1);
    std::string title = s.text(2);
    // Access to a protected story can still be withdrawn: remove_uid and "disable" go through,
    // while add_uid, "enable" and "rotate" are refused.
    bool disabling = (link && *link == "disable") || remove;
    if (encrypted && !disabling) throw conflict("This story is protected, so it cannot be shared.");
    int64_t now = now_ms();
    if (add) {
      std::string uid = add->get<std::string>();
      if (uid == c.caller) throw bad_request("You can't share a story with yourself.");
      if (!are_friends(db, c.caller, uid)) throw bad_request("You can share only with your friends.");
      // A friend who already has the story keeps the existing row, and the result of run() decides
      // whether a notice is considered, so a repeated add does not notify them again.
      if (db.q("INSERT OR IGNORE INTO story_shares (story_id, uid, added_at) VALUES (?, ?, ?)", sid, uid, now).run()) {
        // An invitation to the same story that is still open is enough; a second one is not added
        // beside it.
        bool pending = db.q("SELECT 1 FROM notifications WHERE uid = ? AND type = 'request-feedback' AND dismissed_at "
                            "IS NULL AND json_extract(payload, '$.story_id') = ?",
                            uid, sid)
                           .step();
        if (!pending) notify(db, uid, "request-feedback", Json{{"owner_id", c.caller}, {"story_id", sid}, {"title", title}});
      }
    } else if (remove) {
      std::string uid = remove->get<std::string>();
      db.q("DELETE FROM story_shares WHERE story_id = ? AND uid = ?", sid, uid).run();
      // The open invitation goes along with the share, so the reader is not left with a notice for
      // a story they lost. Removing someone who was not a reader matches no rows and still
      // succeeds.
      db.q("UPDATE notifications SET dismissed_at = ? WHERE uid = ? AND type = 'request-feedback' AND dismissed_at IS "
           "NULL AND json_extract(payload, '$.story_id') = ?",
           now, uid, sid)
          .run();
    } else if (*link == "enable") {
      // Enabling twice keeps the first token, so links already handed out go on working. Replacing
      // the token is left to "rotate".
      if (!token) db.q("UPDATE stories SET share_token = ? WHERE id = ?", new_share_token(), sid).run();
    } else if (*link == "rotate") {
      db.q("UPDATE stories SET share_token = ? WHERE id = ?", new_share_token(), sid).run();
    } else {
      // With a NULL token, require_reader refuses every link, and a later "enable" creates a new
      // token instead of reviving the old one.
      db.q("UPDATE stories SET share_token = NULL WHERE id = ?", sid).run();
    }
    // This runs for each accepted change, even one that altered nothing, such as enabling a link
    // that is already on.
    touch_story(db, sid, now);
    return share_state(db, sid);
  });
}

Json list_shared_stories(Call &c) {
  return c.db().read([&] {
    Json list = Json::array();
    // Only stories shared with the caller by name are listed; one opened through a link does not
    // appear. The LEFT JOIN keeps a story whose owner has no profile row.
    auto s = c.db().q(
        "SELECT s.id, s.title, p.display_name FROM story_shares sh JOIN stories s ON s.id = sh.story_id "
        "LEFT JOIN profiles p ON p.uid = s.owner_uid WHERE sh.uid = ? AND s.encryption IS NULL "
        "ORDER BY s.updated_at DESC",
        c.caller);
    while (s.step()) list.push_back(Json{{"id", s.text(0)}, {"title", s.text(1)}, {"owner_name", s.text(2)}});
    return list;
  });
}

Json get_shared_story(Call &c) {
  return c.db().read([&] {
    require_reader(c);
    Db &db = c.db();
    // The full story is built first and chosen fields are copied from it, so a field added to
    // story_json reaches readers only once it is also copied here.
    Json full = story_json(db, c.param("id"), true);
    Json out = Json::object();
    out["title"] = full["title"];
    out["owner_uid"] = full["owner_uid"];
    out["owner_name"] = owner_name(db, full["owner_uid"].get<std::string>());
    Json segments = Json::array();
    for (const auto &seg : full["segments"])
      segments.push_back(Json{{"id", seg["id"]}, {"title", seg["title"]}, {"word_count", seg["word_count"]}, {"kind", seg["kind"]}});
    out["segments"] = segments;
    // A setting missing from the story goes out as null.
    out["page_size"] = full.value("page_size", Json());
    out["paragraph_style"] = full.value("paragraph_style", Json());
    return out;
  });
}

Json get_shared_chapter(Call &c) {
  return c.db().read([&] {
    require_reader(c);
    // The story_id condition ties the chapter to the story that require_reader checked; without
    // it, access to one story would open chapters of others. A deleted chapter gets the same 404
    // as an unknown one.
    auto s = c.db().q("SELECT pack FROM segments WHERE id = ? AND story_id = ? AND deleted_at IS NULL", c.param("sid"),
                      c.param("id"));
    if (!s.step()) throw not_found("That chapter does not exist.");
    // The stored pack is not sent as it is; it goes through reduce_pack_for_reader first.
    return Json{{"content", reduce_pack_for_reader(parse_stored(s.text(0)))}};
  });
}

Json list_shared_comments(Call &c) {
  auto segment = c.query("segment");
  if (!segment) throw bad_request("Say which chapter's comments to list.");
  return c.db().read([&] {
    require_reader(c);
    std::vector<std::string> ids;
    {
      // The author_uid condition limits the list to threads the caller started, so readers do not
      // see each other's comments.
      auto s = c.db().q(
          "SELECT id FROM comments WHERE story_id = ? AND segment_id = ? AND author_uid = ? ORDER BY created_at, id",
          c.param("id"), *segment, c.caller);
      while (s.step()) ids.push_back(s.text(0));
    }
    Json list = Json::array();
    for (const auto &id : ids) list.push_back(comment_json(c.db(), id));
    return list;
  });
}

Json create_shared_comment(Call &c) {
  const Json &b = c.body();
  const Json *id = member(b, "id"), *seg = member(b, "segment_id"), *quote = member(b, "quote");
  if (!id || !is_nonempty_text(*id) || utf16_length(id->get<std::string>()) > 100)
    throw bad_request("The comment needs an id.");
  if (!seg || !seg->is_string()) throw bad_request("The comment needs the chapter it belongs to.");
  if (quote && !quote->is_string()) throw bad_request("The quoted passage must be text.");
  std::string text = reader_comment_text(b);
  return c.db().write([&] {
    require_reader(c);
    Db &db = c.db();
    const std::string &sid = c.param("id");
    // A reader cannot comment on a deleted chapter, since get_shared_chapter would not show it
    // either.
    if (!db.q("SELECT 1 FROM segments WHERE id = ? AND story_id = ? AND deleted_at IS NULL", seg->get<std::string>(), sid)
             .step())
      throw bad_request("That chapter is not part of this story.");
    if (db.q("SELECT 1 FROM comments WHERE id = ?", id->get<std::string>()).step())
      throw conflict("A comment with this id already exists.");
    // Text and quote are dumped to JSON just as create_comment does, because comment_json reads
    // the rows from both routes.
    db.q("INSERT INTO comments (id, story_id, segment_id, author_uid, body, quote, created_at) VALUES (?, ?, ?, ?, ?, "
         "?, ?)",
         id->get<std::string>(), sid, seg->get<std::string>(), c.caller, Json(text).dump(),
         Json(quote ? *quote : Json("")).dump(), now_ms())
        .run();
    // This comes last, after the checks and the INSERT, so a refused comment does not raise the
    // owner's count.
    count_new_comment(db, sid, c.caller);
    return comment_json(db, id->get<std::string>());
  });
}

Json reply_shared_comment(Call &c) {
  std::string text = reader_comment_text(c.body());
  c.db().write([&] {
    require_reader(c);
    Db &db = c.db();
    const std::string &sid = c.param("id"), &cid = c.param("cid");
    // Through this route only the person who started a thread can reply to it; anyone else gets a
    // 404, as if the comment did not exist.
    if (!db.q("SELECT 1 FROM comments WHERE id = ? AND story_id = ? AND author_uid = ?", cid, sid, c.caller).step())
      throw not_found("That comment does not exist.");
    Json thread = comment_json(db, cid);
    thread["replies"].push_back(Json{{"author_uid", c.caller}, {"body", text}, {"created_at", now_ms()}});
    db.q("UPDATE comments SET replies = ? WHERE id = ?", thread["replies"].dump(), cid).run();
    // Replies count like new comments: one comment followed by two replies gives the owner a
    // single open notification with a count of 3.
    count_new_comment(db, sid, c.caller);
  });
  return Json::object();
}

}  // namespace quorvel
