// The host's panic: one line on standard error and exit code 101, no clean-up.
// Code that wants to panic but stay testable throws Panic; run() catches it and
// calls panic_exit().
#pragma once

#include <stdexcept>
#include <string_view>

namespace quorvel {

inline constexpr int kPanicExitCode = 101;

struct Panic : std::runtime_error {
  using std::runtime_error::runtime_error;
};

/// Write `message` as one line (newlines turned into blanks) to stderr and _exit(101).
[[noreturn]] void panic_exit(std::string_view message);

}  // namespace quorvel
