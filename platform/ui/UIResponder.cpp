/*
 * Passes input up the responder chain and tracks which one responder has the keyboard. Each
 * default handler hands its arguments unchanged to the next responder, so an event climbs until an
 * override keeps it or the chain ends, where it is dropped. The first responder is a single global
 * weak reference, changed by the become and resign calls below.
 */
#include "platform/ui/UIResponder.h"

#include "platform/ui/UIView.h"

namespace {
// Weak, so a destroyed responder simply stops being first and is not kept alive by having the
// keys.
std::weak_ptr<UIResponder> g_firstResponder;  // main thread only
}

CGPoint UITouch::locationInView(const UIView* view) const {
  // The stored points are in window coordinates; a null source view stands for the window in the
  // conversion.
  return view ? view->convertPointFromView(location_, nullptr) : location_;
}

CGPoint UITouch::previousLocationInView(const UIView* view) const {
  return view ? view->convertPointFromView(previous_, nullptr) : previous_;
}

void UIResponder::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  if (UIResponder* next = nextResponder()) next->touchesBegan(touches, event);
}
void UIResponder::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  if (UIResponder* next = nextResponder()) next->touchesMoved(touches, event);
}
void UIResponder::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (UIResponder* next = nextResponder()) next->touchesEnded(touches, event);
}
void UIResponder::touchesCancelled(const UITouchSet& touches, UIEvent* event) {
  if (UIResponder* next = nextResponder()) next->touchesCancelled(touches, event);
}
void UIResponder::motionBegan(UIEventSubtype motion, UIEvent* event) {
  if (UIResponder* next = nextResponder()) next->motionBegan(motion, event);
}
void UIResponder::motionEnded(UIEventSubtype motion, UIEvent* event) {
  if (UIResponder* next = nextResponder()) next->motionEnded(motion, event);
}
void UIResponder::insertText(const std::string& text) {
  if (UIResponder* next = nextResponder()) next->insertText(text);
}
void UIResponder::keyPressed(const std::string& keyName) {
  if (UIResponder* next = nextResponder()) next->keyPressed(keyName);
}

bool UIResponder::becomeFirstResponder() {
  if (!canBecomeFirstResponder()) return false;
  auto current = g_firstResponder.lock();
  if (current.get() == this) return true;
  // The old holder must give way first; if its override refuses, it keeps the keys and nothing
  // changes.
  if (current && !current->resignFirstResponder()) return false;
  g_firstResponder = weak_from_this();
  return true;
}

bool UIResponder::resignFirstResponder() {
  // Only the current holder clears the reference, so a late resign cannot take the keys from
  // another responder.
  if (g_firstResponder.lock().get() == this) g_firstResponder.reset();
  return true;
}

bool UIResponder::isFirstResponder() const { return g_firstResponder.lock().get() == this; }

std::shared_ptr<UIResponder> currentFirstResponder() { return g_firstResponder.lock(); }
