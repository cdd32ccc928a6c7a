// Managed state (the shell's state registry): one value per type, registered before the
// event loop runs and reachable from every command. manage<T>() twice throws the
// "already being managed" Panic; get<T>() of an unregistered type answers nullptr.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

#include "panic.h"

namespace quorvel {

/// The unqualified, demangled name of a type ("VorlDbState").
std::string short_type_name(const std::type_info& type);

class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) throw Panic("state for type " + short_type_name(typeid(T)) + " is already being managed");
  }

  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  /// The shell's failure text for a command whose state is missing.
  template <class T>
  static std::string not_managed(const std::string& field, const std::string& command) {
    return "state not managed for field `" + field + "` on command `" + command +
           "`. You must call `.manage()` before using this command (" + short_type_name(typeid(T)) + ")";
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace quorvel
