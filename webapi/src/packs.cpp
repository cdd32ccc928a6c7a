// Pack formats "vorl-chapter-pack" and "vorl-story-pack" (version 1).
#include "packs.h"

#include <map>
#include <set>
#include <utility>

#include "text.h"
#include "values.h"

namespace quorvel {

namespace {

using Key = std::pair<std::string, int64_t>;

// Reads both members without checking them, so the record must already have passed
// is_manifest_entry or is_revision; a const look-up of a missing member is undefined in the JSON
// library.
Key key_of(const Json &record) {
  return {record["block_id"].get<std::string>(), count_value(record["rev_no"])};
}

bool has(const Json &v, const char *k) { return member(v, k) != nullptr; }

// A missing member and a value that is not a list both fail, while an empty list passes. Callers
// that need at least one element test for that themselves.
bool is_list_of(const Json *v, bool (*check)(const Json &)) {
  if (!v || !v->is_array()) return false;
  for (const auto &e : *v)
    if (!check(e)) return false;
  return true;
}

// An explicit null passes but an absent member, which arrives as a null pointer, does not: the
// sender has to write the member out.
bool text_or_null(const Json *v) { return v && (v->is_null() || v->is_string()); }

// Serves membership tests only, so revisions that repeat a key collapse into one.
std::set<Key> revision_keys(const Json &revisions) {
  std::set<Key> keys;
  for (const auto &r : revisions) keys.insert(key_of(r));
  return keys;
}

// The result points into `pack` and holds only while the pack lives unchanged. It tolerates a
// missing or odd manifest list by returning null, which the functions below turn into an empty
// result.
const Json *first_active(const Json &pack) {
  const Json *manifests = member(pack, "manifests");
  if (!manifests || !manifests->is_array()) return nullptr;
  for (const auto &m : *manifests) {
    const Json *a = member(m, "is_active");
    if (a && a->is_boolean() && a->get<bool>()) return &m;
  }
  return nullptr;
}

}  // namespace

// An entry does not hold content; it names a revision by block and number, and the pack checks
// below look that pair up.
bool is_manifest_entry(const Json &v) {
  const Json *b = member(v, "block_id"), *r = member(v, "rev_no");
  return b && r && is_nonempty_text(*b) && is_count(*r);
}

bool is_manifest(const Json &v) {
  const Json *id = member(v, "id"), *name = member(v, "name"), *active = member(v, "is_active"),
             *counter = member(v, "save_counter"), *created = member(v, "created_at");
  return id && is_nonempty_text(*id) && name && name->is_string() && active &&
         active->is_boolean() && counter && is_count(*counter) && created && is_count(*created) &&
         is_list_of(member(v, "entries"), is_manifest_entry);
}

// The content must be a sealed envelope, so plain text is refused. settled_at is looser than the
// other times: null or any number will do, while those must pass is_count.
bool is_revision(const Json &v) {
  const Json *b = member(v, "block_id"), *r = member(v, "rev_no"), *content = member(v, "content"),
             *phase = member(v, "created_in_phase"), *created = member(v, "created_at"),
             *edited = member(v, "last_edited_at"), *settled = member(v, "settled_at"),
             *words = member(v, "word_count");
  return b && is_nonempty_text(*b) && r && is_count(*r) && content && is_sealed_envelope(*content) &&
         phase && phase->is_string() && created && is_count(*created) && edited &&
         is_count(*edited) && settled && (settled->is_null() || settled->is_number()) && words &&
         is_count(*words);
}

// Blocks have the same form as manifest entries. The chapter and neighbour ids may be null but
// must be present, and a note is either null or sealed like revision content.
bool is_cut(const Json &v) {
  const Json *id = member(v, "id"), *pos = member(v, "position"), *note = member(v, "note"),
             *cut_at = member(v, "cut_at"), *st = member(v, "source_title"),
             *smn = member(v, "source_manifest_name");
  return id && is_nonempty_text(*id) && text_or_null(member(v, "source_chapter_id")) && st &&
         st->is_string() && smn && smn->is_string() && pos && is_count(*pos) &&
         text_or_null(member(v, "prev_block_id")) && text_or_null(member(v, "next_block_id")) &&
         note && (note->is_null() || is_sealed_envelope(*note)) && cut_at && is_count(*cut_at) &&
         is_list_of(member(v, "blocks"), is_manifest_entry);
}

// The order of the checks matters: the loops that read members directly run only after is_list_of
// has proved the shape of every element.
bool is_chapter_pack(const Json &v) {
  const Json *format = member(v, "format"), *version = member(v, "version");
  // The version is compared as a double, so 1 and 1.0 are both accepted, and "1" as text is not.
  if (!format || *format != "vorl-chapter-pack" || !version || !version->is_number() ||
      version->get<double>() != 1)
    return false;
  const Json *manifests = member(v, "manifests");
  if (!is_list_of(manifests, is_manifest) || manifests->empty()) return false;
  int active = 0;
  for (const auto &m : *manifests) active += m["is_active"].get<bool>() ? 1 : 0;
  // Exactly one manifest may be active. With none, the counts would have nothing to read; with
  // two, first_active would depend on the order of the list.
  if (active != 1) return false;
  const Json *revisions = member(v, "revisions");
  if (!is_list_of(revisions, is_revision)) return false;
  // Entries of inactive manifests are checked as well. If a manifest names block b1 at revision 3
  // and the pack holds only revision 2 of it, the pack is refused. A revision that no entry names
  // is allowed.
  auto keys = revision_keys(*revisions);
  for (const auto &m : *manifests)
    for (const auto &e : m["entries"])
      if (!keys.count(key_of(e))) return false;
  // Only the list itself is required; its elements are not looked at, which is why proof_counts
  // tests each one before reading it.
  const Json *passes = member(v, "passes");
  if (!passes || !passes->is_array()) return false;
  // The plan may be left out, but when it is there it must be text or null.
  return !has(v, "plan") || text_or_null(member(v, "plan"));
}

bool is_story_pack(const Json &v) {
  const Json *format = member(v, "format"), *version = member(v, "version"),
             *counter = member(v, "counter");
  if (!format || *format != "vorl-story-pack" || !version || !version->is_number() ||
      version->get<double>() != 1 || !counter || !is_count(*counter))
    return false;
  const Json *cuts = member(v, "cuts"), *revisions = member(v, "revisions");
  if (!is_list_of(cuts, is_cut) || !is_list_of(revisions, is_revision)) return false;
  // The same closure rule as for chapters: each block of a cut must have its revision in this
  // pack. An empty list of cuts passes.
  auto keys = revision_keys(*revisions);
  for (const auto &c : *cuts)
    for (const auto &b : c["blocks"])
      if (!keys.count(key_of(b))) return false;
  return true;
}

std::optional<PackBase> active_counter(const Json &pack) {
  const Json *m = first_active(pack);
  if (!m) return std::nullopt;
  return PackBase{(*m)["id"].get<std::string>(), count_value((*m)["save_counter"])};
}

// Counts only what the active manifest lists, so older revisions kept in the pack add nothing.
int64_t pack_word_count(const Json &pack) {
  const Json *m = first_active(pack);
  if (!m) return 0;
  std::map<Key, int64_t> words;
  // emplace keeps the first of several revisions with one key, the same one that
  // reduce_pack_for_reader hands on.
  for (const auto &r : pack["revisions"]) words.emplace(key_of(r), count_value(r["word_count"]));
  int64_t total = 0;
  for (const auto &e : (*m)["entries"]) {
    // Runs once per entry, so a revision listed twice is counted twice.
    auto it = words.find(key_of(e));
    if (it != words.end()) total += it->second;
  }
  return total;
}

// Sorts the active entries by their proofreading. For an entry at revision 3, a pass on revision 3
// makes it proofed, a pass on revision 2 alone makes it touched, and a pass on revision 4 alone
// makes it neither. An entry is never both, but always adds to the total.
ProofCounts proof_counts(const Json &pack) {
  ProofCounts counts;
  const Json *m = first_active(pack);
  if (!m) return counts;
  // Passes are carried unchecked: read only well-formed "proofread" ones.
  std::set<Key> passed;
  for (const auto &p : pack["passes"]) {
    const Json *type = member(p, "pass_type"), *b = member(p, "block_id"), *r = member(p, "rev_no");
    if (type && *type == "proofread" && b && b->is_string() && r && is_count(*r))
      passed.insert({b->get<std::string>(), count_value(*r)});
  }
  for (const auto &e : (*m)["entries"]) {
    ++counts.total;
    Key k = key_of(e);
    if (passed.count(k)) {
      ++counts.proofed;
      continue;
    }
    // The set is ordered by block and then by revision, so the passes of one block lie side by
    // side. The search starts at {block, 0} and stops at the next block; one older pass is enough,
    // hence the break.
    for (auto it = passed.lower_bound({k.first, 0}); it != passed.end() && it->first == k.first; ++it) {
      if (it->second < k.second) {
        ++counts.touched;
        break;
      }
    }
  }
  return counts;
}

// Builds a new pack and leaves the given one as it is. A valid chapter pack stays valid: its one
// active manifest comes along with every revision it names. Without an active manifest both lists
// are empty.
Json reduce_pack_for_reader(const Json &pack) {
  const Json *m = first_active(pack);
  Json manifests = Json::array();
  Json revisions = Json::array();
  if (m) {
    manifests.push_back(*m);
    std::set<Key> wanted, taken;
    for (const auto &e : (*m)["entries"]) wanted.insert(key_of(e));
    for (const auto &r : pack["revisions"]) {
      Key k = key_of(r);
      // insert reports false for a key already taken, so each revision goes out once, in the order
      // of the original list.
      if (wanted.count(k) && taken.insert(k).second) revisions.push_back(r);
    }
  }
  Json out = Json::object();
  out["format"] = pack["format"];
  out["version"] = pack["version"];
  out["manifests"] = std::move(manifests);
  out["revisions"] = std::move(revisions);
  // Written as an empty list and not left out, because is_chapter_pack requires the member.
  out["passes"] = Json::array();
  out["plan"] = nullptr;
  return out;
}

// A chapter without text still needs one active manifest, since is_chapter_pack refuses an empty
// manifest list. The caller passes the time.
Json empty_chapter_pack(int64_t now) {
  Json manifest = Json::object();
  manifest["id"] = new_uuid();
  manifest["name"] = "main";
  manifest["is_active"] = true;
  manifest["save_counter"] = 0;
  manifest["created_at"] = now;
  manifest["entries"] = Json::array();
  Json pack = Json::object();
  pack["format"] = "vorl-chapter-pack";
  pack["version"] = 1;
  pack["manifests"] = Json::array({manifest});
  pack["revisions"] = Json::array();
  pack["passes"] = Json::array();
  pack["plan"] = nullptr;
  return pack;
}

}  // namespace quorvel
