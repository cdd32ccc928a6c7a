// Stories, segments, chapter and story packs (with their base checks), export and import.
#include <set>

#include "bundle.h"
#include "handlers.h"
#include "packs.h"
#include "records.h"
#include "text.h"
#include "values.h"

namespace quorvel {

namespace {

// Answers story requests by checking the body, then reading or writing rows inside one database
// block. Handlers for an existing story call owned first in that block, before they touch its
// rows. Chapter packs go through stored_pack, which works out the columns kept beside the pack
// text. Pack uploads name the base they were made from, and a base that no longer matches the
// stored row ends in a conflict instead of an overwrite. Deleting a chapter only marks it, so it
// can be restored until it is purged.
const std::string &story_id(Call &c) { return c.param("id"); }

// Returns nothing to test, so a refusal can only reach the handler as an exception. The call must
// therefore stand before the statements it guards.
void owned(Call &c) { require_owned_story(c.db(), c.caller, story_id(c)); }

// Gives the position after the highest one in the story: 0, 1 and 4 give 5. With no chapters MAX
// is NULL, and COALESCE turns that into 0. Deleted chapters still count, because their rows keep a
// position.
int64_t next_position(Db &db, const std::string &sid) {
  auto s = db.q("SELECT COALESCE(MAX(position) + 1, 0) FROM segments WHERE story_id = ?", sid);
  // An aggregate without GROUP BY yields one row even for an empty table, so the result of step
  // needs no test.
  s.step();
  return s.integer(0);
}

// Must run in the caller's write block, after the story row exists. The position is read just
// before the insert, so repeated calls append chapters in call order.
std::string insert_segment(Db &db, const std::string &sid, const std::string &kind, const std::string &title,
                           const StoredPack &p, int64_t now) {
  std::string id = new_uuid();
  // Values are bound by place: the fourteen columns, the question marks and the arguments have to
  // stay in the same order when a column is added.
  db.q("INSERT INTO segments (id, story_id, kind, title, position, pack, manifest_id, save_counter, word_count, "
       "proofed, touched, total, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
       id, sid, kind, title, next_position(db, sid), p.text, p.manifest_id, p.counter, p.words, p.proofed,
       p.touched, p.total, now, now)
      .run();
  return id;
}

// A missing value becomes SQL NULL, but a JSON null that is present becomes the text null, so the
// two stay distinct in the column.
std::optional<std::string> opt_json(const Json *v) {
  if (!v) return std::nullopt;
  return v->dump();
}

// The base a chapter-pack upload was made from.
PackBase upload_base(const Json &body) {
  // Each lookup depends on the one before, and a missing base leaves both m and n null. The single
  // test below then covers a missing base, a missing field and a wrong type.
  const Json *base = member(body, "base");
  const Json *m = base ? member(*base, "manifestId") : nullptr;
  const Json *n = base ? member(*base, "counter") : nullptr;
  if (!m || !m->is_string() || !n || !is_count(*n))
    throw bad_request("The upload needs its base: a manifestId and a counter.");
  return {m->get<std::string>(), count_value(*n)};
}

}  // namespace

// Derives the stored columns from the pack, so they agree with the text saved next to them. The
// pack must have an active counter, since the result of active_counter is used directly; that is
// why uploads pass is_chapter_pack first.
StoredPack stored_pack(const Json &pack, const Json *word_count) {
  StoredPack p;
  auto base = active_counter(pack);
  p.text = pack.dump();
  p.manifest_id = base->manifest_id;
  p.counter = base->counter;
  // A valid count sent by the caller wins over counting: 1200 is stored as 1200 whatever the pack
  // holds. Without one, or with a value that is not a count, the words are counted from the pack.
  p.words = word_count && is_count(*word_count) ? count_value(*word_count) : pack_word_count(pack);
  auto counts = proof_counts(pack);
  p.proofed = counts.proofed;
  p.touched = counts.touched;
  p.total = counts.total;
  return p;
}

Json list_stories(Call &c) {
  return c.db().read([&] {
    Json list = Json::array();
    // The ids are collected first and the inner block ends the statement, so story_json does its
    // own work with no cursor left open on stories.
    std::vector<std::string> ids;
    {
      // The id breaks ties, which keeps the order stable for stories with the same update time.
      auto s = c.db().q("SELECT id FROM stories WHERE owner_uid = ? ORDER BY updated_at DESC, id", c.caller);
      while (s.step()) ids.push_back(s.text(0));
    }
    for (const auto &id : ids) list.push_back(story_json(c.db(), id, false));
    return list;
  });
}

// A missing title is stored as an empty one, while a title of another type is refused. The first
// pack is prepared before the write block, which keeps the block down to inserts and the reply.
Json create_story(Call &c) {
  const Json *title = member(c.body(), "title");
  if (title && !title->is_string()) throw bad_request("The story title must be text.");
  std::string t = title ? trim(title->get<std::string>()) : "";
  int64_t now = now_ms();
  StoredPack first = stored_pack(empty_chapter_pack(now), nullptr);
  return c.db().write([&] {
    std::string id = new_uuid();
    c.db().q("INSERT INTO stories (id, owner_uid, title, status, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
             id, c.caller, t, "drafting", now, now)
        .run();
    // The story row has to be there first, as the chapter refers to it. Being the only chapter, it
    // gets position 0.
    insert_segment(c.db(), id, "chapter", "Chapter 1", first, now);
    return story_json(c.db(), id, true);
  });
}

Json get_story(Call &c) {
  return c.db().read([&] {
    owned(c);
    return story_json(c.db(), story_id(c), true);
  });
}

// JSON null removes the protection and skips the sharing test; settings are accepted only for a
// story that is not shared. It does not check ownership or touch the story, so callers do both
// around it.
void apply_encryption(Db &db, const std::string &sid, const Json &encryption) {
  if (!encryption.is_null() && !is_encryption_meta(encryption))
    throw bad_request("The protection settings are not valid.");
  if (!encryption.is_null()) {
    // Either kind of sharing blocks protection: a row in story_shares or a share token on the
    // story. The second query runs only when the first finds nothing.
    bool shared = db.q("SELECT 1 FROM story_shares WHERE story_id = ?", sid).step() ||
                  db.q("SELECT 1 FROM stories WHERE id = ? AND share_token IS NOT NULL", sid).step();
    if (shared) throw conflict("This story is shared — stop sharing it first");
  }
  db.q("UPDATE stories SET encryption = ? WHERE id = ?",
       encryption.is_null() ? std::optional<std::string>() : encryption.dump(), sid)
      .run();
}

// Changes only the settings named in the patch. An unknown key fails the request before any write.
// Bad book details, paragraph styles or protection settings raise an error, whereas an unusable
// title, status, word goal, page size or numbering is skipped and the old value stays.
Json save_story_meta(Call &c) {
  static const std::set<std::string> keys = {"title", "status", "target_wordcount", "page_size",
                                             "chapter_numbering", "book_meta", "paragraph_style", "encryption"};
  const Json &patch = c.body();
  for (auto it = patch.begin(); it != patch.end(); ++it)
    if (!keys.count(it.key())) throw bad_request("The story has no setting called \"" + it.key() + "\".");
  std::optional<std::string> book_meta, style;
  // An empty book_meta can mean either that the key was absent or that it was null. This flag
  // tells them apart, so null clears the column and absence leaves it alone.
  bool set_book_meta = false;
  if (const Json *bm = member(patch, "book_meta")) {
    set_book_meta = true;
    if (bm->is_null()) {
    } else if (is_sealed_envelope(*bm)) {
      // A sealed envelope is kept as sent and never reaches sanitize_book_meta, which is tried
      // only for details that are not sealed.
      book_meta = bm->dump();
    } else if (auto clean = sanitize_book_meta(*bm)) {
      book_meta = clean->dump();
    } else {
      throw bad_request("The book details are not valid.");
    }
  }
  if (const Json *ps = member(patch, "paragraph_style")) {
    auto clean = sanitize_paragraph_style(*ps);
    if (!clean) throw bad_request("The paragraph style is not valid.");
    // No flag is needed as with book_meta: a style that was sent is either cleaned and set here or
    // refused, so an empty optional just means the key was absent.
    style = clean->dump();
  }
  int64_t now = now_ms();
  return c.db().write([&] {
    owned(c);
    Db &db = c.db();
    const std::string &sid = story_id(c);
    // A blank title is ignored, so a story's title cannot be emptied through this call.
    if (const Json *t = member(patch, "title"); t && t->is_string() && !is_blank(t->get<std::string>()))
      db.q("UPDATE stories SET title = ? WHERE id = ?", trim(t->get<std::string>()), sid).run();
    if (const Json *st = member(patch, "status"); st && is_story_status(*st))
      db.q("UPDATE stories SET status = ? WHERE id = ?", normalize_story_status(*st), sid).run();
    if (const Json *tw = member(patch, "target_wordcount"))
      if (auto goal = word_goal(*tw)) db.q("UPDATE stories SET target_wordcount = ? WHERE id = ?", *goal, sid).run();
    if (const Json *p = member(patch, "page_size"); p && is_page_size(*p))
      db.q("UPDATE stories SET page_size = ? WHERE id = ?", p->get<std::string>(), sid).run();
    // Null is a real value here and resets the numbering to SQL NULL; an unknown format is passed
    // over.
    if (const Json *n = member(patch, "chapter_numbering"); n && (n->is_null() || is_numbering_format(*n)))
      db.q("UPDATE stories SET chapter_numbering = ? WHERE id = ?",
           n->is_null() ? std::optional<std::string>() : n->get<std::string>(), sid)
          .run();
    if (set_book_meta) db.q("UPDATE stories SET book_meta = ? WHERE id = ?", book_meta, sid).run();
    if (style) db.q("UPDATE stories SET paragraph_style = ? WHERE id = ?", *style, sid).run();
    if (const Json *e = member(patch, "encryption")) apply_encryption(db, sid, *e);
    touch_story(db, sid, now);
    // Built after the updates in the same block, so the reply shows the values just stored.
    return story_json(db, sid, false);
  });
}

Json delete_story(Call &c) {
  c.db().write([&] {
    owned(c);
    // Notifications point to the story only through the story_id inside their JSON payload, so
    // they are matched there and deleted by hand. No user is named in the condition, so everyone's
    // notifications about the story go.
    c.db().q("DELETE FROM notifications WHERE json_extract(payload, '$.story_id') = ?", story_id(c)).run();
    c.db().q("DELETE FROM stories WHERE id = ?", story_id(c)).run();
  });
  return Json::object();
}

Json add_segment(Call &c) {
  const Json &b = c.body();
  const Json *kind = member(b, "kind"), *title = member(b, "title");
  if (kind && !is_chapter_kind(*kind)) throw bad_request("That chapter kind is not known.");
  if (title && !title->is_string()) throw bad_request("The chapter title must be text.");
  int64_t now = now_ms();
  Json pack = empty_chapter_pack(now);
  StoredPack p = stored_pack(pack, nullptr);
  return c.db().write([&] {
    owned(c);
    // Only a missing kind or title gets the default; an empty title that was sent is kept as
    // empty.
    std::string id = insert_segment(c.db(), story_id(c), kind ? kind->get<std::string>() : "chapter",
                                    title ? title->get<std::string>() : "New Chapter", p, now);
    touch_story(c.db(), story_id(c), now);
    Json seg = segment_json(c.db(), id);
    // The client needs this pair as the base of its first save_chapter_pack upload for the new
    // chapter.
    seg["manifestId"] = p.manifest_id;
    seg["counter"] = p.counter;
    return seg;
  });
}

// The list has to name each chapter that is not deleted exactly once. Deleted ones must be left
// out, and they keep their old positions.
Json reorder_segments(Call &c) {
  const Json *order = member(c.body(), "order");
  const char *wrong = "Order must be a permutation of the story's chapters";
  if (!order || !order->is_array()) throw bad_request(wrong);
  std::vector<std::string> ids;
  for (const auto &e : *order) {
    if (!e.is_string()) throw bad_request(wrong);
    ids.push_back(e.get<std::string>());
  }
  int64_t now = now_ms();
  c.db().write([&] {
    owned(c);
    // Multisets ignore order but keep repeats. With live chapters a and b, the list b, a passes,
    // while a, b, b and a alone both fail.
    std::multiset<std::string> live, given(ids.begin(), ids.end());
    {
      auto s = c.db().q("SELECT id FROM segments WHERE story_id = ? AND deleted_at IS NULL", story_id(c));
      while (s.step()) live.insert(s.text(0));
    }
    if (live != given) throw bad_request(wrong);
    // The list b, a puts b at 0 and a at 1. The comparison above has already tied the ids to this
    // story, so the update can go by id alone.
    for (size_t i = 0; i < ids.size(); ++i)
      c.db().q("UPDATE segments SET position = ? WHERE id = ?", static_cast<int64_t>(i), ids[i]).run();
    touch_story(c.db(), story_id(c), now);
  });
  return Json::object();
}

Json get_chapter_pack(Call &c) {
  std::string text = c.db().read([&] {
    owned(c);
    // There is no test of deleted_at, so the pack of a deleted chapter can still be read.
    auto s = c.db().q("SELECT pack, manifest_id, save_counter FROM segments WHERE id = ? AND story_id = ?",
                      c.param("sid"), story_id(c));
    if (!s.step()) throw not_found("That chapter does not exist.");
    // The stored pack text goes out as it is.
    return "{\"content\":" + s.text(0) + ",\"manifest_id\":" + Json(s.text(1)).dump() +
           ",\"save_counter\":" + std::to_string(s.integer(2)) + "}";
  });
  // The response body is filled in by hand here, so the null returned below carries no data.
  // Joining the text directly spares parsing and writing out the whole pack again.
  c.raw = true;
  c.res.status = 200;
  c.res.set_content(text, "application/json");
  return nullptr;
}

// The stored row is compared with the base and replaced within one write block, so an upload made
// from an older state cannot replace a newer one unnoticed.
Json save_chapter_pack(Call &c) {
  const Json &b = c.body();
  const Json *pack = member(b, "pack");
  if (!pack || !is_chapter_pack(*pack)) throw bad_request("Invalid chapter pack");
  PackBase base = upload_base(b);
  StoredPack p = stored_pack(*pack, member(b, "word_count"));
  int64_t now = now_ms();
  return c.db().write([&] {
    owned(c);
    auto s = c.db().q("SELECT manifest_id, save_counter FROM segments WHERE id = ? AND story_id = ?",
                      c.param("sid"), story_id(c));
    if (!s.step()) throw not_found("That chapter does not exist.");
    std::string stored_id = s.text(0);
    int64_t stored_counter = s.integer(1);
    // Both parts must match. If the row holds manifest a with counter 5, then a base of a with 4
    // is refused, and so is b with 5. The conflict carries the stored pair, which tells the client
    // what it has to catch up with.
    if (stored_id != base.manifest_id || stored_counter != base.counter) {
      Json data = {{"conflict", {{"manifestId", stored_id}, {"counter", stored_counter}}}};
      throw conflict("This chapter was changed elsewhere, so this upload was not stored.", data);
    }
    c.db().q("UPDATE segments SET pack = ?, manifest_id = ?, save_counter = ?, word_count = ?, proofed = ?, "
             "touched = ?, total = ?, updated_at = ? WHERE id = ?",
             p.text, p.manifest_id, p.counter, p.words, p.proofed, p.touched, p.total, now, c.param("sid"))
        .run();
    touch_story(c.db(), story_id(c), now);
    // This pair comes from the uploaded pack and is the base that the next upload must name.
    return Json{{"manifestId", p.manifest_id}, {"counter", p.counter}};
  });
}

// Fields that were not sent stay as they are. All values are checked before the write block opens,
// so a bad one stops the request before the first update.
Json save_segment_meta(Call &c) {
  const Json &b = c.body();
  const Json *title = member(b, "title"), *synopsis = member(b, "synopsis"), *notes = member(b, "notes"),
             *meta = member(b, "meta"), *color = member(b, "color");
  if (title && !title->is_string()) throw bad_request("The chapter title must be text.");
  for (const Json *plan : {synopsis, notes})
    if (plan && !plan->is_null() && !is_text_or_sealed(*plan))
      throw bad_request("Chapter notes must be text.");
  std::optional<Json> facts;
  if (meta) {
    facts = sanitize_facts(*meta);
    if (!facts) throw bad_request("The chapter facts are not valid.");
  }
  if (color && !color->is_null() && !is_chapter_color(*color)) throw bad_request("That chapter colour is not known.");
  int64_t now = now_ms();
  c.db().write([&] {
    owned(c);
    Db &db = c.db();
    const std::string &seg = c.param("sid");
    require_segment(db, story_id(c), seg, false);
    if (title) db.q("UPDATE segments SET title = ? WHERE id = ?", title->get<std::string>(), seg).run();
    // Stored as JSON text, since the value can be a string, a sealed object or null: hello is kept
    // with its quotes, and null as the word null. export_story parses it back, so writing the bare
    // string would break that.
    if (synopsis) db.q("UPDATE segments SET synopsis = ? WHERE id = ?", synopsis->dump(), seg).run();
    if (notes) db.q("UPDATE segments SET notes = ? WHERE id = ?", notes->dump(), seg).run();
    if (facts) db.q("UPDATE segments SET meta = ? WHERE id = ?", facts->dump(), seg).run();
    if (color) db.q("UPDATE segments SET color = ? WHERE id = ?", color->dump(), seg).run();
    db.q("UPDATE segments SET updated_at = ? WHERE id = ?", now, seg).run();
    touch_story(db, story_id(c), now);
  });
  return Json::object();
}

Json delete_segment(Call &c) {
  int64_t now = now_ms();
  c.db().write([&] {
    owned(c);
    require_segment(c.db(), story_id(c), c.param("sid"), false);
    // COALESCE keeps the first deletion time. A chapter deleted at 100 and again at 200 still has
    // deleted_at 100, while updated_at moves to 200.
    c.db().q("UPDATE segments SET deleted_at = COALESCE(deleted_at, ?), updated_at = ? WHERE id = ?", now, now,
             c.param("sid"))
        .run();
    touch_story(c.db(), story_id(c), now);
  });
  return Json::object();
}

// A restored chapter goes to the end, because reordering may have given its old position to
// another. One that is not deleted keeps its place, though the story is still touched.
Json restore_segment(Call &c) {
  int64_t now = now_ms();
  c.db().write([&] {
    owned(c);
    auto s = c.db().q("SELECT deleted_at FROM segments WHERE id = ? AND story_id = ?", c.param("sid"), story_id(c));
    if (!s.step()) throw not_found("That chapter does not exist.");
    bool binned = !s.is_null(0);
    if (binned) {
      // The chapter's own row is counted too: with live chapters at 0 and 1 and this one at 2, it
      // comes back at 3. Gaps do no harm, as positions only set the order.
      int64_t pos = next_position(c.db(), story_id(c));
      c.db().q("UPDATE segments SET deleted_at = NULL, position = ?, updated_at = ? WHERE id = ?", pos, now,
               c.param("sid"))
          .run();
    }
    touch_story(c.db(), story_id(c), now);
  });
  return Json::object();
}

// Removes the row itself, so restore_segment can no longer find the chapter afterwards.
Json purge_segment(Call &c) {
  int64_t now = now_ms();
  c.db().write([&] {
    owned(c);
    require_segment(c.db(), story_id(c), c.param("sid"), false);
    c.db().q("DELETE FROM segments WHERE id = ?", c.param("sid")).run();
    touch_story(c.db(), story_id(c), now);
  });
  return Json::object();
}

Json get_story_pack(Call &c) {
  return c.db().read([&] {
    owned(c);
    auto s = c.db().q("SELECT story_pack, story_pack_counter FROM stories WHERE id = ?", story_id(c));
    s.step();
    // A story without a pack gives null along with its counter, which the client still needs as
    // the base for its first save_story_pack.
    return Json{{"pack", s.is_null(0) ? Json() : parse_stored(s.text(0))}, {"counter", s.integer(1)}};
  });
}

// Works like save_chapter_pack, but only a counter is compared. With 3 stored, a base of 3 and a
// pack carrying 4, the row moves to 4 and the next upload must name 4.
Json save_story_pack(Call &c) {
  const Json &b = c.body();
  const Json *pack = member(b, "pack");
  if (!pack || !is_story_pack(*pack)) throw bad_request("Invalid story pack");
  const Json *base = member(b, "base");
  const Json *n = base ? member(*base, "counter") : nullptr;
  if (!n || !is_count(*n)) throw bad_request("The upload needs its base: a counter.");
  int64_t base_counter = count_value(*n), counter = count_value((*pack)["counter"]);
  std::string text = pack->dump();
  int64_t now = now_ms();
  return c.db().write([&] {
    owned(c);
    auto s = c.db().q("SELECT story_pack_counter FROM stories WHERE id = ?", story_id(c));
    s.step();
    int64_t stored = s.integer(0);
    if (stored != base_counter)
      throw conflict("The story's cuts were changed elsewhere, so this upload was not stored.",
                     Json{{"conflict", {{"counter", stored}}}});
    c.db().q("UPDATE stories SET story_pack = ?, story_pack_counter = ?, updated_at = ? WHERE id = ?", text,
             counter, now, story_id(c))
        .run();
    return Json{{"counter", counter}};
  });
}

// Columns that are NULL are left out of the bundle rather than written as null, and deleted
// chapters are not exported.
Json export_story(Call &c) {
  return c.db().read([&] {
    owned(c);
    Db &db = c.db();
    auto s = db.q(
        "SELECT title, status, book_meta, page_size, chapter_numbering, paragraph_style, target_wordcount, "
        "story_pack, encryption FROM stories WHERE id = ?",
        story_id(c));
    s.step();
    Json story = Json::object();
    story["title"] = s.text(0);
    story["status"] = s.text(1);
    if (!s.is_null(2)) story["book_meta"] = parse_stored(s.text(2));
    if (!s.is_null(3)) story["page_size"] = s.text(3);
    if (!s.is_null(4)) story["chapter_numbering"] = s.text(4);
    if (!s.is_null(5)) story["paragraph_style"] = parse_stored(s.text(5));
    // A goal of 0 means none is set and is left out; import_story reads the missing key as 0
    // again.
    if (s.integer(6) > 0) story["target_wordcount"] = s.integer(6);
    Json chapters = Json::array();
    auto seg = db.q(
        "SELECT kind, title, pack, synopsis, notes, meta, color FROM segments WHERE story_id = ? AND deleted_at IS "
        "NULL ORDER BY position, created_at",
        story_id(c));
    while (seg.step()) {
      Json ch = Json::object();
      ch["kind"] = seg.text(0);
      ch["title"] = seg.text(1);
      ch["pack"] = parse_stored(seg.text(2));
      const char *plan[] = {"synopsis", "notes", "meta", "color"};
      // The names follow the order of the selected columns from index 3 on, so i = 2 reads column
      // 5, the meta. Changing the SELECT means changing this list as well.
      for (int i = 0; i < 4; ++i)
        if (!seg.is_null(3 + i)) ch[plan[i]] = parse_stored(seg.text(3 + i));
      chapters.push_back(std::move(ch));
    }
    Json bundle = Json::object();
    bundle["format"] = "quorvel-story";
    bundle["version"] = 3;
    bundle["exported_at"] = now_ms();
    bundle["story"] = std::move(story);
    bundle["chapters"] = std::move(chapters);
    // The story statement is still on its row, since the chapters were read through a statement of
    // their own.
    if (!s.is_null(7)) {
      Json sp = parse_stored(s.text(7));
      // A pack without cuts is dropped from the bundle.
      if (!sp["cuts"].empty()) bundle["story_pack"] = std::move(sp);
    }
    if (!s.is_null(8)) bundle["encryption"] = parse_stored(s.text(8));
    return bundle;
  });
}

// Reads the bundle and prepares its packs before the write block opens. The story and its chapters
// get new ids, so importing the same bundle twice makes two stories.
Json import_story(Call &c) {
  const Json *bundle = member(c.body(), "bundle");
  if (!bundle) throw bad_request("Invalid story bundle: not an object");
  StoryBundleContent content = read_story_bundle(*bundle);
  const Json &st = content.story;
  std::string title = st.contains("title") && st["title"].is_string() ? st["title"].get<std::string>() : "";
  std::string status = normalize_story_status(st.value("status", Json()));
  std::vector<StoredPack> packs;
  // Filled in chapter order, so packs[i] belongs to chapters[i] in the loop below.
  for (const auto &ch : content.chapters) packs.push_back(stored_pack(ch["pack"], nullptr));
  int64_t now = now_ms();
  return c.db().write([&] {
    Db &db = c.db();
    std::string id = new_uuid();
    db.q("INSERT INTO stories (id, owner_uid, title, status, target_wordcount, page_size, chapter_numbering, "
         "book_meta, paragraph_style, encryption, story_pack, story_pack_counter, created_at, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         id, c.caller, title, status, st.value("target_wordcount", int64_t(0)),
         st.contains("page_size") ? std::optional<std::string>(st["page_size"].get<std::string>()) : std::nullopt,
         st.contains("chapter_numbering") && st["chapter_numbering"].is_string()
             ? std::optional<std::string>(st["chapter_numbering"].get<std::string>())
             : std::nullopt,
         opt_json(member(st, "book_meta")), opt_json(member(st, "paragraph_style")),
         content.encryption ? std::optional<std::string>(content.encryption->dump()) : std::nullopt,
         content.story_pack ? std::optional<std::string>(content.story_pack->dump()) : std::nullopt,
         content.story_pack ? count_value((*content.story_pack)["counter"]) : int64_t(0), now, now)
        .run();
    // Chapters are inserted in bundle order into a new story, so next_position hands out 0, 1, 2
    // and so on.
    for (size_t i = 0; i < content.chapters.size(); ++i) {
      const Json &ch = content.chapters[i];
      std::string title_i = ch.contains("title") && ch["title"].is_string() ? ch["title"].get<std::string>() : "";
      std::string seg = insert_segment(db, id, ch["kind"].get<std::string>(), title_i, packs[i], now);
      // A column name cannot be bound as a parameter, so it is joined into the SQL; it only comes
      // from the two literals here. A value of the wrong type is skipped, unlike in
      // save_segment_meta, where it is an error.
      for (const char *plan : {"synopsis", "notes"})
        if (const Json *v = member(ch, plan); v && (v->is_null() || is_text_or_sealed(*v)))
          db.q((std::string("UPDATE segments SET ") + plan + " = ? WHERE id = ?").c_str(), v->dump(), seg).run();
      if (const Json *m = member(ch, "meta"))
        if (auto facts = sanitize_facts(*m)) db.q("UPDATE segments SET meta = ? WHERE id = ?", facts->dump(), seg).run();
      if (const Json *col = member(ch, "color"); col && (col->is_null() || is_chapter_color(*col)))
        db.q("UPDATE segments SET color = ? WHERE id = ?", col->dump(), seg).run();
    }
    return story_json(db, id, true);
  });
}

// A missing key is an error, but null is accepted and turns protection off. The checkpoint comes
// after the write block has ended, and is not reached if that block throws.
Json save_encryption(Call &c) {
  const Json *e = member(c.body(), "encryption");
  if (!e) throw bad_request("The protection settings are missing.");
  int64_t now = now_ms();
  c.db().write([&] {
    owned(c);
    apply_encryption(c.db(), story_id(c), *e);
    touch_story(c.db(), story_id(c), now);
  });
  // The key record is saved last in a protection change: the packs it rewrote leave the log.
  c.db().checkpoint();
  return Json::object();
}

}  // namespace quorvel
