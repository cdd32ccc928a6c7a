// The dispatcher behind every method and path.
#include "router.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "body.h"
#include "json_parse.h"
#include "records.h"

namespace quorvel {

namespace {

// Starts at 1 to skip the leading slash. "/a/b" gives "a" and "b"; "/a/" gives "a" and an empty
// part, because the loop also runs when start equals the size. A trailing slash therefore makes a
// different path from one without.
std::vector<std::string> split_path(const std::string &path) {
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The pattern is split once, when the routes are installed, so a request only has its own path to
// split.
struct CompiledRoute {
  Route route;
  std::vector<std::string> parts;
};

// Compares part by part. `params` is written only after every part has matched, so a failed try
// leaves nothing behind.
bool match(const CompiledRoute &r, const std::vector<std::string> &parts,
           std::map<std::string, std::string> &params) {
  if (r.parts.size() != parts.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto &want = r.parts[i];
    // A part in braces takes any text: "{uid}" against "u1" stores "u1" under "uid". The size test
    // leaves a bare "{}" as literal text.
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
      // An empty part cannot fill a placeholder, so handlers never see an empty path parameter.
      if (parts[i].empty()) return false;
      found[want.substr(1, want.size() - 2)] = parts[i];
    } else if (want != parts[i]) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

std::string default_sentence(int status) {
  switch (status) {
    case 413: return "The request is too large.";
    case 400: return "The request could not be read.";
    case 404: return "There is no such request.";
    default: return status >= 500 ? "Something went wrong on the server. Please try again." : "The request failed.";
  }
}

// Paths and recorded requests may hold bytes that are not UTF-8; they must not stop the answer.
std::string to_text(const Json &j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void send_error(httplib::Response &res, int status, const std::string &sentence,
                const Json &data = Json::object()) {
  res.status = status;
  res.set_content(to_text(error_envelope(status, sentence, data)), "application/json");
}

// The library would inflate compressed bodies without limit and split multipart bodies
// itself; these headers carry the originals to the body reader instead.
const char *kEncodingHeader = "X-Quorvel-Content-Encoding";
const char *kTypeHeader = "X-Quorvel-Content-Type";

// Must run before the library reads the body, as the library decides from these headers how to
// treat it.
void take_over_body_headers(httplib::Request &req) {
  // Drops copies sent by the client, so the body reader and content_type see only values moved
  // here from the real headers.
  req.headers.erase(kEncodingHeader);
  req.headers.erase(kTypeHeader);
  std::string encoding;
  // The header may come on several lines; they are joined in order, so "gzip" and then "br" become
  // "gzip, br".
  for (auto [it, end] = req.headers.equal_range("Content-Encoding"); it != end; ++it)
    encoding += (encoding.empty() ? "" : ", ") + it->second;
  req.headers.erase("Content-Encoding");
  if (!encoding.empty()) req.headers.emplace(kEncodingHeader, encoding);
  if (req.is_multipart_form_data()) {
    std::string type = req.get_header_value("Content-Type");
    req.headers.erase("Content-Type");
    req.headers.emplace(kTypeHeader, type);
  }
}

// The moved header exists only for multipart requests; the others still carry their own.
std::string content_type(const httplib::Request &req) {
  return req.has_header(kTypeHeader) ? req.get_header_value(kTypeHeader) : req.get_header_value("Content-Type");
}

// Ignores case, parameters and spaces before the semicolon: "Application/JSON ; charset=utf-8"
// counts as JSON.
bool is_json_type(const std::string &type) {
  std::string media = type.substr(0, type.find(';'));
  while (!media.empty() && media.back() == ' ') media.pop_back();
  // The cast is needed because tolower is undefined for negative values, which a plain char above
  // 127 can be.
  for (auto &ch : media) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return media == "application/json";
}

// The scheme must be written exactly "Bearer ". An absent header, another scheme or a prefix with
// nothing after it all give an empty string, which Identity::verify answers with a 401.
std::string bearer_token(const httplib::Request &req) {
  std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return "";
  return h.substr(prefix.size());
}

// Rebuilds the query for the request record, with the value of "t" replaced: t=abc becomes t=***.
std::string masked_query(const httplib::Request &req) {
  std::string q;
  for (const auto &[k, v] : req.params) {
    q += q.empty() ? "?" : "&";
    q += k + "=" + (k == "t" ? std::string("***") : v);
  }
  return q;
}

// The plain text search comes first, so a body without the word is returned byte for byte and is
// not parsed. One that has the word is written anew from the parsed value, so its spacing can
// differ.
std::string masked_body(const std::string &body) {
  if (body.find("password") == std::string::npos) return body;
  try {
    Json j = parse_json(body);
    if (j.is_object() && j.contains("password")) j["password"] = "***";
    return to_text(j);
  } catch (...) {
    // When the text cannot be parsed there is no telling where the password stands, so all of it
    // is hidden.
    return "***";
  }
}

// The last 500 requests, their bodies at most 64 MiB together.
void record_request(App &app, const httplib::Request &req, const std::string &body) {
  // Calls to the test control itself are left out, so reading the record does not change it.
  if (!app.config.test_control || req.path.rfind("/__test/", 0) == 0) return;
  // The masking may parse a large body, so it is done before the lock is taken.
  RecordedRequest r{req.method, req.path + masked_query(req), masked_body(body)};
  std::lock_guard<std::mutex> lock(app.test.m);
  // Added before the move below empties r. body_bytes has to stay the sum of the stored bodies, so
  // the loop takes off the same size for each request it drops.
  app.test.body_bytes += r.body.size();
  app.test.requests.push_back(std::move(r));
  // The oldest go first. The size limit applies only while more than one request is held, so the
  // newest stays even when its body alone is over 64 MiB.
  while (app.test.requests.size() > 500 || (app.test.requests.size() > 1 && app.test.body_bytes > (64u << 20))) {
    app.test.body_bytes -= app.test.requests.front().body.size();
    app.test.requests.pop_front();
  }
}

// Answers from the first rule that fits and reports true, in which case the caller must not answer
// again.
bool injected_failure(App &app, const httplib::Request &req, httplib::Response &res) {
  if (!app.config.test_control || req.path.rfind("/__test/", 0) == 0) return false;
  std::lock_guard<std::mutex> lock(app.test.m);
  for (auto it = app.test.rules.begin(); it != app.test.rules.end(); ++it) {
    // An empty method fits every method. regex_search finds the pattern anywhere in the path, so a
    // rule meant for one exact path needs ^ and $.
    if ((it->method.empty() || it->method == req.method) && std::regex_search(req.path, it->path)) {
      send_error(res, it->status, "Injected failure.");
      // A rule with count 2 fails two requests and is then removed. The erase makes the iterator
      // invalid, which does no harm as the function returns at once.
      if (--it->count <= 0) app.test.rules.erase(it);
      return true;
    }
  }
  return false;
}

// Compares whole origins, scheme and port included: an entry for port 5173 does not cover port
// 5174 on the same host.
bool known_origin(const App &app, const std::string &origin) {
  for (const auto &allowed : app.config.cors_origins)
    if (origin == allowed) return true;
  return false;
}

// An origin that is not listed gets no header, and the browser then withholds the answer from the
// page. Vary tells caches that the answer depends on the origin.
void add_cors(const App &app, const httplib::Request &req, httplib::Response &res) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty() || !known_origin(app, origin)) return;
  res.set_header("Access-Control-Allow-Origin", origin);
  res.set_header("Vary", "Origin");
}

// Test control can wipe the database: no page of another site may reach it, not even with
// a request a browser sends without asking first (a form or a text/plain body).
void check_test_control(const App &app, const Call &call) {
  // Programs outside a browser usually send no Origin, and they pass this test.
  std::string origin = call.req.get_header_value("Origin");
  if (!origin.empty() && !known_origin(app, origin))
    throw ApiError(403, "Test control takes no requests from other sites.");
  // A JSON content type makes a browser send a preflight before a request to another origin, and
  // the preflight names allowed origins only.
  if (call.req.method == "POST" && (!is_json_type(call.content_type) || call.body_text.empty()))
    throw bad_request("Test control takes a JSON body.");
}

// Only whole parts count: "/a/../b" is refused, "/a..b" is not.
bool bad_segment(const std::vector<std::string> &parts) {
  for (const auto &p : parts)
    if (p == "." || p == "..") return true;
  return false;
}

}  // namespace

Json error_envelope(int status, const std::string &sentence, const Json &data) {
  Json e = Json::object();
  e["statusCode"] = status;
  e["statusMessage"] = sentence;
  e["message"] = sentence;
  e["data"] = data;
  return e;
}

// Keeps an absent parameter apart from an empty one: "?q=" gives an empty string, no q at all
// gives nullopt.
std::optional<std::string> Call::query(const char *name) const {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

// Parses on the first call and keeps the value, so later calls return the same object. The
// reference is good as long as the Call lives. After a failed parse body_ stays unset, and another
// call throws again.
const Json &Call::body() {
  if (!body_) {
    if (body_text.empty()) {
      // No body counts as an empty object, so a handler without required members works with a bare
      // POST.
      body_ = Json::object();
    } else {
      Json parsed;
      try {
        // Depth is bounded so that nothing stored can overflow the stack when written out.
        parsed = parse_json(body_text, 128);
      } catch (const JsonTooDeep &) {
        throw bad_request("The request body is nested too deeply.");
      } catch (const JsonSyntaxError &) {
        throw bad_request("The request body is not valid JSON.");
      }
      // Lists, numbers and plain strings are refused here, so handlers can look up members without
      // testing the type.
      if (!parsed.is_object()) throw bad_request("The request body must be a JSON object.");
      body_ = std::move(parsed);
    }
  }
  return *body_;
}

// The handlers hold `app` by reference, so it must outlive the server. The route table is shared
// by copies of the serving function and lives as long as they do.
void install_router(httplib::Server &server, App &app, std::vector<Route> routes) {
  auto table = std::make_shared<std::vector<CompiledRoute>>();
  // The order is kept, and the first route that fits path and method wins. A pattern with a
  // placeholder must come after a fixed path that it would also match.
  for (auto &r : routes) table->push_back({r, split_path(r.pattern)});

  // Checked again by the body reader, on the inflated size and on chunked bodies too.
  server.set_payload_max_length(app.config.max_body);

  server.set_pre_routing_handler([&app](const httplib::Request &req, httplib::Response &res) {
    // Done before anything else, so error answers carry the headers too and a page of an allowed
    // origin can read them.
    add_cors(app, req, res);
    // A browser sends a preflight without the token, so it is answered here, ahead of routing and
    // the token check.
    if (req.method == "OPTIONS") {
      record_request(app, req, "");
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The library passes the request as const, yet the headers have to change at this point,
    // before the body is read.
    take_over_body_headers(const_cast<httplib::Request &>(req));
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto serve = [&app, table](const httplib::Request &req, httplib::Response &res, std::string body) {
    // Recorded ahead of the injected failure, so a test also finds the requests that it made fail.
    record_request(app, req, body);
    if (injected_failure(app, req, res)) return;
    Call call(app, req, res);
    call.body_text = std::move(body);
    call.content_type = content_type(req);
    try {
      auto parts = split_path(req.path);
      if (bad_segment(parts)) throw bad_request("The address holds an invalid id.");
      // Applies to the whole /__test/ prefix, before a route is chosen.
      if (req.path.rfind("/__test/", 0) == 0) check_test_control(app, call);
      bool path_known = false;
      for (const auto &r : *table) {
        std::map<std::string, std::string> params;
        if (!match(r, parts, params)) continue;
        // A wrong method does not end the search, since a later route may have the same path with
        // the right one. Only when none does is the answer 405; a path that no route matches gives
        // 404.
        if (req.method != r.route.method) {
          path_known = true;
          continue;
        }
        // Set before the access check, which reads the "uid" parameter.
        call.params = std::move(params);
        if (r.route.access != Access::Public) {
          // Throws a 401 for a bad token, so what follows runs only with a verified user.
          VerifiedUser user = app.identity.verify(bearer_token(req));
          call.caller = user.uid;
          call.caller_email = user.email;
          if (r.route.access == Access::Owner && call.param("uid") != call.caller)
            throw ApiError(403, "You can only open your own workspace.");
          // Comes after the owner check, so a refused request creates no profile, and before the
          // handler, which can rely on the profile being there.
          ensure_profile(app.db, user.uid, user.email);
        }
        Json answer = r.route.handler(call);
        // With `raw` set the handler has filled in the response itself, and it must not be
        // overwritten.
        if (!call.raw) {
          res.status = 200;
          res.set_content(to_text(answer), "application/json");
        }
        return;
      }
      if (path_known) throw ApiError(405, "This address does not take " + req.method + " requests.");
      throw not_found("There is no such request: " + req.method + " " + req.path);
    } catch (const ApiError &e) {
      send_error(res, e.status, e.what(), e.data);
    } catch (const std::exception &e) {
      // The detail goes to stderr only; the client gets a general sentence.
      std::fprintf(stderr, "quorvel-webapi: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      send_error(res, 500, default_sentence(500));
    }
  };

  auto without_body = [serve](const httplib::Request &req, httplib::Response &res) { serve(req, res, ""); };
  auto with_body = [&app, serve](const httplib::Request &req, httplib::Response &res,
                                 const httplib::ContentReader &reader) {
    // The encoding comes from the header that the pre-routing step moved; the real one is gone by
    // now.
    BodyReader body(req.get_header_value(kEncodingHeader), app.config.max_body,
                    req.get_header_value<uint64_t>("Content-Length"));
    // The callback always returns true, so a false result means that the library stopped the
    // transfer, not the body reader.
    bool complete = reader([&](const char *data, size_t n) {
      body.feed(data, n);
      return true;
    });
    std::string text;
    int refused = 0;
    if (!complete) refused = res.status == 413 ? 413 : 400;  // the library refuses a long Content-Length itself
    else if (auto outcome = body.finish(text); outcome == BodyReader::Outcome::TooLarge) refused = 413;
    else if (outcome == BodyReader::Outcome::Undecodable) refused = 400;
    if (!refused) return serve(req, res, std::move(text));
    // serve, which records other requests, is not reached on this path. The body was refused, so
    // an empty one is recorded.
    record_request(app, req, "");
    // A 400 has two causes here: a body that arrived whole but could not be decoded, and one that
    // broke off. Only the first gets its own sentence.
    send_error(res, refused,
               refused == 400 && complete ? "The request body could not be decoded." : default_sentence(refused));
  };
  // One pattern takes every path, so the table above does the routing and unknown paths get an
  // answer in the usual envelope.
  server.Get(".*", httplib::Server::Handler(without_body));
  server.Post(".*", httplib::Server::HandlerWithContentReader(with_body));
  server.Put(".*", httplib::Server::HandlerWithContentReader(with_body));
  server.Patch(".*", httplib::Server::HandlerWithContentReader(with_body));
  server.Delete(".*", httplib::Server::HandlerWithContentReader(with_body));

  // Errors the library answers by itself (too large, unreadable request) get the envelope too.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request &, httplib::Response &res) {
    // A body is already there when send_error has answered; that answer is left as it is.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    send_error(res, res.status, default_sentence(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Catches what is thrown outside the try in serve, for instance while a body is read or a
  // request recorded.
  server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
    send_error(res, 500, default_sentence(500));
  });
  if (app.config.log_requests) {
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
      // Method, path and status only: no headers, no query (share tokens), no bodies.
      std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
  }
}

}  // namespace quorvel
