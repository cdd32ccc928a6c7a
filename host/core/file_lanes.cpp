// FileLanes (file_lanes.h). Lane threads hold the shared part, never the FileLanes
// object, so they may outlive it; they are detached and end when idle.
#include "file_lanes.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorvel {

struct Lane {
  std::deque<std::function<void()>> jobs;
  std::condition_variable wake;
  bool running = false;
};

struct FileLanes::Shared {
  std::chrono::milliseconds linger;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Lane>> lanes;

  void run(const std::string& key, const std::shared_ptr<Lane>& lane) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (lane->jobs.empty() && !lane->wake.wait_for(lock, linger, [&] { return !lane->jobs.empty(); })) {
        lane->running = false;
        if (auto it = lanes.find(key); it != lanes.end() && it->second == lane) lanes.erase(it);
        return;
      }
      std::function<void()> job = std::move(lane->jobs.front());
      lane->jobs.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
      }
      job = nullptr;  // captured references released outside the lock
      lock.lock();
    }
  }
};

FileLanes::FileLanes(std::chrono::milliseconds linger) : shared_(std::make_shared<Shared>()) {
  shared_->linger = linger;
}

FileLanes::~FileLanes() = default;

void FileLanes::submit(const std::string& key, std::function<void()> job) {
  std::unique_lock lock(shared_->mutex);
  std::shared_ptr<Lane>& slot = shared_->lanes[key];
  if (!slot) slot = std::make_shared<Lane>();
  std::shared_ptr<Lane> lane = slot;
  lane->jobs.push_back(std::move(job));
  if (lane->running) {
    lane->wake.notify_one();
    return;
  }
  lane->running = true;
  try {
    std::thread([shared = shared_, key, lane] { shared->run(key, lane); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the lane was idle, so running the job here keeps its order.
    lane->running = false;
    std::function<void()> only = std::move(lane->jobs.back());
    lane->jobs.clear();
    shared_->lanes.erase(key);
    lock.unlock();
    only();
  }
}

std::size_t FileLanes::live_lanes() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->lanes.size();
}

}  // namespace quorvel
