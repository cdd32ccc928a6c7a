// Test control: reset, injected failures, playing the makers, seeding, moving a chapter on
// elsewhere, the recorded requests, the release list. Registered only with --test-control.
#include "handlers.h"
#include "packs.h"
#include "records.h"
#include "schema.h"
#include "text.h"
#include "values.h"

namespace quorvel {

// Puts the server into a state a test needs and shows what it has received. Failure rules and
// recorded requests live in memory in c.app.test and are used under its mutex, while the other
// handlers change database rows directly. A reset clears the database first and then the in-memory
// part, so a test can start from nothing.
Json test_reset(Call &c) {
  clear_all(c.db());
  std::lock_guard<std::mutex> lock(c.app.test.m);
  c.app.test.rules.clear();
  c.app.test.requests.clear();
  c.app.test.body_bytes = 0;
  return Json::object();
}

Json test_fail(Call &c) {
  const Json &b = c.body();
  FailRule rule;
  const Json *method = member(b, "method"), *path = member(b, "path_regex"), *status = member(b, "status"),
             *count = member(b, "count");
  if (!path || !path->is_string()) throw bad_request("path_regex must be text.");
  // The range includes both ends: 400 and 599 pass, 399 and 600 do not.
  if (!status || !is_count(*status) || count_value(*status) < 400 || count_value(*status) > 599)
    throw bad_request("status must be an error status (a \"drop\" is not offered here).");
  rule.method = method && method->is_string() ? method->get<std::string>() : "";
  try {
    // Compiling the pattern here turns a bad one into an error for the test that sent it. The
    // source text is kept separately below, because a std::regex cannot give it back.
    rule.path = std::regex(path->get<std::string>());
  } catch (const std::regex_error &) {
    throw bad_request("path_regex is not a valid pattern.");
  }
  rule.path_text = path->get<std::string>();
  rule.status = static_cast<int>(count_value(*status));
  // A missing or unusable count means 1.
  rule.count = count && is_count(*count) ? static_cast<int>(count_value(*count)) : 1;
  // Locked only once the rule is complete, so the pattern is not compiled while others wait for
  // the mutex.
  std::lock_guard<std::mutex> lock(c.app.test.m);
  c.app.test.rules.push_back(std::move(rule));
  return Json::object();
}

Json test_feedback(Call &c) {
  const Json &b = c.body();
  const Json *status = member(b, "status"), *dup = member(b, "duplicate_of"), *comment = member(b, "comment");
  // Comparing the JSON value itself also refuses numbers and null, so the later conversion to a
  // string cannot fail.
  if (status && !(*status == "open" || *status == "in_progress" || *status == "closed" || *status == "duplicate"))
    throw bad_request("Unknown status.");
  c.db().write([&] {
    Db &db = c.db();
    const std::string &key = c.param("key");
    if (!db.q("SELECT 1 FROM feedback WHERE key = ?", key).step()) throw not_found("That report does not exist.");
    if (status) db.q("UPDATE feedback SET status = ? WHERE key = ?", status->get<std::string>(), key).run();
    if (dup && dup->is_string()) db.q("UPDATE feedback SET duplicate_of = ? WHERE key = ?", dup->get<std::string>(), key).run();
    if (comment && comment->is_string())
      db.q("INSERT INTO feedback_comments (key, author, body, created_at) VALUES (?, 'quorvel', ?, ?)", key,
           comment->get<std::string>(), now_ms())
          .run();
  });
  return Json::object();
}

Json test_notification(Call &c) {
  const Json &b = c.body();
  const Json *uid = member(b, "uid"), *type = member(b, "type");
  if (!uid || !uid->is_string() || !type || !type->is_string()) throw bad_request("uid and type are needed.");
  // What remains after removing the two routing fields is the payload: uid, type and story_id
  // leave just story_id.
  Json payload = b;
  payload.erase("uid");
  payload.erase("type");
  return c.db().write([&] {

    // Creates the profile when it is missing, so a test can notify a user who has none yet.
    if (!c.db().q("SELECT 1 FROM profiles WHERE uid = ?", uid->get<std::string>()).step())
      c.db().q("INSERT INTO profiles (uid, created_at) VALUES (?, ?)", uid->get<std::string>(), now_ms()).run();
    return Json{{"id", notify(c.db(), uid->get<std::string>(), type->get<std::string>(), payload)}};
  });
}

// Stores the pack without asking for a base, unlike save_chapter_pack. A client still holding the
// earlier base then gets a conflict on its next upload, provided the new pack's manifest or
// counter differs.
Json test_chapter_pack(Call &c) {
  const Json &b = c.body();
  const Json *story = member(b, "story"), *segment = member(b, "segment"), *pack = member(b, "pack");
  if (!story || !story->is_string() || !segment || !segment->is_string() || !pack || !is_chapter_pack(*pack))
    throw bad_request("story, segment and a valid pack are needed.");
  StoredPack p = stored_pack(*pack, nullptr);
  return c.db().write([&] {
    // The number of changed rows doubles as the existence test: 0 means no chapter with this id in
    // this story.
    int n = c.db()
                .q("UPDATE segments SET pack = ?, manifest_id = ?, save_counter = ?, word_count = ?, proofed = ?, "
                   "touched = ?, total = ?, updated_at = ? WHERE id = ? AND story_id = ?",
                   p.text, p.manifest_id, p.counter, p.words, p.proofed, p.touched, p.total, now_ms(),
                   segment->get<std::string>(), story->get<std::string>())
                .run();
    if (!n) throw not_found("That chapter does not exist.");
    return Json{{"manifestId", p.manifest_id}, {"counter", p.counter}};
  });
}

Json test_requests(Call &c) {
  std::lock_guard<std::mutex> lock(c.app.test.m);
  Json list = Json::array();
  for (const auto &r : c.app.test.requests)
    list.push_back(Json{{"method", r.method}, {"path", r.path}, {"body", r.body}});
  return list;
}

// Only the parts that were sent are changed. For latest, null deletes the entry, while a missing
// key leaves it as it is.
Json test_releases(Call &c) {
  const Json &b = c.body();
  c.db().write([&] {
    Db &db = c.db();
    // The key is bound by q and the value as a blob in place 2, since file contents can be
    // arbitrary bytes.
    auto put = [&](const std::string &key, const std::string &value) {
      auto s = db.q("INSERT OR REPLACE INTO settings (key, value) VALUES (?, ?)", key);
      s.bind_blob(2, value).run();
    };
    if (const Json *r = member(b, "releases")) put("releases", Json{{"releases", *r}}.dump());
    if (const Json *l = member(b, "latest")) {
      if (l->is_null()) db.q("DELETE FROM settings WHERE key = 'latest'").run();
      else put("latest", l->dump());
    }
    if (const Json *files = member(b, "files"); files && files->is_object())
      for (auto it = files->begin(); it != files->end(); ++it) {
        // A value that is not a string is treated like failed decoding, so both end in the same
        // error.
        auto bytes = it.value().is_string() ? base64_decode(it.value().get<std::string>(), false) : std::nullopt;
        if (!bytes) throw bad_request("files must map names to base64 text.");
        // The prefix keeps file names apart from the other settings: a file called latest is
        // stored as file:latest.
        put("file:" + it.key(), *bytes);
      }
  });
  return Json::object();
}

}  // namespace quorvel
