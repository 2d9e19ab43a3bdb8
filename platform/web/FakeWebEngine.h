#pragma once
// A web engine for tests: it loads nothing, records what its view asks (scripts, handlers,
// loads, evaluations) and lets the test play what a real engine would report (navigation
// steps, script messages, panels, property changes). Install it with setWebEngineBackend.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/WebEngine.h"

class FakeWebEngine : public WebEngine {
 public:
  struct Evaluation {
    std::string script;
    std::string worldName;
    WebEvaluationCompletion completion;
  };
  struct Load {
    std::optional<NSURLRequest> request;  // set for loadRequest
    std::string html;                     // set for loadHTMLString
    std::string baseURL;
  };

  explicit FakeWebEngine(const WebEngineSettings& settings) : settings(settings) {}
  ~FakeWebEngine() override;

  // What the view asked.
  WebEngineSettings settings;
  std::vector<WKUserScript> userScripts;
  std::vector<std::pair<std::string, std::string>> messageHandlers;  // name, world
  std::vector<Load> loads;
  std::vector<Evaluation> evaluations;
  int backCount = 0, forwardCount = 0, reloadCount = 0, stopCount = 0;
  bool attached = false;

  // Page state the test sets (followed by firePropertyChanged to tell the view).
  std::string pageTitle;
  std::string pageURL;
  double progress = 0;
  bool historyBack = false, historyForward = false;

  WebEngineClient* client() const { return client_; }
  // The test plays the engine: `client()` is null once the view is gone.
  void firePropertyChanged(const std::string& key) {
    if (client_) client_->enginePropertyChanged(key);
  }

  // WebEngine
  void setClient(WebEngineClient* client) override { client_ = client; }
  void addUserScript(const WKUserScript& script) override { userScripts.push_back(script); }
  void removeAllUserScripts() override { userScripts.clear(); }
  void registerMessageHandler(const std::string& name, const std::string& worldName) override;
  void unregisterMessageHandler(const std::string& name, const std::string& worldName) override;
  void loadRequest(const NSURLRequest& request) override;
  void loadHTMLString(const std::string& html, const std::string& baseURL) override;
  void goBack() override { ++backCount; }
  void goForward() override { ++forwardCount; }
  void reload() override { ++reloadCount; }
  void stopLoading() override { ++stopCount; }
  void evaluateJavaScript(const std::string& script, const std::string& worldName,
                          WebEvaluationCompletion completion) override;
  std::string title() const override { return pageTitle; }
  std::string URL() const override { return pageURL; }
  double estimatedProgress() const override { return progress; }
  bool canGoBack() const override { return historyBack; }
  bool canGoForward() const override { return historyForward; }
  void attachToView(const std::weak_ptr<UIView>& anchor) override { attached = true; }

 private:
  WebEngineClient* client_ = nullptr;
};

class FakeWebEngineBackend : public WebEngineBackend {
 public:
  // Engines made so far (kept alive by their views; null once a view is gone).
  std::vector<std::weak_ptr<FakeWebEngine>> engines;
  std::vector<NSHTTPCookie> cookies;
  int removeAllCount = 0;
  std::string removeAllError;
  bool failEngines = false;

  // The last engine made, or null.
  std::shared_ptr<FakeWebEngine> lastEngine() const {
    return engines.empty() ? nullptr : engines.back().lock();
  }

  std::shared_ptr<WebEngine> makeEngine(const WebEngineSettings& settings) override;
  void setCookie(const NSHTTPCookie& cookie, std::function<void(bool)> done) override;
  void removeAllWebsiteData(std::function<void(const std::string&)> done) override;
};
