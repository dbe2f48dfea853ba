#pragma once
// A list of records with the few list operations services keep needing:
// value lists (for batch loads over ids), filtering, look-up by key and
// grouping by key. Results hold their own copies; the maps carry no order.
//
//   collection::Collection<domain::Banksoal> banks(rows);
//   auto ids = banks.GetUniqueString([](const auto& b) { return b.matpel_id; });
//   auto matpels = collection::Collection(matpelRepo.FindByIds(ctx, ids)).WithKeyString(
//       [](const auto& m) { return m.id; });
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace collection {

template <class T>
class Collection {
 public:
  Collection() = default;
  explicit Collection(std::vector<T> items) : items_(std::move(items)) {}

  // The getter value of every record, in record order, repeats kept.
  template <class Getter>
  std::vector<std::string> GetString(Getter&& getter) const {
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& it : items_) out.emplace_back(std::invoke(getter, it));
    return out;
  }

  // Each distinct getter value once, in the order of its first appearance.
  template <class Getter>
  std::vector<std::string> GetUniqueString(Getter&& getter) const {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& it : items_) {
      std::string v = std::invoke(getter, it);
      if (seen.insert(v).second) out.push_back(std::move(v));
    }
    return out;
  }

  // The records the filter accepts, in record order.
  template <class Pred>
  Collection Filter(Pred&& filter) const {
    std::vector<T> out;
    for (const auto& it : items_)
      if (std::invoke(filter, it)) out.push_back(it);
    return Collection(std::move(out));
  }

  // Key -> record; of records sharing a key the last one wins.
  template <class Key>
  std::unordered_map<std::string, T> WithKeyString(Key&& key) const {
    std::unordered_map<std::string, T> out;
    for (const auto& it : items_) out.insert_or_assign(std::string(std::invoke(key, it)), it);
    return out;
  }

  // Key -> every record with that key, in record order.
  template <class Key>
  std::unordered_map<std::string, std::vector<T>> GroupKeyString(Key&& key) const {
    std::unordered_map<std::string, std::vector<T>> out;
    for (const auto& it : items_) out[std::string(std::invoke(key, it))].push_back(it);
    return out;
  }

  std::size_t Size() const { return items_.size(); }
  const std::vector<T>& Items() const { return items_; }

 private:
  std::vector<T> items_;
};

template <class T>
Collection(std::vector<T>) -> Collection<T>;

}  // namespace collection
