// Splash hand-over over the Shell interface.
#include "splash.h"

#include <thread>

#include "app.h"
#include "shell.h"

namespace quorvel {

void on_setup(App& app, std::chrono::milliseconds delay) {
  Shell* shell = &app.shell();
  App* a = &app;
  std::thread([shell, a, delay] {
    std::this_thread::sleep_for(delay);
    shell->post([a] { splash_fallback_step(*a); });
  }).detach();
}

void splash_fallback_step(App& app) {
  Shell& shell = app.shell();
  // No "main", or no answer about it: leave the splash up rather than hide the app.
  auto visible = shell.is_window_visible(kMainWindow);
  if (!visible.has_value() || *visible) return;
  shell.show_window(kMainWindow);
  shell.close_window(kSplashWindow);
}

void close_splashscreen(App& app) {
  Shell& shell = app.shell();
  shell.close_window(kSplashWindow);
  shell.show_window(kMainWindow);
  shell.focus_window(kMainWindow);
}

}  // namespace quorvel
