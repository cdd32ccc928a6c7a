// Story values: statuses, kinds, page sizes, colours, numbering, book details, styles, facts.
#include "values.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "text.h"

namespace quorvel {

namespace {
// Checks and cleans the JSON values that make up a story. The is_ functions answer yes or no, the
// sanitize_ functions build a new object or refuse the whole input with nullopt, and the rest
// convert or look up values. one_of holds the closed word lists. member returns null for a missing
// key as well as for a value that is no object, which lets the envelope and encryption checks go
// down level by level without throwing. Lengths are measured in UTF-16 units.
bool one_of(const Json &v, std::initializer_list<const char *> options) {
  if (!v.is_string()) return false;
  const auto &s = v.get_ref<const std::string &>();
  for (const char *o : options)
    if (s == o) return true;
  return false;
}
}  // namespace

bool is_text(const Json &v) { return v.is_string(); }
bool is_nonempty_text(const Json &v) { return v.is_string() && !v.get_ref<const std::string &>().empty(); }

bool is_count(const Json &v) {
  if (v.is_number_unsigned()) return true;
  // nlohmann also reports unsigned values as integers, but those have returned above, so only
  // signed ones get here.
  if (v.is_number_integer()) return v.get<int64_t>() >= 0;
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 5.0 passes and 5.5 does not. The limit of 2^53 - 1 applies to this floating form only;
    // integers pass at any size.
    return std::isfinite(d) && d >= 0 && d == std::floor(d) && d <= 9007199254740991.0;
  }
  return false;
}

int64_t count_value(const Json &v) {
  // Call is_count first: the cast of a double at the end is defined only for values that fit. An
  // unsigned value above INT64_MAX is held at INT64_MAX instead of turning negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return static_cast<int64_t>(v.get<double>());
}

std::optional<int64_t> word_goal(const Json &v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  if (!std::isfinite(d) || d < 0) return std::nullopt;
  // 1234.9 gives 1234 and 1e300 gives 9007199254740991. The limit is applied before the cast
  // because casting a double that is too large for int64_t is undefined.
  return static_cast<int64_t>(std::min(std::floor(d), 9007199254740991.0));
}

// The pointer leads into record, so it lasts only as long as record lives unchanged. A key whose
// value is JSON null gives a real pointer, not nullptr, and callers rely on that difference.
const Json *member(const Json &record, const char *key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

bool is_story_status(const Json &v) {
  return one_of(v, {"drafting", "proofreading", "editing", "reviewing", "finished", "shelved",
                    "in-progress"});
}

std::string normalize_story_status(const Json &v) {
  // "in-progress" is an accepted status but is turned into "drafting", as is anything unknown or
  // not a string. The kind is tested first, so get is called on strings only.
  if (!is_story_status(v) || v.get<std::string>() == "in-progress") return "drafting";
  return v.get<std::string>();
}

bool is_chapter_kind(const Json &v) {
  return one_of(v, {"chapter", "scene", "front-matter", "story-pack"});
}
bool is_page_size(const Json &v) { return one_of(v, {"letter", "legal", "digest", "a4", "a5"}); }
bool is_chapter_color(const Json &v) {
  return one_of(v, {"gold", "ember", "moss", "sky", "violet", "rose", "sand", "slate"});
}
bool is_numbering_format(const Json &v) {
  if (!v.is_string()) return false;
  const auto &s = v.get_ref<const std::string &>();
  // The length is that of the text as given, with outer white space counted.
  return !is_blank(s) && utf16_length(s) <= 60;
}

std::optional<Json> sanitize_book_meta(const Json &v) {
  if (!v.is_object()) return std::nullopt;
  // Serves both as the list of allowed keys and as the order of the result.
  static const char *keys[] = {"author", "address", "phone", "email", "genre", "copyright_year", "isbn"};
  Json clean = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    bool known = false;
    for (const char *k : keys) known = known || it.key() == k;
    // One unknown key or one value that is not a string refuses the whole object.
    if (!known || !it.value().is_string()) return std::nullopt;
    std::string t = trim(it.value().get<std::string>());
    // Blank fields are dropped, not refused: a blank author beside an isbn of "1" leaves only the
    // isbn. The result may be an empty object.
    if (t.empty()) continue;
    // Measured after trimming, so outer white space does not use up the limit.
    if (utf16_length(t) > (it.key() == "address" ? 500u : 200u)) return std::nullopt;
    clean[it.key()] = t;
  }
  // Keys in their fixed order.
  Json ordered = Json::object();
  for (const char *k : keys)
    if (clean.contains(k)) ordered[k] = clean[k];
  return ordered;
}

std::optional<Json> sanitize_paragraph_style(const Json &v) {
  if (!v.is_object()) return std::nullopt;
  // Starting from the defaults means the result has all four keys: an input of only align "center"
  // keeps indent "normal", line_spacing "single" and paragraph_spacing "half".
  Json style = {{"indent", "normal"}, {"line_spacing", "single"}, {"paragraph_spacing", "half"},
                {"align", "left"}};
  for (auto it = v.begin(); it != v.end(); ++it) {
    const auto &k = it.key();
    const Json &val = it.value();
    // Each key is tied to its own words, so align "double" fails although "double" is a valid
    // line_spacing. An unknown key fits no branch and fails as well.
    bool ok = (k == "indent" && one_of(val, {"none", "small", "normal"})) ||
              (k == "line_spacing" && one_of(val, {"single", "relaxed", "oneandhalf", "double"})) ||
              (k == "paragraph_spacing" && one_of(val, {"none", "half", "full"})) ||
              (k == "align" && one_of(val, {"left", "justify", "center", "right"}));
    if (!ok) return std::nullopt;
    style[k] = val;
  }
  return style;
}

std::optional<Json> sanitize_facts(const Json &v) {
  // The limit counts entries before blank ones are dropped, so 13 entries are refused even if one
  // is blank.
  if (!v.is_object() || v.size() > 12) return std::nullopt;
  Json clean = Json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    std::string key = trim(it.key()), val = trim(it.value().get<std::string>());
    // Runs before the length test, so an overlong key with a blank value is dropped and does not
    // refuse the object.
    if (key.empty() || val.empty()) continue;
    if (utf16_length(key) > 40 || utf16_length(val) > 200) return std::nullopt;
    // Keys that become equal once trimmed share one entry, and the later one wins.
    clean[key] = val;
  }
  return clean;
}

bool is_sealed_envelope(const Json &v) {
  if (!v.is_object()) return false;
  const Json *format = member(v, "format"), *version = member(v, "version"),
             *compression = member(v, "compression"), *cipher = member(v, "cipher"),
             *iv = member(v, "iv"), *data = member(v, "data");
  // Comparing with a value of another JSON type gives unequal and does not throw.
  if (!format || *format != "quorvel-sealed") return false;
  // Only a version above 1 is refused.
  if (!version || !version->is_number() || version->get<double>() > 1) return false;
  if (!compression || *compression != "gzip") return false;
  if (!cipher || !one_of(*cipher, {"none", "aes-256-gcm"})) return false;
  // The iv must be absent with cipher "none", where even a null iv is refused, and must be
  // non-empty text with "aes-256-gcm".
  if (*cipher == "none" ? iv != nullptr : !(iv && is_nonempty_text(*iv))) return false;
  return data && is_nonempty_text(*data);
}

bool is_wrapped_key(const Json &v) {
  // No test for an object is needed, since member gives null for other types.
  const Json *iv = member(v, "iv"), *data = member(v, "data");
  return iv && data && is_nonempty_text(*iv) && is_nonempty_text(*data);
}

bool is_encryption_meta(const Json &v) {
  const Json *mode = member(v, "mode");
  if (!mode || !one_of(*mode, {"password", "password_recovery"})) return false;
  const Json *kdf = member(v, "kdf");
  if (!kdf || !kdf->is_object()) return false;
  const Json *algo = member(*kdf, "algo"), *it = member(*kdf, "iterations"), *salt = member(*kdf, "salt");
  if (!algo || *algo != "PBKDF2-SHA256" || !salt || !is_nonempty_text(*salt)) return false;
  // is_count has to come before count_value. Both ends of the range, 100000 and 10000000, are
  // allowed.
  if (!it || !is_count(*it) || count_value(*it) < 100000 || count_value(*it) > 10000000) return false;
  const Json *wrapped = member(v, "wrapped_pw");
  if (!wrapped || !is_wrapped_key(*wrapped)) return false;
  const Json *recovery = member(v, "recovery");
  // In "password" mode the key must be missing altogether; a recovery of null is refused. The
  // other mode needs the complete recovery object.
  if (*mode == "password") return recovery == nullptr;
  if (!recovery || !recovery->is_object()) return false;
  const Json *rsalt = member(*recovery, "salt"), *rkey = member(*recovery, "wrapped_key");
  return rsalt && is_nonempty_text(*rsalt) && rkey && is_wrapped_key(*rkey);
}

bool is_text_or_sealed(const Json &v) { return v.is_string() || is_sealed_envelope(v); }

}  // namespace quorvel
