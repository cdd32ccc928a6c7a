// quorvel-webapi: the local web API for development and tests.
//   quorvel-webapi --auth-emulator 127.0.0.1:9099 --project demo-quorvel --db FILE [--port N]
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app.h"
#include "server.h"

namespace {

void usage() {
  std::fprintf(stderr,
               "usage: quorvel-webapi --auth-emulator HOST:PORT --project ID --db FILE\n"
               "         [--host 127.0.0.1] [--port N (0: any free port)] [--port-file FILE]\n"
               "         [--cors-origin ORIGIN]... [--threads N] [--max-body BYTES]\n"
               "         [--feedback-limit N] [--test-control] [--log]\n");
}

bool is_loopback(const std::string &host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

}  // namespace

// Exits with 2 for a bad command line, with 1 when the start fails or an exception gets out, and
// otherwise with what run_server returns.
int main(int argc, char **argv) {
  quorvel::Config config;
  // Set before the arguments are read, so each --cors-origin adds to these four and does not
  // replace them.
  config.cors_origins = {"quorvel://localhost", "https://quorvel.localhost", "http://127.0.0.1:5173",
                         "http://localhost:5173"};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the current flag. It holds i by reference, so the step to the value
    // also moves the loop past it: "--port 8080" uses up two arguments in one turn. A flag in last
    // place ends the process with 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorvel-webapi: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--host") config.host = value();
    else if (a == "--port") config.port = std::atoi(value().c_str());
    else if (a == "--port-file") config.port_file = value();
    else if (a == "--db") config.db_path = value();
    else if (a == "--auth-emulator") config.auth_emulator = value();
    else if (a == "--project") config.project = value();
    else if (a == "--cors-origin") config.cors_origins.push_back(value());
    else if (a == "--threads") config.threads = std::max(2, std::atoi(value().c_str()));
    else if (a == "--max-body") config.max_body = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--feedback-limit") config.feedback_daily_limit = std::atoi(value().c_str());
    else if (a == "--test-control") config.test_control = true;
    else if (a == "--log") config.log_requests = true;
    else {
      usage();
      return 2;
    }
  }
  // Without the emulator there is no way to verify a token.
  auto colon = config.auth_emulator.rfind(':');
  if (config.auth_emulator.empty() || colon == std::string::npos || config.project.empty()) {
    std::fprintf(stderr, "quorvel-webapi: refusing to start without --auth-emulator HOST:PORT and --project\n");
    usage();
    return 2;
  }
  if (config.db_path.empty()) {
    std::fprintf(stderr, "quorvel-webapi: --db FILE is required\n");
    return 2;
  }
  if (!is_loopback(config.host)) {
    std::fprintf(stderr, "quorvel-webapi: serves on loopback addresses only, not %s\n", config.host.c_str());
    return 2;
  }
  // The call returns 1 when the library is already set up, so only a negative result is a failure.
  // It has to come before the App is built, as libsodium must be initialised before other use.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "quorvel-webapi: libsodium did not start\n");
    return 1;
  }
  // Splitting at the last colon keeps a host that has colons itself whole: "::1:9099" gives "::1"
  // and 9099. The check above has ruled out npos here.
  std::string emu_host = config.auth_emulator.substr(0, colon);
  int emu_port = std::atoi(config.auth_emulator.substr(colon + 1).c_str());
  try {
    // Built inside the try, so a failure in the constructor is reported in the same way as one
    // while serving.
    quorvel::App app(config, emu_host, emu_port);
    return quorvel::run_server(app);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "quorvel-webapi: %s\n", e.what());
    return 1;
  }
}
