// Feedback reports and replies, and the release list for the download page and the updater.
#include "handlers.h"
#include "records.h"
#include "text.h"
#include "values.h"

namespace quorvel {

namespace {

// Someone else's report gets the same 404 as a key that was never issued, so the answer does not
// reveal which keys exist.
void require_own_report(Db &db, const std::string &key, const std::string &uid) {
  if (!db.q("SELECT 1 FROM feedback WHERE key = ? AND uid = ?", key, uid).step())
    throw not_found("That report does not exist.");
}

// Returns the trimmed text. The limit applies after trimming, so a title of 150 characters with
// spaces around it still passes. An absent, non-text or blank value gives the `missing` sentence.
std::string checked_text(const Json &b, const char *key, size_t max, const char *missing, const char *too_long) {
  const Json *v = member(b, key);
  if (!v || !v->is_string() || is_blank(v->get<std::string>())) throw bad_request(missing);
  std::string t = trim(v->get<std::string>());
  if (utf16_length(t) > max) throw bad_request(too_long);
  return t;
}

// Empty when the key has no row. The value is read as a blob because the same table holds the
// bytes of release files as well as JSON text.
std::optional<std::string> setting(Db &db, const char *key) {
  auto s = db.q("SELECT value FROM settings WHERE key = ?", key);
  if (!s.step()) return std::nullopt;
  return s.blob(0);
}

}  // namespace

Json send_feedback(Call &c) {
  const Json &b = c.body();
  const Json *type = member(b, "type");
  // Comparing a Json value with a string is false for any other type, so a number or null is
  // refused here too. The get<std::string>() in the INSERT relies on that.
  if (!type || !(*type == "bug" || *type == "feature")) throw bad_request("Choose whether this is a bug or a feature request.");
  std::string title = checked_text(b, "title", 150, "Give your report a title.", "The title can be at most 150 characters.");
  std::string body = checked_text(b, "body", 5000, "Describe what happened.", "The details can be at most 5,000 characters.");
  const Json *version = member(b, "appVersion"), *platform = member(b, "platform");
  // These two limits count bytes, unlike the UTF-16 lengths used for the title and body.
  if (!version || !version->is_string() || version->get<std::string>().size() > 100 || !platform ||
      !platform->is_string() || platform->get<std::string>().size() > 40)
    throw bad_request("The report needs the app version and platform as text.");
  return c.db().write([&] {
    Db &db = c.db();
    int64_t now = now_ms();
    // The window is the last 24 hours (86,400,000 ms), not the calendar day: a report sent at
    // 15:00 stops counting at 15:00 the next day.
    auto n = db.q("SELECT COUNT(*) FROM feedback WHERE uid = ? AND created_at > ?", c.caller, now - 86400000);
    n.step();
    // The count does not include the report being sent. With a limit of 3, the third report sees 2
    // and passes, and the fourth sees 3 and is refused.
    if (n.integer(0) >= c.app.config.feedback_daily_limit)
      throw ApiError(429, "You've reached today's feedback limit. Please try again tomorrow.");
    // An empty table gives 1, and a highest seq of 41 gives 42 and the key QV-42. This must stay
    // in the same write block as the INSERT, or two reports could pick the same number.
    auto s = db.q("SELECT COALESCE(MAX(seq), 0) + 1 FROM feedback");
    s.step();
    int64_t seq = s.integer(0);
    std::string key = "QV-" + std::to_string(seq);
    db.q("INSERT INTO feedback (key, seq, uid, type, title, body, app_version, platform, created_at) VALUES (?, ?, ?, ?, "
         "?, ?, ?, ?, ?)",
         key, seq, c.caller, type->get<std::string>(), title, body, version->get<std::string>(),
         platform->get<std::string>(), now)
        .run();
    return Json{{"key", key}};
  });
}

Json list_feedback(Call &c) {
  return c.db().read([&] {
    Json reports = Json::array();
    auto s = c.db().q("SELECT key, title, status FROM feedback WHERE uid = ? ORDER BY seq DESC", c.caller);
    while (s.step()) reports.push_back(Json{{"key", s.text(0)}, {"title", s.text(1)}, {"status", s.text(2)}});
    return Json{{"reports", reports}};
  });
}

Json get_feedback(Call &c) {
  return c.db().read([&] {
    Db &db = c.db();
    const std::string &key = c.param("key");
    require_own_report(db, key, c.caller);
    auto s = db.q("SELECT title, body, status, duplicate_of FROM feedback WHERE key = ?", key);
    // require_own_report has just found this row in the same read block, so the result of step()
    // is not tested.
    s.step();
    Json j = Json::object();
    j["key"] = key;
    j["title"] = s.text(0);
    j["body"] = s.text(1);
    j["status"] = s.text(2);
    if (!s.is_null(3)) {
      // If the report pointed to has no row, its key is still sent, with an empty title.
      auto d = db.q("SELECT title FROM feedback WHERE key = ?", s.text(3));
      j["duplicate_of"] = Json{{"key", s.text(3)}, {"title", d.step() ? d.text(0) : ""}};
    }
    Json comments = Json::array();
    auto cm = db.q("SELECT id, author, body FROM feedback_comments WHERE key = ? ORDER BY id", key);
    while (cm.step()) comments.push_back(Json{{"id", std::to_string(cm.integer(0))}, {"author", cm.text(1)}, {"body", cm.text(2)}});
    j["comments"] = comments;
    return j;
  });
}

Json comment_feedback(Call &c) {
  std::string body = checked_text(c.body(), "body", 5000, "Your reply is empty.", "The reply can be at most 5,000 characters.");
  c.db().write([&] {
    Db &db = c.db();
    const std::string &key = c.param("key");
    require_own_report(db, key, c.caller);
    auto s = db.q("SELECT status FROM feedback WHERE key = ?", key);
    s.step();
    // A closed or duplicate report takes no more replies, but get_feedback still shows it.
    if (s.text(0) == "closed" || s.text(0) == "duplicate") throw conflict("This conversation is closed.");
    // The author is stored as the literal 'you', and get_feedback passes it on unchanged to mark
    // the reporter's own replies.
    db.q("INSERT INTO feedback_comments (key, author, body, created_at) VALUES (?, 'you', ?, ?)", key, body, now_ms()).run();
  });
  return Json::object();
}

Json list_releases(Call &c) {
  auto list = c.db().read([&] { return setting(c.db(), "releases"); });
  return list ? parse_stored(*list) : Json{{"releases", Json::array()}};
}

Json latest_release(Call &c) {
  auto latest = c.db().read([&] { return setting(c.db(), "latest"); });
  if (!latest) {
    // A 204 has no body, so the response is marked as already written and the null returned below
    // is only a placeholder.
    c.raw = true;
    c.res.status = 204;
    return nullptr;
  }
  return parse_stored(*latest);
}

Json download_release(Call &c) {
  // The prefix confines requests to file entries: asking for "latest" looks up "file:latest", not
  // the setting that latest_release reads.
  std::string key = "file:" + c.param("name");
  auto bytes = c.db().read([&] { return setting(c.db(), key.c_str()); });
  if (!bytes) throw not_found("That download does not exist.");
  c.raw = true;
  c.res.status = 200;
  // Together these two headers make a browser save the file under its declared type instead of
  // guessing a type and displaying it.
  c.res.set_header("X-Content-Type-Options", "nosniff");
  c.res.set_header("Content-Disposition", "attachment");
  c.res.set_content(*bytes, "application/octet-stream");
  return nullptr;
}

}  // namespace quorvel
