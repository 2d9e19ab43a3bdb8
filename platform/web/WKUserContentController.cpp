/*
 * Keeps the scripts and message handlers a web view's pages get and mirrors them into the attached
 * engines. Each change is stored in scripts_ or handlers_ and passed on through forEachEngine to
 * the engines still alive; attachEngine replays the stored state to a newcomer. Messages come back
 * through deliver, which finds the handler by name and world. Engines are held weakly, so this
 * object does not prolong their life.
 */
#include "platform/web/WKUserContentController.h"

#include <algorithm>

#include "platform/web/WebEngine.h"

// Drops expired engines first, so the list does not grow with dead entries. `change` must not
// attach an engine: that could reallocate engines_ under the loop.
template <typename Change>
void WKUserContentController::forEachEngine(const Change& change) {
  engines_.erase(std::remove_if(engines_.begin(), engines_.end(),
                                [](const std::weak_ptr<WebEngine>& e) { return e.expired(); }),
                 engines_.end());
  for (const auto& weak : engines_) {
    if (auto engine = weak.lock()) change(*engine);
  }
}

void WKUserContentController::addUserScript(const WKUserScript& script) {
  scripts_.push_back(script);
  forEachEngine([&](WebEngine& engine) { engine.addUserScript(script); });
}

void WKUserContentController::removeAllUserScripts() {
  scripts_.clear();
  forEachEngine([](WebEngine& engine) { engine.removeAllUserScripts(); });
}

void WKUserContentController::addScriptMessageHandler(
    std::shared_ptr<WKScriptMessageHandler> handler, const std::string& name,
    const std::string& worldName) {
  if (!handler) return;
  auto key = std::make_pair(name, worldName);
  // Engines know just the name and world, so replacing the handler object under an existing key
  // needs no call to them.
  bool isNew = handlers_.find(key) == handlers_.end();
  handlers_[key] = std::move(handler);
  if (isNew) {
    forEachEngine([&](WebEngine& engine) { engine.registerMessageHandler(name, worldName); });
  }
}

void WKUserContentController::removeScriptMessageHandlerForName(const std::string& name,
                                                                const std::string& worldName) {
  if (handlers_.erase(std::make_pair(name, worldName)) == 0) return;
  forEachEngine([&](WebEngine& engine) { engine.unregisterMessageHandler(name, worldName); });
}

bool WKUserContentController::hasScriptMessageHandler(const std::string& name,
                                                      const std::string& worldName) const {
  return handlers_.count(std::make_pair(name, worldName)) != 0;
}

void WKUserContentController::deliver(const WKScriptMessage& message) {
  auto found = handlers_.find(std::make_pair(message.name, message.worldName));
  if (found == handlers_.end()) return;
  // The handler may remove itself while it runs.
  std::shared_ptr<WKScriptMessageHandler> handler = found->second;
  handler->userContentController(*this, message);
}

void WKUserContentController::attachEngine(const std::shared_ptr<WebEngine>& engine) {
  if (!engine) return;
  // Scripts are replayed in the order they were added.
  for (const auto& script : scripts_) engine->addUserScript(script);
  for (const auto& [key, handler] : handlers_) {
    engine->registerMessageHandler(key.first, key.second);
  }
  engines_.push_back(engine);
}
