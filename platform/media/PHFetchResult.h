#pragma once
// An ordered, immutable list of assets or collections, with the query that made it, so a
// library change can tell what the same fetch would return now (PHChange).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace photo_library_detail {
struct LibrarySnapshot;
}

template <typename T>
class PHFetchResult {
 public:
  using ObjectPtr = std::shared_ptr<const T>;
  using Query = std::function<std::vector<ObjectPtr>(const photo_library_detail::LibrarySnapshot&)>;

  PHFetchResult(std::vector<ObjectPtr> objects, Query query)
      : objects_(std::move(objects)), query_(std::move(query)) {}

  std::size_t count() const { return objects_.size(); }
  // Null out of range.
  ObjectPtr objectAtIndex(std::size_t index) const {
    return index < objects_.size() ? objects_[index] : nullptr;
  }
  ObjectPtr firstObject() const { return objects_.empty() ? nullptr : objects_.front(); }
  ObjectPtr lastObject() const { return objects_.empty() ? nullptr : objects_.back(); }
  const std::vector<ObjectPtr>& objects() const { return objects_; }
  // By local identifier.
  std::optional<std::size_t> indexOfObject(const T& object) const {
    for (std::size_t i = 0; i < objects_.size(); ++i)
      if (objects_[i]->localIdentifier() == object.localIdentifier()) return i;
    return std::nullopt;
  }
  bool containsObject(const T& object) const { return indexOfObject(object).has_value(); }
  const Query& query() const { return query_; }

 private:
  std::vector<ObjectPtr> objects_;
  Query query_;
};

template <typename T>
using PHFetchResultPtr = std::shared_ptr<const PHFetchResult<T>>;
