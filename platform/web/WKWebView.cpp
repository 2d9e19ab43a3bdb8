/*
 * Joins a view of the tree to its web engine, in both directions. Public calls go down to engine_,
 * which is made once in the constructor and may be null, hence the test before each use. Engine
 * events return through the private client methods: navigation and dialogs go to the weakly held
 * delegates, script messages to the content controller, and property and scroll changes to the
 * observers through notify. Several of these call shared_from_this, so the view has to be owned by
 * a shared_ptr.
 */
#include "platform/web/WKWebView.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"

// The settings are copied into the engine here once, while later script and handler changes still
// reach it through the content controller. The engine is not attached to the view yet, because
// shared_from_this does not work inside a constructor; didMoveToWindow does that.
WKWebView::WKWebView(CGRect frame, const WKWebViewConfiguration& configuration)
    : UIView(frame), configuration_(configuration) {
  setBackgroundColor(UIColor::whiteColor());
  // Starts at the view's size at origin 0,0, and the flexible masks let it follow later resizes.
  // It is clear and not opaque, so it paints nothing of its own over the page's place.
  scrollView_ =
      std::make_shared<UIScrollView>(CGRectMake(0, 0, frame.size.width, frame.size.height));
  scrollView_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth |
                                   UIViewAutoresizingFlexibleHeight);
  scrollView_->setBackgroundColor(UIColor::clearColor());
  scrollView_->setOpaque(false);
  addSubview(scrollView_);

  WebEngineSettings settings;
  settings.javaScriptCanOpenWindowsAutomatically =
      configuration_.preferences.javaScriptCanOpenWindowsAutomatically;
  settings.allowsInlineMediaPlayback = configuration_.allowsInlineMediaPlayback;
  settings.mediaPlaybackRequiresUserAction = configuration_.mediaPlaybackRequiresUserAction;
  settings.allowFileAccessFromFileURLs = configuration_.allowFileAccessFromFileURLs;
  engine_ = webEngineBackend().makeEngine(settings);
  if (engine_) {
    engine_->setClient(this);
    if (configuration_.userContentController) {
      configuration_.userContentController->attachEngine(engine_);
    }
  }
}

// The engine holds a raw pointer to this view and may live a little longer if someone else shares
// it, so the pointer is cleared here.
WKWebView::~WKWebView() {
  *alive_ = false;
  if (engine_) engine_->setClient(nullptr);
}

// The window test skips the call made when the view has no window, where there is no place to show
// the page.
void WKWebView::didMoveToWindow() {
  if (engine_ && window()) {
    engine_->attachToView(std::static_pointer_cast<UIView>(shared_from_this()));
  }
}

void WKWebView::loadRequest(const NSURLRequest& request) {
  if (engine_) engine_->loadRequest(request);
}

void WKWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
  if (engine_) engine_->loadHTMLString(html, baseURL);
}

void WKWebView::goBack() {
  if (engine_) engine_->goBack();
}

void WKWebView::goForward() {
  if (engine_) engine_->goForward();
}

void WKWebView::reload() {
  if (engine_) engine_->reload();
}

void WKWebView::stopLoading() {
  if (engine_) engine_->stopLoading();
}

// Without an engine the completion runs before this method returns; with one it runs when the
// engine answers. Callers must cope with both orders.
void WKWebView::evaluateJavaScript(
    const std::string& script,
    std::function<void(const nlohmann::json&, const std::optional<NSError>&)> completion,
    const std::string& worldName) {
  if (!engine_) {
    if (completion) {
      completion(nullptr, NSError{"WKErrorDomain", 1, "The web view has no engine"});
    }
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  engine_->evaluateJavaScript(
      script, worldName,
      [alive, completion = std::move(completion)](const nlohmann::json& result,
                                                  const std::optional<NSError>& error) {
        // The lock fails once the flag is freed; the value covers the time when the destructor has
        // begun but the flag still exists.
        auto flag = alive.lock();
        if (!flag || !*flag || !completion) return;
        completion(result, error);
      });
}

// Without an engine these getters answer as for a blank page: empty strings, progress 0.0 and no
// history.
std::string WKWebView::title() const { return engine_ ? engine_->title() : std::string(); }
std::string WKWebView::URL() const { return engine_ ? engine_->URL() : std::string(); }
double WKWebView::estimatedProgress() const { return engine_ ? engine_->estimatedProgress() : 0.0; }
bool WKWebView::canGoBack() const { return engine_ && engine_->canGoBack(); }
bool WKWebView::canGoForward() const { return engine_ && engine_->canGoForward(); }

// The raw address is stored beside the weak pointer so that removeObserver can still match an
// observer that has expired. Adding the same pair twice gives two notifications per change, and
// one removeObserver call drops both.
void WKWebView::addObserver(std::weak_ptr<NSKeyValueObserver> observer, const std::string& keyPath,
                            void* context) {
  auto strong = observer.lock();
  if (!strong) return;
  observations_.push_back({observer, strong.get(), keyPath, context});
  // Seeds the old value for the first change. A key path already recorded keeps its value, since
  // enginePropertyChanged and engineDidScroll keep it current.
  if (!lastValues_.count(keyPath)) lastValues_[keyPath] = valueForKey(keyPath);
}

void WKWebView::removeObserver(const NSKeyValueObserver* observer, const std::string& keyPath) {
  observations_.erase(std::remove_if(observations_.begin(), observations_.end(),
                                     [&](const Observation& o) {
                                       return o.identity == observer && o.keyPath == keyPath;
                                     }),
                      observations_.end());
}

// The type inside the std::any depends on the key: std::string for the title and URL, double for
// the progress, bool for the history keys, CGPoint for the offset. An observer must cast to
// exactly that type. An unknown key gives an empty std::any.
std::any WKWebView::valueForKey(const std::string& key) const {
  if (key == "title") return title();
  if (key == "URL") return URL();
  if (key == "estimatedProgress") return estimatedProgress();
  if (key == "canGoBack") return canGoBack();
  if (key == "canGoForward") return canGoForward();
  if (key == "contentOffset") return pageOffset_;
  return {};
}

void WKWebView::notify(const std::string& keyPath, const std::any& oldValue,
                       const std::any& newValue, const void* object) {
  // Observers may remove themselves (or others) while they are told.
  std::vector<Observation> current = observations_;
  NSKeyValueChange change{oldValue, newValue};
  for (const auto& observation : current) {
    if (observation.keyPath != keyPath) continue;
    if (auto observer = observation.observer.lock()) {
      observer->observeValueForKeyPath(keyPath, object, change, observation.context);
    }
  }
}

// The engine waits for `decide`, so a delegate that takes it over has to call it, now or later.
void WKWebView::engineDecidePolicy(const WKNavigationAction& action,
                                   std::function<void(WKNavigationActionPolicy)> decide) {
  if (auto delegate = navigationDelegate()) {
    delegate->decidePolicyForNavigationAction(*this, action, std::move(decide));
  } else {
    decide(WKNavigationActionPolicyAllow);
  }
}

void WKWebView::engineDidStartProvisionalNavigation() {
  if (auto delegate = navigationDelegate()) delegate->didStartProvisionalNavigation(*this);
}

void WKWebView::engineDidReceiveServerRedirect() {
  if (auto delegate = navigationDelegate()) {
    delegate->didReceiveServerRedirectForProvisionalNavigation(*this);
  }
}

void WKWebView::engineDidFailProvisionalNavigation(const NSError& error) {
  if (auto delegate = navigationDelegate()) delegate->didFailProvisionalNavigation(*this, error);
}

void WKWebView::engineDidCommitNavigation() {
  if (auto delegate = navigationDelegate()) delegate->didCommitNavigation(*this);
}

void WKWebView::engineDidFinishNavigation() {
  if (auto delegate = navigationDelegate()) delegate->didFinishNavigation(*this);
}

void WKWebView::engineDidFailNavigation(const NSError& error) {
  if (auto delegate = navigationDelegate()) delegate->didFailNavigation(*this, error);
}

void WKWebView::engineRequestsNewWindow(const WKNavigationAction& action) {
  // Whatever the delegate answers, no second window is made: the delegate loads the request
  // where it wants it.
  if (auto delegate = UIDelegate()) {
    delegate->createWebViewWithConfiguration(*this, configuration_, action, WKWindowFeatures{});
  }
}

// The page is held until the completion runs, so with no delegate the three dialog methods answer
// at once: alert as dismissed, confirm as false, prompt as no text.
void WKWebView::engineRunAlert(const std::string& message, const WKFrameInfo& frame,
                               std::function<void()> completion) {
  if (auto delegate = UIDelegate()) {
    delegate->runJavaScriptAlertPanelWithMessage(*this, message, frame, std::move(completion));
  } else {
    completion();
  }
}

void WKWebView::engineRunConfirm(const std::string& message, const WKFrameInfo& frame,
                                 std::function<void(bool)> completion) {
  if (auto delegate = UIDelegate()) {
    delegate->runJavaScriptConfirmPanelWithMessage(*this, message, frame, std::move(completion));
  } else {
    completion(false);
  }
}

void WKWebView::engineRunPrompt(const std::string& prompt, const std::string& defaultText,
                                const WKFrameInfo& frame,
                                std::function<void(std::optional<std::string>)> completion) {
  if (auto delegate = UIDelegate()) {
    delegate->runJavaScriptTextInputPanelWithPrompt(*this, prompt, defaultText, frame,
                                                    std::move(completion));
  } else {
    completion(std::nullopt);
  }
}

void WKWebView::engineDidReceiveScriptMessage(const WKScriptMessage& message) {
  if (configuration_.userContentController) {
    // The controller may let go of this view while it handles the message.
    auto keep = shared_from_this();
    configuration_.userContentController->deliver(message);
  }
}

void WKWebView::enginePropertyChanged(const std::string& key) {
  std::any newValue = valueForKey(key);
  // A key that was never observed has no entry yet; operator[] then creates an empty one, and the
  // old value is empty.
  std::any oldValue = lastValues_[key];
  // Stored before anyone is told, so a change raised from inside an observer starts from the right
  // old value. Progress going from 0.1 to 0.6 is reported as that pair, and the next report starts
  // at 0.6.
  lastValues_[key] = newValue;
  // An observer may release the last outside reference to this view; `keep` holds it until notify
  // has returned.
  auto keep = shared_from_this();
  notify(key, oldValue, newValue, this);
}

// The tracking flag is set before the observers run, so one that asks isScrollTracking() gets the
// state belonging to this offset.
void WKWebView::engineDidScroll(CGPoint offset, bool tracking) {
  scrollTracking_ = tracking;
  // The page scrolls inside the engine; the scroll view only reports where it is, so views
  // laid over the page stay where they are.
  std::any oldValue = pageOffset_;
  pageOffset_ = offset;
  lastValues_["contentOffset"] = offset;
  auto keep = shared_from_this();
  // The object reported is the scroll view, not the web view, because "contentOffset" is the
  // scroll view's key path.
  notify("contentOffset", oldValue, std::any(offset), scrollView_.get());
}
