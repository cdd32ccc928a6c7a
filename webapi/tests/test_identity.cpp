// Sign-up, token checks and the per-user path rule against the real Auth emulator.
#include <sys/wait.h>

#include <chrono>

#include "harness.h"

using namespace qvtest;

namespace {

// Runs one web server against the Auth emulator and checks who gets in, with which token and on
// whose path. The tests share that server and its data, so they stay apart by signing up their own
// users. Signing up gives a uid, a token and an e-mail; later requests put the uid in the path and
// send the token to prove who asks. The start-up test stands outside the fixture because it runs
// the binary itself and expects it to exit.
class Identity : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new Server(); }
  static void TearDownTestSuite() { delete server; }
  static Server *server;
};
Server *Identity::server = nullptr;

// The "exp" claim counts seconds since the Unix epoch, so this needs the system clock; a steady
// clock has no fixed link to that epoch.
long long now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

TEST_F(Identity, SignUpCreatesTheAccountAndTheProfileBeforeAnswering) {
  Writer w = server->sign_up("Mara Quill");
  Answer p = server->get("/api/profiles/" + w.uid, w.token);
  ASSERT_EQ(p.status, 200) << p.raw;
  EXPECT_EQ(p.body["display_name"], "Mara Quill");
  EXPECT_EQ(p.body["friends"], Json::array());
  EXPECT_TRUE(p.body.contains("contact"));  // own profile: private fields too
  Answer acct = server->get("/api/" + w.uid + "/account", w.token);
  ASSERT_EQ(acct.status, 200);
  EXPECT_EQ(acct.body["email"], w.email);
}

TEST_F(Identity, SignUpRefusesBadInputWithASentence) {
  std::string email = unique_email("dup");
  // This account must exist before the table runs, because the last row signs up with the same
  // address and expects 409.
  ASSERT_EQ(server->post("/api/signup", Json{{"email", email}, {"password", "long-enough"}, {"display_name", "A"}}).status, 200);
  struct Case {
    const char *name;
    Json body;
    int status;
    std::string message;
  } cases[] = {
      {"no at sign", {{"email", "mara.example.com"}, {"password", "long-enough"}, {"display_name", "M"}}, 400,
       "Please enter a valid email address."},
      {"no dot after at", {{"email", "m@example"}, {"password", "long-enough"}, {"display_name", "M"}}, 400,
       "Please enter a valid email address."},
      {"short password", {{"email", unique_email("a")}, {"password", "1234567"}, {"display_name", "M"}}, 400,
       "Please enter a password with at least 8 characters."},
      {"empty name", {{"email", unique_email("a")}, {"password", "long-enough"}, {"display_name", ""}}, 400,
       "Please enter a display name of 1 to 50 characters."},
      {"51-character name", {{"email", unique_email("a")}, {"password", "long-enough"}, {"display_name", std::string(51, 'n')}},
       400, "Please enter a display name of 1 to 50 characters."},
      {"password not text", {{"email", unique_email("a")}, {"password", 12345678}, {"display_name", "M"}}, 400,
       "Please enter a password with at least 8 characters."},
      {"e-mail in use", {{"email", email}, {"password", "long-enough"}, {"display_name", "M"}}, 409,
       email + " is already in use."},
  };
  // Apart from the last row, a row spoils one field and keeps the others valid, so the message
  // must name that field. The short password has 7 characters against a minimum of 8. The numeric
  // one has 8 digits, so it would pass if the server turned numbers into text.
  for (const auto &c : cases) {
    Answer a = server->post("/api/signup", c.body);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.statusMessage(), c.message) << c.name;
    EXPECT_EQ(a.body["statusCode"], c.status) << c.name;
  }
}

TEST_F(Identity, TokensAreCheckedWithTheEmulator) {
  Writer w = server->sign_up("Token Owner");
  Writer other = server->sign_up("Someone Else");
  std::string path = "/api/" + w.uid + "/stories";
  std::string header = w.token.substr(0, w.token.find('.'));
  // The rest keeps its leading dot, so a new header can be put straight in front. Emulator tokens
  // are unsigned and end in a dot, so text added at the end lands in the signature part.
  std::string rest = w.token.substr(w.token.find('.'));
  // Status 401 means the token itself is refused, 403 that a good token is used on another user's
  // path. "sub changed" alters one of two id claims; were it accepted as the other user, the
  // answer would be 403. "unknown user" changes both claims alike, so they agree but name no
  // account.
  struct Case {
    const char *name;
    std::string token;
    int status;
  } cases[] = {
      {"valid", w.token, 200},
      {"missing", "", 401},
      {"not a token", "not-a-token", 401},
      {"expired", edit_token(w.token, [](Json &c) { c["exp"] = now_s() - 60; }), 401},
      {"sub changed", edit_token(w.token, [&](Json &c) { c["sub"] = other.uid; }), 401},
      {"other project", edit_token(w.token, [](Json &c) { c["aud"] = "demo-other"; }), 401},
      {"other issuer", edit_token(w.token, [](Json &c) { c["iss"] = "https://example.com/demo-quorvel"; }), 401},
      {"unknown user", edit_token(w.token, [](Json &c) { c["sub"] = c["user_id"] = "no-such-user"; }), 401},
      {"signed header", base64url(R"({"alg":"RS256","typ":"JWT"})") + rest + "c2ln", 401},
      {"payload garbage", header + ".!!!." , 401},
      {"another user's path", other.token, 403},
  };
  for (const auto &c : cases) {
    Answer a = server->get(path, c.token);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    if (c.status != 200) EXPECT_FALSE(a.statusMessage().empty()) << c.name;
  }
  // The same rule holds on changes: nothing is created under another user's id.
  EXPECT_EQ(server->post(path, Json{{"title", "Not mine"}}, other.token).status, 403);
  // The writer is new and has made no stories, so an empty list proves that the refused request
  // stored nothing.
  EXPECT_EQ(server->get(path, w.token).body.size(), 0u);
}

TEST_F(Identity, UsersMadeDirectlyInTheEmulatorGetAProfileOnFirstRequest) {
  auto emu = emulator_address();
  httplib::Client c(emu.substr(0, emu.rfind(':')), std::atoi(emu.substr(emu.rfind(':') + 1).c_str()));
  std::string email = unique_email("direct");
  // Goes past the server's own sign-up route, so no profile has been made when the first request
  // arrives.
  auto r = c.Post("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=any",
                  Json{{"email", email}, {"password", "long-enough"}, {"returnSecureToken", true}}.dump(), "application/json");
  // The result is false when no answer came, and must be tested before its status is read.
  ASSERT_TRUE(r && r->status == 200);
  Json made = Json::parse(r->body);
  std::string uid = made["localId"], token = made["idToken"];
  Answer p = server->get("/api/profiles/" + uid, token);
  ASSERT_EQ(p.status, 200) << p.raw;
  // With no display name given, the profile takes the part of the address before the "@".
  EXPECT_EQ(p.body["display_name"], email.substr(0, email.find('@')));
}

TEST(IdentityStart, RefusesToStartWithoutAnEmulator) {
  std::string cmd = std::string("'") + QV_WEBAPI_BINARY + "' --db /tmp/qv-never.sqlite --project demo-quorvel 2>/dev/null";
  int status = std::system(cmd.c_str());
  // std::system returns a wait status, and the exit code in it has meaning only after a normal
  // exit. Code 2 also differs from the shell's 127 for a command it can't find.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  cmd = std::string("'") + QV_WEBAPI_BINARY + "' --db /tmp/qv-never.sqlite --auth-emulator 127.0.0.1:1 2>/dev/null";
  status = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
}
