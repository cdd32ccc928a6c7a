// One host per data folder. The first launch holds an exclusive lock on
// "<data folder>/instance.lock" for the rest of its life and reads requests from the
// named pipe "<data folder>/instance.fifo"; a later launch for the same folder writes
// "show" into that pipe and ends. Used by run() before the backend is built.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace quorvel {

class App;

enum class InstanceRole {
  first,        // this process holds the folder (or no lock could be had at all)
  handed_over,  // another host holds it and was asked to show its window
};

inline constexpr std::chrono::seconds kHandOverWait{5};

/// Takes the data folder's lock. As the first host, `on_show` is called (on a reader
/// thread) each time a later launch asks. When another host holds the folder, asks it to
/// show its window, retrying for up to `wait` while it is still starting; when it
/// never answers, one line on standard error. The data folder is created when missing;
/// when the folder or the lock cannot be had at all, the host runs as the first.
InstanceRole claim_instance(const std::filesystem::path& data_dir, std::function<void()> on_show,
                            std::chrono::milliseconds wait = kHandOverWait);

/// What the first host does when asked: focus "main" if it is shown, else the splash
/// while it is still up, else show and focus "main" (main thread).
void show_for_later_launch(App& app);

}  // namespace quorvel
