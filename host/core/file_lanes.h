// FileLanes: one first-in first-out lane of work per key (a story file's path text),
// each run off the caller's thread in submission order. A lane's thread starts with its
// first job and ends after a few idle seconds; lanes of different keys run side by side,
// so a file that waits on another program's lock holds up only its own lane.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quorvel {

class FileLanes {
 public:
  explicit FileLanes(std::chrono::milliseconds linger = std::chrono::seconds(5));
  ~FileLanes();
  FileLanes(const FileLanes&) = delete;
  FileLanes& operator=(const FileLanes&) = delete;

  /// Runs `job` after every job submitted earlier under `key`. Thread-safe. A job that
  /// throws is dropped; it must have answered its caller itself.
  void submit(const std::string& key, std::function<void()> job);
  /// Lanes that have a live thread (tests).
  std::size_t live_lanes() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;  // outlives this object while lane threads run
};

}  // namespace quorvel
