// Profiles, pictures, search, friends, notifications, feedback and the release list.
#include <sodium.h>

#include <cstring>

#include "harness.h"

using namespace qvtest;

namespace {

// Drives the social side of the server through its HTTP routes: profiles, pictures, name search,
// friendships, feedback and releases. One server serves the suite, and tests sign up the users
// they need, so friend lists and notifications start empty. Requests under a user's own path go
// through the two small helpers, which add uid and token; profile, search, feedback and release
// routes are called directly. The "/__test/" routes put in place what a user can't create, such as
// an answer to a report or a published release.
class Social : public ::testing::Test {
 protected:
  // The low limit lets the feedback test reach the refusal with its fourth accepted-looking
  // report.
  static void SetUpTestSuite() { server = new Server({"--feedback-limit", "3"}); }
  static void TearDownTestSuite() { delete server; }
  static Server *server;
  static Answer post(const Writer &w, const std::string &rest, const Json &body) {
    return server->post("/api/" + w.uid + "/" + rest, body, w.token);
  }
  static Answer get(const Writer &w, const std::string &rest) { return server->get("/api/" + w.uid + "/" + rest, w.token); }
};
Server *Social::server = nullptr;

// Wraps filler in the JPEG start and end markers, two bytes each, so the decoded size is filler +
// 4. The middle is not real image data, so a server that decoded the picture would refuse it.
std::string jpeg_data_url(size_t filler) {
  std::string bytes = "\xFF\xD8" + std::string(filler, 'j') + "\xFF\xD9";
  std::string b64(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The length from sodium counts the closing NUL, which must not end up in the URL. With filler
  // 10 there are 14 bytes, which make 20 characters, and the buffer has 21.
  b64.resize(std::strlen(b64.c_str()));
  return "data:image/jpeg;base64," + b64;
}

}  // namespace

TEST_F(Social, ProfileSavesOnlyItsOwnFieldsAndHidesPrivateOnesFromOthers) {
  Writer w = server->sign_up("Profile Pia"), other = server->sign_up("Viewer Vic");
  Json patch = {{"description", "I write."}, {"genres", {"mystery", "sea"}}, {"default_page_size", "a5"},
                {"default_paragraph_style", {{"indent", "none"}}}, {"contact", {{"email", "pia@example.com"}}}};
  Answer saved = post(w, "profile", patch);
  ASSERT_EQ(saved.status, 200) << saved.raw;
  // The patch sent only "indent", so the server fills in the missing parts of the style with
  // defaults.
  EXPECT_EQ(saved.body["default_paragraph_style"]["line_spacing"], "single");
  // Kept whole as the baseline: after the refused patches below, the profile must still equal it.
  Json own = server->get("/api/profiles/" + w.uid, w.token).body;
  EXPECT_EQ(own["genres"], patch["genres"]);
  EXPECT_EQ(own["contact"], patch["contact"]);
  Json seen = server->get("/api/profiles/" + w.uid, other.token).body;
  EXPECT_EQ(seen["description"], "I write.");
  for (const char *hidden : {"contact", "default_page_size", "default_paragraph_style"}) EXPECT_FALSE(seen.contains(hidden)) << hidden;

  struct Case {
    Json patch;
    const char *why;
  } cases[] = {
      {{{"friends", {other.uid}}}, "friends are not self-service"},
      {{{"image_url", "https://tracker.example/p.png"}}, "picture address is the server's"},
      {{{"uid", "x"}}, "uid"},
      {{{"display_name", ""}}, "empty name"},
      {{{"display_name", std::string(51, 'n')}}, "long name"},
      {{{"description", std::string(5001, 'd')}}, "long bio"},
      {{{"genres", "mystery"}}, "genres not a list"},
      {{{"default_page_size", "b5"}}, "unknown page size"},
      {{{"contact", {{"fax", "1"}}}}, "unknown contact key"},
  };
  // Each patch has a single fault, so a 200 would show exactly which rule is gone. The friend's
  // uid is a real one, which leaves the field itself as the reason for refusal.
  for (const auto &c : cases) EXPECT_EQ(post(w, "profile", c.patch).status, 400) << c.why;
  EXPECT_EQ(server->get("/api/profiles/" + w.uid, w.token).body, own);
  EXPECT_EQ(server->get("/api/profiles/nobody", w.token).status, 404);
}

TEST_F(Social, SearchMatchesNamesLiterally) {
  Writer a = server->sign_up("Zed 100% Pulp"), b = server->sign_up("Zed 1000 Pulp"), me = server->sign_up("Searcher");
  // "%25" is an encoded percent sign, so the search text is "100%". Taken as a pattern it would
  // match "Zed 1000 Pulp" as well.
  Answer hit = server->get("/api/profiles/search?q=100%25", me.token);
  ASSERT_EQ(hit.status, 200);
  ASSERT_EQ(hit.body.size(), 1u);  // "%" is not a wildcard
  EXPECT_EQ(hit.body[0]["uid"], a.uid);
  EXPECT_FALSE(hit.body[0].contains("contact"));
  // The lower-case text finds both "Zed" names, so case does not matter here. It also relies on no
  // other user in the suite having "zed " in their name.
  EXPECT_EQ(server->get("/api/profiles/search?q=zed%20", me.token).body.size(), 2u);
  EXPECT_EQ(server->get("/api/profiles/search?q=%20", me.token).status, 400);
  // The address belongs to a real user, and an empty result shows that e-mails can't be looked up
  // through the search.
  EXPECT_EQ(server->get("/api/profiles/search?q=" + b.email, me.token).body, Json::array());
}

TEST_F(Social, PicturesAreJpegOnlyAndServedPublicly) {
  Writer w = server->sign_up("Picture Pat");
  Answer up = post(w, "image", Json{{"image", jpeg_data_url(100)}});
  ASSERT_EQ(up.status, 200) << up.raw;
  std::string url = up.body["image_url"];
  // Sent without a token, since pictures are public.
  Answer img = server->get(url);
  ASSERT_EQ(img.status, 200);
  EXPECT_EQ(img.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(img.header("X-Content-Type-Options"), "nosniff");
  // 100 bytes of filler and 4 of markers.
  EXPECT_EQ(img.raw.size(), 104u);
  std::string second = post(w, "image", Json{{"image", jpeg_data_url(10)}}).body["image_url"];
  // A new upload gets a new address, so a cached copy of the old picture can't stand in for it.
  EXPECT_NE(second, url);
  EXPECT_EQ(server->get("/api/profiles/" + w.uid, w.token).body["image_url"], second);
  EXPECT_EQ(post(w, "image", Json{{"image", "data:image/png;base64,iVBORw0KGgo="}}).status, 400);
  EXPECT_EQ(post(w, "image", Json{{"image", "data:image/jpeg;base64,not base64!"}}).status, 400);
  // The filler alone is 2097153 bytes, one more than 2 MiB, and the markers bring it to 2097157.
  // Size has its own status, 413, while a wrong type or broken base64 gives 400.
  EXPECT_EQ(post(w, "image", Json{{"image", jpeg_data_url((2u << 20) + 1)}}).status, 413);
  // Still the 14 bytes of the second upload, so the refused ones replaced nothing.
  EXPECT_EQ(server->get(second).raw.size(), 14u);
}

TEST_F(Social, FriendRequestsConfirmAndNotifications) {
  Writer a = server->sign_up("Asker Al"), b = server->sign_up("Bee Bo");
  EXPECT_EQ(post(a, "friend/request", Json{{"request_id", a.uid}}).status, 400);
  EXPECT_EQ(post(a, "friend/request", Json{{"request_id", "ghost"}}).status, 404);
  ASSERT_EQ(post(a, "friend/request", Json{{"request_id", b.uid}, {"message", "Hi!"}}).status, 200);
  EXPECT_EQ(post(a, "friend/request", Json{{"request_id", b.uid}}).status, 409);
  // A pending request blocks the opposite direction too; b has to confirm the one that is there.
  EXPECT_EQ(post(b, "friend/request", Json{{"request_id", a.uid}}).status, 409);

  Answer notes = get(b, "notifications");
  // One entry, although the request was sent twice: the refused repeat added none.
  ASSERT_EQ(notes.body.size(), 1u);
  EXPECT_EQ(notes.body[0]["type"], "friend-request");
  EXPECT_EQ(notes.body[0]["request_id"], a.uid);
  EXPECT_EQ(notes.body[0]["message"], "Hi!");
  std::string id = notes.body[0]["id"];
  // The id is looked up among the caller's own notifications, so the asker can't confirm their own
  // request.
  EXPECT_EQ(post(a, "friend/confirm", Json{{"id", id}}).status, 404);  // not a's notification
  ASSERT_EQ(post(b, "friend/confirm", Json{{"id", id}}).status, 200);
  // Confirming writes the friendship on both sides and uses up the request, which is why b's list
  // is empty afterwards.
  EXPECT_EQ(server->get("/api/profiles/" + a.uid, b.token).body["friends"], Json::array({b.uid}));
  EXPECT_EQ(server->get("/api/profiles/" + b.uid, a.token).body["friends"], Json::array({a.uid}));
  EXPECT_EQ(get(b, "notifications").body, Json::array());
  Answer accepted = get(a, "notifications");
  ASSERT_EQ(accepted.body.size(), 1u);
  EXPECT_EQ(accepted.body[0]["type"], "friend-accepted");
  EXPECT_EQ(accepted.body[0]["friend_id"], b.uid);
  EXPECT_EQ(post(a, "friend/request", Json{{"request_id", b.uid}}).status, 409);

  // Dismiss works by (uid, id) only and is idempotent.
  std::string acc = accepted.body[0]["id"];
  // Answers 200 although the entry is a's; the next line shows that it was not removed.
  EXPECT_EQ(post(b, "notifications/dismiss", Json{{"id", acc}}).status, 200);
  EXPECT_EQ(get(a, "notifications").body.size(), 1u);
  EXPECT_EQ(post(a, "notifications/dismiss", Json{{"id", acc}}).status, 200);
  EXPECT_EQ(post(a, "notifications/dismiss", Json{{"id", acc}}).status, 200);
  EXPECT_EQ(get(a, "notifications").body, Json::array());

  // A declined (dismissed) request is no longer pending.
  Writer c = server->sign_up("Cee");
  ASSERT_EQ(post(c, "friend/request", Json{{"request_id", a.uid}}).status, 200);
  std::string req = get(a, "notifications").body[0]["id"];
  ASSERT_EQ(post(a, "notifications/dismiss", Json{{"id", req}}).status, 200);
  // While the first request was pending this would have been 409, so 200 shows that dismissing it
  // cleared the way.
  EXPECT_EQ(post(c, "friend/request", Json{{"request_id", a.uid}}).status, 200);
}

TEST_F(Social, FeedbackReportsRepliesAndLimits) {
  Writer w = server->sign_up("Feedback Fay"), other = server->sign_up("Other Oz");
  Json report = {{"type", "bug"}, {"title", "  Crash on save  "}, {"body", "It crashed."}, {"appVersion", "web 0.1.3"}, {"platform", "linux"}};
  Answer sent = server->post("/api/feedback", report, w.token);
  ASSERT_EQ(sent.status, 200) << sent.raw;
  std::string key = sent.body["key"];
  // Searching backwards from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(key.rfind("QV-", 0), 0u);
  Answer list = server->get("/api/feedback", w.token);
  EXPECT_EQ(list.body["reports"], Json::array({Json{{"key", key}, {"title", "Crash on save"}, {"status", "open"}}}));
  EXPECT_EQ(server->get("/api/feedback", other.token).body["reports"], Json::array());
  // Another user's report answers 404 and not 403, which keeps its existence hidden.
  EXPECT_EQ(server->get("/api/feedback/" + key, other.token).status, 404);
  EXPECT_EQ(server->post("/api/feedback/" + key + "/comment", Json{{"body", "me too"}}, other.token).status, 404);

  ASSERT_EQ(server->post("/api/feedback/" + key + "/comment", Json{{"body", "More detail."}}, w.token).status, 200);
  // Plays the other side of the conversation, which has no user route, by adding a reply and
  // setting the status.
  ASSERT_EQ(server->post("/__test/feedback/" + key, Json{{"comment", "Thanks, fixing."}, {"status", "in_progress"}}).status, 200);
  Answer detail = server->get("/api/feedback/" + key, w.token);
  // The user's comment and the reply, oldest first; the text of the report itself is not counted
  // among them.
  ASSERT_EQ(detail.body["comments"].size(), 2u);
  EXPECT_EQ(detail.body["comments"][0]["author"], "you");
  EXPECT_NE(detail.body["comments"][1]["author"], "you");
  EXPECT_EQ(detail.body["status"], "in_progress");
  EXPECT_EQ(server->post("/api/feedback/" + key + "/comment", Json{{"body", "  "}}, w.token).status, 400);
  ASSERT_EQ(server->post("/__test/feedback/" + key, Json{{"status", "closed"}}).status, 200);
  Answer closed = server->post("/api/feedback/" + key + "/comment", Json{{"body", "Still there."}}, w.token);
  EXPECT_EQ(closed.status, 409);
  EXPECT_EQ(closed.statusMessage(), "This conversation is closed.");

  for (Json bad : {Json{{"type", "rant"}}, Json{{"title", "   "}}, Json{{"title", std::string(151, 't')}},
                   Json{{"body", std::string(5001, 'b')}}, Json{{"platform", 3}}}) {
    // A fresh copy of the valid report each time, with one field replaced, so faults do not add up
    // from one round to the next.
    Json r = report;
    r.update(bad);
    EXPECT_EQ(server->post("/api/feedback", r, w.token).status, 400) << bad.dump();
  }
  // The second accepted report after the one at the top; the next is the third, and the fourth
  // gets 429. The five invalid ones did not use up the limit.
  EXPECT_EQ(server->post("/api/feedback", report, w.token).status, 200);
  EXPECT_EQ(server->post("/api/feedback", report, w.token).status, 200);
  EXPECT_EQ(server->post("/api/feedback", report, w.token).status, 429);  // limit 3 a day
  // The limit is counted per user, so another account can still send.
  EXPECT_EQ(server->post("/api/feedback", report, other.token).status, 200);
}

TEST_F(Social, ReleaseListAndLatestArePublic) {
  // Must come before the releases are set below: with nothing published the list is empty and
  // "latest" has no content to send.
  EXPECT_EQ(server->get("/api/release/list").body, (Json{{"releases", Json::array()}}));
  EXPECT_EQ(server->get("/api/release/latest").status, 204);
  Json releases = Json::array({Json{{"name", "Quorvel 0.1.4"}, {"published_at", "2026-01-05"}, {"notes", "*New*"}, {"version", "0.1.4"},
                                    {"assets", Json::array({Json{{"name", "quorvel.deb"}, {"size", 3}, {"download", "/api/release/download/quorvel.deb"}}})}}});
  Json latest = {{"version", "0.1.4"}, {"notes", "n"}, {"pub_date", "2026-01-05T12:00:00Z"}, {"platforms", Json::object()}};
  // "files" maps a name to base64 content, which the download route sends back decoded: here the
  // three bytes "abc", matching the listed size of 3.
  ASSERT_EQ(server->post("/__test/releases", Json{{"releases", releases}, {"latest", latest}, {"files", {{"quorvel.deb", "YWJj"}}}}).status, 200);
  EXPECT_EQ(server->get("/api/release/list").body["releases"], releases);
  EXPECT_EQ(server->get("/api/release/latest").body, latest);
  EXPECT_EQ(server->get("/api/release/download/quorvel.deb").raw, "abc");
  // Only names given in "files" can be downloaded.
  EXPECT_EQ(server->get("/api/release/download/other.deb").status, 404);
}
