// Stories, segments, chapter and story packs with their base checks, export and import,
// and the owner's comments.
#include <fstream>
#include <thread>

#include "harness.h"

using namespace qvtest;

namespace {

// Fixture shared by the tests below: one server and one signed-up writer serve the whole suite, so
// stories left by one test are still there in the next. Tests therefore work on stories they
// create themselves and compare counts before and after instead of expecting an empty database.
// The helpers build paths and bodies for that writer.
class Stories : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The server has to exist first, because signing
  // up the writer goes through it.
  static void SetUpTestSuite() {
    server = new Server();
    writer = new Writer(server->sign_up("Story Writer"));
  }
  // Deletes in reverse order of creation, so the server outlives the writer that came from it.
  static void TearDownTestSuite() {
    delete writer;
    delete server;
  }
  static Server *server;
  static Writer *writer;

  // Puts the writer's uid in front, so callers pass only the part after it, such as "stories" or
  // "stories/import".
  std::string api(const std::string &rest) { return "/api/" + writer->uid + "/" + rest; }
  Answer get(const std::string &rest) { return server->get(api(rest), writer->token); }
  Answer post(const std::string &rest, const Json &body = Json::object()) {
    return server->post(api(rest), body, writer->token);
  }
  // Uses EXPECT rather than ASSERT because ASSERT returns without a value, which a function
  // returning Json cannot do. A failed creation is reported here, and the caller still gets the
  // body.
  Json new_story(const std::string &title = "A Story") {
    Answer a = post("stories", Json{{"title", title}});
    EXPECT_EQ(a.status, 200) << a.raw;
    return a.body;
  }
  // The stored base of a chapter.
  std::pair<std::string, long long> base_of(const std::string &story, const std::string &seg) {
    // The chapter must exist: the status is not checked, and the typed reads on the next line
    // throw when a member is missing.
    Answer a = get("stories/" + story + "/segments/" + seg);
    return {a.body["manifest_id"].get<std::string>(), a.body["save_counter"].get<long long>()};
  }
  Json upload(const std::string &story, const std::string &seg, const Json &pack, const std::string &mid, long long counter) {
    // The base goes up as manifestId and counter, while a fetched chapter names the same two
    // values manifest_id and save_counter. The counter here is the one already stored, not the one
    // inside the new pack.
    return Json{{"pack", pack}, {"base", {{"manifestId", mid}, {"counter", counter}}}};
  }
};
// Static members need a definition outside the class. They stay null until SetUpTestSuite runs.
Server *Stories::server = nullptr;
Writer *Stories::writer = nullptr;

Json without(Json j, std::initializer_list<const char *> keys) {
  for (const char *k : keys) j.erase(k);
  return j;
}

}  // namespace

TEST_F(Stories, CreateListAndFetch) {
  Json story = new_story("The Lighthouse");
  EXPECT_EQ(story["title"], "The Lighthouse");
  EXPECT_EQ(story["status"], "drafting");
  ASSERT_EQ(story["segments"].size(), 1u);
  EXPECT_EQ(story["segments"][0]["title"], "Chapter 1");
  EXPECT_EQ(story["segments"][0]["kind"], "chapter");
  EXPECT_EQ(story["segment_order"], Json::array({story["segments"][0]["id"]}));
  EXPECT_EQ(story["shared_uids"], Json::array());
  EXPECT_TRUE(story["share_token"].is_null());

  Answer list = get("stories");
  ASSERT_EQ(list.status, 200);
  // The story is searched for by id because the shared writer may own stories from other tests, so
  // neither the length of the list nor a position in it can be relied on.
  bool found = false;
  for (const auto &s : list.body)
    if (s["id"] == story["id"]) {
      found = true;
      // List entries leave the chapters out but keep their order, so a client needs the single
      // fetch to get at the chapters.
      EXPECT_FALSE(s.contains("segments"));
      EXPECT_EQ(s["segment_order"], story["segment_order"]);
    }
  EXPECT_TRUE(found);
  Answer fetched = get("stories/" + story["id"].get<std::string>());
  EXPECT_EQ(fetched.body["segments"], story["segments"]);
  EXPECT_EQ(fetched.body["deleted"], Json::array());
  EXPECT_EQ(get("stories/no-such-story").status, 404);
}

// Accepted patches run first, in table order on one story, then refused ones, which must leave
// that story exactly as it was.
TEST_F(Stories, MetaPatchFollowsTheValueRules) {
  Json story = new_story();
  std::string id = story["id"];
  // Each row builds on the rows before it. Where a value is ignored rather than refused, "stored"
  // repeats the earlier result: a blank title keeps "Renamed", "bogus" keeps "editing", and -5
  // keeps the 1234 that 1234.9 was cut down to. Text in the book details is trimmed and empty
  // entries are dropped, and a partial paragraph style comes back with its other three members
  // filled in.
  struct Good {
    Json patch;
    const char *key;
    Json stored;
  } good[] = {
      {{{"title", "  Renamed  "}}, "title", "Renamed"},
      {{{"title", "   "}}, "title", "Renamed"},
      {{{"status", "in-progress"}}, "status", "drafting"},
      {{{"status", "editing"}}, "status", "editing"},
      {{{"status", "bogus"}}, "status", "editing"},
      {{{"target_wordcount", 1234.9}}, "target_wordcount", 1234},
      {{{"target_wordcount", -5}}, "target_wordcount", 1234},
      {{{"page_size", "a5"}}, "page_size", "a5"},
      {{{"chapter_numbering", "Chapter ##: {title}"}}, "chapter_numbering", "Chapter ##: {title}"},
      {{{"book_meta", {{"author", "  Ann  "}, {"genre", ""}}}}, "book_meta", {{"author", "Ann"}}},
      {{{"paragraph_style", {{"align", "center"}}}}, "paragraph_style",
       {{"indent", "normal"}, {"line_spacing", "single"}, {"paragraph_spacing", "half"}, {"align", "center"}}},
  };
  for (const auto &g : good) {
    Answer a = post("stories/" + id, g.patch);
    ASSERT_EQ(a.status, 200) << g.patch.dump() << a.raw;
    // Reads the story again, so the check covers what was stored and not just the reply to the
    // patch.
    EXPECT_EQ(get("stories/" + id).body[g.key], g.stored) << g.patch.dump();
  }
  Json before = get("stories/" + id).body;
  // These are answered with 400, unlike the odd values above that are passed over in silence. The
  // last row pairs a good title with bad protection settings to show that a patch is applied as a
  // whole or not at all.
  struct Bad {
    Json patch;
    std::string message;
  } bad[] = {
      {{{"colour", "gold"}}, "The story has no setting called \"colour\"."},
      {{{"book_meta", {{"publisher", "X"}}}}, "The book details are not valid."},
      {{{"paragraph_style", nullptr}}, "The paragraph style is not valid."},
      {{{"paragraph_style", {{"align", "justified"}}}}, "The paragraph style is not valid."},
      {{{"title", "Changed"}, {"encryption", {{"mode", "password"}}}}, "The protection settings are not valid."},
  };
  for (const auto &b : bad) {
    Answer a = post("stories/" + id, b.patch);
    EXPECT_EQ(a.status, 400) << b.patch.dump();
    EXPECT_EQ(a.statusMessage(), b.message);
  }
  // Comparing the whole story would reveal a title of "Changed" left behind by the last bad row.
  EXPECT_EQ(get("stories/" + id).body, before);
}

TEST_F(Stories, SegmentsAddReorderBinRestoreAndPurge) {
  Json story = new_story();
  std::string id = story["id"], first = story["segments"][0]["id"];
  // Sent with an empty object, so the title and kind checked below are the server's defaults.
  Answer added = post("stories/" + id + "/segments");
  ASSERT_EQ(added.status, 200);
  EXPECT_EQ(added.body["title"], "New Chapter");
  EXPECT_EQ(added.body["kind"], "chapter");
  EXPECT_EQ(added.body["counter"], 0);
  // The reply already carries the new chapter's base, so a first save needs no extra fetch.
  EXPECT_EQ(added.body["manifestId"], base_of(id, added.body["id"]).first);
  Answer front = post("stories/" + id + "/segments", Json{{"kind", "front-matter"}, {"title", "Dedication"}});
  std::string second = added.body["id"], third = front.body["id"];
  EXPECT_EQ(post("stories/" + id + "/segments", Json{{"kind", "interlude"}}).status, 400);

  EXPECT_EQ(post("stories/" + id + "/segments/reorder", Json{{"order", {third, first, second}}}).status, 200);
  EXPECT_EQ(get("stories/" + id).body["segment_order"], Json::array({third, first, second}));
  // Four ways to fail as a permutation: an id left out, an id given twice, the right length with
  // an unknown id, and a value that is not an array.
  for (Json order : {Json::array({third, first}), Json::array({third, first, second, second}),
                     Json::array({third, first, "other"}), Json("x")}) {
    Answer a = post("stories/" + id + "/segments/reorder", Json{{"order", order}});
    EXPECT_EQ(a.status, 400) << order.dump();
    EXPECT_EQ(a.statusMessage(), "Order must be a permutation of the story's chapters");
  }
  EXPECT_EQ(get("stories/" + id).body["segment_order"], Json::array({third, first, second}));

  // Deleting only moves the chapter to the bin: its id leaves segment_order and its record turns
  // up under "deleted" with a time.
  ASSERT_EQ(post("stories/" + id + "/segments/" + third + "/delete").status, 200);
  Json s = get("stories/" + id).body;
  EXPECT_EQ(s["segment_order"], Json::array({first, second}));
  ASSERT_EQ(s["deleted"].size(), 1u);
  EXPECT_TRUE(s["deleted"][0]["deleted_at"].is_number());
  ASSERT_EQ(post("stories/" + id + "/segments/" + third + "/restore").status, 200);
  // A restored chapter goes to the end. It stood first before it was deleted, and its old place is
  // not remembered.
  EXPECT_EQ(get("stories/" + id).body["segment_order"], Json::array({first, second, third}));

  // Gives the chapter a comment, so that the purge can be seen to take comments along.
  ASSERT_EQ(post("stories/" + id + "/comments", Json{{"id", "c-purge"}, {"segment_id", second}, {"body", "hm"}, {"quote", ""}}).status, 200);
  // This chapter was never put in the bin, so purging does not depend on a delete before it.
  ASSERT_EQ(post("stories/" + id + "/segments/" + second + "/purge").status, 200);
  EXPECT_EQ(get("stories/" + id).body["segment_order"], Json::array({first, third}));
  EXPECT_EQ(get("stories/" + id + "/segments/" + second).status, 404);
  // Asks the database directly, since the chapter is gone from the API. The count comes back as
  // text, hence "0".
  EXPECT_EQ(sql_text(server->db_path(), "SELECT COUNT(*) FROM comments WHERE id = 'c-purge'"), "0");
  EXPECT_EQ(post("stories/" + id + "/segments/" + second + "/purge").status, 404);
}

// A save is accepted only when its base matches the stored manifest id and counter. The test moves
// the chapter from counter 0 to 1 and then checks that refused uploads leave it there.
TEST_F(Stories, ChapterPackUploadChecksTheBase) {
  Json story = new_story();
  std::string id = story["id"], seg = story["segments"][0]["id"];
  Answer initial = get("stories/" + id + "/segments/" + seg);
  ASSERT_EQ(initial.status, 200);
  std::string mid = initial.body["manifest_id"];
  EXPECT_EQ(initial.body["save_counter"], 0);
  // The manifest id beside the content is the same one found inside the stored pack.
  EXPECT_EQ(initial.body["content"]["manifests"][0]["id"], mid);

  Json pack = chapter_pack(mid, 1, {"one two three", "four"});
  // One proofread pass on the first of two blocks. With "one two three" and "four" this gives the
  // 4 words, 2 blocks and 1 proofed block expected below.
  pack["passes"].push_back(Json{{"id", "p1"}, {"block_id", "block-1"}, {"rev_no", 1}, {"pass_type", "proofread"},
                                {"agent", "author"}, {"notes", nullptr}, {"created_at", 3}});
  Answer up = post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, pack, mid, 0));
  ASSERT_EQ(up.status, 200) << up.raw;
  EXPECT_EQ(up.body, (Json{{"manifestId", mid}, {"counter", 1}}));
  // Stored exactly as sent, member order included.
  Answer back = get("stories/" + id + "/segments/" + seg);
  // Searches the raw reply for the sent text, because comparing parsed values would not prove that
  // the bytes were kept.
  EXPECT_NE(back.raw.find(pack.dump()), std::string::npos);
  Json s = get("stories/" + id).body["segments"][0];
  EXPECT_EQ(s["word_count"], 4);
  EXPECT_EQ(s["total_blocks"], 2);
  EXPECT_EQ(s["proofed_blocks"], 1);

  // The same base again is refused, with the stored base.
  Answer stale = post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, chapter_pack(mid, 1, {"lost?"}), mid, 0));
  EXPECT_EQ(stale.status, 409);
  // The refusal names the stored base, which lets a client see what it has to catch up with.
  EXPECT_EQ(stale.body["data"]["conflict"], (Json{{"manifestId", mid}, {"counter", 1}}));
  // Here the counter 1 is current but the manifest id is not, so a matching counter alone is not
  // enough.
  Answer other = post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, chapter_pack("m2", 2, {"x"}), "m2", 1));
  EXPECT_EQ(other.status, 409);
  // Neither refused upload has replaced the first pack.
  EXPECT_NE(get("stories/" + id + "/segments/" + seg).raw.find(pack.dump()), std::string::npos);

  // A reseal keeps the counter: accepted on the current base.
  Json resealed = chapter_pack(mid, 1, {"one two three", "four"});
  EXPECT_EQ(post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, resealed, mid, 1)).status, 200);

  // Each broken pack starts from a valid one and changes one thing: a second manifest under
  // another id, no revisions, a revision number sent as text, another version, and a plan that is
  // an object instead of text.
  Json two_active = chapter_pack(mid, 2, {"a"});
  two_active["manifests"].push_back(two_active["manifests"][0]);
  two_active["manifests"][1]["id"] = "m-other";
  Json missing_rev = chapter_pack(mid, 2, {"a"});
  missing_rev["revisions"] = Json::array();
  Json text_rev = chapter_pack(mid, 2, {"a"});
  text_rev["revisions"][0]["rev_no"] = "2";
  Json v2 = chapter_pack(mid, 2, {"a"});
  v2["version"] = 2;
  Json plan_record = chapter_pack(mid, 2, {"a"});
  plan_record["plan"] = Json::object();
  Json bad_packs[] = {two_active, missing_rev, text_rev, v2, plan_record, Json("pack"), Json::object()};
  for (const auto &bad : bad_packs) {
    // Sent on the current base, counter 1, so the 400 comes from the pack itself and cannot be a
    // conflict.
    Answer a = post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, bad, mid, 1));
    EXPECT_EQ(a.status, 400) << bad.dump();
    EXPECT_EQ(a.statusMessage(), "Invalid chapter pack");
  }
  // A missing base is an invalid request. It is not taken as permission to overwrite.
  Answer no_base = post("stories/" + id + "/segments/" + seg + "/pack", Json{{"pack", chapter_pack(mid, 2, {"a"})}});
  EXPECT_EQ(no_base.status, 400);
  EXPECT_EQ(base_of(id, seg), std::make_pair(mid, 1LL));
}

// Two uploads race on one base in each of 20 rounds. Comparing the base and storing the pack must
// act as one step, or both could be accepted and one client's text would be lost.
TEST_F(Stories, TwoClientsOnOneBaseOneWinsTheOtherGets409) {
  Json story = new_story();
  std::string id = story["id"], seg = story["segments"][0]["id"];
  auto [mid, counter] = base_of(id, seg);
  for (int round = 0; round < 20; ++round) {
    // The two texts differ, so the stored content tells whose save went through.
    Json packs[2] = {chapter_pack(mid, counter + 1, {"client A round " + std::to_string(round)}),
                     chapter_pack(mid, counter + 1, {"client B round " + std::to_string(round)})};
    Answer answers[2];
    std::thread t[2];
    // The index is captured by value because the loop changes it while the threads run. Each
    // thread writes only its own element of answers.
    for (int i = 0; i < 2; ++i)
      t[i] = std::thread([&, i] {
        answers[i] = post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, packs[i], mid, counter));
      });
    // Both threads are joined before any ASSERT, since returning early with a running std::thread
    // would end the program.
    for (auto &th : t) th.join();
    // Either client may win. If both were refused, the first ASSERT below fails, and if both were
    // accepted, the second one does.
    int winner = answers[0].status == 200 ? 0 : 1;
    ASSERT_EQ(answers[winner].status, 200) << answers[winner].raw;
    ASSERT_EQ(answers[1 - winner].status, 409) << answers[1 - winner].raw;
    EXPECT_EQ(answers[1 - winner].body["data"]["conflict"], (Json{{"manifestId", mid}, {"counter", counter + 1}}));
    Answer stored = get("stories/" + id + "/segments/" + seg);
    EXPECT_EQ(stored.body["content"], packs[winner]);
    // Follows the counter the winner stored, so the next round starts from the current base. The
    // manifest id stays the same throughout.
    ++counter;
  }
}

// The story pack follows the same pattern as a chapter save, but its base is a counter alone, with
// no manifest id.
TEST_F(Stories, StoryPackUploadChecksTheCounter) {
  std::string id = new_story()["id"];
  // Before the first save the pack is null and the counter 0, which makes 0 the base for that
  // save.
  EXPECT_EQ(get("stories/" + id + "/story-pack").body, (Json{{"pack", nullptr}, {"counter", 0}}));
  Json pack = story_pack(1, 2);
  Answer up = post("stories/" + id + "/story-pack", Json{{"pack", pack}, {"base", {{"counter", 0}}}});
  ASSERT_EQ(up.status, 200) << up.raw;
  EXPECT_EQ(up.body, (Json{{"counter", 1}}));
  // A well-formed pack on a used base: the stored counter is already 1, so this is a conflict and
  // not a bad pack.
  Answer stale = post("stories/" + id + "/story-pack", Json{{"pack", story_pack(1, 0)}, {"base", {{"counter", 0}}}});
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.body["data"]["conflict"], (Json{{"counter", 1}}));
  Json broken = story_pack(2, 1);
  broken["revisions"] = Json::array();
  Json no_prev = story_pack(2, 1);
  // Removes the key altogether, showing that a cut must carry prev_block_id.
  no_prev["cuts"][0].erase("prev_block_id");
  for (const auto &bad : {broken, no_prev}) {
    Answer a = post("stories/" + id + "/story-pack", Json{{"pack", bad}, {"base", {{"counter", 1}}}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.statusMessage(), "Invalid story pack");
  }
  // The first pack and counter 1 survive the stale upload and both broken ones.
  EXPECT_EQ(get("stories/" + id + "/story-pack").body, (Json{{"pack", pack}, {"counter", 1}}));
}

// Fills a story with settings, chapter details, a second chapter and a story pack, exports it,
// imports the bundle and exports the copy. Equal parts in the two exports show that nothing was
// lost on the way.
TEST_F(Stories, ExportThenImportGivesTheSameStory) {
  Json story = new_story("Round Trip");
  std::string id = story["id"], seg = story["segments"][0]["id"];
  auto [mid, c] = base_of(id, seg);
  ASSERT_EQ(post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, chapter_pack(mid, 1, {"It was dark."}), mid, 0)).status, 200);
  ASSERT_EQ(post("stories/" + id + "/segments/" + seg, Json{{"synopsis", "Night"}, {"meta", {{"PoV", "Ann"}}}, {"color", "moss"}}).status, 200);
  ASSERT_EQ(post("stories/" + id, Json{{"status", "editing"}, {"page_size", "a4"}, {"target_wordcount", 9000}}).status, 200);
  ASSERT_EQ(post("stories/" + id + "/segments", Json{{"kind", "scene"}, {"title", "Interlude"}}).status, 200);
  ASSERT_EQ(post("stories/" + id + "/story-pack", Json{{"pack", story_pack(1, 1)}, {"base", {{"counter", 0}}}}).status, 200);

  Answer exported = get("stories/" + id + "/export");
  ASSERT_EQ(exported.status, 200);
  const Json &b = exported.body;
  EXPECT_EQ(b["format"], "quorvel-story");
  EXPECT_EQ(b["version"], 3);
  // Only these four settings appear: those never set on this story are left out instead of being
  // written as null.
  EXPECT_EQ(b["story"], (Json{{"title", "Round Trip"}, {"status", "editing"}, {"page_size", "a4"}, {"target_wordcount", 9000}}));
  ASSERT_EQ(b["chapters"].size(), 2u);
  EXPECT_EQ(b["chapters"][0]["synopsis"], "Night");
  EXPECT_EQ(b["chapters"][0]["color"], "moss");
  EXPECT_TRUE(b.contains("story_pack"));
  EXPECT_FALSE(b.contains("encryption"));

  Answer imported = post("stories/import", Json{{"bundle", b}});
  ASSERT_EQ(imported.status, 200) << imported.raw;
  // Importing creates a new story beside the original and does not overwrite it.
  EXPECT_NE(imported.body["id"], id);
  ASSERT_EQ(imported.body["segments"].size(), 2u);
  EXPECT_EQ(imported.body["segments"][0]["word_count"], 3);
  EXPECT_EQ(imported.body["segments"][1]["title"], "Interlude");
  std::string new_id = imported.body["id"];
  // The copy is exported too, so like is compared with like. The parts are compared one by one,
  // not the bundles as a whole.
  Json again = get("stories/" + new_id + "/export").body;
  EXPECT_EQ(again["story"], b["story"]);
  EXPECT_EQ(again["chapters"], b["chapters"]);
  EXPECT_EQ(again["story_pack"], b["story_pack"]);
  // Manifest ids travel unchanged, so the next save works on the imported base.
  std::string new_seg = imported.body["segments"][0]["id"];
  EXPECT_EQ(base_of(new_id, new_seg), std::make_pair(mid, 1LL));
}

// Each bad bundle differs from a valid one in a single point, so the expected message can only be
// due to that point.
TEST_F(Stories, ImportRefusesBadBundlesAndStoresNothing) {
  Json good = {{"format", "quorvel-story"}, {"version", 3}, {"exported_at", 1}, {"story", {{"title", "T"}, {"status", "drafting"}}},
               {"chapters", Json::array({Json{{"kind", "chapter"}, {"title", "One"}, {"pack", chapter_pack("m", 0, {"x"})}}})}};
  // Copies the good bundle and sets one member, leaving the original intact for the next case.
  auto with = [&](const char *key, Json value) {
    Json b = good;
    b[key] = std::move(value);
    return b;
  };
  Json bad_chapter = good;
  bad_chapter["chapters"].push_back(nullptr);
  Json no_story = good;
  no_story.erase("story");
  Json no_version = good;
  no_version.erase("version");
  // Encryption and story_pack may be absent, as in the good bundle, but are refused when present
  // as null. A missing version is reported as "undefined", and a null chapter counts as one with a
  // malformed pack.
  struct Case {
    Json bundle;
    std::string message;
  } cases[] = {
      {Json("text"), "Invalid story bundle: not an object"},
      {with("format", "quorvel-novel"), "Unsupported story bundle format: quorvel-novel"},
      {with("version", 2), "Story bundle version 2 is not supported — this app reads version 3 only"},
      {no_version, "Story bundle version undefined is not supported — this app reads version 3 only"},
      {with("chapters", Json::object()), "Invalid story bundle: chapters is not an array"},
      {with("encryption", nullptr), "Invalid story bundle: malformed encryption metadata"},
      {with("story_pack", nullptr), "Invalid story bundle: malformed story_pack"},
      {bad_chapter, "Invalid story bundle: a chapter has a malformed pack"},
      {no_story, "Invalid story bundle: story is missing"},
  };
  // Counted before and after because the shared database already holds stories from other tests.
  std::string before = sql_text(server->db_path(), "SELECT COUNT(*) FROM stories");
  for (const auto &c : cases) {
    Answer a = post("stories/import", Json{{"bundle", c.bundle}});
    EXPECT_EQ(a.status, 400) << c.message;
    EXPECT_EQ(a.statusMessage(), c.message);
  }
  EXPECT_EQ(sql_text(server->db_path(), "SELECT COUNT(*) FROM stories"), before);
  // Confirms that the base bundle is importable. The status "in-progress" is not refused but
  // stored as "drafting".
  Answer ok = post("stories/import", Json{{"bundle", with("story", {{"title", "T"}, {"status", "in-progress"}})}});
  ASSERT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body["status"], "drafting");
  EXPECT_EQ(ok.body["segments"].size(), 1u);  // no "Chapter 1" added
}

TEST_F(Stories, OwnerCommentsLifecycle) {
  Json story = new_story();
  std::string id = story["id"], seg = story["segments"][0]["id"];
  // The id is chosen by the client, so sending the same comment twice is answered with 409 and not
  // stored as a second one.
  Json comment = {{"id", "c-1"}, {"segment_id", seg}, {"body", "Tighten this."}, {"quote", "It was dark"}};
  Answer made = post("stories/" + id + "/comments", comment);
  ASSERT_EQ(made.status, 200) << made.raw;
  EXPECT_EQ(made.body["author_uid"], writer->uid);
  EXPECT_EQ(made.body["resolved"], false);
  EXPECT_EQ(made.body["replies"], Json::array());
  EXPECT_EQ(post("stories/" + id + "/comments", comment).status, 409);
  Json wrong_seg = comment;
  wrong_seg["id"] = "c-2";
  // A comment must point to a chapter of the story. An unknown one gives 400, as a fault in the
  // request, and not 404.
  wrong_seg["segment_id"] = "nope";
  EXPECT_EQ(post("stories/" + id + "/comments", wrong_seg).status, 400);

  EXPECT_EQ(post("stories/" + id + "/comments/c-1", Json{{"resolved", true}}).status, 200);
  EXPECT_EQ(post("stories/" + id + "/comments/c-1/reply", Json{{"body", "Done."}}).status, 200);
  // Filtered by chapter. The single entry also shows that the duplicate and the comment on the
  // unknown chapter were not stored.
  Answer list = get("stories/" + id + "/comments?segment=" + seg);
  ASSERT_EQ(list.body.size(), 1u);
  EXPECT_EQ(list.body[0]["resolved"], true);
  EXPECT_EQ(list.body[0]["replies"][0]["body"], "Done.");
  // The protection dialog reseals body, quote and replies.
  Json reseal = {{"body", sealed("Ym9keQ")}, {"quote", sealed("cXVvdGU")},
                 {"replies", Json::array({Json{{"author_uid", writer->uid}, {"body", sealed("cmVwbHk")}, {"created_at", 1}}})}};
  Answer resealed = post("stories/" + id + "/comments/c-1", reseal);
  ASSERT_EQ(resealed.status, 200);
  EXPECT_EQ(resealed.body["body"], reseal["body"]);
  // The flag must be a real boolean: text such as "yes" is refused and not converted.
  EXPECT_EQ(post("stories/" + id + "/comments/c-1", Json{{"resolved", "yes"}}).status, 400);
  EXPECT_EQ(post("stories/" + id + "/comments/c-1/delete").status, 200);
  EXPECT_EQ(get("stories/" + id + "/comments?segment=" + seg).body, Json::array());
  EXPECT_EQ(post("stories/" + id + "/comments/c-1/delete").status, 404);
}

TEST_F(Stories, DeleteRemovesTheStoryAndWhatHangsOnIt) {
  Json story = new_story();
  std::string id = story["id"], seg = story["segments"][0]["id"];
  ASSERT_EQ(post("stories/" + id + "/comments", Json{{"id", "c-del"}, {"segment_id", seg}, {"body", "x"}, {"quote", ""}}).status, 200);
  ASSERT_EQ(post("stories/" + id + "/delete").status, 200);
  EXPECT_EQ(get("stories/" + id).status, 404);
  EXPECT_EQ(post("stories/" + id + "/delete").status, 404);
  // Every request under a deleted story could answer 404 even if rows were left behind, so the
  // tables are counted directly.
  EXPECT_EQ(sql_text(server->db_path(), "SELECT COUNT(*) FROM segments WHERE story_id = '" + id + "'"), "0");
  EXPECT_EQ(sql_text(server->db_path(), "SELECT COUNT(*) FROM comments WHERE id = 'c-del'"), "0");
}

TEST_F(Stories, EncryptionIsCheckedAndStored) {
  std::string id = new_story()["id"];
  Json meta = {{"mode", "password"}, {"kdf", {{"algo", "PBKDF2-SHA256"}, {"iterations", 600000}, {"salt", "c2FsdA"}}},
               {"wrapped_pw", {{"iv", "aXY"}, {"data", "ZGF0YQ"}}}};
  Json few = meta;
  // 600000 iterations are accepted below and 99999 are not, so the server enforces a minimum
  // between the two.
  few["kdf"]["iterations"] = 99999;
  Json recovery_null = meta;
  // The recovery part may be left out, as in meta, but must not be null.
  recovery_null["recovery"] = nullptr;
  for (const auto &bad : {few, recovery_null, Json("x")})
    EXPECT_EQ(post("stories/" + id + "/encryption", Json{{"encryption", bad}}).status, 400) << bad.dump();
  ASSERT_EQ(post("stories/" + id + "/encryption", Json{{"encryption", meta}}).status, 200);
  EXPECT_EQ(get("stories/" + id).body["encryption"], meta);
  EXPECT_EQ(get("stories/" + id + "/export").body["encryption"], meta);
  // Null is the way to turn protection off, and the story then reads back null.
  ASSERT_EQ(post("stories/" + id + "/encryption", Json{{"encryption", nullptr}}).status, 200);
  EXPECT_TRUE(get("stories/" + id).body["encryption"].is_null());
}

TEST_F(Stories, AProtectionRewriteLeavesNoReadableCopyInTheDatabaseFiles) {
  // A pack rewritten over readable text, then the key record saved (the last step of
  // turning protection on): neither the database file nor its log keeps the old text.
  Json story = new_story();
  std::string id = story["id"], seg = story["segments"][0]["id"];
  auto [mid, counter] = base_of(id, seg);
  // The word must not occur anywhere else in the shared database. A title such as "The Lighthouse"
  // from another test does not contain it.
  const std::string marker = "Lighthousewords";
  std::string readable;
  // Comes to 7490 bytes, more than one SQLite page at the default 4096, so the text does not fit
  // in a single page.
  for (int i = 0; i < 400; i++) readable += marker + std::to_string(i) + " ";
  // The plan text is stored as it is sent, so the words are in the bytes.
  Json plain = chapter_pack(mid, counter + 1, {"one"});
  plain["plan"] = Json{{"synopsis", readable}}.dump();
  Answer first = post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, plain, mid, counter));
  ASSERT_EQ(first.status, 200) << first.raw;
  Json resealed = chapter_pack(mid, counter + 2, {"one"});
  // Filler of the same length as the readable text, so only the words change and not the size of
  // the plan.
  resealed["plan"] = Json{{"synopsis", std::string(readable.size(), 'x')}}.dump();
  // The first upload raised the stored counter by one, so this one names counter + 1 as its base
  // and carries counter + 2.
  ASSERT_EQ(post("stories/" + id + "/segments/" + seg + "/pack", upload(id, seg, resealed, mid, counter + 1)).status, 200);
  Json meta = {{"mode", "password"}, {"kdf", {{"algo", "PBKDF2-SHA256"}, {"iterations", 600000}, {"salt", "c2FsdA"}}},
               {"wrapped_pw", {{"iv", "aXY"}, {"data", "ZGF0YQ"}}}};
  ASSERT_EQ(post("stories/" + id + "/encryption", Json{{"encryption", meta}}).status, 200);
  // The server is still running, so the files are read as they stand right after the key record is
  // saved, without the tidying that closing the database may do.
  for (const std::string &file : {server->db_path(), server->db_path() + "-wal"}) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(marker), std::string::npos) << file;
  }
}
