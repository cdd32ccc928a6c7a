// Reads a bundle from outside: the checks in their fixed order, then the story members.
#include "bundle.h"

#include <cmath>

#include "packs.h"
#include "text.h"
#include "values.h"

namespace quorvel {

// The first failing check throws, so a bundle with several faults reports only the earliest. The
// optional encryption and story_pack are checked before any chapter, and a missing story is
// reported last.
StoryBundleContent read_story_bundle(const Json &b) {
  if (!b.is_object()) throw bad_request("Invalid story bundle: not an object");
  const Json *format = member(b, "format");
  if (!format || *format != "quorvel-story")
    throw bad_request("Unsupported story bundle format: " + js_string(format));
  const Json *version = member(b, "version");
  // Compared as a double, so 3 and 3.0 both pass while the text "3" is refused.
  if (!version || !version->is_number() || version->get<double>() != 3)
    throw bad_request("Story bundle version " + js_string(version) +
                      " is not supported — this app reads version 3 only");
  const Json *chapters = member(b, "chapters");
  if (!chapters || !chapters->is_array())
    throw bad_request("Invalid story bundle: chapters is not an array");
  const Json *encryption = member(b, "encryption");
  // An absent member is fine, but a malformed one refuses the whole bundle instead of being
  // dropped.
  if (encryption && !is_encryption_meta(*encryption))
    throw bad_request("Invalid story bundle: malformed encryption metadata");
  const Json *story_pack = member(b, "story_pack");
  if (story_pack && !is_story_pack(*story_pack))
    throw bad_request("Invalid story bundle: malformed story_pack");

  StoryBundleContent out;
  for (const auto &c : *chapters) {
    const Json *pack = member(c, "pack");
    if (!c.is_object() || !pack || !is_chapter_pack(*pack))
      throw bad_request("Invalid story bundle: a chapter has a malformed pack");
    Json copy = c;
    // Only an unrecognised kind is replaced; every other member of the chapter is carried over as
    // it came.
    if (!is_chapter_kind(copy.value("kind", Json()))) copy["kind"] = "chapter";
    out.chapters.push_back(std::move(copy));
  }

  const Json *story = member(b, "story");
  if (!story || !story->is_object()) throw bad_request("Invalid story bundle: story is missing");
  // Unlike the chapters, the story is rebuilt from an empty object, so only the members named
  // below get through. From here on nothing is refused: the settings that fail their check are
  // left out.
  Json s = Json::object();
  if (const Json *t = member(*story, "title")) s["title"] = *t;
  if (const Json *st = member(*story, "status"))
    s["status"] = is_story_status(*st) ? Json(normalize_story_status(*st)) : *st;
  if (const Json *bm = member(*story, "book_meta")) {
    // A sealed envelope is copied whole, since its contents cannot be cleaned here. Plain metadata
    // is sanitised, and left out when nothing remains.
    if (is_sealed_envelope(*bm)) {
      s["book_meta"] = *bm;
    } else if (auto clean = sanitize_book_meta(*bm); clean && !clean->empty()) {
      s["book_meta"] = *clean;
    }
  }
  if (const Json *ps = member(*story, "page_size"); ps && is_page_size(*ps)) s["page_size"] = *ps;
  // An explicit null is a value of its own here and is kept, whereas an absent member stays
  // absent.
  if (const Json *cn = member(*story, "chapter_numbering");
      cn && (cn->is_null() || is_numbering_format(*cn)))
    s["chapter_numbering"] = *cn;
  if (const Json *style = member(*story, "paragraph_style"))
    if (auto clean = sanitize_paragraph_style(*style)) s["paragraph_style"] = *clean;
  if (const Json *tw = member(*story, "target_wordcount"))
    if (auto goal = word_goal(*tw)) s["target_wordcount"] = *goal;
  out.story = std::move(s);
  if (story_pack) out.story_pack = *story_pack;
  if (encryption) out.encryption = *encryption;
  return out;
}

}  // namespace quorvel
