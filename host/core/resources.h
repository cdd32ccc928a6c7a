// The resource table: numbered handles (rids) that plugin commands hand to the page,
// e.g. the updater's pending update. plugin:resources|close drops one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace quorvel {

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<void> resource);
  std::shared_ptr<void> get(std::uint32_t rid) const;
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::map<std::uint32_t, std::shared_ptr<void>> items_;
};

}  // namespace quorvel
