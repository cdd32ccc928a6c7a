// Routing: a table of method + pattern → handler, matched in table order (literal prefixes
// first), access checked per route, every error turned into the JSON envelope in one place.
#pragma once
#include <httplib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api_error.h"
#include "app.h"

namespace quorvel {

class Call {
 public:
  Call(App &app, const httplib::Request &req, httplib::Response &res) : app(app), req(req), res(res) {}

  App &app;
  const httplib::Request &req;
  httplib::Response &res;
  std::map<std::string, std::string> params;
  std::string caller;        // the token's user, for signed routes
  std::string caller_email;
  bool raw = false;          // the handler wrote `res` itself
  std::string body_text;     // decoded, within the body limit
  std::string content_type;

  const std::string &param(const char *name) const { return params.at(name); }
  std::optional<std::string> query(const char *name) const;
  // The body as a JSON object; an empty body is {}. Throws 400 for anything else.
  const Json &body();
  Db &db() { return app.db; }

 private:
  std::optional<Json> body_;
};

using Handler = std::function<Json(Call &)>;

enum class Access {
  Public,  // no token
  Signed,  // a verified token
  Owner,   // a verified token whose user is the path's {uid}
};

struct Route {
  const char *method;
  const char *pattern;
  Access access;
  Handler handler;
};

// Installs the dispatcher, CORS, limits and the error envelope on the server.
void install_router(httplib::Server &server, App &app, std::vector<Route> routes);

// {statusCode, statusMessage, message, data}
Json error_envelope(int status, const std::string &sentence, const Json &data = Json::object());

}  // namespace quorvel
