/*
 * Keeps a list of observer blocks and delivers posted notifications to them through the main run
 * loop. A post copies the matching blocks under the lock; the queued task then looks up each id
 * again just before its call, so a removal in between still counts. Blocks run with the lock
 * released, so they may add or remove observers themselves.
 */
#include "platform/foundation/NSNotificationCenter.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  // Never deleted, so the `this` held by queued deliveries stays valid even during static
  // destruction.
  static NSNotificationCenter* center = new NSNotificationCenter;
  return *center;
}

void NSNotificationCenter::addObserver(const void* observer, const std::string& name,
                                       const void* object, Block block) {
  if (!block) return;
  std::lock_guard<std::mutex> hold(lock_);
  // Duplicates are kept: registering twice for one name gives two ids and two calls per post.
  registrations_.push_back(Registration{nextId_++, observer, name, object, std::move(block)});
}

void NSNotificationCenter::removeObserver(const void* observer) {
  std::lock_guard<std::mutex> hold(lock_);
  registrations_.erase(
      std::remove_if(registrations_.begin(), registrations_.end(),
                     [&](const Registration& r) { return r.observer == observer; }),
      registrations_.end());
}

void NSNotificationCenter::removeObserver(const void* observer, const std::string& name,
                                          const void* object) {
  std::lock_guard<std::mutex> hold(lock_);
  registrations_.erase(std::remove_if(registrations_.begin(), registrations_.end(),
                                      [&](const Registration& r) {
                                        // A null `object` removes every registration of this
                                        // observer under the name; a specific one leaves those
                                        // registered with null in place.
                                        return r.observer == observer && r.name == name &&
                                               (object == nullptr || r.object == object);
                                      }),
                       registrations_.end());
}

bool NSNotificationCenter::stillRegistered(std::uint64_t id) const {
  std::lock_guard<std::mutex> hold(lock_);
  return std::any_of(registrations_.begin(), registrations_.end(),
                     [&](const Registration& r) { return r.id == id; });
}

void NSNotificationCenter::postNotificationName(const std::string& name, const void* object) {
  std::vector<std::pair<std::uint64_t, Block>> targets;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& r : registrations_) {
      // A registration with a null object hears every sender, but one made for a specific object
      // misses posts whose object is null.
      if (r.name == name && (r.object == nullptr || r.object == object)) {
        targets.emplace_back(r.id, r.block);
      }
    }
  }
  if (targets.empty()) return;
  const NSNotification notice{name, object};
  RunLoop::main().post([this, notice, targets = std::move(targets)] {
    for (const auto& [id, block] : targets) {
      // A registration removed after the post (a view that stopped) hears nothing more.
      if (stillRegistered(id)) block(notice);
    }
  });
}

std::size_t NSNotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return registrations_.size();
}
