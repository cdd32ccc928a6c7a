// run(): the start-up order (see run.h).
#include "run.h"

#include <pthread.h>

#include <exception>
#include <string>

#include "app.h"
#include "context.h"
#include "instance.h"
#include "panic.h"
#include "paths.h"
#include "plugins.h"
#include "shell.h"
#include "splash.h"
#include "vorl_db.h"

namespace quorvel {
namespace {

struct StartupJob {
  std::function<std::unique_ptr<Context>()> build;
  std::unique_ptr<Context> result;
  bool panicked = false;
  std::string message;
};

void* startup_main(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  pthread_setname_np(pthread_self(), kStartupThreadName);
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->panicked = true;
    job->message = e.what();
  } catch (...) {
    job->panicked = true;
    job->message = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<Context> build_context_on_startup_thread(std::function<std::unique_ptr<Context>()> build) {
  StartupJob job{std::move(build), nullptr, false, {}};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kStartupStackSize) == 0 &&
                 pthread_create(&thread, &attr, startup_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) panic_exit("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result)
    panic_exit("the generated context panicked during creation: " +
               (job.message.empty() ? std::string("no context") : job.message));
  return std::move(job.result);
}

std::unique_ptr<App> assemble_app(Shell& shell, const Flavour& flavour) {
  // 1. the application builder
  auto app = std::make_unique<App>(shell);
  // 2. plugins, in this order; core's bodies, then the backend's
  for (const char* name : {"fs", "opener", "updater", "dialog"}) app->register_plugin(name);
  register_core_plugins(app->plugins());
  shell.register_plugin_commands(app->plugins());
  // 3. managed state
  manage_vorl_db_state(app->state(), app_data_dir() / "vorls");
  // 4. setup hook and command handler
  app->set_setup_hook([](App& a) { on_setup(a); });
  app->set_command_handler(handle_invoke);
  // 5-6. the compiled-in context, on its own thread, joined
  const Flavour* f = &flavour;
  app->set_context(build_context_on_startup_thread([f] { return build_context(*f); }));
  return app;
}

int run(Shell& shell, const Flavour& flavour) {
  App* app = nullptr;
  try {
    app = assemble_app(shell, flavour).release();  // never released: no destructors at exit
  } catch (const std::exception& e) {
    panic_exit(e.what());
  }
  // One host per data folder: a later launch shows the first one's window and ends.
  if (claim_instance(app_data_dir(), [app] { app->shell().post([app] { show_for_later_launch(*app); }); }) ==
      InstanceRole::handed_over)
    return 0;
  try {
    // 7. build the application (the backend opens its display here)
    shell.build(*app);
    // 8. the event loop; its first ready event creates the windows and calls on_setup
    return shell.run_event_loop([app] { app->on_ready(); });
  } catch (const std::exception& e) {
    // 9.
    panic_exit(std::string("error while running the application: ") + e.what());
  }
}

}  // namespace quorvel
