// The asset table and resolver (lookup order, percent-decoding, MIME, Brotli) and the
// CSP builder, over a fixture folder embedded by qv-embed like a real flavour.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "assets.h"
#include "config.h"
#include "csp.h"
#include "flavour.h"

namespace quorvel {
// Declared in namespace quorvel rather than in the unnamed namespace below, so that it links to
// the definition made for the fixture folder. Its assets feed table() and its configuration feeds
// config().
const Flavour& flavour_unitfixture();
}

namespace {

// Built on first use and then shared by the tests; it is const, so the order of the tests does not
// matter.
const quorvel::AssetTable& table() {
  static const quorvel::AssetTable t(quorvel::flavour_unitfixture().assets);
  return t;
}

const quorvel::Config& config() {
  static const quorvel::Config c = quorvel::parse_config(quorvel::flavour_unitfixture().config_json);
  return c;
}

// Reads the fixture file from disk in binary mode, to compare it byte for byte with the embedded
// copy. A file that cannot be opened gives an empty string.
std::string file(const std::string& rel) {
  std::ifstream in(std::string(QV_FIXTURE_DIST) + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Computes the hash independently of the table and formats it as a CSP source, quotes included.
// The 32 digest bytes become 44 base64 characters plus the terminator, which fits the 64-byte
// buffer.
std::string sha(const std::string& bytes) {
  unsigned char d[32];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// A request is matched against the table's paths, not against the file system. "/splashscreen" has
// no exact entry and is found with .html appended; "/folder" is found through its index.html;
// whatever matches nothing, such as "/stories" or the dot-dot path, gets /index.html so that the
// page can handle the route.
TEST(Assets, LookupOrder) {
  struct Case {
    const char* name;
    const char* request;
    const char* answer;
  } cases[] = {
      {"1 exact file", "/assets/app.js", "/assets/app.js"},
      {"2 .html appended", "/splashscreen", "/splashscreen.html"},
      {"3 folder index", "/folder", "/folder/index.html"},
      {"4 folder index with slash", "/folder/", "/folder/index.html"},
      {"5 unknown path gives the page", "/stories", "/index.html"},
      {"6 missing script gives the page too", "/assets/missing.js", "/index.html"},
      {"7 root", "/", "/index.html"},
      {"8 query and fragment ignored", "/assets/app.js?v=1#x", "/assets/app.js"},
      {"9 percent-encoded blanks", "/assets/Pen%20Swirl%20final%202000.png", "/assets/Pen Swirl final 2000.png"},
      {"10 no leading slash", "splashscreen.html", "/splashscreen.html"},
      {"11 dot-dot stays in the table", "/../../etc/passwd", "/index.html"},
      {"12 404 page", "/404.html", "/404.html"},
  };
  for (const auto& c : cases) {
    const auto* a = table().resolve(c.request);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_STREQ(a->path, c.answer) << c.name;
  }
}

// The extension is compared without regard to case, as "/a.JPG" shows, and is taken from the last
// path segment: the dot in "/x.d/a" belongs to a folder, so the type falls back to
// application/octet-stream.
TEST(Assets, MimeTypes) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {{"/a.js", "text/javascript"},  {"/a.mjs", "text/javascript"}, {"/a.wasm", "application/wasm"},
               {"/a.css", "text/css"},        {"/a.svg", "image/svg+xml"},   {"/a.woff2", "font/woff2"},
               {"/a.woff", "font/woff"},      {"/a.ttf", "font/ttf"},        {"/a.eot", "application/vnd.ms-fontobject"},
               {"/a.json", "application/json"}, {"/a.png", "image/png"},     {"/a.JPG", "image/jpeg"},
               {"/a.ico", "image/vnd.microsoft.icon"}, {"/a.html", "text/html"}, {"/a", "application/octet-stream"},
               {"/x.d/a", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(quorvel::mime_for_path(c.path), c.mime) << c.path;
  EXPECT_STREQ(table().find("/assets/x.wasm")->mime, "application/wasm");
}

// An incomplete or non-hexadecimal escape is kept as it stands instead of failing. Decoding works
// on bytes, so the two escapes of a two-byte UTF-8 character give its two bytes.
TEST(Assets, PercentDecoding) {
  EXPECT_EQ(quorvel::percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(quorvel::percent_decode("/%zz%4"), "/%zz%4");
  EXPECT_EQ(quorvel::percent_decode("%C3%A9"), "\xC3\xA9");
}

TEST(Assets, BytesRoundTripThroughBrotli) {
  EXPECT_EQ(table().bytes(*table().find("/assets/app.js")), file("/assets/app.js"));
  EXPECT_EQ(table().bytes(*table().find("/assets/Pen Swirl final 2000.png")), file("/assets/Pen Swirl final 2000.png"));
  // The number of files in the fixture folder; adding or removing one there changes it.
  EXPECT_EQ(table().size(), 9u);
}

TEST(Assets, ScriptAndInlineHashes) {
  auto hashes = table().script_hashes();
  // Stops here on a wrong count, because the lines below index both entries.
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], sha(file("/assets/app.js")));
  EXPECT_EQ(hashes[1], sha(file("/assets/b.js")));
  const auto* index = table().find("/index.html");
  ASSERT_EQ(index->inline_script_hash_count, 2u);
  // The hash covers exactly the text between the script tags, as browsers compute it, so even a
  // changed blank in the fixture needs a change here.
  EXPECT_EQ(index->inline_script_hashes[0], sha("window.__cfg = {a: 1};"));
  EXPECT_EQ(index->inline_script_hashes[1], sha("console.log(\"two\")"));
  EXPECT_EQ(table().find("/splashscreen.html")->inline_script_hash_count, 0u);
}

TEST(Assets, PagesGetFreshNoncesAndThePolicy) {
  auto first = table().serve("/stories", config());
  auto second = table().serve("/stories", config());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->mime, "text/html");
  ASSERT_TRUE(first->csp.has_value());
  EXPECT_EQ(first->body.find("%QV_"), std::string::npos);
  // The same route served twice must give different policies, because a nonce is of use only while
  // it cannot be predicted from an earlier response.
  EXPECT_NE(*first->csp, *second->csp);
  // every <script> tag carries the nonce that the policy names
  auto nonce_at = first->csp->find("'nonce-");
  ASSERT_NE(nonce_at, std::string::npos);
  // "'nonce-" is 7 characters long, so the value starts at nonce_at + 7 and runs up to the closing
  // quote.
  std::string nonce = first->csp->substr(nonce_at + 7, first->csp->find('\'', nonce_at + 7) - nonce_at - 7);
  EXPECT_EQ(nonce.size(), 24u);
  std::size_t tags = 0;
  for (auto p = first->body.find("nonce=\"" + nonce + "\""); p != std::string::npos;
       p = first->body.find("nonce=\"" + nonce + "\"", p + 1))
    ++tags;
  EXPECT_EQ(tags, 3u);  // two inline scripts and the module script
  EXPECT_NE(first->body.find("<style nonce=\""), std::string::npos);
  // A script is served without a policy and with its bytes unchanged; the nonces are put into
  // pages.
  auto js = table().serve("/assets/app.js", config());
  EXPECT_FALSE(js->csp.has_value());
  EXPECT_EQ(js->body, file("/assets/app.js"));
  auto splash = table().serve("/splashscreen", config());
  EXPECT_NE(splash->body.find("<style nonce=\""), std::string::npos);
  EXPECT_EQ(splash->body.find("%QV_STYLE_NONCE%"), std::string::npos);
}

TEST(Csp, DirectivesInOrderThenScriptSrc) {
  auto r = table().serve("/index.html", config());
  const std::string& csp = *r->csp;
  std::vector<std::string> names;
  std::stringstream ss(csp);
  std::string part;
  while (std::getline(ss, part, ';')) {
    // Splitting "a; b" at the semicolon leaves a blank in front of b, which would otherwise make
    // its directive name empty.
    if (part[0] == ' ') part.erase(0, 1);
    names.push_back(part.substr(0, part.find(' ')));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"connect-src", "default-src", "font-src", "img-src", "style-src", "script-src"}));
  EXPECT_NE(csp.find("; style-src 'self' 'unsafe-inline'; script-src 'self' 'wasm-unsafe-eval' 'sha256-"),
            std::string::npos)
      << csp;
  EXPECT_NE(csp.find("connect-src 'self' ipc: http://ipc.localhost https://*.web.app"), std::string::npos);
}

// The input holds the table's script hashes, the page's inline hashes, the script nonce SN and the
// style nonce TN. With no script-src configured, one is built from the default sources, then the
// hashes in that order, then the nonce.
TEST(Csp, HashesAndNonceRule) {
  quorvel::CspInput in{{"'sha256-A'", "'sha256-B'"}, {"'sha256-I'"}, "SN", "TN"};
  std::vector<quorvel::CspDirective> dirs = {{"default-src", {"'self'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}};
  EXPECT_EQ(quorvel::build_csp(dirs, in),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; "
            "script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-B' 'sha256-I' 'nonce-SN'");
  // A nonce or hash in a directive makes browsers ignore 'unsafe-inline' there, which is why the
  // first policy above leaves the style nonce out.
  dirs[1].sources = {"'self'"};  // without 'unsafe-inline' the style nonce is added
  EXPECT_EQ(quorvel::build_csp(dirs, in),
            "default-src 'self'; style-src 'self' 'nonce-TN'; "
            "script-src 'self' 'wasm-unsafe-eval' 'sha256-A' 'sha256-B' 'sha256-I' 'nonce-SN'");
  dirs.push_back({"script-src", {"'unsafe-inline'"}});  // a script-src with 'unsafe-inline' gets no nonce
  EXPECT_EQ(quorvel::build_csp(dirs, in).find("'nonce-SN'"), std::string::npos);
}

TEST(Csp, ProductPolicyCountsEveryScriptHash) {
  quorvel::AssetTable product(quorvel::flavour_product().assets);
  quorvel::Config cfg = quorvel::parse_config(quorvel::flavour_product().config_json);
  auto page = product.serve("/index.html", cfg);
  ASSERT_TRUE(page && page->csp);
  std::size_t hashes = 0;
  for (auto p = page->csp->find("'sha256-"); p != std::string::npos; p = page->csp->find("'sha256-", p + 1)) ++hashes;
  // The policy must list the hashes of the script files and those of the page's inline scripts
  // together; a missing one would keep that script from running.
  EXPECT_EQ(hashes, product.script_hashes().size() + product.find("/index.html")->inline_script_hash_count);
}

}  // namespace
