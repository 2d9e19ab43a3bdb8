/*
 * Answers playback expectations by searching the window's view tree for the front-most visible
 * player and comparing the name of its state with the expected word. The names from stateName and
 * the words in isPlaybackExpectation must stay the same, or an expectation could never hold.
 */
#include "app/ScriptPlaybackSteps.h"

#include "platform/ui/MediaPlaybackView.h"

namespace {

const char* stateName(MediaPlaybackView::State state) {
  switch (state) {
    case MediaPlaybackView::State::Playing:
      return "playing";
    case MediaPlaybackView::State::Paused:
      return "paused";
    case MediaPlaybackView::State::Ended:
      return "ended";
  }
  return "unknown";
}

// The front-most player view that is not hidden (with its ancestors).
const MediaPlaybackView* frontPlayer(const UIView& view) {
  // Returning here skips the whole subtree, so a player inside a hidden or nearly transparent
  // parent is not found.
  if (view.isHidden() || view.alpha() < 0.01) return nullptr;
  const auto& children = view.subviews();
  // Later subviews are drawn on top, so the search runs backwards. Children come before the view
  // itself because they cover it.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (const MediaPlaybackView* found = frontPlayer(**it)) return found;
  }
  return dynamic_cast<const MediaPlaybackView*>(&view);
}

}  // namespace

bool isPlaybackExpectation(const std::string& what) {
  return what == "playing" || what == "paused" || what == "ended";
}

bool expectPlayback(AppHarness& app, const std::string& what, std::string& why) {
  const MediaPlaybackView* player = frontPlayer(app.window());
  if (!player) {
    why = "no player is shown";
    return false;
  }
  const std::string state = stateName(player->mediaPlaybackState());
  if (state == what) return true;
  why = "the player is " + state;
  return false;
}
