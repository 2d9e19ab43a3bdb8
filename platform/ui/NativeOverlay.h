#pragma once
// Widgets of the desktop toolkit shown in the window above the drawn view tree, each kept at
// the place of a view of the tree (a web page at its web view's place). A widget shows while
// its view is in the shown window, visible, and not mostly covered by views drawn after it
// (a presented alert hides it). Only platform code makes such widgets: the pointer is the
// toolkit's own widget, passed opaquely so that no toolkit type reaches other headers.

#include <memory>

class UIView;

namespace NativeOverlay {
// Keeps a reference to the widget until it is detached.
void attach(void* widget, std::weak_ptr<UIView> anchor);
void detach(void* widget);
// Whether the widget is in a shown window and visible now.
bool isShowing(void* widget);
}  // namespace NativeOverlay
