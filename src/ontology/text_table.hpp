#pragma once
// Hash tables keyed by text for the ontology code: looked up by string_view without building a
// string, and an insertion-ordered table so that what comes out follows reading order.

#include <cstddef>
#include <deque>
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

// A table that remembers the order in which keys were first added. Each key is stored once: the
// index views the key held by its item, and a deque never moves its items.
template <class V>
class OrderedTextMap {
 public:
  using Item = std::pair<std::string, V>;

  V* find(std::string_view key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  const V* find(std::string_view key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &it->second->second;
  }
  // The value under `key`, made from `make()` when missing.
  template <class Make>
  V& get_or_add(std::string_view key, Make make) {
    auto it = index_.find(key);
    if (it != index_.end()) return it->second->second;
    Item& item = items_.emplace_back(std::string(key), make());
    index_.emplace(std::string_view(item.first), &item);
    return item.second;
  }
  std::deque<Item>& items() { return items_; }
  const std::deque<Item>& items() const { return items_; }

 private:
  std::deque<Item> items_;
  std::unordered_map<std::string_view, Item*, TextHash, std::equal_to<>> index_;
};

}  // namespace kavex::ontology
