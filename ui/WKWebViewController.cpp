/*
 * Shows one address in a web view and lets its pages call registered C++ methods. viewDidLoad
 * builds the web view, installs the cookies and bridge scripts, and only then loads url_. A page's
 * call passes through a relay script in an isolated world to userContentController, which checks
 * the sender and the name, runs the entry in bridgeMethods_ and may send a reply through
 * invokeJSCallback. In the other direction, invokeJSFunction calls a function of the page. The
 * controller must be owned by a shared_ptr, as the view and the delegates take weak pointers to
 * it.
 */
#include "ui/WKWebViewController.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/FileSystem.h"
#include "platform/foundation/NSBundle.h"
#include "ui/WKWebViewScriptHandlerObject.h"
#include "ui/WebBridgeScripts.h"
#include "ui/WebLinkPolicy.h"
#include "ui/WebPageLog.h"

namespace {
// The root view tells its controller before each layout pass, as the platform's
// viewWillLayoutSubviews does.
class WebRootView : public UIView {
 public:
  explicit WebRootView(CGRect frame) : UIView(frame) {}
  std::function<void()> willLayout;
  void layoutSubviews() override {
    if (willLayout) willLayout();
  }
};

// A line break would end the header line and a semicolon would start another cookie pair. Taking
// unsigned char keeps bytes from 0x80 up from turning negative and counting as control characters.
bool headerSafe(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](unsigned char c) {
    return c < 0x20 || c == 0x7f || c == ';' || c == ',';
  });
}

// The unsigned char parameter matters: std::tolower is undefined for negative values other than
// EOF.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Exact host, or the cookie's domain as a whole label suffix of the host.
bool cookieMatchesHost(const NSHTTPCookie& cookie, const std::string& host) {
  // Only the domain is lowered here; the host is compared as passed in.
  std::string domain = lower(cookie.domain);
  while (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
  if (domain.empty() || host.empty()) return false;
  if (host == domain) return true;
  // For domain "b.test", host "a.b.test" matches because a dot precedes the suffix, while
  // "ab.test" does not. Requiring a longer host also keeps the index of that dot from going below
  // zero.
  return host.size() > domain.size() &&
         host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}
}  // namespace

// Registers the three built-in methods. A trailing colon marks a selector that takes arguments;
// userContentController passes null only to selectors without one, so the two log methods can
// dereference `args`. An empty result is answered as null.
WKWebViewController::WKWebViewController() {
  registerBridgeMethod("logError:", [this](const nlohmann::json* args) -> BridgeResult {
    logError(*args);
    return std::nullopt;
  });
  registerBridgeMethod("logInfo:", [this](const nlohmann::json* args) -> BridgeResult {
    logInfo(*args);
    return std::nullopt;
  });
  registerBridgeMethod("domContentLoaded", [this](const nlohmann::json*) -> BridgeResult {
    domContentLoaded();
    return std::nullopt;
  });
}

WKWebViewController::~WKWebViewController() {
  // There is nothing to undo when the view was never loaded. Otherwise the web view may outlive
  // this controller through a kept view, so its handler, scripts and delegates are detached.
  if (!wkWebView_) return;
  if (auto content = wkWebView_->configuration().userContentController) {
    content->removeScriptMessageHandlerForName(messageName_, kBridgeWorld);
    content->removeAllUserScripts();
  }
  wkWebView_->setUIDelegate({});
  wkWebView_->setNavigationDelegate({});
}

void WKWebViewController::loadView() {
  auto root = std::make_shared<WebRootView>(UIScreen::mainScreen().bounds());
  // The view may outlive its screen (a caller keeps it); then it lays out nothing.
  std::weak_ptr<UIResponder> weak = shared_from_this();
  root->willLayout = [weak] {
    if (auto self = weak.lock())
      static_cast<WKWebViewController*>(self.get())->viewWillLayoutSubviews();
  };
  setView(root);
}

void WKWebViewController::viewDidLoad() {
  view()->setBackgroundColor(UIColor::whiteColor());
  // The web view must exist before loadURL, which otherwise does nothing, and its document-start
  // scripts must be in place before the first page begins.
  createWKWebView();
  loadURL();
}

void WKWebViewController::viewWillLayoutSubviews() {
  // Layout can run before viewDidLoad has made the web view.
  if (wkWebView_) wkWebView_->setFrame(view()->bounds());
}

void WKWebViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // This flag gates the bridge: userContentController drops messages while it is false, including
  // those sent before the screen first appears.
  setIsViewAppear(true);
}

void WKWebViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  setIsViewAppear(false);
}

void WKWebViewController::createWKWebView() {
  auto self = std::static_pointer_cast<WKWebViewController>(shared_from_this());
  // The handler gets a weak pointer; a strong one would form a cycle from this controller through
  // the web view and its content controller back to itself.
  scriptHandler_ =
      std::make_shared<WKWebViewScriptHandlerObject>(std::weak_ptr<WKScriptMessageHandler>(self));
  WKWebViewConfiguration configuration;
  configuration.userContentController = std::make_shared<WKUserContentController>();
  // Only the relay's isolated world can post to the host: page scripts never see the handler.
  configuration.userContentController->addScriptMessageHandler(scriptHandler_, messageName_,
                                                               kBridgeWorld);
  configuration.allowsInlineMediaPlayback = true;
  configuration.mediaPlaybackRequiresUserAction = false;
  // Pages open no windows by themselves; a link the user clicks loads here instead.
  configuration.preferences.javaScriptCanOpenWindowsAutomatically = false;
  configuration.allowFileAccessFromFileURLs = false;

  wkWebView_ = std::make_shared<WKWebView>(view()->bounds(), configuration);
  wkWebView_->setUIDelegate(std::weak_ptr<WKUIDelegate>(self));
  wkWebView_->setNavigationDelegate(std::weak_ptr<WKNavigationDelegate>(self));
  view()->addSubview(wkWebView_);
  // Comes after the web view is made, because the scripts are added through its configuration.
  setupUserScriptWithWebView(*wkWebView_);
}

// Scripts run in the order they are added, so the main script goes in ahead of the function and
// configuration scripts. Those three run in the page's own world, and the relay alone in
// kBridgeWorld.
void WKWebViewController::setupUserScriptWithWebView(WKWebView& webView) {
  setupCookiesWithWebView(webView);
  setMainJSFunction(webView);
  setExtendJSFunction(webView);
  setCustomConfig(webView);
  std::vector<std::string> origins, folders;
  // An address without a web origin adds none, leaving the bundle folder as the only accepted
  // source.
  if (std::string origin = webURLOrigin(url_); !origin.empty()) origins.push_back(origin);
  folders.push_back(bundlePath() + "/");
  std::string relay = bridgeRelayScript(messageName_, origins, folders);
  if (relay.empty()) return;
  webView.configuration().userContentController->addUserScript(
      {relay, WKUserScriptInjectionTimeAtDocumentStart, true, kBridgeWorld, bridgeAllowList()});
}

// With no cookies here, both the cookie store setup and the Cookie header step do nothing.
std::vector<NSHTTPCookie> WKWebViewController::getCookiesProperty() { return {}; }

void WKWebViewController::setupCookiesWithWebView(WKWebView& webView) {
  // Through the engine's cookie store, which applies them by domain and path, rather than as
  // a script in every frame of every page.
  for (const auto& cookie : getCookiesProperty()) {
    if (cookie.name.empty() || cookie.value.empty()) continue;
    webEngineBackend().setCookie(cookie, nullptr);
  }
}

// Builds one Cookie header from the cookies that fit this request's host, for example "a=1; b=2".
// Cookies marked secure are left out unless the scheme is https.
void WKWebViewController::setupCustomRequestHeader(NSURLRequest& request) {
  std::string host = webURLHost(request.URL);
  bool secure = webURLScheme(request.URL) == "https";
  std::string header;
  for (const auto& cookie : getCookiesProperty()) {
    if (cookie.name.empty() || cookie.value.empty()) continue;
    if (!cookieMatchesHost(cookie, host) || (cookie.secure && !secure)) continue;
    // An "=" in the name would move the boundary between name and value, so it is refused there
    // but accepted in the value.
    if (!headerSafe(cookie.name) || !headerSafe(cookie.value) ||
        cookie.name.find('=') != std::string::npos) {
      continue;
    }
    header += (header.empty() ? "" : "; ") + cookie.name + "=" + cookie.value;
  }
  if (!header.empty()) request.addValue(header, "Cookie");
}

// Yields no request for an empty address or one holding a space or control character, so spaces
// must already be percent-encoded. loadURL then leaves the web view as it is.
std::optional<NSURLRequest> WKWebViewController::createURLRequest() const {
  if (url_.empty()) return std::nullopt;
  bool malformed =
      std::any_of(url_.begin(), url_.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
  if (malformed) return std::nullopt;
  NSURLRequest request;
  request.URL = url_;
  request.cachePolicy = cachePolicy_;
  request.timeoutInterval = timeoutInterval_;
  return request;
}

void WKWebViewController::loadURL() {
  if (auto request = createURLRequest()) loadURLWithRequest(*request);
}

// Serves both the first load and clicked links that ask for a new window. Cookies are therefore
// matched to each request's own host, not to url_.
void WKWebViewController::loadURLWithRequest(const NSURLRequest& request) {
  NSURLRequest copy = request;
  setupCustomRequestHeader(copy);
  if (wkWebView_) wkWebView_->loadRequest(copy);
}

void WKWebViewController::loadHTMLString(const std::string& html, const std::string& baseURL) {
  if (wkWebView_) wkWebView_->loadHTMLString(html, baseURL);
}

// The relay's folder list, the script patterns and bridgeAllowsPage all use this path, so they
// agree on which local pages may use the bridge.
std::string WKWebViewController::bundlePath() {
  return stringByAppendingPathComponent(NSBundle::mainBundle().resourcePath(),
                                        "WKWebViewController.bundle");
}

std::vector<std::string> WKWebViewController::bridgeAllowList() const {
  std::vector<std::string> patterns;
  std::string host = webURLHost(url_);
  // Engine patterns name hosts without ports; the relay and the host check the exact origin.
  if (!host.empty()) patterns.push_back(webURLScheme(url_) + "://" + host + "/*");
  patterns.push_back(webFolderURL(bundlePath()) + "*");
  return patterns;
}

bool WKWebViewController::bridgeAllowsPage(const std::string& pageURL) const {
  std::string origin = webURLOrigin(pageURL);
  // A page with a web origin is judged by that alone, and must equal the origin of url_. A page
  // without one must be a file that the link policy allows for the bundle folder.
  if (!origin.empty()) return origin == webURLOrigin(url_);
  return decideWebLink(pageURL, bundlePath(), false).kind == WebLinkDecision::Allow &&
         webURLScheme(pageURL) == "file";
}

void WKWebViewController::setMainJSFunction(WKWebView& webView) {
  std::string script = bridgeMainScript(messageName_);
  // An empty script means that messageName_ was not accepted, so none is added.
  if (script.empty()) {
    webPageLog("Bridge name refused: " + messageName_);
    return;
  }
  webView.configuration().userContentController->addUserScript(
      {script, WKUserScriptInjectionTimeAtDocumentStart, true, "", bridgeAllowList()});
}

// Names carry no colon here, unlike the selectors registered in the constructor. A method needs
// both entries to be callable.
std::vector<nlohmann::json> WKWebViewController::getExtendJSFunctionInternal() const {
  return {{{"name", "logError"}}, {{"name", "logInfo"}}, {{"name", "domContentLoaded"}}};
}

namespace {
std::vector<std::string> registeredNames(const std::vector<nlohmann::json>& internal,
                                         const std::vector<nlohmann::json>& extra) {
  std::vector<std::string> names;
  for (const auto* list : {&internal, &extra}) {
    for (const auto& entry : *list) {
      // Entries that are not objects with a text name are skipped rather than failing the whole
      // list.
      if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) {
        names.push_back(entry["name"].get<std::string>());
      }
    }
  }
  return names;
}
}  // namespace

void WKWebViewController::setExtendJSFunction(WKWebView& webView) {
  std::vector<std::string> refused;
  std::string script = bridgeExtensionScript(
      messageName_, registeredNames(getExtendJSFunctionInternal(), getExtendJSFunction()),
      &refused);
  // Refused names are only logged; the script is still added when it is not empty.
  for (const auto& name : refused) webPageLog("Bridge function name refused: " + name);
  if (script.empty()) return;
  webView.configuration().userContentController->addUserScript(
      {script, WKUserScriptInjectionTimeAtDocumentStart, true, "", bridgeAllowList()});
}

void WKWebViewController::setCustomConfig(WKWebView& webView) {
  std::string script = bridgeConfigScript(messageName_, getCustomConfigProperty());
  if (script.empty()) return;
  webView.configuration().userContentController->addUserScript(
      {script, WKUserScriptInjectionTimeAtDocumentStart, true, "", bridgeAllowList()});
}

std::string WKWebViewController::argumentToString(const nlohmann::json& value) {
  return bridgeValueSource(value);
}

void WKWebViewController::invokeJSCallback(const BridgeResult& result,
                                           const std::string& callback) {
  if (!wkWebView_) return;
  // A method without a result still answers, with null, so the page's callback is not left
  // waiting.
  std::string script = bridgeReplyScript(callback, result ? argumentToString(*result) : "null");
  wkWebView_->evaluateJavaScript(
      script,
      [](const nlohmann::json& value, const std::optional<NSError>& error) {
        webPageLog(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ", " +
                   (error ? error->localizedDescription : std::string("(null)")));
      },
      kBridgeWorld);
}

void WKWebViewController::invokeJSFunction(
    const std::string& name, const std::vector<nlohmann::json>& args,
    std::function<void(const nlohmann::json&, const std::optional<NSError>&)> completionHandler) {
  // The name becomes part of the script's source text, so anything but a function name is refused
  // before the script is built. The completion handler hears this failure, and a missing web view,
  // before the call returns.
  if (!isJavaScriptIdentifier(name, true)) {
    webPageLog("Page function name refused: " + name);
    if (completionHandler) {
      completionHandler(nullptr, NSError{"WKErrorDomain", 4, "Not a function name"});
    }
    return;
  }
  std::vector<std::string> sources;
  for (const auto& arg : args) sources.push_back(argumentToString(arg));
  std::string script = bridgeCallScript(name, sources);
  if (!wkWebView_) {
    if (completionHandler) completionHandler(nullptr, NSError{"WKErrorDomain", 1, "No web view"});
    return;
  }
  // No world is named here, unlike in invokeJSCallback, which evaluates its reply in kBridgeWorld.
  wkWebView_->evaluateJavaScript(script, std::move(completionHandler));
}

namespace {
std::string describe(const nlohmann::json& args) {
  // The replace handler substitutes invalid UTF-8; the default one would throw while a log line is
  // being written.
  return args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

void WKWebViewController::logError(const nlohmann::json& args) {
  webPageLog("Error:" + describe(args));
}

void WKWebViewController::logInfo(const nlohmann::json& args) {
  webPageLog("console.log:" + describe(args));
}

void WKWebViewController::domContentLoaded() { webPageLog("domContentLoaded"); }

// Registering a selector again replaces the earlier method. The bare name must also be listed by
// one of the two getExtendJSFunction lists, or the message is refused before lookup.
void WKWebViewController::registerBridgeMethod(const std::string& selector, BridgeMethod method) {
  bridgeMethods_[selector] = std::move(method);
}

void WKWebViewController::userContentController(WKUserContentController& controller,
                                                const WKScriptMessage& message) {
  if (!isViewAppear()) return;
  nlohmann::json body = message.body;
  if (body.is_string()) {
    // The relay hands the page's message over as JSON text.
    body = nlohmann::json::parse(body.get<std::string>(), nullptr, false);
  }
  // Text that is not valid JSON was parsed without exceptions into a discarded value, which fails
  // the object test here.
  if (message.name != messageName_ || message.worldName != kBridgeWorld || !body.is_object()) {
    webPageLog(describe(message.body));
    return;
  }
  // The relay checks the page too; this catches a page that changed under a queued message.
  if (!wkWebView_ || !bridgeAllowsPage(wkWebView_->URL())) {
    webPageLog("Bridge message from a page outside the allowed origins dropped");
    return;
  }
  // contains() is asked first because operator[] would insert a missing key. Both pointers refer
  // into `body`, which must stay unchanged while they are used.
  const nlohmann::json* name = body.contains("name") ? &body["name"] : nullptr;
  const nlohmann::json* args = body.contains("args") ? &body["args"] : nullptr;
  if (!name || !name->is_string() || !args || !args->is_array()) {
    webPageLog(describe(body));
    return;
  }
  std::string function = name->get<std::string>();
  auto registered = registeredNames(getExtendJSFunctionInternal(), getExtendJSFunction());
  if (!isJavaScriptIdentifier(function) ||
      std::find(registered.begin(), registered.end(), function) == registered.end()) {
    webPageLog(describe(body));
    return;
  }
  // The arguments choose the selector: logInfo with ["x"] looks up "logInfo:", and
  // domContentLoaded with [] looks up "domContentLoaded". A call of logError with [] finds no
  // method and gets no reply.
  std::string selector = args->empty() ? function : function + ":";
  auto method = bridgeMethods_.find(selector);
  if (method == bridgeMethods_.end()) return;
  // The method may close the screen; keep this controller until the reply is sent.
  auto keep = shared_from_this();
  BridgeResult result = method->second(args->empty() ? nullptr : args);
  // A reply is sent only when the page supplied a non-empty callback key.
  if (body.contains("callback") && body["callback"].is_string()) {
    std::string key = body["callback"].get<std::string>();
    if (!key.empty()) invokeJSCallback(result, key);
  }
}

std::shared_ptr<WKWebView> WKWebViewController::createWebViewWithConfiguration(
    WKWebView& webView, const WKWebViewConfiguration& configuration,
    const WKNavigationAction& action, const WKWindowFeatures& features) {
  // A request already aimed at the main frame is not loaded again here. Each path returns null, so
  // no second web view is created.
  if (action.targetFrame && action.targetFrame->mainFrame) return nullptr;
  if (!action.userGesture) {
    webPageLog("Window opening without a click refused: " + action.request.URL);
    return nullptr;
  }
  // The clicked link replaces the current page, while url_ stays as it was. If the new page has
  // another web origin, bridgeAllowsPage refuses its messages.
  loadURLWithRequest(action.request);
  return nullptr;
}

void WKWebViewController::decidePolicyForNavigationAction(
    WKWebView& webView, const WKNavigationAction& action,
    std::function<void(WKNavigationActionPolicy)> decisionHandler) {
  decisionHandler(WKNavigationActionPolicyAllow);
}
