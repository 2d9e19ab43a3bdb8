#pragma once
// The seam between WKWebView and the engine that really loads and draws pages. The desktop
// engine is WebKitGTK; tests install a fake backend (FakeWebEngine.h) that records what the
// view asks and lets the test play the engine's events. Everything runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/CGGeometry.h"
#include "platform/web/WKTypes.h"

class UIView;

// What an engine reports back to its view. The view owns the engine; an engine never calls
// its client after it was destroyed (it drops its signal handlers and cancels pending work
// first).
class WebEngineClient {
 public:
  virtual ~WebEngineClient() = default;
  virtual void engineDecidePolicy(const WKNavigationAction& action,
                                  std::function<void(WKNavigationActionPolicy)> decide) = 0;
  virtual void engineDidStartProvisionalNavigation() = 0;
  virtual void engineDidReceiveServerRedirect() = 0;
  virtual void engineDidFailProvisionalNavigation(const NSError& error) = 0;
  virtual void engineDidCommitNavigation() = 0;
  virtual void engineDidFinishNavigation() = 0;
  virtual void engineDidFailNavigation(const NSError& error) = 0;
  // A page asks for a new window (no web view is ever made for it).
  virtual void engineRequestsNewWindow(const WKNavigationAction& action) = 0;
  virtual void engineRunAlert(const std::string& message, const WKFrameInfo& frame,
                              std::function<void()> completion) = 0;
  virtual void engineRunConfirm(const std::string& message, const WKFrameInfo& frame,
                                std::function<void(bool)> completion) = 0;
  virtual void engineRunPrompt(const std::string& prompt, const std::string& defaultText,
                               const WKFrameInfo& frame,
                               std::function<void(std::optional<std::string>)> completion) = 0;
  virtual void engineDidReceiveScriptMessage(const WKScriptMessage& message) = 0;
  // One of "title", "estimatedProgress", "canGoBack", "canGoForward", "URL" changed.
  virtual void enginePropertyChanged(const std::string& key) = 0;
  // The page scrolled to `offset` (points); `tracking` while the user drags it.
  virtual void engineDidScroll(CGPoint offset, bool tracking) = 0;
};

using WebEvaluationCompletion =
    std::function<void(const nlohmann::json& result, const std::optional<NSError>& error)>;

struct WebEngineSettings {
  bool javaScriptCanOpenWindowsAutomatically = false;
  bool allowsInlineMediaPlayback = true;
  bool mediaPlaybackRequiresUserAction = false;
  // Pages loaded from file: URLs may read other files or any origin. Off in this system.
  bool allowFileAccessFromFileURLs = false;
};

class WebEngine {
 public:
  virtual ~WebEngine() = default;
  virtual void setClient(WebEngineClient* client) = 0;

  virtual void addUserScript(const WKUserScript& script) = 0;
  virtual void removeAllUserScripts() = 0;
  // Messages posted to `name` in the script world `worldName` (empty: the page's world).
  virtual void registerMessageHandler(const std::string& name, const std::string& worldName) = 0;
  virtual void unregisterMessageHandler(const std::string& name, const std::string& worldName) = 0;

  virtual void loadRequest(const NSURLRequest& request) = 0;
  virtual void loadHTMLString(const std::string& html, const std::string& baseURL) = 0;
  virtual void goBack() = 0;
  virtual void goForward() = 0;
  virtual void reload() = 0;
  virtual void stopLoading() = 0;
  // Runs `script` in the top frame's world `worldName` (empty: the page's own).
  virtual void evaluateJavaScript(const std::string& script, const std::string& worldName,
                                  WebEvaluationCompletion completion) = 0;

  virtual std::string title() const = 0;
  virtual std::string URL() const = 0;
  virtual double estimatedProgress() const = 0;
  virtual bool canGoBack() const = 0;
  virtual bool canGoForward() const = 0;

  // Where the page shows: the rectangle of `anchor` in its window, above the drawn tree. A
  // fake engine ignores it.
  virtual void attachToView(const std::weak_ptr<UIView>& anchor) = 0;
};

// The process's engines and their shared website data (cookies, caches).
class WebEngineBackend {
 public:
  virtual ~WebEngineBackend() = default;
  // Null when no engine can run here (no display for the desktop engine).
  virtual std::shared_ptr<WebEngine> makeEngine(const WebEngineSettings& settings) = 0;
  // Installs the cookie in the shared cookie store; `done(true)` once stored.
  virtual void setCookie(const NSHTTPCookie& cookie, std::function<void(bool)> done) = 0;
  // Removes caches, cookies and stored website data of every kind; `done` gets the error text,
  // empty on success.
  virtual void removeAllWebsiteData(std::function<void(const std::string& error)> done) = 0;
};

// The backend in use: the one a test installed, else the desktop engine.
WebEngineBackend& webEngineBackend();
// Installs `backend` for the process (null returns to the desktop engine).
void setWebEngineBackend(std::shared_ptr<WebEngineBackend> backend);
// Whether the desktop engine can run now (the window host is connected to a display), with
// the reason when it cannot.
bool desktopWebEngineAvailable(std::string* reason = nullptr);
