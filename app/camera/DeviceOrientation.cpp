/*
 * Keeps one process-wide orientation and tells observers when it changes. A set from some thread
 * stores the value under the lock, then queues a block on the main queue that copies the observer
 * list and calls it with the lock released. Notices go out while at least one begin call is still
 * unmatched by an end.
 */
#include "app/camera/DeviceOrientation.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Dispatch.h"

namespace {

struct OrientationState {
  std::mutex lock;  // guards everything below
  UIDeviceOrientation orientation = UIDeviceOrientationPortrait;
  int generating = 0;
  std::map<std::uint64_t, std::function<void(UIDeviceOrientation)>> observers;
  std::uint64_t nextToken = 1;
};

OrientationState& orientationState() {
  static OrientationState state;
  return state;
}

}  // namespace

UIDeviceOrientation DeviceOrientation::current() {
  auto& state = orientationState();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.orientation;
}

void DeviceOrientation::set(UIDeviceOrientation orientation) {
  auto& state = orientationState();
  std::lock_guard<std::mutex> hold(state.lock);
  // Setting the same orientation twice sends one notice.
  if (state.orientation == orientation) return;
  state.orientation = orientation;
  // The value is stored even when nobody asked for notices; current() sees it, but no notice is
  // sent later for it.
  if (state.generating == 0) return;
  DispatchQueue::main().async([orientation] {
    std::vector<std::function<void(UIDeviceOrientation)>> observers;
    {
      auto& shared = orientationState();
      std::lock_guard<std::mutex> holdObservers(shared.lock);
      // Calling from a copy lets an observer add or remove observers, or read current(), without
      // deadlocking on the non-recursive mutex. One removed after the copy is still called in this
      // round.
      for (auto& entry : shared.observers) observers.push_back(entry.second);
    }
    for (auto& observer : observers) observer(orientation);
  });
}

void DeviceOrientation::beginGeneratingNotifications() {
  auto& state = orientationState();
  std::lock_guard<std::mutex> hold(state.lock);
  ++state.generating;
}

void DeviceOrientation::endGeneratingNotifications() {
  auto& state = orientationState();
  std::lock_guard<std::mutex> hold(state.lock);
  // A surplus end call is ignored, so it cannot cancel out a later begin.
  if (state.generating > 0) --state.generating;
}

std::uint64_t DeviceOrientation::addObserver(std::function<void(UIDeviceOrientation)> observer) {
  auto& state = orientationState();
  std::lock_guard<std::mutex> hold(state.lock);
  const std::uint64_t token = state.nextToken++;
  state.observers[token] = std::move(observer);
  return token;
}

void DeviceOrientation::removeObserver(std::uint64_t token) {
  auto& state = orientationState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.observers.erase(token);
}
