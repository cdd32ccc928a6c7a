// Text helpers shared by the validators and handlers.
#include "text.h"

#include <sodium.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quorvel {

namespace {

// Decodes UTF-8 into code points; nlohmann has already refused invalid UTF-8.
std::vector<char32_t> code_points(const std::string &s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    char32_t cp;
    int n;
    // The lead byte gives the length and its low bits start the value. For E2 82 AC, E2 gives 2
    // and n = 3; adding six bits from each following byte gives 0x82, then 0x20AC.
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1f; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0f; n = 3; }
    else { cp = c & 0x07; n = 4; }
    // The test against the size stops a sequence cut off at the end of the text from reading past
    // it.
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3f);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// The same set that JavaScript's trim removes; U+0085 is not in it.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000 || c == 0xfeff;
}

// The reverse of the length choice in code_points; trim uses it to turn code points back into byte
// counts.
size_t utf8_len(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::string js_number(const Json &v) {
  if (v.is_number_integer()) return v.dump();
  double d = v.get<double>();
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  // Whole values lose their fraction: 5.0 gives "5", where dump would give "5.0". Below 1e21 there
  // are at most 21 digits and a sign, so the buffer is large enough.
  if (d == std::floor(d) && std::fabs(d) < 1e21) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", d);
    return buf;
  }
  return v.dump();
}

}  // namespace

size_t utf16_length(const std::string &s) {
  size_t n = 0;
  // Code points from U+10000 up take a surrogate pair, so U+1F600 counts as 2 although it is four
  // bytes in UTF-8.
  for (char32_t c : code_points(s)) n += c >= 0x10000 ? 2 : 1;
  return n;
}

std::string trim(const std::string &s) {
  auto cps = code_points(s);
  size_t b = 0, e = cps.size();
  while (b < e && is_space(cps[b])) ++b;
  while (e > b && is_space(cps[e - 1])) --e;
  // The cut is found in code points but made in bytes. For U+00A0, "hi" and a space, b = 1 and e =
  // 3, so start is 2 bytes and len is 2. Text of white space alone gives len 0.
  size_t start = 0;
  for (size_t i = 0; i < b; ++i) start += utf8_len(cps[i]);
  size_t len = 0;
  for (size_t i = b; i < e; ++i) len += utf8_len(cps[i]);
  return s.substr(start, len);
}

bool is_blank(const std::string &s) { return trim(s).empty(); }

bool contains_space_or_at(const std::string &s) {
  for (char32_t c : code_points(s))
    if (c == U'@' || is_space(c)) return true;
  return false;
}

std::string js_string(const Json *v) {
  if (!v) return "undefined";
  if (v->is_null()) return "null";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
  if (v->is_number()) return js_number(*v);
  if (v->is_array()) {
    std::string out;
    bool first = true;
    // Null elements leave an empty place and nested arrays flatten, as in JavaScript:
    // [1,null,[2,3]] gives "1,,2,3".
    for (const auto &e : *v) {
      if (!first) out += ",";
      first = false;
      if (!e.is_null()) out += js_string(&e);
    }
    return out;
  }
  return "[object Object]";
}

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the version 4 and variant bits of a random UUID: a byte of ff becomes 4f here and bf on
  // the next line.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string new_share_token() {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  // 32 bytes make 43 characters and a terminator.
  char out[64];
  sodium_bin2base64(out, sizeof out, b, sizeof b, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return out;
}

bool same_secret(const std::string &a, const std::string &b) {
  // Two empty values do not match, so an unset secret equals nothing. The lengths must agree
  // before sodium_memcmp, which takes one length and compares in constant time.
  if (a.size() != b.size() || a.empty()) return false;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> base64_decode(const std::string &s, bool url_safe) {
  std::string out(s.size() * 3 / 4 + 3, '\0');
  size_t len = 0;
  int variant = url_safe ? sodium_base64_VARIANT_URLSAFE_NO_PADDING : sodium_base64_VARIANT_ORIGINAL;
  const char *end = nullptr;
  // The URL-safe form skips "=" signs, so padded input is accepted too; the ordinary form requires
  // its padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char *>(out.data()), out.size(), s.data(),
                        s.size(), url_safe ? "=" : nullptr, &len, &end, variant) != 0)
    return std::nullopt;
  // Given an end pointer, sodium stops at the first foreign character and still reports success,
  // so leftover input has to be refused here.
  if (end != s.data() + s.size()) return std::nullopt;
  out.resize(len);
  return out;
}

int64_t now_ms() {
  using namespace std::chrono;
  // This is wall-clock time, which can jump backwards when the system clock is set.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace quorvel
