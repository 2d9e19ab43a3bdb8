#pragma once
// The scripts and message handlers that a web view's pages get. The web views made with it
// follow its changes; a handler is kept here until it is removed.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/web/WKTypes.h"

class WebEngine;
class WKUserContentController;

class WKScriptMessageHandler {
 public:
  virtual ~WKScriptMessageHandler() = default;
  virtual void userContentController(WKUserContentController& controller,
                                     const WKScriptMessage& message) = 0;
};

class WKUserContentController {
 public:
  const std::vector<WKUserScript>& userScripts() const { return scripts_; }
  void addUserScript(const WKUserScript& script);
  void removeAllUserScripts();

  // Registers `handler` for messages posted to `name` in the script world `worldName`; a
  // second handler under the same name and world replaces the first.
  void addScriptMessageHandler(std::shared_ptr<WKScriptMessageHandler> handler,
                               const std::string& name, const std::string& worldName = "");
  void removeScriptMessageHandlerForName(const std::string& name,
                                         const std::string& worldName = "");
  bool hasScriptMessageHandler(const std::string& name, const std::string& worldName = "") const;

  // The web view hands a posted message to its handler (dropped when none is registered).
  void deliver(const WKScriptMessage& message);
  // Engines made for this content get its scripts and handlers now and its changes later.
  void attachEngine(const std::shared_ptr<WebEngine>& engine);

 private:
  template <typename Change>
  void forEachEngine(const Change& change);

  std::vector<WKUserScript> scripts_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<WKScriptMessageHandler>> handlers_;
  std::vector<std::weak_ptr<WebEngine>> engines_;
};

using WKUserContentControllerPtr = std::shared_ptr<WKUserContentController>;
