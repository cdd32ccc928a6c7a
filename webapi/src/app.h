// What every handler reaches: the database, the identity service, the options and the
// test-control state.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "db.h"
#include "identity.h"

namespace quorvel {

struct Config {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string db_path;
  std::string auth_emulator;  // host:port
  std::string project;
  std::vector<std::string> cors_origins;
  size_t threads = 64;
  size_t max_body = 32u << 20;
  int feedback_daily_limit = 5;
  bool test_control = false;
  bool log_requests = false;
  std::string port_file;
};

struct FailRule {
  std::string method;
  std::regex path;
  std::string path_text;
  int status = 500;
  int count = 1;
};

struct RecordedRequest {
  std::string method, path, body;
};

// Test-only state: injected failures and the last requests (secrets masked).
struct TestControl {
  std::mutex m;
  std::vector<FailRule> rules;
  std::deque<RecordedRequest> requests;
  size_t body_bytes = 0;  // of the recorded bodies
};

struct App {
  Config config;
  Db db;
  Identity identity;
  TestControl test;
  App(Config c, std::string host, int port)
      : config(std::move(c)), db(config.db_path), identity(std::move(host), port, config.project) {}
};

}  // namespace quorvel
