// Bad input and routing: every refusal is a 4xx with a sentence, nothing changes, and the
// server keeps serving. Literal paths win over the per-user and per-id patterns.
#include "harness.h"
#include "json_parse.h"

using namespace qvtest;

namespace {

class BadInput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = new Server({"--max-body", "65536"});
    writer = new Writer(server->sign_up("Careful Cat"));
    Answer s = server->post("/api/" + writer->uid + "/stories", Json{{"title", "Keep Me"}}, writer->token);
    story = new Json(s.body);
  }
  static void TearDownTestSuite() {
    delete story;
    delete writer;
    delete server;
  }
  static Server *server;
  static Writer *writer;
  static Json *story;
  std::string api(const std::string &rest) { return "/api/" + writer->uid + "/" + rest; }
  std::string sid() { return (*story)["id"]; }
  std::string seg() { return (*story)["segments"][0]["id"]; }
  Json snapshot() { return server->get(api("stories/" + sid()), writer->token).body; }
};
Server *BadInput::server = nullptr;
Writer *BadInput::writer = nullptr;
Json *BadInput::story = nullptr;

}  // namespace

TEST_F(BadInput, LiteralPathsWinOverPatterns) {
  Answer shared = server->get("/api/shared/stories", writer->token);
  EXPECT_EQ(shared.status, 200);  // not the stories of a user called "shared"
  EXPECT_TRUE(shared.body.is_array());
  EXPECT_EQ(server->get("/api/profiles/search?q=Careful", writer->token).body[0]["uid"], writer->uid);
  EXPECT_EQ(server->get("/api/feedback", writer->token).status, 200);

  Json bundle = server->get(api("stories/" + sid() + "/export"), writer->token).body;
  Answer imported = server->post(api("stories/import"), Json{{"bundle", bundle}}, writer->token);
  ASSERT_EQ(imported.status, 200) << imported.raw;  // not a meta patch of a story called "import"
  EXPECT_NE(imported.body["id"], sid());
  std::string copy = imported.body["id"];
  Answer added = server->post(api("stories/" + copy + "/segments"), Json::object(), writer->token);
  std::string a = imported.body["segments"][0]["id"], b = added.body["id"];
  EXPECT_EQ(server->post(api("stories/" + copy + "/segments/reorder"), Json{{"order", {b, a}}}, writer->token).status, 200);
  EXPECT_EQ(server->get(api("stories/" + copy), writer->token).body["segment_order"], Json::array({b, a}));
}

TEST_F(BadInput, RefusalsCarryASentenceAndChangeNothing) {
  Json before = snapshot();
  std::string pack_path = api("stories/" + sid() + "/segments/" + seg() + "/pack");
  struct Case {
    const char *name;
    std::string method, path, body;
    int status;
    std::string message;  // empty: any sentence
  } cases[] = {
      {"malformed JSON", "POST", api("stories/" + sid()), "{\"title\": ", 400, "The request body is not valid JSON."},
      {"body is a list", "POST", api("stories/" + sid()), "[1,2]", 400, "The request body must be a JSON object."},
      {"not UTF-8", "POST", api("stories/" + sid()), "{\"title\":\"\xff\xfe\"}", 400, "The request body is not valid JSON."},
      {"nested too deeply", "POST", api("stories/" + sid()), "{\"title\":" + std::string(300, '[') + std::string(300, ']') + "}", 400, ""},
      {"title not text", "POST", api("stories"), "{\"title\":5}", 400, "The story title must be text."},
      {"pack not a pack", "POST", pack_path, "{\"pack\":\"x\",\"base\":{\"manifestId\":\"m\",\"counter\":0}}", 400, "Invalid chapter pack"},
      {"counter as text", "POST", pack_path, Json{{"pack", chapter_pack("m", 1, {"a"})}, {"base", {{"manifestId", "m"}, {"counter", "0"}}}}.dump(), 400, ""},
      {"order not a list", "POST", api("stories/" + sid() + "/segments/reorder"), "{\"order\":{}}", 400, ""},
      {"colour not known", "POST", api("stories/" + sid() + "/segments/" + seg()), "{\"color\":\"teal\"}", 400, ""},
      {"facts too many", "POST", api("stories/" + sid() + "/segments/" + seg()), Json{{"meta", Json(std::map<std::string, std::string>{{"a","1"},{"b","1"},{"c","1"},{"d","1"},{"e","1"},{"f","1"},{"g","1"},{"h","1"},{"i","1"},{"j","1"},{"k","1"},{"l","1"},{"m","1"}})}}.dump(), 400, ""},
      {"oversized body", "POST", api("stories/" + sid()), "{\"title\":\"" + std::string(70000, 'x') + "\"}", 413, ""},
      {"unknown path", "GET", "/api/nowhere", "", 404, ""},
      {"unknown path not UTF-8", "GET", "/api/\xff\xfe", "", 404, ""},
      {"unknown per-user path", "GET", api("novels"), "", 404, ""},
      {"dot-dot id", "GET", api("stories/../stories"), "", 400, "The address holds an invalid id."},
      {"encoded dot-dot id", "GET", api("stories/%2E%2E"), "", 400, "The address holds an invalid id."},
      {"encoded slash in id", "GET", api("stories/" + sid() + "%2Fx"), "", 404, ""},
      {"slash splits the id", "POST", api("stories/a/b/c/d"), "{}", 404, ""},
      {"wrong method", "GET", api("stories/" + sid() + "/delete"), "", 405, ""},
      {"PUT", "PUT", api("stories/" + sid()), "{}", 405, ""},
      {"DELETE", "DELETE", api("stories/" + sid()), "", 405, ""},
  };
  for (const auto &c : cases) {
    Answer a = server->request(c.method, c.path, c.body, writer->token);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw.substr(0, 200);
    EXPECT_EQ(a.body["statusCode"], c.status) << c.name;
    EXPECT_FALSE(a.statusMessage().empty()) << c.name;
    if (!c.message.empty()) EXPECT_EQ(a.statusMessage(), c.message) << c.name;
    EXPECT_TRUE(server->alive()) << c.name;
  }
  EXPECT_EQ(snapshot(), before);
  // A body under the limit still goes through.
  EXPECT_EQ(server->post(api("stories/" + sid()), Json{{"title", std::string(60000, 'y')}}, writer->token).status, 200);
  EXPECT_EQ(server->post(api("stories/" + sid()), Json{{"title", "Keep Me"}}, writer->token).status, 200);
}

TEST_F(BadInput, CorsAllowsOnlyKnownOrigins) {
  Answer pre = server->request("OPTIONS", api("stories"), "", "", {{"Origin", "quorvel://localhost"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "quorvel://localhost");
  EXPECT_NE(pre.header("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
  Answer dev = server->get(api("stories"), writer->token, {{"Origin", "http://127.0.0.1:5173"}});
  EXPECT_EQ(dev.header("Access-Control-Allow-Origin"), "http://127.0.0.1:5173");
  Answer evil = server->request("OPTIONS", api("stories"), "", "", {{"Origin", "https://evil.example"}});
  EXPECT_EQ(evil.header("Access-Control-Allow-Origin"), "");
}

TEST_F(BadInput, BodyLimitAppliesToWhatIsInflated) {
  // The fixture's limit is 65,536 bytes.
  Json before = snapshot();
  std::string path = api("stories/" + sid());
  std::string big = Json{{"title", std::string(70000, 'x')}}.dump();
  std::string fits = Json{{"title", "Inflated"}}.dump();
  std::string zipped = gzip(fits);
  struct Case {
    const char *name;
    std::string body, type, encoding;
    int status;
  } cases[] = {
      {"gzip inflating past the limit", gzip(big), "application/json", "gzip", 413},
      {"deflate inflating past the limit", gzip(big, true), "application/json", "deflate", 413},
      {"br inflating past the limit", brotli(big), "application/json", "br", 413},
      {"br cut short", brotli(fits).substr(0, 5), "application/json", "br", 400},
      {"gzip header only", zipped.substr(0, 10), "application/json", "gzip", 400},
      {"gzip without its trailer", zipped.substr(0, zipped.size() - 8), "application/json", "gzip", 400},
      {"gzip followed by junk", zipped + "junk", "application/json", "gzip", 400},
      {"not gzip at all", fits, "application/json", "gzip", 400},
      {"not brotli", fits, "application/json", "br", 400},
      {"an unknown encoding", fits, "application/json", "zstd", 400},
      {"multipart", "--b\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nForm\r\n--b--\r\n",
       "multipart/form-data; boundary=b", "", 400},
      {"plain text", "Plain words", "text/plain", "", 400},
      {"a form", "title=Form", "application/x-www-form-urlencoded", "", 400},
  };
  for (const auto &c : cases) {
    httplib::Headers h;
    if (!c.encoding.empty()) h.emplace("Content-Encoding", c.encoding);
    Answer a = server->post_as(path, c.body, c.type, h, writer->token);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw.substr(0, 200);
    EXPECT_FALSE(a.statusMessage().empty()) << c.name;
  }
  Answer chunked = server->post_chunked(path, big, 4096, writer->token);
  EXPECT_EQ(chunked.status, 413) << chunked.raw.substr(0, 200);
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(server->alive());

  // Within the limit, compressed and chunked bodies go through.
  Answer ok = server->post_as(path, zipped, "application/json", {{"Content-Encoding", "gzip"}}, writer->token);
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.body["title"], "Inflated");
  Answer br = server->post_as(path, brotli(Json{{"title", "Brotli"}}.dump()), "application/json",
                              {{"Content-Encoding", "br"}}, writer->token);
  EXPECT_EQ(br.body["title"], "Brotli") << br.raw;
  EXPECT_EQ(server->post_chunked(path, Json{{"title", "Keep Me"}}.dump(), 3, writer->token).status, 200);
  EXPECT_EQ(snapshot()["title"], "Keep Me");
}

TEST_F(BadInput, WordGoalsAreWholeNumbersOfAtLeastZero) {
  std::string path = api("stories/" + sid());
  struct Case {
    const char *value;
    long long stored;
  } cases[] = {
      {"1234.9", 1234},
      {"1e19", 9007199254740991},
      {"18446744073709551615", 9007199254740991},
      {"1e300", 9007199254740991},
      {"-1", 9007199254740991},  // ignored: the goal stays
      {"\"5000\"", 9007199254740991},
      {"0", 0},
  };
  for (const auto &c : cases) {
    Answer a = server->post_raw(path, std::string("{\"target_wordcount\":") + c.value + "}", writer->token);
    EXPECT_EQ(a.status, 200) << c.value << ": " << a.raw;
    EXPECT_EQ(snapshot()["target_wordcount"], c.stored) << c.value;
  }
  Json bundle = server->get(api("stories/" + sid() + "/export"), writer->token).body;
  bundle["story"]["target_wordcount"] = 1e19;
  Answer imported = server->post(api("stories/import"), Json{{"bundle", bundle}}, writer->token);
  ASSERT_EQ(imported.status, 200) << imported.raw;
  EXPECT_EQ(imported.body["target_wordcount"], 9007199254740991);
  std::string copy = imported.body["id"];
  EXPECT_EQ(server->get(api("stories/" + copy + "/export"), writer->token).body["story"]["target_wordcount"],
            9007199254740991);
  EXPECT_EQ(server->post(api("stories/" + copy + "/delete"), Json::object(), writer->token).status, 200);
}

TEST_F(BadInput, TestControlTakesJsonFromThisSiteOnly) {
  struct Case {
    const char *name;
    std::string body, type;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"text/plain", "{}", "text/plain", {}, 400},
      {"a form", "a=b", "application/x-www-form-urlencoded", {}, 400},
      {"multipart", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n--b--\r\n",
       "multipart/form-data; boundary=b", {}, 400},
      {"no body", "", "application/json", {}, 400},
      {"another site", "{}", "application/json", {{"Origin", "https://evil.example"}}, 403},
  };
  for (const auto &c : cases) {
    Answer a = server->post_as("/__test/reset", c.body, c.type, c.headers);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_FALSE(a.statusMessage().empty()) << c.name;
  }
  EXPECT_EQ(server->get("/__test/requests", "", {{"Origin", "https://evil.example"}}).status, 403);
  EXPECT_EQ(server->get(api("stories/" + sid()), writer->token).status, 200);  // nothing was wiped
}

TEST_F(BadInput, RecordedRequestsHideSecrets) {
  ASSERT_EQ(server->post("/__test/reset", Json::object()).status, 200);
  Writer w = server->sign_up("Secret Sue");
  server->get("/api/shared/stories/x?t=secret-token-value", w.token);
  Answer log = server->get("/__test/requests");
  ASSERT_EQ(log.status, 200);
  std::string text = log.raw;
  EXPECT_EQ(text.find(w.password), std::string::npos);
  EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
  EXPECT_EQ(text.find(w.token), std::string::npos);
  EXPECT_NE(text.find("/api/signup"), std::string::npos);

  // Bodies are recorded as sent, the password masked.
  Answer made = server->post("/api/" + w.uid + "/stories", Json{{"title", "Logged"}}, w.token);
  ASSERT_EQ(made.status, 200);
  server->get("/api/\xff");  // a path that is not UTF-8
  log = server->get("/__test/requests");
  ASSERT_EQ(log.status, 200) << log.raw.substr(0, 200);
  Json signup, story;
  for (const auto &r : log.body) {
    if (r["path"] == "/api/signup") signup = quorvel::parse_json(r["body"].get<std::string>());
    if (r["path"] == "/api/" + w.uid + "/stories" && r["method"] == "POST") story = r;
  }
  EXPECT_EQ(signup, (Json{{"email", w.email}, {"password", "***"}, {"display_name", "Secret Sue"}}));
  EXPECT_EQ(story["body"], "{\"title\":\"Logged\"}");
}

TEST(WideObjects, ManyMembersAreReadWholeAndKeepTheirOrder) {
  Server server;
  Writer w = server.sign_up("Wide Wendy");
  std::string base = "/api/" + w.uid + "/stories/";
  Json story = server.post("/api/" + w.uid + "/stories", Json{{"title", "Wide"}}, w.token).body;
  std::string sid = story["id"], seg = story["segments"][0]["id"];
  std::string manifest = server.get(base + sid + "/segments/" + seg, w.token).body["manifest_id"];

  // A pack member of 300,000 members, keys falling, the first key repeated last: the
  // repeat's value goes into the first place, as in JavaScript.
  Json pack = chapter_pack(manifest, 1, {"wide"});
  Json extra = Json::object();
  auto &members = extra.get_ref<Json::object_t &>();
  std::string text = "{";
  for (int i = 300000; i > 0; --i) {
    std::string k = "k" + std::to_string(i);
    members.emplace_back(k, i);
    text += "\"" + k + "\":" + std::to_string(i) + ",";
  }
  text += "\"k300000\":\"again\"}";
  members.begin()->second = "again";
  std::string pack_text = pack.dump();
  pack_text.insert(pack_text.size() - 1, ",\"extra\":" + text);
  std::string body = "{\"pack\":" + pack_text + ",\"base\":" +
                     Json{{"manifestId", manifest}, {"counter", 0}}.dump() + "}";
  pack["extra"] = std::move(extra);

  Answer up = server.post_raw(base + sid + "/segments/" + seg + "/pack", body, w.token);
  ASSERT_EQ(up.status, 200) << up.raw.substr(0, 200);
  EXPECT_EQ(up.body, (Json{{"manifestId", manifest}, {"counter", 1}}));
  EXPECT_EQ(server.get(base + sid + "/segments/" + seg, w.token).body["content"], pack);
  Answer exported = server.get(base + sid + "/export", w.token);
  ASSERT_EQ(exported.status, 200);
  EXPECT_EQ(exported.body["chapters"][0]["pack"], pack);
}

// A second server asked for a port that is taken stops at start; it must not share the
// port and take part of the first one's connections.
TEST(Listening, APortTakenByAnotherServerIsRefused) {
  Server first;
  EXPECT_THROW(Server second({"--port", std::to_string(first.port())}), std::runtime_error);
  EXPECT_TRUE(first.alive());
  for (int i = 0; i < 8; ++i) EXPECT_EQ(first.get("/__test/requests").status, 200);
}
