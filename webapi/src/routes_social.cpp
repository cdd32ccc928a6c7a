// Sign-up, profiles and pictures, friends and friend requests, notifications.
#include <set>

#include "handlers.h"
#include "records.h"
#include "text.h"
#include "values.h"

namespace quorvel {

namespace {

bool valid_email(const std::string &e) {
  auto at = e.find('@');
  if (at == std::string::npos || at == 0) return false;
  std::string local = e.substr(0, at), domain = e.substr(at + 1);
  if (contains_space_or_at(local) || contains_space_or_at(domain)) return false;
  // "one or more, then '.', then one or more": some dot with text on both sides.
  for (size_t i = 1; i + 1 < domain.size(); ++i)
    if (domain[i] == '.') return true;
  return false;
}

// Returns a reference into `b`, not a copy, so `b` must outlive the result. In sign_up it is the
// body held by the Call.
const std::string &text_member(const Json &b, const char *key, const char *sentence) {
  const Json *v = member(b, key);
  if (!v || !v->is_string()) throw bad_request(sentence);
  return v->get_ref<const std::string &>();
}

// The column numbers follow the SELECT in list_notifications: id, type, payload, created_at.
// Payload fields are placed beside the row's own, and a payload key named id, type or created_at
// does not replace the row's value.
Json notification_json(const Stmt &s) {
  Json j = Json::object();
  j["id"] = s.text(0);
  j["type"] = s.text(1);
  j["created_at"] = s.integer(3);
  Json payload = parse_stored(s.text(2));
  for (auto it = payload.begin(); it != payload.end(); ++it)
    if (!j.contains(it.key())) j[it.key()] = it.value();
  return j;
}

}  // namespace

Json sign_up(Call &c) {
  const Json &b = c.body();
  const std::string &email = text_member(b, "email", "Please enter a valid email address.");
  const std::string &password = text_member(b, "password", "Please enter a password with at least 8 characters.");
  const std::string &name = text_member(b, "display_name", "Please enter a display name.");
  if (!valid_email(email)) throw bad_request("Please enter a valid email address.");
  size_t name_len = utf16_length(name);
  if (name_len < 1 || name_len > 50) throw bad_request("Please enter a display name of 1 to 50 characters.");
  if (utf16_length(password) < 8) throw bad_request("Please enter a password with at least 8 characters.");
  // The minimum above counts UTF-16 units, but this maximum counts bytes.
  if (password.size() > 4096) throw bad_request("That password is too long.");
  // The account comes first because the profile row needs its uid; if this throws, no profile is
  // written. The INSERT leaves a profile that already exists for the uid unchanged.
  std::string uid = c.app.identity.sign_up(email, password);
  c.db().write([&] {
    c.db().q("INSERT OR IGNORE INTO profiles (uid, email, display_name, created_at) VALUES (?, ?, ?, ?)", uid, email,
             name, now_ms())
        .run();
  });
  return Json{{"uid", uid}};
}

Json get_profile(Call &c) {
  // The last argument is true only when callers ask for their own profile; search_profiles passes
  // false for every result.
  return c.db().read([&] { return profile_json(c.db(), c.param("uid"), c.param("uid") == c.caller); });
}

Json search_profiles(Call &c) {
  // A missing q is treated like a blank one and gets the same 400.
  std::string q = trim(c.query("q").value_or(""));
  if (q.empty()) throw bad_request("Type a name to search for.");
  if (utf16_length(q) > 100) throw bad_request("That search is too long.");
  std::string pattern = "%";
  // The LIKE wildcards and the escape character itself are escaped, so they match literally.
  // Searching for 50% gives the pattern %50\%%, which finds names containing "50%" and not every
  // name containing "50".
  for (char ch : q) {
    if (ch == '%' || ch == '_' || ch == '\\') pattern += '\\';
    pattern += ch;
  }
  pattern += "%";
  return c.db().read([&] {
    // The uids are collected first so that the search statement is finished before profile_json
    // queries each profile.
    std::vector<std::string> uids;
    {
      auto s = c.db().q(
          "SELECT uid FROM profiles WHERE display_name LIKE ? ESCAPE '\\' ORDER BY display_name, uid LIMIT 25",
          pattern);
      while (s.step()) uids.push_back(s.text(0));
    }
    Json list = Json::array();
    for (const auto &uid : uids) list.push_back(profile_json(c.db(), uid, false));
    return list;
  });
}

Json get_profile_image(Call &c) {
  // The bytes are copied out of the read block, and the response is built after it has ended.
  std::string bytes = c.db().read([&] {
    auto s = c.db().q("SELECT bytes FROM images WHERE uid = ?", c.param("uid"));
    if (!s.step()) throw not_found("That picture does not exist.");
    return s.blob(0);
  });
  c.raw = true;
  c.res.status = 200;
  c.res.set_header("X-Content-Type-Options", "nosniff");
  // With no-cache a browser may keep the picture but must check with the server before using it
  // again.
  c.res.set_header("Cache-Control", "no-cache");
  c.res.set_content(bytes, "image/jpeg");
  return nullptr;
}

Json save_profile(Call &c) {
  // These names must match the branches in the write block below. A name added only here would be
  // accepted and echoed back without being stored.
  static const std::set<std::string> allowed = {"display_name", "description", "genres", "default_page_size",
                                                "default_paragraph_style", "contact"};
  const Json &b = c.body();
  // All the checks run before the write block, so one unknown or invalid field means that nothing
  // is saved.
  for (auto it = b.begin(); it != b.end(); ++it)
    if (!allowed.count(it.key())) throw bad_request("The profile has no field called \"" + it.key() + "\" that you can change.");
  if (const Json *v = member(b, "display_name"))
    if (!v->is_string() || utf16_length(v->get<std::string>()) < 1 || utf16_length(v->get<std::string>()) > 50)
      throw bad_request("The display name must be 1 to 50 characters.");
  if (const Json *v = member(b, "description"))
    if (!v->is_string() || utf16_length(v->get<std::string>()) > 5000)
      throw bad_request("The bio can be at most 5,000 characters.");
  if (const Json *v = member(b, "genres")) {
    if (!v->is_array() || v->size() > 50) throw bad_request("Genres must be a list of at most 50 names.");
    for (const auto &g : *v)
      if (!g.is_string() || utf16_length(g.get<std::string>()) > 100)
        throw bad_request("Each genre must be a name of at most 100 characters.");
  }
  if (const Json *v = member(b, "default_page_size"); v && !is_page_size(*v))
    throw bad_request("That page size is not known.");
  // The sanitized style is kept out here because the write block stores and returns it in place of
  // the value that was sent.
  std::optional<Json> style;
  if (const Json *v = member(b, "default_paragraph_style")) {
    style = sanitize_paragraph_style(*v);
    if (!style) throw bad_request("The paragraph style is not valid.");
  }
  // The contact column is replaced as a whole, so sending only a phone number drops a stored
  // address. Clients must send every detail they want to keep.
  Json contact = Json::object();
  if (const Json *v = member(b, "contact")) {
    if (!v->is_object()) throw bad_request("The contact details are not valid.");
    for (auto it = v->begin(); it != v->end(); ++it) {
      const auto &k = it.key();
      bool known = k == "author" || k == "address" || k == "phone" || k == "email";
      // An address may have up to 500 characters, each of the other details up to 200.
      if (!known || !it.value().is_string() || utf16_length(it.value().get<std::string>()) > (k == "address" ? 500u : 200u))
        throw bad_request("The contact details are not valid.");
      contact[k] = it.value();
    }
  }
  Json saved = Json::object();
  c.db().write([&] {
    Db &db = c.db();
    // Only fields present in the body are written, and an empty body changes nothing and returns
    // {}. Names and other plain text are stored as they are, while genres, style and contact are
    // stored as JSON.
    for (auto it = b.begin(); it != b.end(); ++it) {
      const auto &k = it.key();
      if (k == "display_name") db.q("UPDATE profiles SET display_name = ? WHERE uid = ?", it.value().get<std::string>(), c.caller).run();
      if (k == "description") db.q("UPDATE profiles SET description = ? WHERE uid = ?", it.value().get<std::string>(), c.caller).run();
      if (k == "genres") db.q("UPDATE profiles SET genres = ? WHERE uid = ?", it.value().dump(), c.caller).run();
      if (k == "default_page_size")
        db.q("UPDATE profiles SET default_page_size = ? WHERE uid = ?", it.value().get<std::string>(), c.caller).run();
      if (k == "default_paragraph_style")
        db.q("UPDATE profiles SET default_paragraph_style = ? WHERE uid = ?", style->dump(), c.caller).run();
      if (k == "contact") db.q("UPDATE profiles SET contact = ? WHERE uid = ?", contact.dump(), c.caller).run();
      // The answer echoes the saved fields, using the sanitized style and the rebuilt contact so
      // that the client sees what was stored.
      saved[k] = k == "default_paragraph_style" ? *style : k == "contact" ? contact : it.value();
    }
  });
  return saved;
}

Json get_account(Call &c) {
  return c.db().read([&] {
    auto s = c.db().q("SELECT email, created_at FROM profiles WHERE uid = ?", c.caller);
    s.step();
    return Json{{"uid", c.caller}, {"email", s.text(0)}, {"created_at", s.integer(1)}};
  });
}

Json upload_image(Call &c) {
  const Json *image = member(c.body(), "image");
  const std::string prefix = "data:image/jpeg;base64,";
  // rfind with position 0 matches only at the very start, so this is a "starts with" test.
  if (!image || !image->is_string() || image->get<std::string>().rfind(prefix, 0) != 0)
    throw bad_request("The picture must be a JPEG image.");
  auto bytes = base64_decode(image->get<std::string>().substr(prefix.size()), false);
  // A JPEG begins with the bytes FF D8 and ends with FF D9; what lies between them is not
  // examined. The size test must come first so that the indexes are valid, and the casts are
  // needed because a signed char holding FF would compare as -1.
  if (!bytes || bytes->size() < 4 || static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
      static_cast<unsigned char>((*bytes)[1]) != 0xD8 ||
      static_cast<unsigned char>((*bytes)[bytes->size() - 2]) != 0xFF ||
      static_cast<unsigned char>((*bytes)[bytes->size() - 1]) != 0xD9)
    throw bad_request("The picture must be a JPEG image.");
  // The limit is 2 × 1,048,576 = 2,097,152 bytes and applies to the decoded picture, not to the
  // longer base64 text.
  if (bytes->size() > (2u << 20)) throw ApiError(413, "The picture is too large; it can be at most 2 MB.");
  return c.db().write([&] {
    Db &db = c.db();
    // The first picture gets version 1, and each replacement raises the version by one. The uid is
    // bound here as parameter 1, and the picture follows separately as a blob in parameter 2.
    auto st = db.q(
        "INSERT INTO images (uid, bytes, version) VALUES (?, ?, 1) ON CONFLICT(uid) DO UPDATE SET bytes = "
        "excluded.bytes, version = version + 1",
        c.caller);
    st.bind_blob(2, *bytes).run();
    // image_url runs after the upsert, in the same write block, so it works from the row just
    // written.
    return Json{{"image_url", image_url(db, c.caller)}};
  });
}

Json send_friend_request(Call &c) {
  const Json &b = c.body();
  const Json *target = member(b, "request_id"), *message = member(b, "message");
  if (!target || !is_nonempty_text(*target)) throw bad_request("Say whom to send the friend request to.");
  if (message && !(message->is_string() && utf16_length(message->get<std::string>()) <= 500))
    throw bad_request("The message can be at most 500 characters.");
  std::string other = target->get<std::string>();
  if (other == c.caller) throw bad_request("You can't send a friend request to yourself.");
  c.db().write([&] {
    Db &db = c.db();
    if (!db.q("SELECT 1 FROM profiles WHERE uid = ?", other).step()) throw not_found("That writer does not exist.");
    if (are_friends(db, c.caller, other)) throw conflict("You are already friends.");
    // Used in both directions: first for a request from the caller waiting with the other user,
    // then for one from the other user waiting with the caller. Either one blocks a new request.
    const char *pending_sql =
        "SELECT 1 FROM notifications WHERE uid = ? AND type = 'friend-request' AND dismissed_at IS NULL AND "
        "json_extract(payload, '$.request_id') = ?";
    if (db.q(pending_sql, other, c.caller).step() || db.q(pending_sql, c.caller, other).step())
      throw conflict("A friend request between you is already waiting.");
    // In the stored payload request_id names the sender, whereas in the request body it names the
    // person being asked. confirm_friend reads the sender from here.
    Json payload = Json{{"request_id", c.caller}};
    if (message) payload["message"] = *message;
    notify(db, other, "friend-request", payload);
  });
  return Json::object();
}

Json confirm_friend(Call &c) {
  const Json *id = member(c.body(), "id");
  if (!id || !is_nonempty_text(*id)) throw bad_request("Say which friend request to accept.");
  c.db().write([&] {
    Db &db = c.db();
    // The request must be open and addressed to the caller, so nobody can accept a request sent to
    // someone else or one already dismissed.
    auto s = db.q(
        "SELECT json_extract(payload, '$.request_id') FROM notifications WHERE id = ? AND uid = ? AND type = "
        "'friend-request' AND dismissed_at IS NULL",
        id->get<std::string>(), c.caller);
    if (!s.step() || s.is_null(0)) throw not_found("That friend request does not exist.");
    std::string requester = s.text(0);
    if (!db.q("SELECT 1 FROM profiles WHERE uid = ?", requester).step()) throw not_found("That writer does not exist.");
    // A friendship is stored as two rows, one in each direction, and both must be written
    // together. OR IGNORE tolerates a row that is already there.
    db.q("INSERT OR IGNORE INTO friendships (a, b) VALUES (?, ?)", c.caller, requester).run();
    db.q("INSERT OR IGNORE INTO friendships (a, b) VALUES (?, ?)", requester, c.caller).run();
    db.q("DELETE FROM notifications WHERE id = ?", id->get<std::string>()).run();
    // Also clears a request that the caller had sent the other way, which would otherwise still be
    // waiting with the requester after the two became friends.
    db.q("DELETE FROM notifications WHERE uid = ? AND type = 'friend-request' AND dismissed_at IS NULL AND "
         "json_extract(payload, '$.request_id') = ?",
         requester, c.caller)
        .run();
    notify(db, requester, "friend-accepted", Json{{"friend_id", c.caller}});
  });
  return Json::object();
}

Json list_notifications(Call &c) {
  return c.db().read([&] {
    Json list = Json::array();
    // Dismissed notifications stay in the table but are left out here. The newest come first, with
    // id deciding between equal times.
    auto s = c.db().q(
        "SELECT id, type, payload, created_at FROM notifications WHERE uid = ? AND dismissed_at IS NULL ORDER BY "
        "created_at DESC, id",
        c.caller);
    while (s.step()) list.push_back(notification_json(s));
    return list;
  });
}

Json dismiss_notification(Call &c) {
  const Json *id = member(c.body(), "id");
  if (!id || !id->is_string()) throw bad_request("Say which notification to dismiss.");
  c.db().write([&] {
    // The uid condition keeps callers to their own notifications. A repeated dismissal keeps the
    // first time, and an unknown id changes nothing and still gets the normal answer.
    c.db().q("UPDATE notifications SET dismissed_at = ? WHERE id = ? AND uid = ? AND dismissed_at IS NULL", now_ms(),
             id->get<std::string>(), c.caller)
        .run();
  });
  return Json::object();
}

}  // namespace quorvel
