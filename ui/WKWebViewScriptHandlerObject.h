#pragma once
// The script-message handler the web view's content keeps: it passes messages on to the
// controller while the controller lives and drops them afterwards, so the web view's content
// never keeps the controller alive.

#include <memory>

#include "platform/web/WKUserContentController.h"

class WKWebViewScriptHandlerObject : public WKScriptMessageHandler {
 public:
  explicit WKWebViewScriptHandlerObject(std::weak_ptr<WKScriptMessageHandler> delegate)
      : delegate_(std::move(delegate)) {}
  std::shared_ptr<WKScriptMessageHandler> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<WKScriptMessageHandler> delegate) {
    delegate_ = std::move(delegate);
  }

  void userContentController(WKUserContentController& controller,
                             const WKScriptMessage& message) override {
    if (auto delegate = delegate_.lock()) delegate->userContentController(controller, message);
  }

 private:
  std::weak_ptr<WKScriptMessageHandler> delegate_;
};
