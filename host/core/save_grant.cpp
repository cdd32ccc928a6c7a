/*
 * Keeps one process-wide path under a lock: a new grant overwrites the last, an empty or relative
 * path clears it, and only a matching take uses it up.
 */
#include "save_grant.h"

#include <mutex>

#include "scope.h"

namespace quorvel {
namespace {

std::mutex grant_lock;
std::string granted;

}  // namespace

void grant_save_path(const std::string& path) {
  std::lock_guard<std::mutex> hold(grant_lock);
  granted = path.empty() || path[0] != '/' ? std::string() : lexical_normal(path);
}

bool take_save_grant(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  std::lock_guard<std::mutex> hold(grant_lock);
  if (granted.empty() || lexical_normal(path) != granted) return false;
  granted.clear();
  return true;
}

}  // namespace quorvel
