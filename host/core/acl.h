// The permission list: which plugin commands each window may call.
// Checked by dispatch() (router.cpp) before any plugin body runs.
#pragma once

#include <map>
#include <set>
#include <string>

namespace quorvel {

class Acl {
 public:
  Acl() = default;
  explicit Acl(std::map<std::string, std::set<std::string>> by_window) : by_window_(std::move(by_window)) {}

  /// True when `window_label` may call `full_name` ("plugin:fs|mkdir").
  bool allows(const std::string& window_label, const std::string& full_name) const;
  /// The refusal text: "Command " + name + " not allowed by ACL".
  static std::string refusal(const std::string& full_name);
  std::size_t count(const std::string& window_label) const;

 private:
  std::map<std::string, std::set<std::string>> by_window_;
};

}  // namespace quorvel
