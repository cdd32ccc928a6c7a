// Builds the route table and runs the server until stopped.
#pragma once
#include <vector>

#include "app.h"
#include "router.h"

namespace quorvel {

std::vector<Route> route_table(bool test_control);
// Binds, writes the port (stdout and --port-file), serves until SIGINT/SIGTERM. Returns the exit code.
int run_server(App &app);

}  // namespace quorvel
