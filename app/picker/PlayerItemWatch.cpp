/*
 * Registers three callbacks on a player's current item and takes them back later, using the item
 * and the two tokens kept from registration. A second start overwrites these, so forget has to run
 * before it.
 */
#include "app/picker/PlayerItemWatch.h"

#include <utility>

#include "platform/foundation/NSNotificationCenter.h"

void PlayerItemWatch::start(const AVPlayer& player, const void* observer,
                            std::function<void()> status, std::function<void()> ranges,
                            std::function<void()> ended) {
  item_ = player.currentItem();
  if (!item_) return;
  status_ = item_->addObserver("status", std::move(status));
  ranges_ = item_->addObserver("loadedTimeRanges", std::move(ranges));
  NSNotificationCenter::defaultCenter().addObserver(
      observer, AVPlayerItemDidPlayToEndTimeNotification, item_.get(),
      [ended = std::move(ended)](const NSNotification&) { ended(); });
}

void PlayerItemWatch::forget(const void* observer) {
  NSNotificationCenter::defaultCenter().removeObserver(observer);
  // The kept item, not the player's current one, is asked, so removal still works after the player
  // has moved on.
  if (item_) {
    item_->removeObserver(status_);
    item_->removeObserver(ranges_);
  }
  status_ = ranges_ = 0;
  item_.reset();
}
