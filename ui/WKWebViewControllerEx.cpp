/*
 * Adds controls and native dialogs around a web page: a progress bar, a back and forward bar, a
 * navigation title that follows the page, a local error page and panels for alert, confirm, prompt
 * and links that leave the viewer. viewDidLoad() builds the parts, and the navigation callbacks
 * then show or hide them. Page dialogs go through admitPanel(), presentPanel() and panelClosed(),
 * which share the showing flag and the flood counters. A page request that is refused or cannot be
 * presented is still answered, so its script does not wait for a panel nobody sees.
 */
#include "ui/WKWebViewControllerEx.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationBar.h"
#include "ui/OpenLink.h"
#include "ui/WKWebViewControllerKVOHandler.h"
#include "ui/WKWebViewNavigationBar.h"
#include "ui/WKWebViewProgressView.h"
#include "ui/WebLinkPolicy.h"
#include "ui/WebPageLog.h"
#include "ui/Xk2Device.h"

namespace {
// Shown when the bundle's own error page cannot be read.
const char* kBuiltInErrorPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
    "content=\"width=device-width\"></head><body><p>The page could not be loaded. Check the "
    "connection and try again.</p></body></html>";

// A page opening panels faster than this after the last one closed counts as flooding.
constexpr double kPanelFloodInterval = 1.0;
// After this many such panels in a row the page's further panels are answered unseen.
constexpr int kPanelFloodLimit = 3;

// One opener for the whole process, created on first use; every controller sees what
// setLinkOpener() stores here.
WebLinkOpener& linkOpener() {
  static WebLinkOpener opener;
  return opener;
}

// The two opener functions are optional one by one: setting only openURL leaves this check on the
// desktop default.
bool canOpen(const std::string& url) {
  const auto& opener = linkOpener();
  return opener.canOpenURL ? opener.canOpenURL(url) : desktopCanOpenURL(url);
}

bool openExternal(const std::string& url) {
  const auto& opener = linkOpener();
  return opener.openURL ? opener.openURL(url) : UIApplication::sharedApplication().openURL(url);
}

// Text from a page shown in a native panel: control characters become spaces and the length
// is capped, so a page cannot push the buttons off the card.
std::string panelText(const std::string& text, std::size_t cap = 2000) {
  std::string out;
  for (unsigned char c : text) {
    // Runs only when another byte follows a full buffer, so text of exactly cap bytes stays whole.
    // The cut first drops trailing UTF-8 continuation bytes, then their lead byte, so no partial
    // character remains. With cap 4, "abé" plus more text holds 61 62 C3 A9, loses A9 and C3, and
    // becomes "ab...". The dots come on top, so the result can reach cap + 3 bytes.
    if (out.size() >= cap) {
      while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) {
        out.pop_back();
      }
      if (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0xC0) out.pop_back();
      out += "...";
      break;
    }
    out += (c < 0x20 && c != '\n') || c == 0x7f ? ' ' : static_cast<char>(c);
  }
  return out;
}

// The name becomes part of a file path, so an empty name, a slash, a NUL or ".." anywhere in it is
// refused: "network_error" passes, "../x" and "a..b" do not.
bool isPlainPageName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}
}  // namespace

// bundle_ is fixed here and serves localizedString() and the navigation bar, while
// loadResourceHtml() and the link policy call bundlePath() afresh.
WKWebViewControllerEx::WKWebViewControllerEx()
    : progressColor_(UIColor::colorWithRed(1, 0.5, 0, 1)),
      backForwardBarTintColor_(UIColor::blackColor()),
      bundle_(bundlePath()) {}

WKWebViewControllerEx::~WKWebViewControllerEx() { removeKVOHandler(); }

// The order matters. setupKVOHandler() returns without effect when there is no web view, so the
// base class goes first, and the two bars register with KVOHandler_ only if it already exists.
void WKWebViewControllerEx::viewDidLoad() {
  WKWebViewController::viewDidLoad();
  setupKVOHandler();
  createProgressView();
  createNavigationbar();
}

// Calls UIViewController directly, so the WKWebViewController override does not run and the flag
// is set here instead. viewWillDisappear() mirrors this.
void WKWebViewControllerEx::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  setIsViewAppear(true);
}

void WKWebViewControllerEx::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  setIsViewAppear(false);
}

// Does nothing once a handler exists, so a second call cannot register the same key paths twice.
// shared_from_this() needs the controller to be owned by a shared_ptr already, which rules out
// calling this from the constructor.
void WKWebViewControllerEx::setupKVOHandler() {
  auto web = wkWebView();
  if (!web || KVOHandler_) return;
  KVOHandler_ = std::make_shared<WKWebViewControllerKVOHandler>();
  KVOHandler_->addKVOObserver(std::static_pointer_cast<WKWebViewControllerEx>(shared_from_this()));
  for (const auto& keyPath : WKWebViewControllerKVOHandler::keyPaths()) {
    web->addObserver(KVOHandler_, keyPath);
  }
}

// Undoes both sides of setupKVOHandler(): the handler forgets its observers, then the web view
// drops the handler for the same list of key paths. Runs from the destructor, where the base class
// and its web view still exist.
void WKWebViewControllerEx::removeKVOHandler() {
  if (!KVOHandler_) return;
  KVOHandler_->removeAllObservers();
  if (auto web = wkWebView()) {
    for (const auto& keyPath : WKWebViewControllerKVOHandler::keyPaths()) {
      web->removeObserver(KVOHandler_.get(), keyPath);
    }
  }
}

void WKWebViewControllerEx::createProgressView() {
  auto web = wkWebView();
  if (!showProgress_ || !web) return;
  progressView_ = std::make_shared<WKWebViewProgressView>(CGRectZero);
  progressView_->progressBar()->setBackgroundColor(progressColor_);
  progressView_->setHidden(true);
  // Added to the scroll view rather than to view(); it starts hidden and showProgressView()
  // reveals it when a navigation starts.
  web->scrollView()->addSubview(progressView_);
  if (KVOHandler_) KVOHandler_->addKVOObserver(progressView_);
}

// The bar starts hidden and is offered to the user only after a page finishes, through
// showBackForwardBarIfNeeded().
void WKWebViewControllerEx::createNavigationbar() {
  if (!showBackForwardBar_) return;
  navigationBar_ = std::make_shared<WKWebViewNavigationBar>(CGRectZero);
  navigationBar_->setBundle(bundle_);
  navigationBar_->setHidden(true);
  navigationBar_->setTintColor(backForwardBarTintColor_);
  navigationBar_->setBackForwardSpace(backForwardBarSpace_);
  view()->addSubview(navigationBar_);
  if (KVOHandler_) KVOHandler_->addKVOObserver(navigationBar_);
}

void WKWebViewControllerEx::viewWillLayoutSubviews() {
  WKWebViewController::viewWillLayoutSubviews();
  CGRect bounds = view()->bounds();
  CGFloat width = bounds.size.width, height = bounds.size.height;
  if (progressView_) {
    progressView_->setFrame(CGRectMake(0, 0, width, WKWebViewProgressView::height()));
  }
  // The bottom inset is part of the bar, so the bar reaches the screen edge. With a height of 800
  // and a bar plus inset of 78, a visible bar sits at y = 722 and the page gets 722. A hidden bar
  // is parked at y = 800, just below the view, and the page gets all 800.
  CGFloat barHeight = WKWebViewNavigationBar::barHeight() + bottomSafeInset();
  auto web = wkWebView();
  if (showBackForwardBar_ && navigationBar_ && !navigationBar_->isHidden()) {
    navigationBar_->setFrame(CGRectMake(0, height - barHeight, width, barHeight));
    if (web) web->setFrame(CGRectMake(0, 0, width, height - barHeight));
  } else {
    if (navigationBar_) navigationBar_->setFrame(CGRectMake(0, height, width, barHeight));
    if (web) web->setFrame(CGRectMake(0, 0, width, height));
  }
}

void WKWebViewControllerEx::showProgressView(bool show) {
  if (!progressView_) return;
  if (!show) {
    progressView_->setHidden(true);
    return;
  }
  progressView_->setHidden(false);
  // Subviews added since the bar was created could cover it, so it is raised each time it is
  // shown.
  if (UIView* parent = progressView_->superview()) parent->bringSubviewToFront(progressView_.get());
}

void WKWebViewControllerEx::showBackForwardBarIfNeeded() {
  if (showBackForwardBar_ && navigationBar_) navigationBar_->showToolBarIfNeeded();
}

// Reads the page with a limit of 1 << 20 bytes and falls back to the built-in text if the name is
// refused or the read fails. Either way the bundle folder is the base URL, so relative links
// resolve there.
void WKWebViewControllerEx::loadResourceHtml(const std::string& name) {
  std::string folder = bundlePath();
  std::vector<std::uint8_t> bytes;
  std::string error;
  std::string html;
  if (isPlainPageName(name) &&
      readFileContents(stringByAppendingPathComponent(folder, name + ".html"), bytes, 1 << 20,
                       error)) {
    html.assign(bytes.begin(), bytes.end());
  } else {
    html = kBuiltInErrorPage;
  }
  loadHTMLString(html, webFolderURL(folder));
}

std::string WKWebViewControllerEx::localizedString(const std::string& key) const {
  // The bundle's default string table: "Localizable.strings" lines of the form
  // "KEY" = "text";
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (readFileContents(stringByAppendingPathComponent(bundle_, "Localizable.strings"), bytes,
                       1 << 16, error)) {
    std::string table(bytes.begin(), bytes.end());
    // The quotes belong to the search text, so a key that is only part of a longer one does not
    // match.
    std::string needle = "\"" + key + "\"";
    std::size_t at = table.find(needle);
    while (at != std::string::npos) {
      // A match counts only if "=" follows after spaces or tabs; otherwise the quoted text is a
      // value or something else and the search goes on. For "ID_OK" = "OK"; the match is at 0, "="
      // at 8 and the quotes at 10 and 13, so two characters from 11 are returned.
      std::size_t eq = table.find_first_not_of(" \t", at + needle.size());
      if (eq != std::string::npos && table[eq] == '=') {
        std::size_t open = table.find('"', eq);
        std::size_t close = open == std::string::npos ? open : table.find('"', open + 1);
        if (close != std::string::npos) return table.substr(open + 1, close - open - 1);
      }
      at = table.find(needle, at + 1);
    }
  }
  // An unreadable table or an unknown key yields the key itself, so a button still has a label.
  return key;
}

// The callback captures nothing, so it may run after this controller is gone.
void WKWebViewControllerEx::clearCache() {
  webEngineBackend().removeAllWebsiteData([](const std::string& error) {
    if (!error.empty()) webPageLog(error);
  });
}

// Replaces the opener for all controllers. Passing an empty WebLinkOpener brings the defaults
// back.
void WKWebViewControllerEx::setLinkOpener(WebLinkOpener opener) {
  linkOpener() = std::move(opener);
}

void WKWebViewControllerEx::observeValueForKeyPath(const std::string& keyPath, const void* object,
                                                   const NSKeyValueChange& change, void* context) {
  if (keyPath != "title") return;
  // The pointer form of any_cast gives null instead of throwing when the value is not a string;
  // that case and an empty title both fall back to documentTitle_.
  const std::string* value = std::any_cast<std::string>(&change.newValue);
  std::string title = value && !value->empty() ? *value : documentTitle_;
  navigationItem()->setTitle(title);
}

void WKWebViewControllerEx::decidePolicyForNavigationAction(
    WKWebView& webView, const WKNavigationAction& action,
    std::function<void(WKNavigationActionPolicy)> decisionHandler) {
  WebLinkDecision decision = decideWebLink(action.request.URL, bundlePath(), action.userGesture);
  if (decision.kind == WebLinkDecision::Allow) {
    decisionHandler(WKNavigationActionPolicyAllow);
    return;
  }
  // The navigation is cancelled before the user is asked, so the engine never waits on the panel.
  // A decision other than Allow or OfferExternal ends here silently.
  decisionHandler(WKNavigationActionPolicyCancel);
  if (decision.kind == WebLinkDecision::OfferExternal) confirmExternalLink(decision.target);
}

void WKWebViewControllerEx::didStartProvisionalNavigation(WKWebView& webView) {
  WKWebViewController::didStartProvisionalNavigation(webView);
  showProgressView(true);
}

// panelShowing_ is left alone because a panel of the previous document may still be on screen.
void WKWebViewControllerEx::didCommitNavigation(WKWebView& webView) {
  WKWebViewController::didCommitNavigation(webView);
  // A new document starts with a clean record.
  floodingPanels_ = 0;
  panelsSuppressed_ = false;
}

void WKWebViewControllerEx::didFailProvisionalNavigation(WKWebView& webView, const NSError& error) {
  WKWebViewController::didFailProvisionalNavigation(webView, error);
  showProgressView(false);
  // Only these connection failures replace the content with the error page; other codes just hide
  // the progress bar.
  switch (error.code) {
    case NSURLErrorNotConnectedToInternet:
    case NSURLErrorNetworkConnectionLost:
    case NSURLErrorCannotConnectToHost:
    case NSURLErrorCannotFindHost:
    case NSURLErrorTimedOut:
      loadResourceHtml("network_error");
      break;
    default:
      break;
  }
}

void WKWebViewControllerEx::didFinishNavigation(WKWebView& webView) {
  WKWebViewController::didFinishNavigation(webView);
  showProgressView(false);
  showBackForwardBarIfNeeded();
}

// Decides whether a page panel may appear, and updates the flood count, so call it once per
// request. Panels opened less than a second after the last one closed count 1, 2, 3 and are
// admitted; the fourth sets panelsSuppressed_, which holds until the next document commits. A gap
// of a second or more resets the count. A request refused because a panel is already showing is
// not counted.
bool WKWebViewControllerEx::admitPanel() {
  if (panelShowing_ || panelsSuppressed_) return false;
  double now = RunLoop::main().now();
  if (lastPanelClosed_ >= 0 && now - lastPanelClosed_ < kPanelFloodInterval) {
    if (++floodingPanels_ > kPanelFloodLimit) {
      panelsSuppressed_ = true;
      webPageLog("Further page dialogs of this page are suppressed");
      return false;
    }
  } else {
    floodingPanels_ = 0;
  }
  return true;
}

// Every button handler must call this, since it is what clears panelShowing_ after a successful
// presentation; without it all later panels would be refused.
void WKWebViewControllerEx::panelClosed() {
  panelShowing_ = false;
  lastPanelClosed_ = RunLoop::main().now();
}

// Names the host the message comes from. A frame without a host takes the web view's, and the
// title is empty if that has none either.
std::string WKWebViewControllerEx::panelTitle(const WKFrameInfo& frame) const {
  std::string host = webURLHost(frame.URL);
  if (host.empty()) host = webURLHost(wkWebView() ? wkWebView()->URL() : std::string());
  return host;
}

// The flag is set before presenting and taken back on failure. A false result means no button will
// ever be pressed, so the caller must answer the page itself. A failed attempt leaves
// lastPanelClosed_ unchanged.
bool WKWebViewControllerEx::presentPanel(const std::shared_ptr<UIAlertController>& panel,
                                         std::function<void()> presented) {
  panelShowing_ = true;
  if (!presentViewController(panel, true, std::move(presented))) {
    panelShowing_ = false;
    return false;
  }
  return true;
}

void WKWebViewControllerEx::runJavaScriptAlertPanelWithMessage(
    WKWebView& webView, const std::string& message, const WKFrameInfo& frame,
    std::function<void()> completionHandler) {
  if (!admitPanel()) {
    completionHandler();
    return;
  }
  auto panel = UIAlertController::alertControllerWithTitle(panelTitle(frame), panelText(message),
                                                           UIAlertControllerStyleAlert);
  // The panel's handlers hold the controller weakly, so an open panel does not keep it alive.
  std::weak_ptr<UIResponder> weak = shared_from_this();
  auto closed = [weak](UIAlertAction&) {
    if (auto self = weak.lock()) static_cast<WKWebViewControllerEx*>(self.get())->panelClosed();
  };
  panel->addAction(
      UIAlertAction::actionWithTitle(localizedString("ID_OK"), UIAlertActionStyleDefault, closed));
  // The page goes on at once; the panel only informs.
  auto shared = std::make_shared<std::function<void()>>(std::move(completionHandler));
  // The handler is shared because two paths may need it: the presented callback on success, the
  // direct call on failure. The OK button only records the closing.
  if (!presentPanel(panel, [shared] { (*shared)(); })) (*shared)();
}

void WKWebViewControllerEx::runJavaScriptConfirmPanelWithMessage(
    WKWebView& webView, const std::string& message, const WKFrameInfo& frame,
    std::function<void(bool)> completionHandler) {
  // A refused confirm is answered as if the user had cancelled.
  if (!admitPanel()) {
    completionHandler(false);
    return;
  }
  auto panel = UIAlertController::alertControllerWithTitle(panelTitle(frame), panelText(message),
                                                           UIAlertControllerStyleAlert);
  std::weak_ptr<UIResponder> weak = shared_from_this();
  auto shared = std::make_shared<std::function<void(bool)>>(std::move(completionHandler));
  // Builds one handler per button with its fixed answer. panelClosed() comes before the answer so
  // that a panel the page opens in response is not refused as already showing. The page is
  // answered even if the controller is gone.
  auto answer = [weak, shared](bool value) {
    return [weak, shared, value](UIAlertAction&) {
      if (auto self = weak.lock()) static_cast<WKWebViewControllerEx*>(self.get())->panelClosed();
      (*shared)(value);
    };
  };
  panel->addAction(UIAlertAction::actionWithTitle(localizedString("ID_CANCEL"),
                                                  UIAlertActionStyleCancel, answer(false)));
  panel->addAction(UIAlertAction::actionWithTitle(localizedString("ID_OK"),
                                                  UIAlertActionStyleDefault, answer(true)));
  if (!presentPanel(panel, nullptr)) (*shared)(false);
}

void WKWebViewControllerEx::runJavaScriptTextInputPanelWithPrompt(
    WKWebView& webView, const std::string& prompt, const std::string& defaultText,
    const WKFrameInfo& frame, std::function<void(std::optional<std::string>)> completionHandler) {
  // No value stands for a cancelled prompt, which the page can tell apart from an empty string.
  if (!admitPanel()) {
    completionHandler(std::nullopt);
    return;
  }
  auto panel = UIAlertController::alertControllerWithTitle(panelTitle(frame), panelText(prompt),
                                                           UIAlertControllerStyleAlert);
  std::string initial = defaultText;
  panel->addTextFieldWithConfigurationHandler(
      [initial](UITextField& field) { field.setText(initial); });
  if (!panel->textFields().empty()) javaScriptTextInputPanelWithPrompt_ = panel->textFields()[0];
  std::weak_ptr<UIResponder> weak = shared_from_this();
  // Held weakly so that the OK action does not keep its own panel's field alive.
  std::weak_ptr<UITextField> field = javaScriptTextInputPanelWithPrompt_;
  auto shared = std::make_shared<std::function<void(std::optional<std::string>)>>(
      std::move(completionHandler));
  panel->addAction(UIAlertAction::actionWithTitle(
      localizedString("ID_CANCEL"), UIAlertActionStyleCancel, [weak, shared](UIAlertAction&) {
        if (auto self = weak.lock()) static_cast<WKWebViewControllerEx*>(self.get())->panelClosed();
        (*shared)(std::nullopt);
      }));
  panel->addAction(UIAlertAction::actionWithTitle(
      localizedString("ID_OK"), UIAlertActionStyleDefault, [weak, shared, field](UIAlertAction&) {
        if (auto self = weak.lock()) static_cast<WKWebViewControllerEx*>(self.get())->panelClosed();
        // If the field no longer exists, OK answers with an empty string, not with a cancel.
        auto strong = field.lock();
        (*shared)(strong ? strong->text() : std::string());
      }));
  if (!presentPanel(panel, nullptr)) (*shared)(std::nullopt);
}

// Asks before a link leaves the viewer. It looks at panelShowing_ itself instead of calling
// admitPanel(), so the flood count neither blocks it nor changes here. Its closing time is still
// recorded, so a page panel opened within a second of it counts.
void WKWebViewControllerEx::confirmExternalLink(const std::string& target) {
  if (!canOpen(target) || panelShowing_) return;
  auto panel = UIAlertController::alertControllerWithTitle(
      "Open in another application?", panelText(target, 300), UIAlertControllerStyleAlert);
  std::weak_ptr<UIResponder> weak = shared_from_this();
  panel->addAction(UIAlertAction::actionWithTitle(
      localizedString("ID_CANCEL"), UIAlertActionStyleCancel, [weak](UIAlertAction&) {
        if (auto self = weak.lock()) static_cast<WKWebViewControllerEx*>(self.get())->panelClosed();
      }));
  panel->addAction(UIAlertAction::actionWithTitle(
      localizedString("ID_OK"), UIAlertActionStyleDefault, [weak, target](UIAlertAction&) {
        if (auto self = weak.lock()) static_cast<WKWebViewControllerEx*>(self.get())->panelClosed();
        // The full target is opened; only the displayed text is cut at 300. panelClosed() has
        // already run, so the flag is clear before a failure is reported.
        if (!openExternal(target)) alertLinkNotOpened(panelText(target, 300));
      }));
  // The result can be ignored: the navigation was already cancelled and no page handler is
  // waiting.
  presentPanel(panel, nullptr);
}
