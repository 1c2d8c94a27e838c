#pragma once
// Hash tables keyed by text for the ontology code: looked up by string_view without building a
// string, and an insertion-ordered table so that what comes out follows reading order.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kavex::ontology {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// A table that remembers the order in which keys were first added.
template <class V>
class OrderedTextMap {
 public:
  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  // The value under `key`, made from `make()` when missing.
  template <class Make>
  V& get_or_add(std::string_view key, Make make) {
    auto it = index_.find(key);
    if (it != index_.end()) return items_[it->second].second;
    index_.emplace(std::string(key), items_.size());
    items_.emplace_back(std::string(key), make());
    return items_.back().second;
  }
  std::vector<std::pair<std::string, V>>& items() { return items_; }
  const std::vector<std::pair<std::string, V>>& items() const { return items_; }

 private:
  std::vector<std::pair<std::string, V>> items_;
  TextMap<std::size_t> index_;
};

}  // namespace kavex::ontology
