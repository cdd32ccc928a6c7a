// qv-bridge: replays host command messages through the real dispatcher without a
// display. Reads one JSON message {"cmd","args"} per line from standard input, answers
// each with its reply envelope on one line of standard output, in order. The data
// folder is the platform's ($XDG_DATA_HOME/com.quorvel.desktop), so a test points
// XDG_DATA_HOME at a temporary folder. Used by CTests that replay statement streams
// (for example an applyEdit recorded by the interface's tests) through the bridge.
//
// qv-bridge [--window LABEL] [--statement-deadline-ms N] [--memory-headroom-mb N]
// --memory-headroom-mb: once started, the process's address space may grow by only N MiB
// more (RLIMIT_AS), so that a test can make an allocation inside a command fail.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include "app.h"
#include "flavour.h"
#include "headless_shell.h"
#include "router.h"
#include "run.h"
#include "state.h"
#include "vorl_db.h"

namespace {

// Limits the address space to what it is now plus `mib` MiB; false when that failed.
bool limit_address_space(long mib) {
  std::ifstream statm("/proc/self/statm");
  unsigned long pages = 0;
  if (!(statm >> pages)) return false;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (static_cast<rlim_t>(mib) << 20);
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string window = "main";
  long deadline_ms = 0;
  long headroom_mb = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--window") window = argv[i + 1];
    if (std::string(argv[i]) == "--statement-deadline-ms") deadline_ms = std::stol(argv[i + 1]);
    if (std::string(argv[i]) == "--memory-headroom-mb") headroom_mb = std::stol(argv[i + 1]);
  }
  std::ios::sync_with_stdio(false);
  quorvel::HeadlessShell shell;
  auto app = quorvel::assemble_app(shell, quorvel::flavour_product());
  if (deadline_ms > 0)
    app->state().get<quorvel::VorlDbState>()->set_statement_deadline(std::chrono::milliseconds(deadline_ms));
  if (headroom_mb > 0 && !limit_address_space(headroom_mb)) {
    std::cerr << "qv-bridge: the address space could not be limited\n";
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    bool answered = false;
    quorvel::dispatch_text(*app, window, true, line, [&](std::string reply) {
      std::cout << reply << '\n';
      std::cout.flush();  // a caller may wait for this answer before it sends more
      answered = true;
    });
    while (!answered) shell.wait_and_drain(50);  // plugin commands answer through the loop
  }
  std::cout.flush();
  return 0;
}
