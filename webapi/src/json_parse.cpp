// The library's own parser finds each key with a scan of the object's members, which is
// quadratic in the member count. Here an object's members are gathered in a plain list,
// with an open-addressing index once there are many, and moved into the object at its end.
#include "json_parse.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

namespace {

// Below this many members a scan is cheaper than an index.
constexpr size_t kIndexFrom = 16;

using Members = std::vector<std::pair<std::string, Json>>;

// Positions of members by key; slots hold position + 1, 0 for free.
class KeyIndex {
 public:
  bool empty() const { return slots_.empty(); }

  // The position of `key` among `members`, or `fresh` after recording it there.
  size_t find_or_add(const Members &members, const std::string &key, size_t fresh) {
    if ((count_ + 1) * 2 > slots_.size()) grow(members);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      uint32_t s = slots_[i];
      if (s == 0) {
        slots_[i] = static_cast<uint32_t>(fresh + 1);
        ++count_;
        return fresh;
      }
      if (members[s - 1].first == key) return s - 1;
    }
  }

  void build(const Members &members) {
    for (size_t i = 0; i < members.size(); ++i) find_or_add(members, members[i].first, i);
  }

 private:
  std::vector<uint32_t> slots_;
  size_t count_ = 0;

  static size_t hash(const std::string &key) { return std::hash<std::string>{}(key); }

  void grow(const Members &members) {
    std::vector<uint32_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), 0);
    size_t mask = slots_.size() - 1;
    for (uint32_t s : old) {
      if (!s) continue;
      size_t i = hash(members[s - 1].first) & mask;
      while (slots_[i]) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }
};

struct Frame {
  Json *value;
  bool object;
  Members members;  // objects: gathered until the object ends
  KeyIndex index;
  size_t slot = 0;  // objects: the member the next value goes into
};

class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit Builder(size_t max_depth) : max_depth_(max_depth) {}
  Json result;

  bool null() { return put(nullptr) != nullptr; }
  bool boolean(bool v) { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t &) { return put(v) != nullptr; }
  bool string(string_t &v) { return put(std::move(v)) != nullptr; }
  bool binary(binary_t &) { return false; }

  bool start_object(std::size_t) { return open(Json::object(), true); }
  bool start_array(std::size_t) { return open(Json::array(), false); }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool end_object() {
    Frame &f = stack_.back();
    auto &object = f.value->get_ref<Json::object_t &>();
    object.reserve(f.members.size());
    for (auto &m : f.members) object.emplace_back(std::move(m.first), std::move(m.second));
    stack_.pop_back();
    return true;
  }

  bool key(string_t &k) {
    Frame &f = stack_.back();
    Members &members = f.members;
    size_t fresh = members.size();
    if (!f.index.empty()) {
      f.slot = f.index.find_or_add(members, k, fresh);
    } else {
      f.slot = fresh;
      for (size_t i = 0; i < fresh; ++i) {
        if (members[i].first == k) {
          f.slot = i;
          break;
        }
      }
    }
    if (f.slot != fresh) return true;  // a repeated key: its new value replaces the old in place
    members.emplace_back(std::move(k), nullptr);
    if (members.size() == kIndexFrom) f.index.build(members);
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
    throw JsonSyntaxError(e.what());
  }

 private:
  size_t max_depth_;
  std::deque<Frame> stack_;  // frames never move, so pointers into their members hold

  // Places a value where the parser is; answers where it went.
  template <class V>
  Json *put(V &&v) {
    if (stack_.empty()) {
      result = Json(std::forward<V>(v));
      return &result;
    }
    Frame &f = stack_.back();
    if (!f.object) {
      auto &items = f.value->get_ref<Json::array_t &>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    Json &slot = f.members[f.slot].second;
    slot = Json(std::forward<V>(v));
    return &slot;
  }

  bool open(Json empty, bool object) {
    if (stack_.size() >= max_depth_) throw JsonTooDeep("JSON nested too deeply");
    // The parent gains nothing while this container is open, so the pointer stays valid.
    Json *at = put(std::move(empty));
    stack_.push_back(Frame{at, object, {}, {}, 0});
    return true;
  }
};

}  // namespace

Json parse_json(std::string_view text, size_t max_depth) {
  Builder b(max_depth);
  if (!Json::sax_parse(text.begin(), text.end(), &b)) throw JsonSyntaxError("not JSON");
  return std::move(b.result);
}

}  // namespace quorvel
