// Process start-up: run() registers the plugins, the managed state, the setup hook and
// the command handler in this fixed order, builds the compiled-in
// context on a named start-up thread with an 8 MiB stack (a failure there: one stderr
// line, exit 101, before the backend touches any display), lets the backend build, and
// runs its event loop. Called by each backend's program entry (host/gtk/main.cpp).
#pragma once

#include <functional>
#include <memory>

#include "flavour.h"

namespace quorvel {

class App;
class Shell;
struct Context;

inline constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;  // 8,388,608 bytes
inline constexpr const char* kStartupThreadName = "qv-context";

/// Run the host. Returns the event loop's exit code (0 when the last window closed), or
/// 0 at once when another host holds the data folder (it is asked to show its window);
/// every failure ends the process with one stderr line and code 101.
int run(Shell& shell, const Flavour& flavour);

/// Build the context on the start-up thread (named kStartupThreadName, stack
/// kStartupStackSize) and join it. A throw inside becomes one stderr line and
/// _exit(101); failure to start the thread, the "unable to create thread" panic.
std::unique_ptr<Context> build_context_on_startup_thread(std::function<std::unique_ptr<Context>()> build);

/// Steps 1-6 of run() without the event loop: what tests and benchmarks use to get an
/// App wired exactly like the product (plugins, state, hook, handler, context).
std::unique_ptr<App> assemble_app(Shell& shell, const Flavour& flavour);

}  // namespace quorvel
