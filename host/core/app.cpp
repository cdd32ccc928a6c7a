// App: the assembled application; on_ready creates the configured windows in order and
// calls the setup hook once.
#include "app.h"

#include "shell.h"

namespace quorvel {

App::App(Shell& shell) : shell_(shell), command_handler_(handle_invoke) {}

void App::on_ready() {
  if (ready_done_) return;
  ready_done_ = true;
  if (context_)
    for (const auto& spec : context_->config.windows) shell_.create_window(spec);
  if (setup_hook_) setup_hook_(*this);
}

}  // namespace quorvel
