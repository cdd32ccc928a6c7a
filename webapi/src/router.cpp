// The dispatcher behind every method and path.
#include "router.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "records.h"

namespace quorvel {

namespace {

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

struct CompiledRoute {
  Route route;
  std::vector<std::string> parts;
};

bool match(const CompiledRoute &r, const std::vector<std::string> &parts,
           std::map<std::string, std::string> &params) {
  if (r.parts.size() != parts.size()) return false;
  std::map<std::string, std::string> found;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto &want = r.parts[i];
    if (want.size() > 2 && want.front() == '{' && want.back() == '}') {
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

void send_error(httplib::Response &res, int status, const std::string &sentence, const Json &data) {
  res.status = status;
  res.set_content(error_envelope(status, sentence, data).dump(), "application/json");
}

std::string bearer_token(const httplib::Request &req) {
  std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (h.size() <= prefix.size() || h.compare(0, prefix.size(), prefix) != 0) return "";
  return h.substr(prefix.size());
}

std::string masked_query(const httplib::Request &req) {
  std::string q;
  for (const auto &[k, v] : req.params) {
    q += q.empty() ? "?" : "&";
    q += k + "=" + (k == "t" ? std::string("***") : v);
  }
  return q;
}

std::string masked_body(const std::string &body) {
  try {
    Json j = Json::parse(body);
    if (j.is_object() && j.contains("password")) j["password"] = "***";
    return j.dump();
  } catch (...) {
    return body.size() > 200 ? body.substr(0, 200) : body;
  }
}

void record_request(App &app, const httplib::Request &req) {
  if (!app.config.test_control || req.path.rfind("/__test/", 0) == 0) return;
  std::lock_guard<std::mutex> lock(app.test.m);
  app.test.requests.push_back({req.method, req.path + masked_query(req), masked_body(req.body)});
  while (app.test.requests.size() > 500) app.test.requests.pop_front();
}

bool injected_failure(App &app, const httplib::Request &req, httplib::Response &res) {
  if (!app.config.test_control || req.path.rfind("/__test/", 0) == 0) return false;
  std::lock_guard<std::mutex> lock(app.test.m);
  for (auto it = app.test.rules.begin(); it != app.test.rules.end(); ++it) {
    if ((it->method.empty() || it->method == req.method) && std::regex_search(req.path, it->path)) {
      send_error(res, it->status, "Injected failure.", Json::object());
      if (--it->count <= 0) app.test.rules.erase(it);
      return true;
    }
  }
  return false;
}

void add_cors(const App &app, const httplib::Request &req, httplib::Response &res) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty()) return;
  for (const auto &allowed : app.config.cors_origins) {
    if (origin == allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
      return;
    }
  }
}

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

std::optional<std::string> Call::query(const char *name) const {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

const Json &Call::body() {
  if (!body_) {
    if (req.body.empty()) {
      body_ = Json::object();
    } else {
      Json parsed;
      try {
        // Depth is bounded so that nothing stored can overflow the stack when written out.
        parsed = Json::parse(req.body, [](int depth, Json::parse_event_t, Json &) {
          if (depth > 128) throw ApiError(400, "The request body is nested too deeply.");
          return true;
        });
      } catch (const Json::exception &) {
        throw bad_request("The request body is not valid JSON.");
      }
      if (!parsed.is_object()) throw bad_request("The request body must be a JSON object.");
      body_ = std::move(parsed);
    }
  }
  return *body_;
}

void install_router(httplib::Server &server, App &app, std::vector<Route> routes) {
  auto table = std::make_shared<std::vector<CompiledRoute>>();
  for (auto &r : routes) table->push_back({r, split_path(r.pattern)});

  server.set_payload_max_length(app.config.max_body);

  server.set_pre_routing_handler([&app](const httplib::Request &req, httplib::Response &res) {
    add_cors(app, req, res);
    record_request(app, req);
    if (req.method == "OPTIONS") {
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", "GET, POST");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.set_header("Access-Control-Max-Age", "600");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (injected_failure(app, req, res)) return httplib::Server::HandlerResponse::Handled;
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto dispatch = [&app, table](const httplib::Request &req, httplib::Response &res) {
    Call call(app, req, res);
    try {
      auto parts = split_path(req.path);
      if (bad_segment(parts)) throw bad_request("The address holds an invalid id.");
      bool path_known = false;
      for (const auto &r : *table) {
        std::map<std::string, std::string> params;
        if (!match(r, parts, params)) continue;
        if (req.method != r.route.method) {
          path_known = true;
          continue;
        }
        call.params = std::move(params);
        if (r.route.access != Access::Public) {
          VerifiedUser user = app.identity.verify(bearer_token(req));
          call.caller = user.uid;
          call.caller_email = user.email;
          if (r.route.access == Access::Owner && call.param("uid") != call.caller)
            throw ApiError(403, "You can only open your own workspace.");
          ensure_profile(app.db, user.uid, user.email);
        }
        Json answer = r.route.handler(call);
        if (!call.raw) {
          res.status = 200;
          res.set_content(answer.dump(), "application/json");
        }
        return;
      }
      if (path_known) throw ApiError(405, "This address does not take " + req.method + " requests.");
      throw not_found("There is no such request: " + req.method + " " + req.path);
    } catch (const ApiError &e) {
      send_error(res, e.status, e.what(), e.data);
    } catch (const std::exception &e) {
      std::fprintf(stderr, "quorvel-webapi: %s %s failed: %s\n", req.method.c_str(), req.path.c_str(), e.what());
      send_error(res, 500, default_sentence(500), Json::object());
    }
  };
  httplib::Server::Handler handler(dispatch);
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);

  // Errors the library answers by itself (too large, unreadable request) get the envelope too.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request &, httplib::Response &res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    send_error(res, res.status, default_sentence(res.status), Json::object());
    return httplib::Server::HandlerResponse::Handled;
  }));
  server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
    send_error(res, 500, default_sentence(500), Json::object());
  });
  if (app.config.log_requests) {
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
      // Method, path and status only: no headers, no query (share tokens), no bodies.
      std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
    });
  }
}

}  // namespace quorvel
