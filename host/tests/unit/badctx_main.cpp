// quorvel-badctx-core: the badctx flavour run through core with a headless shell. Its
// compiled-in configuration is broken on purpose, so it must end with exit code 101 and
// one line on standard error before any shell (or display) is used.
#include "flavour.h"
#include "headless_shell.h"
#include "run.h"

int main() {
  quorvel::HeadlessShell shell;
  return quorvel::run(shell, quorvel::compiled_flavour());
}
