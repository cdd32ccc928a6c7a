// Comment threads on the owner's side: list, create, resolve or rewrite, reply, delete.
#include "handlers.h"
#include "records.h"
#include "text.h"
#include "values.h"

namespace quorvel {

namespace {

// Each handler here calls this first inside its read or write block, so ownership is settled
// before a chapter or comment is looked up.
void owned(Call &c) { require_owned_story(c.db(), c.caller, c.param("id")); }

// Matching on story_id ties the comment to the story whose ownership was just checked. The UPDATE
// and DELETE statements below filter by comment id alone, so without this check the owner of one
// story could change a comment in another.
void require_comment(Db &db, const std::string &story_id, const std::string &cid) {
  if (!db.q("SELECT 1 FROM comments WHERE id = ? AND story_id = ?", cid, story_id).step())
    throw not_found("That comment does not exist.");
}

// An empty array passes, which lets update_comment clear a thread. One bad entry rejects the whole
// list.
bool valid_replies(const Json &replies) {
  if (!replies.is_array()) return false;
  for (const auto &r : replies) {
    const Json *a = member(r, "author_uid"), *b = member(r, "body"), *t = member(r, "created_at");
    if (!a || !a->is_string() || !b || !is_text_or_sealed(*b) || !t || !is_count(*t)) return false;
  }
  return true;
}

}  // namespace

Json list_comments(Call &c) {
  auto segment = c.query("segment");
  if (!segment) throw bad_request("Say which chapter's comments to list.");
  return c.db().read([&] {
    owned(c);
    std::vector<std::string> ids;
    {
      // The ids are collected in an inner block so that this statement is finished before
      // comment_json runs queries of its own. Comments with the same created_at fall back to id,
      // which keeps their order stable.
      auto s = c.db().q("SELECT id FROM comments WHERE story_id = ? AND segment_id = ? ORDER BY created_at, id",
                        c.param("id"), *segment);
      while (s.step()) ids.push_back(s.text(0));
    }
    Json list = Json::array();
    for (const auto &id : ids) list.push_back(comment_json(c.db(), id));
    return list;
  });
}

Json create_comment(Call &c) {
  const Json &b = c.body();
  const Json *id = member(b, "id"), *seg = member(b, "segment_id"), *body = member(b, "body"),
             *quote = member(b, "quote");
  if (!id || !is_nonempty_text(*id) || utf16_length(id->get<std::string>()) > 100)
    throw bad_request("The comment needs an id.");
  if (!seg || !seg->is_string()) throw bad_request("The comment needs the chapter it belongs to.");
  if (!body || !is_text_or_sealed(*body)) throw bad_request("The comment text is missing.");
  // A missing quote becomes an empty JSON string, so the column gets valid JSON either way.
  Json q = quote ? *quote : Json("");
  if (!is_text_or_sealed(q)) throw bad_request("The quoted passage must be text.");
  return c.db().write([&] {
    owned(c);
    Db &db = c.db();
    if (!db.q("SELECT 1 FROM segments WHERE id = ? AND story_id = ?", seg->get<std::string>(), c.param("id")).step())
      throw bad_request("That chapter is not part of this story.");
    // The lookup is not limited to this story: an id already used in any story is a conflict.
    if (db.q("SELECT 1 FROM comments WHERE id = ?", id->get<std::string>()).step())
      throw conflict("A comment with this id already exists.");
    // Body and quote are stored as JSON because each may be text or a sealed value. The text Hi is
    // stored with its quotation marks, as "Hi".
    db.q("INSERT INTO comments (id, story_id, segment_id, author_uid, body, quote, created_at) VALUES (?, ?, ?, ?, ?, "
         "?, ?)",
         id->get<std::string>(), c.param("id"), seg->get<std::string>(), c.caller, body->dump(), q.dump(), now_ms())
        .run();
    return comment_json(db, id->get<std::string>());
  });
}

Json update_comment(Call &c) {
  const Json &b = c.body();
  const Json *resolved = member(b, "resolved"), *body = member(b, "body"), *quote = member(b, "quote"),
             *replies = member(b, "replies");
  if (resolved && !resolved->is_boolean()) throw bad_request("Resolved must be true or false.");
  if (body && !is_text_or_sealed(*body)) throw bad_request("The comment text is missing.");
  if (quote && !is_text_or_sealed(*quote)) throw bad_request("The quoted passage must be text.");
  if (replies && !valid_replies(*replies)) throw bad_request("The replies are not valid.");
  // A body with only unknown fields also ends here, since none of the four pointers is set.
  if (!resolved && !body && !quote && !replies) throw bad_request("Nothing to change in this comment.");
  return c.db().write([&] {
    owned(c);
    Db &db = c.db();
    const std::string &cid = c.param("cid");
    require_comment(db, c.param("id"), cid);
    // Each field that was sent gets its own UPDATE and the others keep their stored value, so
    // {"resolved": true} leaves the text, quote and replies alone.
    if (resolved) db.q("UPDATE comments SET resolved = ? WHERE id = ?", resolved->get<bool>(), cid).run();
    if (body) db.q("UPDATE comments SET body = ? WHERE id = ?", body->dump(), cid).run();
    if (quote) db.q("UPDATE comments SET quote = ? WHERE id = ?", quote->dump(), cid).run();
    // This replaces the whole thread, so the client must send the replies it wants to keep along
    // with any new ones. reply_comment is the way to append one.
    if (replies) db.q("UPDATE comments SET replies = ? WHERE id = ?", replies->dump(), cid).run();
    return comment_json(db, cid);
  });
}

Json reply_comment(Call &c) {
  const Json *body = member(c.body(), "body");
  // Only plain text can be tested for blankness; a sealed body is accepted as it is.
  if (!body || !is_text_or_sealed(*body) || (body->is_string() && is_blank(body->get<std::string>())))
    throw bad_request("The reply is empty.");
  c.db().write([&] {
    owned(c);
    Db &db = c.db();
    const std::string &cid = c.param("cid");
    require_comment(db, c.param("id"), cid);
    // The thread is read, extended and written back in one write block, because the column holds
    // all the replies as a single JSON array.
    Json thread = comment_json(db, cid);
    Json reply = Json::object();
    reply["author_uid"] = c.caller;
    reply["body"] = *body;
    reply["created_at"] = now_ms();
    thread["replies"].push_back(reply);
    db.q("UPDATE comments SET replies = ? WHERE id = ?", thread["replies"].dump(), cid).run();
  });
  return Json::object();
}

Json delete_comment(Call &c) {
  c.db().write([&] {
    owned(c);
    // Deleting the same comment twice gives a 404 the second time, not a silent success.
    require_comment(c.db(), c.param("id"), c.param("cid"));
    c.db().q("DELETE FROM comments WHERE id = ?", c.param("cid")).run();
  });
  return Json::object();
}

}  // namespace quorvel
