// The fs glob scope and the opener scope (lexical normalisation, "**",
// glob characters in the data folder itself, symlinks).
#include <gtest/gtest.h>

#include "scope.h"
#include "test_util.h"

namespace {

using quorvel::FsScope;

const std::vector<std::string> kPatterns = {"$APPDATA/drafts", "$APPDATA/drafts/**", "$APPDATA/local",
                                            "$APPDATA/local/**", "$APPDATA/vorls", "$APPDATA/vorls/**"};

TEST(Scope, LexicalNormal) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a/b", "/a/b"},       {"/a//b/", "/a/b"}, {"/a/./b", "/a/b"},   {"/a/b/../c", "/a/c"},
               {"/../../x", "/x"},     {"/", "/"},         {"a/../..", ".."},    {"./a", "a"},
               {"/a/b/..", "/a"},      {"", "."}};
  for (const auto& c : cases) EXPECT_EQ(quorvel::lexical_normal(c.in), c.out) << c.in;
}

TEST(Scope, GlobMatch) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"/a/*", "/a/b", true},          {"/a/*", "/a/b/c", false},        {"/a/**", "/a/b/c", true},
      {"/a/**", "/a/b", true},         {"/a/**", "/a", true},            {"/a/**/z", "/a/z", true},
      {"/a/**/z", "/a/b/c/z", true},   {"/a/?", "/a/bb", false},         {"/a/[bc]", "/a/c", true},
      {"/a/[!bc]", "/a/c", false},     {"/a/[*]", "/a/*", true},         {"/a/[*]", "/a/x", false},
      {"/a/x*.vorl", "/a/xy.vorl", true}, {"/a", "/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(quorvel::glob_match(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

TEST(Scope, FsScopeTable) {
  qvtest::TempDir tmp;
  std::string data = tmp.str() + "/com.quorvel.desktop";
  FsScope scope(kPatterns, data);
  struct Case {
    const char* name;
    std::string path;
    bool allowed;
  } cases[] = {
      {"1 drafts folder", data + "/drafts", true},
      {"2 a draft file", data + "/drafts/uid/stories.json", true},
      {"3 vorls file", data + "/vorls/a.vorl", true},
      {"4 local", data + "/local/x", true},
      {"5 the data folder itself", data, false},
      {"6 another folder in it", data + "/webview/x", false},
      {"7 dot-dot out", data + "/vorls/../secret", false},
      {"8 dot-dot back in", data + "/drafts/../vorls/a.vorl", true},
      {"9 double slashes", data + "//vorls//a.vorl", true},
      {"10 user documents", tmp.str() + "/Documents/x.txt", false},
      {"11 relative", "vorls/a.vorl", false},
      {"12 prefix sibling", data + "/vorls2/a", false},
      {"13 drafts-like name", data + "/draftsX", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.path), c.allowed) << c.name;
}

TEST(Scope, GlobCharactersInTheDataFolderAreEscaped) {
  qvtest::TempDir tmp;
  std::string data = tmp.str() + "/we[i]rd*home?/com.quorvel.desktop";
  FsScope scope(kPatterns, data);
  EXPECT_TRUE(scope.allows(data + "/vorls/a.vorl"));
  EXPECT_FALSE(scope.allows(tmp.str() + "/wei/rdXhomeY/com.quorvel.desktop/vorls/a.vorl"));
  EXPECT_FALSE(scope.allows(tmp.str() + "/weirdXhomeY/com.quorvel.desktop/vorls/a.vorl"));
}

TEST(Scope, SymlinkOutOfTheScopeIsRefused) {
  qvtest::TempDir tmp;
  std::string data = tmp.str() + "/com.quorvel.desktop";
  std::filesystem::create_directories(data + "/drafts");
  std::filesystem::create_directories(tmp.str() + "/outside");
  std::filesystem::create_directory_symlink(tmp.str() + "/outside", data + "/drafts/link");
  FsScope scope(kPatterns, data);
  EXPECT_FALSE(scope.allows(data + "/drafts/link/x.json"));
  EXPECT_TRUE(scope.allows(data + "/drafts/real/x.json"));
}

TEST(Scope, FreshDataFolderStillMatches) {
  qvtest::TempDir tmp;
  std::string data = tmp.str() + "/not-yet/com.quorvel.desktop";
  FsScope scope(kPatterns, data);
  EXPECT_TRUE(scope.allows(data + "/vorls"));
}

TEST(Scope, Opener) {
  quorvel::OpenerScope scope({"mailto:*", "tel:*", "http://*", "https://*"});
  for (const char* ok : {"https://example.com/a?b#c", "http://x", "mailto:a@b.c", "tel:+441234"})
    EXPECT_TRUE(scope.allows(ok)) << ok;
  for (const char* no : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "HTTPS://x", "smb://host"})
    EXPECT_FALSE(scope.allows(no)) << no;
}

}  // namespace
