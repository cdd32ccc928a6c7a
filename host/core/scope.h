// Scopes: the fs glob scope ("$APPDATA/vorls/**" with the folder's own glob
// characters escaped, paths normalised lexically before matching, symlinks resolved for
// existing parts) and the opener URL scope. Used by the fs/opener plugin bodies and by
// the story-file bridge's path check (lexical_normal).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

/// Lexical normalisation of an absolute path: "//" collapsed, "." dropped, ".." taken
/// back (never above the root), no trailing "/". Relative input is returned normalised
/// but stays relative.
std::string lexical_normal(std::string_view path);

/// Escape glob metacharacters ("*", "?", "[", "]") so the text matches itself.
std::string glob_escape(std::string_view text);

/// Glob match: "*" and "?" stay within one path component, "**" as a whole component
/// matches any number of components, "[...]" / "[!...]" are character classes.
bool glob_match(std::string_view pattern, std::string_view path);

class FsScope {
 public:
  FsScope() = default;
  /// `patterns` use "$APPDATA"; it is replaced by `app_data_dir` with its glob
  /// characters escaped.
  FsScope(const std::vector<std::string>& patterns, const std::filesystem::path& app_data_dir);

  /// True when the absolute `path` lies in the scope: its lexical form matches, and so
  /// does the form with the symlinks of its existing part resolved.
  bool allows(const std::string& path) const;
  /// The refusal text: "forbidden path: " + path.
  static std::string refusal(const std::string& path);

 private:
  std::vector<std::string> lexical_patterns_;
  std::vector<std::string> resolved_patterns_;
};

class OpenerScope {
 public:
  OpenerScope() = default;
  explicit OpenerScope(std::vector<std::string> patterns) : patterns_(std::move(patterns)) {}
  /// "mailto:*", "https://*": "*" matches any run of characters here.
  bool allows(std::string_view url) const;

 private:
  std::vector<std::string> patterns_;
};

}  // namespace quorvel
