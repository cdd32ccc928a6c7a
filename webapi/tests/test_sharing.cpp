// Sharing with friends and by link; what a shared reader may see and write.
#include "harness.h"

using namespace qvtest;

namespace {

// Checks what a story's owner, a friend, a link holder and a stranger can each do once sharing is
// switched on, changed or stopped. The suite starts one server, signs up the four users and makes
// two of them friends, since a story can be shared by uid only with a friend. Tests then build a
// new story with hidden history, change its sharing as the owner and read it through the shared
// paths as somebody else. Users and their notifications carry over from test to test, so checks
// pick out entries by story id or depend on the order of the tests.
class Sharing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server has to run first, because the sign-ups below go through it.
    server = new Server();
    owner = new Writer(server->sign_up("Owner Olga"));
    reader = new Writer(server->sign_up("Friend Fern"));
    stranger = new Writer(server->sign_up("Stranger Sam"));
    holder = new Writer(server->sign_up("Link Holder"));
    // Fern and Olga become friends.
    ASSERT_EQ(server->post("/api/" + reader->uid + "/friend/request", Json{{"request_id", owner->uid}}, reader->token).status, 200);
    Answer n = server->get("/api/" + owner->uid + "/notifications", owner->token);
    // The owner is a new account, so the friend request must be the one entry; the confirmation
    // below takes its id from index 0.
    ASSERT_EQ(n.body.size(), 1u);
    ASSERT_EQ(server->post("/api/" + owner->uid + "/friend/confirm", Json{{"id", n.body[0]["id"]}}, owner->token).status, 200);
  }
  static void TearDownTestSuite() {
    for (Writer *w : {owner, reader, stranger, holder}) delete w;
    delete server;
  }
  static Server *server;
  // The reader is the owner's friend. The holder is no friend and gets in with a link token alone.
  // The stranger has neither, so a success for that user would mean an open door.
  static Writer *owner, *reader, *stranger, *holder;

  Answer own_post(const std::string &rest, const Json &body = Json::object()) {
    return server->post("/api/" + owner->uid + "/" + rest, body, owner->token);
  }
  // The body carries one change: "add_uid", "remove_uid" or "link" with enable, rotate or disable.
  // The answer holds the sharing state after the change.
  Answer share(const std::string &story, const Json &change) { return own_post("stories/" + story + "/share", change); }

  // A story whose first chapter has history: an old manifest, a conflict copy, passes and a plan.
  struct Made {
    std::string id, seg, binned;
    Json pack;
  };
  // Builds a story in which every kind of private matter is present, so that a leak has something
  // to show. Each call makes a separate story with the same title, and the saved pack is returned
  // for comparison with what a reader gets. The checks in here use EXPECT because ASSERT works
  // only in functions that return void.
  Made story_with_history() {
    Made m;
    Answer s = own_post("stories", Json{{"title", "Shared Tale"}});
    m.id = s.body["id"];
    m.seg = s.body["segments"][0]["id"];
    Answer chap = server->get("/api/" + owner->uid + "/stories/" + m.id + "/segments/" + m.seg, owner->token);
    // The save below names this manifest with counter 0 as its base, so it has to be read from the
    // server first.
    std::string mid = chap.body["manifest_id"];
    Json pack = chapter_pack(mid, 3, {"Current words here."});
    // An older revision of the same block. Only the conflict manifest below points to it, so a
    // reader of the active text must not receive it.
    pack["revisions"].push_back(Json{{"block_id", "block-0"}, {"rev_no", 1}, {"content", sealed("b2xk")},
                                     {"created_in_phase", "drafting"}, {"created_at", 1}, {"last_edited_at", 1},
                                     {"settled_at", 1}, {"word_count", 9}});
    pack["manifests"].push_back(Json{{"id", "conflict-m"}, {"name", "conflict 2025-03-01T09:30:00.000Z"}, {"is_active", false},
                                     {"save_counter", 0}, {"created_at", 2},
                                     {"entries", Json::array({Json{{"block_id", "block-0"}, {"rev_no", 1}}})}});
    pack["passes"].push_back(Json{{"id", "p"}, {"block_id", "block-0"}, {"rev_no", 1}, {"pass_type", "proofread"},
                                  {"agent", "author"}, {"notes", nullptr}, {"created_at", 1}});
    // A phrase found nowhere else in the story, so the reader's whole answer can be searched for
    // it.
    pack["plan"] = "secret plan notes";
    EXPECT_EQ(own_post("stories/" + m.id + "/segments/" + m.seg + "/pack",
                       Json{{"pack", pack}, {"base", {{"manifestId", mid}, {"counter", 0}}}})
                  .status,
              200);
    EXPECT_EQ(own_post("stories/" + m.id + "/segments/" + m.seg, Json{{"notes", "private notes"}}).status, 200);
    // The chapter is made and then deleted, but its id is kept to show that knowing the id does
    // not open it.
    m.binned = own_post("stories/" + m.id + "/segments", Json{{"title", "Cut chapter"}}).body["id"];
    EXPECT_EQ(own_post("stories/" + m.id + "/segments/" + m.binned + "/delete").status, 200);
    m.pack = pack;
    return m;
  }
  static std::string shared(const std::string &id, const std::string &rest = "", const std::string &t = "") {
    std::string p = "/api/shared/stories/" + id + rest;
    // The token joins with "&" when the path already has a query: "/comments?segment=s" and token
    // "k" give "/comments?segment=s&t=k", while a path without one gets "?t=k".
    if (!t.empty()) p += (p.find('?') == std::string::npos ? "?t=" : "&t=") + t;
    return p;
  }
};
Server *Sharing::server = nullptr;
Writer *Sharing::owner = nullptr;
Writer *Sharing::reader = nullptr;
Writer *Sharing::stranger = nullptr;
Writer *Sharing::holder = nullptr;

}  // namespace

TEST_F(Sharing, AFriendReadsOnlyTheActiveText) {
  Made m = story_with_history();
  EXPECT_EQ(share(m.id, Json{{"add_uid", stranger->uid}}).status, 400);  // not a friend
  Answer state = share(m.id, Json{{"add_uid", reader->uid}});
  ASSERT_EQ(state.status, 200) << state.raw;
  // The extra parentheses keep the preprocessor from splitting the braced value at its commas.
  EXPECT_EQ(state.body, (Json{{"shared_uids", {reader->uid}}, {"share_token", nullptr}}));

  Answer notes = server->get("/api/" + reader->uid + "/notifications", reader->token);
  bool invited = false;
  // The reader may hold other notifications, such as those about the friendship, so the list is
  // searched instead of read at a fixed index.
  for (const auto &n : notes.body)
    invited = invited || (n["type"] == "request-feedback" && n["story_id"] == m.id && n["owner_id"] == owner->uid &&
                          n["title"] == "Shared Tale");
  EXPECT_TRUE(invited);
  Answer list = server->get("/api/shared/stories", reader->token);
  // An exact match needs a reader with no other shared stories. A later test leaves a share in
  // place, so this one depends on running before it.
  EXPECT_EQ(list.body, Json::array({Json{{"id", m.id}, {"title", "Shared Tale"}, {"owner_name", "Owner Olga"}}}));

  Answer story = server->get(shared(m.id), reader->token);
  ASSERT_EQ(story.status, 200);
  EXPECT_EQ(story.body["owner_name"], "Owner Olga");
  ASSERT_EQ(story.body["segments"].size(), 1u);  // the binned chapter is not listed
  const Json &seg = story.body["segments"][0];
  // Comparing the whole object also catches extra keys, such as the private notes set on this
  // chapter. The count of 3 comes from "Current words here."; the old revision claims 9.
  EXPECT_EQ(seg, (Json{{"id", m.seg}, {"title", "Chapter 1"}, {"word_count", 3}, {"kind", "chapter"}}));
  for (const char *hidden : {"share_token", "shared_uids", "encryption", "book_meta", "deleted"})
    EXPECT_FALSE(story.body.contains(hidden)) << hidden;

  Answer chapter = server->get(shared(m.id, "/segments/" + m.seg), reader->token);
  ASSERT_EQ(chapter.status, 200);
  const Json &pack = chapter.body["content"];
  ASSERT_EQ(pack["manifests"].size(), 1u);
  // The active manifest arrives just as it was saved, while the conflict copy is dropped along
  // with revision 1, which only that copy used.
  EXPECT_EQ(pack["manifests"][0], m.pack["manifests"][0]);
  ASSERT_EQ(pack["revisions"].size(), 1u);
  EXPECT_EQ(pack["revisions"][0]["rev_no"], 3);
  EXPECT_EQ(pack["passes"], Json::array());
  EXPECT_TRUE(pack["plan"].is_null());
  // Searches the raw answer, so the plan would be found under another key too.
  EXPECT_EQ(chapter.raw.find("secret plan"), std::string::npos);
  EXPECT_EQ(server->get(shared(m.id, "/segments/" + m.binned), reader->token).status, 404);
}

TEST_F(Sharing, StrangersGetNotFoundAndRemovalStopsAccessAtOnce) {
  Made m = story_with_history();
  ASSERT_EQ(share(m.id, Json{{"add_uid", reader->uid}}).status, 200);
  // The same three paths are tried with a stranger's token and with none. A stranger gets the 404
  // that an unknown story gives, so the answer does not reveal that the story exists.
  for (const std::string &path : {shared(m.id), shared(m.id, "/segments/" + m.seg), shared(m.id, "/comments?segment=" + m.seg)}) {
    EXPECT_EQ(server->get(path, stranger->token).status, 404) << path;
    EXPECT_EQ(server->get(path, "").status, 401) << path;
  }
  // Being a friend opens the shared path only; the owner's own path still belongs to the owner's
  // uid.
  EXPECT_EQ(server->get("/api/" + owner->uid + "/stories/" + m.id, reader->token).status, 403);
  EXPECT_EQ(server->get(shared("no-such-story"), reader->token).status, 404);
  EXPECT_EQ(server->get(shared(m.id), owner->token).status, 200);  // the owner's preview

  ASSERT_EQ(share(m.id, Json{{"remove_uid", reader->uid}}).status, 200);
  EXPECT_EQ(server->get(shared(m.id), reader->token).status, 404);
  Answer notes = server->get("/api/" + reader->uid + "/notifications", reader->token);
  // Removal also takes back the invitation, so the reader is not left with a notice leading to a
  // 404.
  for (const auto &n : notes.body) EXPECT_FALSE(n["type"] == "request-feedback" && n["story_id"] == m.id);
}

TEST_F(Sharing, ALinkWorksUntilRotatedOrTurnedOff) {
  Made m = story_with_history();
  Answer on = share(m.id, Json{{"link", "enable"}});
  ASSERT_EQ(on.status, 200);
  std::string token = on.body["share_token"];
  // At six bits a character, 42 characters carry 252 bits, so 256 bits need 43.
  EXPECT_GE(token.size(), 43u);  // 256 random bits
  EXPECT_EQ(share(m.id, Json{{"link", "enable"}}).body["share_token"], token);  // idempotent

  EXPECT_EQ(server->get(shared(m.id, "", token), holder->token).status, 200);
  EXPECT_EQ(server->get(shared(m.id, "/segments/" + m.seg, token), holder->token).status, 200);
  // The holder opened the story with the token just before, yet gets 404 without it: using a link
  // gives no lasting access.
  EXPECT_EQ(server->get(shared(m.id), holder->token).status, 404);
  std::string forged = token;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';  // one character off, never the token itself
  EXPECT_EQ(server->get(shared(m.id, "", forged), holder->token).status, 404);
  // The link does not replace signing in; without a user token the request ends in 401 even when
  // the link is valid.
  EXPECT_EQ(server->get(shared(m.id, "", token), "").status, 401);
  EXPECT_EQ(server->get("/api/shared/stories", holder->token).body, Json::array());  // link readers are not listed

  // Rotation replaces the token in one step: the old link stops while the new one works, and
  // sharing by link stays on.
  std::string rotated = share(m.id, Json{{"link", "rotate"}}).body["share_token"];
  EXPECT_NE(rotated, token);
  EXPECT_EQ(server->get(shared(m.id, "", token), holder->token).status, 404);
  EXPECT_EQ(server->get(shared(m.id, "", rotated), holder->token).status, 200);
  Answer off = share(m.id, Json{{"link", "disable"}});
  EXPECT_TRUE(off.body["share_token"].is_null());
  EXPECT_EQ(server->get(shared(m.id, "", rotated), holder->token).status, 404);

  // A request must hold exactly one known change. The three bodies have none, an unknown action,
  // and two that would each be valid alone.
  for (Json bad : {Json::object(), Json{{"link", "forever"}}, Json{{"add_uid", reader->uid}, {"link", "enable"}}})
    EXPECT_EQ(share(m.id, bad).status, 400) << bad.dump();
  // The stranger uses their own uid and so passes the path rule; the 404 comes from looking for
  // the story among their own.
  EXPECT_EQ(server->post("/api/" + stranger->uid + "/stories/" + m.id + "/share", Json{{"link", "enable"}}, stranger->token).status, 404);
}

TEST_F(Sharing, ProtectionAndSharingExcludeEachOther) {
  // The same object is refused while the story is shared and accepted afterwards, so the refusals
  // can't be due to its contents.
  Json meta = {{"mode", "password"}, {"kdf", {{"algo", "PBKDF2-SHA256"}, {"iterations", 600000}, {"salt", "c2FsdA"}}},
               {"wrapped_pw", {{"iv", "aXY"}, {"data", "ZGF0YQ"}}}};
  Made m = story_with_history();
  ASSERT_EQ(share(m.id, Json{{"link", "enable"}}).status, 200);
  Answer refused = own_post("stories/" + m.id + "/encryption", Json{{"encryption", meta}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.statusMessage(), "This story is shared — stop sharing it first");
  // The general story update can carry the same field, so it must refuse too, or it would be a way
  // around the rule.
  EXPECT_EQ(own_post("stories/" + m.id, Json{{"encryption", meta}}).status, 409);
  ASSERT_EQ(share(m.id, Json{{"link", "disable"}}).status, 200);
  ASSERT_EQ(own_post("stories/" + m.id + "/encryption", Json{{"encryption", meta}}).status, 200);
  // The reader is a friend, who would otherwise be accepted, so 409 points to the protection and
  // not to the person.
  EXPECT_EQ(share(m.id, Json{{"add_uid", reader->uid}}).status, 409);
  EXPECT_EQ(share(m.id, Json{{"link", "enable"}}).status, 409);
}

TEST_F(Sharing, ReadersSeeOnlyTheirOwnThreadsAndTheOwnerIsNotified) {
  Made m = story_with_history();
  ASSERT_EQ(share(m.id, Json{{"add_uid", reader->uid}}).status, 200);
  std::string token = share(m.id, Json{{"link", "enable"}}).body["share_token"];
  ASSERT_EQ(own_post("stories/" + m.id + "/comments", Json{{"id", "owner-" + m.id}, {"segment_id", m.seg}, {"body", "note to self"}, {"quote", ""}}).status, 200);

  // Names the owner as author and pads the text with spaces; the answer must show the token's user
  // and the trimmed text.
  Json mine = {{"id", "fern-" + m.id}, {"segment_id", m.seg}, {"body", "  Lovely opening.  "}, {"quote", "Current"}, {"author_uid", owner->uid}};
  Answer made = server->post(shared(m.id, "/comments"), mine, reader->token);
  ASSERT_EQ(made.status, 200) << made.raw;
  EXPECT_EQ(made.body["author_uid"], reader->uid);  // never taken from the body
  EXPECT_EQ(made.body["body"], "Lovely opening.");
  ASSERT_EQ(server->post(shared(m.id, "/comments", token), Json{{"id", "holder-" + m.id}, {"segment_id", m.seg}, {"body", "Hm."}, {"quote", ""}}, holder->token).status, 200);

  Answer fern_list = server->get(shared(m.id, "/comments?segment=" + m.seg), reader->token);
  ASSERT_EQ(fern_list.body.size(), 1u);
  EXPECT_EQ(fern_list.body[0]["id"], "fern-" + m.id);
  Answer all = server->get("/api/" + owner->uid + "/stories/" + m.id + "/comments?segment=" + m.seg, owner->token);
  // The owner sees all three threads: their own, the friend's and the link holder's.
  EXPECT_EQ(all.body.size(), 3u);

  EXPECT_EQ(server->post(shared(m.id, "/comments/fern-" + m.id + "/reply"), Json{{"body", "And the end?"}}, reader->token).status, 200);
  // The friend may read the story but not these threads, so a reply gets 404, as if the thread did
  // not exist.
  EXPECT_EQ(server->post(shared(m.id, "/comments/owner-" + m.id + "/reply"), Json{{"body", "peek"}}, reader->token).status, 404);
  EXPECT_EQ(server->post(shared(m.id, "/comments/holder-" + m.id + "/reply"), Json{{"body", "peek"}}, reader->token).status, 404);

  // The rows are text that is empty once trimmed, text of 5001 characters, a deleted chapter, a
  // number as text, and an id already used by the owner's thread.
  struct Case {
    Json body;
    int status;
  } cases[] = {
      {{{"id", "x1-" + m.id}, {"segment_id", m.seg}, {"body", "   "}, {"quote", ""}}, 400},
      {{{"id", "x2-" + m.id}, {"segment_id", m.seg}, {"body", std::string(5001, 'w')}, {"quote", ""}}, 400},
      {{{"id", "x3-" + m.id}, {"segment_id", m.binned}, {"body", "binned"}, {"quote", ""}}, 400},
      {{{"id", "x4-" + m.id}, {"segment_id", m.seg}, {"body", 5}, {"quote", ""}}, 400},
      {{{"id", "owner-" + m.id}, {"segment_id", m.seg}, {"body", "overwrite?"}, {"quote", ""}}, 409},
  };
  for (const auto &c : cases) EXPECT_EQ(server->post(shared(m.id, "/comments"), c.body, reader->token).status, c.status) << c.body.dump();
  EXPECT_EQ(server->post(shared(m.id, "/comments"), Json{{"id", "s-" + m.id}, {"segment_id", m.seg}, {"body", "hi"}, {"quote", ""}}, stranger->token).status, 404);
  // Read straight from the database to prove that the 409 left the owner's comment as it was. The
  // expected value includes the double quotes around the stored text.
  EXPECT_EQ(sql_text(server->db_path(), "SELECT body FROM comments WHERE id = 'owner-" + m.id + "'"), "\"note to self\"");

  Answer notes = server->get("/api/" + owner->uid + "/notifications", owner->token);
  // Entries are gathered by author for this story alone. An author with no entry reads as 0 and
  // fails the checks below.
  std::map<std::string, long long> counts;
  for (const auto &n : notes.body)
    if (n["type"] == "new-comment" && n["story_id"] == m.id) counts[n["author_uid"]] = n["count"];
  // The seven refused attempts by this reader, two replies and five comments, must not raise the
  // count.
  EXPECT_EQ(counts[reader->uid], 2);  // one comment and one reply
  EXPECT_EQ(counts[holder->uid], 1);
}
