// The library's own parser finds each key with a scan of the object's members, which is
// quadratic in the member count; this builder keeps a hash index for large objects.
#include "json_parse.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

namespace {

// Below this many members a scan is cheaper than an index.
constexpr size_t kIndexFrom = 16;

// The object type's operator[] takes a key; members are reached by position here.
Json::object_t::value_type &nth(Json::object_t &members, size_t i) { return *(members.begin() + i); }

struct Frame {
  Json *value;
  size_t slot = 0;  // objects: the member the next value goes into
  std::unique_ptr<std::unordered_map<std::string, size_t>> index;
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

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool key(string_t &k) {
    Frame &f = stack_.back();
    auto &members = f.value->get_ref<Json::object_t &>();
    if (f.index) {
      auto [it, fresh] = f.index->try_emplace(k, members.size());
      if (fresh) members.emplace_back(std::move(k), nullptr);
      f.slot = it->second;
      return true;
    }
    for (size_t i = 0; i < members.size(); ++i) {
      if (nth(members, i).first == k) {
        f.slot = i;
        return true;
      }
    }
    f.slot = members.size();
    members.emplace_back(std::move(k), nullptr);
    if (members.size() >= kIndexFrom) {
      f.index = std::make_unique<std::unordered_map<std::string, size_t>>();
      f.index->reserve(members.size() * 2);
      for (size_t i = 0; i < members.size(); ++i) f.index->emplace(nth(members, i).first, i);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
    throw JsonSyntaxError(e.what());
  }

 private:
  size_t max_depth_;
  std::vector<Frame> stack_;

  // Places a value where the parser is; answers where it went.
  template <class V>
  Json *put(V &&v) {
    if (stack_.empty()) {
      result = Json(std::forward<V>(v));
      return &result;
    }
    Frame &f = stack_.back();
    if (f.value->is_array()) {
      auto &items = f.value->get_ref<Json::array_t &>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    Json &slot = nth(f.value->get_ref<Json::object_t &>(), f.slot).second;
    slot = Json(std::forward<V>(v));
    return &slot;
  }

  bool open(Json empty) {
    if (stack_.size() >= max_depth_) throw JsonTooDeep("JSON nested too deeply");
    // The parent does not change while this container is open, so the pointer stays valid.
    Json *at = put(std::move(empty));
    stack_.push_back(Frame{at, 0, nullptr});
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
