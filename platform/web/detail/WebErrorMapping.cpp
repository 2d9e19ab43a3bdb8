/*
 * Turns an engine error into a URL-loading error, first by its GLib domain name and then by its
 * code; whatever it does not recognise stays NSURLErrorUnknown, and the message is kept in each
 * case.
 */
#include "platform/web/detail/WebErrorMapping.h"

#include <gio/gio.h>

namespace {
constexpr int kWebKitNetworkErrorCancelled = 302;  // WEBKIT_NETWORK_ERROR_CANCELLED
constexpr int kWebKitPolicyErrorFrameLoadInterrupted = 102;
}  // namespace

NSError urlErrorForEngineError(const std::string& domain, int code, const std::string& message) {
  NSError error{NSURLErrorDomain, NSURLErrorUnknown, message};
  // Codes have meaning only within their domain, so the domain is compared first: 302 from the
  // network domain and 102 from the policy domain both become NSURLErrorCancelled, but 102 from
  // the network domain stays unknown.
  if (domain == "WebKitNetworkError") {
    if (code == kWebKitNetworkErrorCancelled) error.code = NSURLErrorCancelled;
  } else if (domain == "WebKitPolicyError") {
    if (code == kWebKitPolicyErrorFrameLoadInterrupted) error.code = NSURLErrorCancelled;
  } else if (domain == "g-io-error-quark") {
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
        error.code = NSURLErrorCannotConnectToHost;
        break;
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        error.code = NSURLErrorNotConnectedToInternet;
        break;
      case G_IO_ERROR_TIMED_OUT:
        error.code = NSURLErrorTimedOut;
        break;
      case G_IO_ERROR_CONNECTION_CLOSED:
        error.code = NSURLErrorNetworkConnectionLost;
        break;
      case G_IO_ERROR_CANCELLED:
        error.code = NSURLErrorCancelled;
        break;
      default:
        break;
    }
  } else if (domain == "g-resolver-error-quark") {
    // Not found and temporary failure both mean the host has no address now.
    error.code = NSURLErrorCannotFindHost;
  }
  return error;
}
