// Emulator client. Its answers carry password hashes: nothing of them is ever logged.
#include "identity.h"

#include <httplib.h>

#include <memory>

#include "api_error.h"
#include "text.h"
#include "values.h"

namespace quorvel {

namespace {

ApiError unauthorized(const std::string &why) { return {401, why}; }

// One keep-alive client per server thread.
httplib::Client &client_for(const std::string &host, int port) {
  // Being thread-local, the client needs no lock. It is replaced only when the host or port asked
  // for differs from the last one on this thread.
  thread_local std::unique_ptr<httplib::Client> client;
  thread_local std::string key;
  std::string want = host + ":" + std::to_string(port);
  if (!client || key != want) {
    client = std::make_unique<httplib::Client>(host, port);
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    client->set_connection_timeout(5);
    client->set_read_timeout(10);
    key = want;
  }
  return *client;
}

httplib::Result post_json(const std::string &host, int port, const std::string &path, const Json &body) {
  auto &c = client_for(host, port);
  auto r = c.Post(path.c_str(), body.dump(), "application/json");
  // An empty result means no HTTP answer arrived at all. An error status is still a result: it is
  // not retried, and judging it is left to the caller.
  if (!r) {
    // A dropped keep-alive connection: one fresh try.
    c.stop();
    r = c.Post(path.c_str(), body.dump(), "application/json");
  }
  if (!r) throw ApiError(503, "The sign-in service is not reachable right now. Please try again.");
  return r;
}

std::string emulator_error(const httplib::Result &r) {
  try {
    auto j = Json::parse(r->body);
    return j["error"]["message"].get<std::string>();
  } catch (...) {
    // An error body of any other shape gives an empty code, which matches none of the prefixes in
    // sign_up and so ends in its general 502.
    return "";
  }
}

}  // namespace

Identity::Identity(std::string host, int port, std::string project)
    : host_(std::move(host)), port_(port), project_(std::move(project)) {}

// Runs the local checks first, so a malformed or expired token costs no round trip, then has the
// service look the token up. Refusals are 401; a service that cannot be reached surfaces as the
// 503 from post_json.
VerifiedUser Identity::verify(const std::string &token) const {
  if (token.empty()) throw unauthorized("Please sign in first.");
  auto dot1 = token.find('.');
  // A missing first dot is passed on as npos, so the one test below covers both dots. For "a.b.c"
  // the dots are at 1 and 3, and the payload is the one character from position 2.
  auto dot2 = dot1 == std::string::npos ? dot1 : token.find('.', dot1 + 1);
  if (dot2 == std::string::npos || token.size() > 8192)
    throw unauthorized("Your sign-in is not valid. Please sign in again.");
  auto header = base64_decode(token.substr(0, dot1), true);
  auto payload = base64_decode(token.substr(dot1 + 1, dot2 - dot1 - 1), true);
  Json claims;
  try {
    // Thrown only to reach the catch below, so bad base64, bad JSON and a wrong alg all give the
    // same answer.
    if (!header || !payload) throw std::runtime_error("base64");
    Json h = Json::parse(*header);
    if (h.value("alg", "") != "none") throw std::runtime_error("alg");
    claims = Json::parse(*payload);
  } catch (...) {
    throw unauthorized("Your sign-in is not valid. Please sign in again.");
  }
  const Json *iss = member(claims, "iss"), *aud = member(claims, "aud"), *exp = member(claims, "exp"),
             *sub = member(claims, "sub"), *user_id = member(claims, "user_id");
  // Issuer and audience must both carry the configured project, so a token made for another
  // project is refused. The subject must be non-empty text and equal to user_id.
  if (!iss || *iss != "https://securetoken.google.com/" + project_ || !aud || *aud != project_ ||
      !sub || !is_nonempty_text(*sub) || !user_id || *user_id != *sub)
    throw unauthorized("Your sign-in is not valid. Please sign in again.");
  // `exp` is in seconds and now_ms in milliseconds: an `exp` of 1700 becomes 1700000, and the
  // token counts as expired from that very millisecond.
  if (!exp || !exp->is_number() || exp->get<double>() * 1000.0 <= static_cast<double>(now_ms()))
    throw unauthorized("Your sign-in has expired. Please sign in again.");

  auto r = post_json(host_, port_, "/identitytoolkit.googleapis.com/v1/accounts:lookup?key=any",
                     Json{{"idToken", token}});
  if (r->status != 200) throw unauthorized("Your sign-in is not valid. Please sign in again.");
  Json answer;
  try {
    answer = Json::parse(r->body);
  } catch (...) {
    throw unauthorized("Your sign-in is not valid. Please sign in again.");
  }
  const Json *users = member(answer, "users");
  // The size test comes before the indexing. The one account returned must be the token's subject,
  // which ties the service's answer to the claims read above.
  if (!users || !users->is_array() || users->size() != 1 ||
      (*users)[0].value("localId", "") != sub->get<std::string>())
    throw unauthorized("Your sign-in is not valid. Please sign in again.");
  // The email comes from the service's answer, not from the claims, and is empty when the account
  // has none.
  return {sub->get<std::string>(), (*users)[0].value("email", "")};
}

// Returns the new account's id, or turns the service's error code into an ApiError whose sentence
// can be shown to the user.
std::string Identity::sign_up(const std::string &email, const std::string &password) const {
  auto r = post_json(host_, port_, "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=any",
                     Json{{"email", email}, {"password", password}, {"returnSecureToken", false}});
  // A 200 whose body cannot be read drops through the empty catch to its own 502, so it is never
  // treated as an error code.
  if (r->status == 200) {
    try {
      return Json::parse(r->body).at("localId").get<std::string>();
    } catch (...) {
    }
    throw ApiError(502, "The sign-in service gave an answer we could not read.");
  }
  std::string code = emulator_error(r);
  // rfind with position 0 is a starts-with test. The service may add an explanation after the
  // code, as in "WEAK_PASSWORD : ...", so comparing for equality would miss it.
  if (code.rfind("EMAIL_EXISTS", 0) == 0) throw conflict(email + " is already in use.");
  if (code.rfind("INVALID_EMAIL", 0) == 0) throw bad_request("Please enter a valid email address.");
  if (code.rfind("WEAK_PASSWORD", 0) == 0)
    throw bad_request("Please enter a password with at least 8 characters.");
  throw ApiError(502, "The account could not be created right now. Please try again.");
}

}  // namespace quorvel
