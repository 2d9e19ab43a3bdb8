/*
 * Builds a screen's root view on demand, answers orientation questions and keeps keyed values for
 * outside code. The orientation methods consult one process-wide set of callbacks and fall back to
 * built-in answers where a callback is empty. The root view holds a raw pointer back to its
 * controller, which setView and the destructor keep in step. Only the keyed values are guarded by
 * a lock.
 */
#include "platform/ui/UIViewController.h"

#include "platform/ui/UINavigationBar.h"

namespace {
UIViewController::OrientationAnswers& defaultAnswers() {
  static UIViewController::OrientationAnswers answers;
  return answers;
}
}  // namespace

UIViewController::~UIViewController() {
  // The window may be going too (it owns the root screen), so the presented view is left
  // where it is; only the back reference is cut.
  if (presented_) presented_->presenting_.reset();
  // Others may still hold the view, so its raw pointer to this controller must not outlive it.
  if (view_) view_->setViewController(nullptr);
}

UIViewPtr UIViewController::view() {
  if (!view_) {
    // A loadView override must not call view() before setView, as view_ is still null and loading
    // would start again. By viewDidLoad the view is set, so calling view() there is fine.
    loadView();
    if (!view_) setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds()));
    viewDidLoad();
  }
  return view_;
}

// Passing null unloads the screen: the next view() call loads again and repeats viewDidLoad.
void UIViewController::setView(UIViewPtr view) {
  if (view_) view_->setViewController(nullptr);
  view_ = std::move(view);
  if (view_) view_->setViewController(this);
}

void UIViewController::loadView() {
  setView(std::make_shared<UIView>(UIScreen::mainScreen().bounds()));
}

void UIViewController::setDefaultOrientationAnswers(OrientationAnswers answers) {
  defaultAnswers() = std::move(answers);
}

bool UIViewController::shouldAutorotate() const {
  auto& a = defaultAnswers();
  return a.shouldAutorotate ? a.shouldAutorotate(*this) : true;
}

UIInterfaceOrientationMask UIViewController::supportedInterfaceOrientations() const {
  auto& a = defaultAnswers();
  if (a.supportedInterfaceOrientations) return a.supportedInterfaceOrientations(*this);
  return UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPad
             ? UIInterfaceOrientationMaskAll
             : UIInterfaceOrientationMaskAllButUpsideDown;
}

UIInterfaceOrientation UIViewController::preferredInterfaceOrientationForPresentation() const {
  auto& a = defaultAnswers();
  if (a.preferredInterfaceOrientationForPresentation) {
    return a.preferredInterfaceOrientationForPresentation(*this);
  }
  return UIDevice::currentDevice().statusBarOrientation();
}

bool UIViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) const {
  auto& a = defaultAnswers();
  if (a.shouldAutorotateToInterfaceOrientation) {
    return a.shouldAutorotateToInterfaceOrientation(*this, o);
  }
  return o == UIInterfaceOrientationPortrait;
}

bool UIViewController::prefersStatusBarHidden() const {
  auto& a = defaultAnswers();
  return a.prefersStatusBarHidden ? a.prefersStatusBarHidden(*this) : false;
}

std::any UIViewController::associatedObject(const std::string& key) const {
  std::lock_guard<std::mutex> guard(associationsLock_);
  auto it = associations_.find(key);
  // Returns a copy, so the caller can use it after the lock is released.
  return it == associations_.end() ? std::any() : it->second;
}

void UIViewController::setAssociatedObject(const std::string& key, std::any value) {
  std::lock_guard<std::mutex> guard(associationsLock_);
  // An empty value removes the key, so a later lookup gives the same empty result as a key that
  // was never set.
  if (value.has_value()) {
    associations_[key] = std::move(value);
  } else {
    associations_.erase(key);
  }
}

UIResponder* UIViewController::nextResponder() const {
  // Reads view_ rather than view(), so walking the responder chain never loads a screen.
  return view_ ? view_->superview() : nullptr;
}

std::shared_ptr<UINavigationItem> UIViewController::navigationItem() {
  if (!navigationItem_) navigationItem_ = std::make_shared<UINavigationItem>();
  return navigationItem_;
}
