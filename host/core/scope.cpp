// Lexical normalisation, glob matching, and the fs and opener scopes (scope.h).
#include "scope.h"

#include <system_error>

namespace quorvel {
namespace {

// Keeps empty parts: "/a/b" gives "", "a", "b", so "/a" does not match "a". The views point into
// the caller's text, which must outlive them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = s.find('/', start);
    parts.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// "[...]" at p[i]; sets `end` past the "]" and answers whether `c` is in the class.
// Returns false with end == i when the bracket is not closed (then it is a literal "[").
bool match_class(std::string_view p, std::size_t i, char c, std::size_t& end, bool& matched) {
  std::size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && p[j] == '!') {
    negate = true;
    ++j;
  }
  // A "]" right after "[" or "[!" is a member, not the end; the "[]]" that glob_escape writes
  // depends on it.
  std::size_t first = j;
  bool in = false;
  while (j < p.size() && (p[j] != ']' || j == first)) {
    // A "-" forms a range only when a character other than "]" follows, so "[a-]" holds "a" and
    // "-".
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      if (p[j] <= c && c <= p[j + 2]) in = true;
      j += 3;
    } else {
      if (p[j] == c) in = true;
      ++j;
    }
  }
  if (j >= p.size()) return false;
  end = j + 1;
  matched = in != negate;
  return true;
}

// On a mismatch, goes back to the latest "*" and lets it take one more byte. "*ab" on "aab": "a"
// fits, "b" fails against the second "a", so the star takes the first "a" and the rest fits.
bool match_component(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0, star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        star_p = pi++;
        star_s = si;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++si;
        continue;
      }
      if (pc == '[') {
        std::size_t end = pi;
        bool matched = false;
        if (match_class(p, pi, s[si], end, matched)) {
          if (matched) {
            pi = end;
            ++si;
            continue;
          }
        } else if (s[si] == '[') {
          ++pi;
          ++si;
          continue;
        }
      } else if (pc == s[si]) {
        ++pi;
        ++si;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p + 1;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool match_parts(const std::vector<std::string_view>& p, std::size_t pi, const std::vector<std::string_view>& s,
                 std::size_t si) {
  if (pi == p.size()) return si == s.size();
  if (p[pi] == "**") {
    for (std::size_t k = si; k <= s.size(); ++k)
      if (match_parts(p, pi + 1, s, k)) return true;
    return false;
  }
  if (si == s.size()) return false;
  return match_component(p[pi], s[si]) && match_parts(p, pi + 1, s, si + 1);
}

std::string expand(const std::string& pattern, const std::string& app_data) {
  const std::string key = "$APPDATA";
  if (pattern.rfind(key, 0) != 0) return pattern;
  return glob_escape(app_data) + pattern.substr(key.size());
}

// weakly_canonical resolves links in the part that exists and keeps the rest, so a file yet to be
// created can be checked too.
std::string resolved_form(const std::string& lexical) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(lexical, ec);
  if (ec) return lexical;
  return lexical_normal(p.string());
}

}  // namespace

std::string lexical_normal(std::string_view path) {
  bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> out;
  for (auto part : split(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // "/../a" becomes "/a", while the relative "a/../.." ends as "..", since what lies above its
      // start is unknown.
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (!absolute)
        out.push_back(part);
      continue;
    }
    out.push_back(part);
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  if (result.empty()) result = ".";
  return result;
}

std::string glob_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Each special character becomes a class of one: "a[1]" turns into "a[[]1[]]".
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

bool glob_match(std::string_view pattern, std::string_view path) { return match_parts(split(pattern), 0, split(path), 0); }

// Builds the patterns twice, with the data folder as given and with its links resolved, so that a
// folder reached through a link still matches resolved paths. The resolving happens once, here.
FsScope::FsScope(const std::vector<std::string>& patterns, const std::filesystem::path& app_data_dir) {
  std::string lexical = lexical_normal(app_data_dir.string());
  std::string resolved = resolved_form(lexical);
  for (const auto& p : patterns) {
    lexical_patterns_.push_back(expand(p, lexical));
    resolved_patterns_.push_back(expand(p, resolved));
  }
}

bool FsScope::allows(const std::string& path) const {
  // System calls end a path at a NUL while the matcher would read on, so such a path is refused.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return false;
  auto any = [](const std::vector<std::string>& patterns, const std::string& p) {
    for (const auto& pat : patterns)
      if (glob_match(pat, p)) return true;
    return false;
  };
  std::string lexical = lexical_normal(path);
  // A link inside the folder that leads elsewhere passes the first test and fails the second. With
  // no patterns nothing is allowed.
  return any(lexical_patterns_, lexical) && any(resolved_patterns_, resolved_form(lexical));
}

std::string FsScope::refusal(const std::string& path) { return "forbidden path: " + path; }

bool OpenerScope::allows(std::string_view url) const {
  for (const auto& pat : patterns_) {
    // "*" matches any run of characters here (URLs are not paths)
    std::size_t pi = 0, si = 0, star = std::string::npos, mark = 0;
    bool ok = true;
    while (si < url.size()) {
      if (pi < pat.size() && pat[pi] == '*') {
        star = pi++;
        mark = si;
      } else if (pi < pat.size() && pat[pi] == url[si]) {
        ++pi;
        ++si;
      } else if (star != std::string::npos) {
        pi = star + 1;
        si = ++mark;
      } else {
        ok = false;
        break;
      }
    }
    while (ok && pi < pat.size() && pat[pi] == '*') ++pi;
    if (ok && pi == pat.size()) return true;
  }
  return false;
}

}  // namespace quorvel
