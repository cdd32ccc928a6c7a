// qv-bridge: replays host command messages through the real dispatcher without a
// display. Reads one JSON message {"cmd","args"} per line from standard input, answers
// each with its reply envelope on one line of standard output, in order. The data
// folder is the platform's ($XDG_DATA_HOME/com.quorvel.desktop), so a test points
// XDG_DATA_HOME at a temporary folder. Used by CTests that replay statement streams
// (for example an applyEdit recorded by the interface's tests) through the bridge.
//
// qv-bridge [--window LABEL] [--statement-deadline-ms N]
#include <chrono>
#include <iostream>
#include <string>

#include "app.h"
#include "flavour.h"
#include "headless_shell.h"
#include "router.h"
#include "run.h"
#include "state.h"
#include "vorl_db.h"

int main(int argc, char** argv) {
  std::string window = "main";
  long deadline_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--window") window = argv[i + 1];
    if (std::string(argv[i]) == "--statement-deadline-ms") deadline_ms = std::stol(argv[i + 1]);
  }
  std::ios::sync_with_stdio(false);
  quorvel::HeadlessShell shell;
  auto app = quorvel::assemble_app(shell, quorvel::flavour_product());
  if (deadline_ms > 0)
    app->state().get<quorvel::VorlDbState>()->set_statement_deadline(std::chrono::milliseconds(deadline_ms));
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
