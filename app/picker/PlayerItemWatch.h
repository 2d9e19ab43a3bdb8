#pragma once
// What a player view hears of its player's current item: its status, its loaded ranges and the
// end of playback, each handed on only while the view lives. The end notice is registered under
// the view's own address, and forgetting the item removes every notice registered there (a
// background registration too, which a new item does not renew).

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/media/AVPlayer.h"
#include "platform/media/AVPlayerItem.h"

class PlayerItemWatch {
 public:
  // Watches the player's current item (nothing when it has none). `View` has statusChanged(),
  // loadedRangesChanged() and moviePlayDidEnd(); a view keeping them private names this class a
  // friend.
  template <class View>
  void watch(const AVPlayer& player, const std::shared_ptr<View>& view) {
    std::weak_ptr<View> weak = view;
    start(
        player, view.get(),
        [weak] {
          if (const auto v = weak.lock()) v->statusChanged();
        },
        [weak] {
          if (const auto v = weak.lock()) v->loadedRangesChanged();
        },
        [weak] {
          if (const auto v = weak.lock()) v->moviePlayDidEnd();
        });
  }
  // Removes the item's observers and every notice registered under `observer`.
  void forget(const void* observer);
  // The watched item (none before `watch` or after `forget`).
  const AVPlayerItemPtr& item() const { return item_; }

 private:
  void start(const AVPlayer& player, const void* observer, std::function<void()> status,
             std::function<void()> ranges, std::function<void()> ended);

  AVPlayerItemPtr item_;
  std::uint64_t status_ = 0;
  std::uint64_t ranges_ = 0;
};
