#pragma once
// Notices broadcast by name: an observer registers a block for a name (and, optionally, one
// sender) and is told on the main queue whichever thread posts, so a screen never sees a
// notice on a worker thread. Removing an observer's registrations stops every notice already
// posted but not yet delivered to it, so a view that stops listening hears nothing afterwards.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct NSNotification {
  std::string name;
  const void* object = nullptr;  // the sender, compared by address only
};

class NSNotificationCenter {
 public:
  using Block = std::function<void(const NSNotification&)>;

  static NSNotificationCenter& defaultCenter();

  // `observer` identifies the registration for removeObserver (any address the observer owns);
  // `object` null means notices from any sender.
  void addObserver(const void* observer, const std::string& name, const void* object, Block block);
  // Every registration of the observer; with a name, only those for it (and, with an object,
  // only those for that sender).
  void removeObserver(const void* observer);
  void removeObserver(const void* observer, const std::string& name, const void* object);
  // From any thread; the blocks run later on the main queue, in posting order.
  void postNotificationName(const std::string& name, const void* object);
  // Registrations held now (tests check that a view leaves none behind).
  std::size_t observerCount() const;

 private:
  struct Registration {
    std::uint64_t id;
    const void* observer;
    std::string name;
    const void* object;
    Block block;
  };
  bool stillRegistered(std::uint64_t id) const;

  mutable std::mutex lock_;  // guards registrations_, nextId_
  std::vector<Registration> registrations_;
  std::uint64_t nextId_ = 1;
};
