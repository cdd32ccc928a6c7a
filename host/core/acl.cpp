// Acl: per-window permitted plugin commands.
#include "acl.h"

namespace quorvel {

bool Acl::allows(const std::string& window_label, const std::string& full_name) const {
  auto it = by_window_.find(window_label);
  return it != by_window_.end() && it->second.count(full_name) > 0;
}

std::string Acl::refusal(const std::string& full_name) { return "Command " + full_name + " not allowed by ACL"; }

std::size_t Acl::count(const std::string& window_label) const {
  auto it = by_window_.find(window_label);
  return it == by_window_.end() ? 0 : it->second.size();
}

}  // namespace quorvel
