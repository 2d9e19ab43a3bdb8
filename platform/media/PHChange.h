#pragma once
// A change of the photo library, as observers receive it: for any fetch result made earlier,
// what the same fetch returns now and which indexes went, came or changed.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/PHFetchResult.h"

template <typename T>
struct PHFetchResultChangeDetails {
  PHFetchResultPtr<T> fetchResultBeforeChanges;
  PHFetchResultPtr<T> fetchResultAfterChanges;
  std::vector<std::size_t> removedIndexes;   // in the result before
  std::vector<std::size_t> insertedIndexes;  // in the result after
  std::vector<std::size_t> changedIndexes;   // in the result after: same identifier, new object
  bool hasIncrementalChanges = true;
};

class PHChange {
 public:
  explicit PHChange(std::shared_ptr<const photo_library_detail::LibrarySnapshot> after)
      : after_(std::move(after)) {}

  // Null when the fetch returns the same objects as before.
  template <typename T>
  std::shared_ptr<const PHFetchResultChangeDetails<T>> changeDetailsForFetchResult(
      const PHFetchResultPtr<T>& before) const {
    if (!before || !before->query() || !after_) return nullptr;
    auto after =
        std::make_shared<const PHFetchResult<T>>(before->query()(*after_), before->query());
    auto details = std::make_shared<PHFetchResultChangeDetails<T>>();
    details->fetchResultBeforeChanges = before;
    details->fetchResultAfterChanges = after;
    std::map<std::string, const T*> old;
    for (const auto& object : before->objects()) old[object->localIdentifier()] = object.get();
    std::map<std::string, bool> now;
    for (std::size_t i = 0; i < after->count(); ++i) {
      const auto& object = after->objects()[i];
      now[object->localIdentifier()] = true;
      auto found = old.find(object->localIdentifier());
      if (found == old.end())
        details->insertedIndexes.push_back(i);
      else if (found->second != object.get())
        details->changedIndexes.push_back(i);
    }
    for (std::size_t i = 0; i < before->count(); ++i)
      if (!now.count(before->objects()[i]->localIdentifier())) details->removedIndexes.push_back(i);
    bool sameOrder = before->count() == after->count();
    for (std::size_t i = 0; sameOrder && i < after->count(); ++i)
      sameOrder = before->objects()[i]->localIdentifier() == after->objects()[i]->localIdentifier();
    if (sameOrder && details->changedIndexes.empty()) return nullptr;
    return details;
  }

  const std::shared_ptr<const photo_library_detail::LibrarySnapshot>& snapshot() const {
    return after_;
  }

 private:
  std::shared_ptr<const photo_library_detail::LibrarySnapshot> after_;
};
