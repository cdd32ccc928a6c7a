// panic_exit: the one-line stderr report and exit code 101.
#include "panic.h"

#include <unistd.h>

#include <string>

namespace quorvel {

void panic_exit(std::string_view message) {
  std::string line(message);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  line += '\n';
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::_exit(kPanicExitCode);
}

}  // namespace quorvel
