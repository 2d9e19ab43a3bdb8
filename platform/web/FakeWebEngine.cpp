/*
 * Records calls in public lists and counters for a test to inspect. Page loads and script
 * evaluations report nothing back until the test acts, whereas the backend's cookie and data calls
 * complete before they return.
 */
#include "platform/web/FakeWebEngine.h"

#include <algorithm>

FakeWebEngine::~FakeWebEngine() = default;

void FakeWebEngine::registerMessageHandler(const std::string& name, const std::string& worldName) {
  messageHandlers.emplace_back(name, worldName);
}

void FakeWebEngine::unregisterMessageHandler(const std::string& name,
                                             const std::string& worldName) {
  // Erases every equal pair, so a name registered twice in one world goes at once; other worlds
  // keep theirs.
  auto entry = std::make_pair(name, worldName);
  messageHandlers.erase(std::remove(messageHandlers.begin(), messageHandlers.end(), entry),
                        messageHandlers.end());
}

void FakeWebEngine::loadRequest(const NSURLRequest& request) {
  loads.push_back({request, "", ""});
  pageURL = request.URL;
}

void FakeWebEngine::loadHTMLString(const std::string& html, const std::string& baseURL) {
  loads.push_back({std::nullopt, html, baseURL});
  pageURL = baseURL;
}

void FakeWebEngine::evaluateJavaScript(const std::string& script, const std::string& worldName,
                                       WebEvaluationCompletion completion) {
  // Held, not run: the test calls the stored completion to answer the script.
  evaluations.push_back({script, worldName, std::move(completion)});
}

std::shared_ptr<WebEngine> FakeWebEngineBackend::makeEngine(const WebEngineSettings& settings) {
  // A refused engine is not recorded, so lastEngine() still looks at the one before.
  if (failEngines) return nullptr;
  auto engine = std::make_shared<FakeWebEngine>(settings);
  engines.push_back(engine);
  return engine;
}

void FakeWebEngineBackend::setCookie(const NSHTTPCookie& cookie, std::function<void(bool)> done) {
  cookies.push_back(cookie);
  if (done) done(true);
}

void FakeWebEngineBackend::removeAllWebsiteData(std::function<void(const std::string&)> done) {
  ++removeAllCount;
  if (done) done(removeAllError);
}
