// Process entry of the Linux desktop host: core's run() on the GTK backend, with the
// flavour this executable was linked with (product or a test flavour).
#include "flavour.h"
#include "gtk_shell.h"
#include "run.h"

namespace {

int host_main() {
  // Never destroyed: the process ends without running the host's destructors.
  auto* shell = new quorvel::GtkShell();
  return quorvel::run(*shell, quorvel::compiled_flavour());
}

}  // namespace

int main() { return host_main(); }
