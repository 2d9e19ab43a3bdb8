// The page bridge's source texts, the link policy, the load-error mapping and the page log:
// pure functions over text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/web/detail/WebErrorMapping.h"
#include "ui/WKWebViewController.h"
#include "ui/WebBridgeScripts.h"
#include "ui/WebLinkPolicy.h"
#include "ui/WebPageLog.h"

namespace {

// Feeds fixed inputs to the text helpers behind the web viewer and compares the exact text or code
// that comes back, so a changed quote or comma in generated JavaScript fails here. Values first
// become source text through argumentToString, and the script builders then join that text without
// quoting it again. The link and error tests are tables whose rows carry a name that is printed on
// failure. The page log test alone depends on time and shared state: it runs on a virtual clock
// and installs a process-wide sink that it has to remove again.
TEST(WebBridgeText, ExtensionScriptDeclaresEachRegisteredFunction) {
  EXPECT_EQ(
      bridgeExtensionScript("_WKWebview_", {"logError", "logInfo", "domContentLoaded"}),
      "_WKWebview_.extend("
      "{ logError:function() { this.postMessage('logError', arguments); }},"
      "{ logInfo:function() { this.postMessage('logInfo', arguments); }},"
      "{ domContentLoaded:function() { this.postMessage('domContentLoaded', arguments); }});");
  // A name that is no identifier is left out of the script and reported through the optional list,
  // while the valid names beside it are still declared.
  std::vector<std::string> refused;
  EXPECT_EQ(bridgeExtensionScript("_WKWebview_", {"a');alert(1);//", "ok"}, &refused),
            "_WKWebview_.extend({ ok:function() { this.postMessage('ok', arguments); }});");
  EXPECT_EQ(refused, std::vector<std::string>{"a');alert(1);//"});
  EXPECT_EQ(bridgeExtensionScript("_WKWebview_", {}), "");
  // A bad object name voids the whole script, although "f" on its own would pass.
  EXPECT_EQ(bridgeExtensionScript("bad name", {"f"}), "");
}

TEST(WebBridgeText, CallsIntoThePage) {
  // bridgeCallScript puts its arguments into the call as they are, so each has to be source text
  // already. The string a arrives as 'a' with its quotes, the number 1 as a bare 1.
  auto arg = [](const nlohmann::json& v) { return WKWebViewController::argumentToString(v); };
  EXPECT_EQ(bridgeCallScript("f", {arg(1), arg("a")}), "f(1,'a');");
  EXPECT_EQ(bridgeCallScript("f", {}), "f();");
  EXPECT_EQ(bridgeCallScript("app.ui.show", {arg(nullptr)}), "app.ui.show(null);");
}

TEST(WebBridgeText, ValuesBecomeSourceThatCannotEscapeItsLiteral) {
  struct Case {
    const char* name;
    nlohmann::json value;
    std::string source;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A top-level string becomes a single-quoted literal, so an apostrophe is escaped and a double
  // quote is not. Strings inside arrays and objects keep JSON's double quotes, which is why v'
  // stays unescaped there. NaN and the infinities have no JSON form and turn into null. The byte
  // FF is not valid UTF-8 and comes out as the replacement character, EF BF BD.
  const std::vector<Case> cases = {
      {"plain text", "a", "'a'"},
      {"single quote", "it's", "'it\\'s'"},
      {"double quote stays bare", "say \"hi\"", "'say \"hi\"'"},
      {"backslash", "a\\b", "'a\\\\b'"},
      {"line breaks", "a\nb\rc", "'a\\nb\\rc'"},
      {"control character", std::string("a\x01", 2), "'a\\u0001'"},
      {"script end tag stays text", "</script>", "'</script>'"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       "'a\\u2028b'"},
      {"integer", 42, "42"},
      {"negative float", -1.5, "-1.5"},
      {"NaN", nan, "null"},
      {"infinity", inf, "null"},
      {"minus infinity", -inf, "null"},
      {"boolean", true, "true"},
      {"null", nullptr, "null"},
      {"array with NaN", nlohmann::json::array({1, nan, "x"}), "[1,null,\"x\"]"},
      {"object", {{"k", "v'"}}, "{\"k\":\"v'\"}"},
      {"invalid UTF-8", std::string("\xff"), "'\xEF\xBF\xBD'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WKWebViewController::argumentToString(c.value), c.source) << c.name;
  }
}

TEST(WebBridgeText, NamesMustBeIdentifiers) {
  struct Case {
    const char* name;
    // The first flag is the answer for a single identifier, the second the answer when dotted
    // paths are allowed. Only "a.b.c" differs: each part between the dots must itself be a valid
    // name, so "a." and "a..b" fail both ways.
    bool plain, path;
  };
  const std::vector<Case> cases = {
      {"f", true, true},
      {"_WKWebview_", true, true},
      {"$x1", true, true},
      {"a.b.c", false, true},
      {"", false, false},
      {"1f", false, false},
      {"a.", false, false},
      {".a", false, false},
      {"a..b", false, false},
      {"f()", false, false},
      {"a;b", false, false},
      {"a b", false, false},
      {"alert(1)//", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isJavaScriptIdentifier(c.name), c.plain) << c.name;
    EXPECT_EQ(isJavaScriptIdentifier(c.name, true), c.path) << c.name;
  }
}

TEST(WebBridgeText, ConfigurationScriptOnlyForAFilledConfiguration) {
  // An empty object produces no script at all, not a setConfig call with {}.
  EXPECT_EQ(bridgeConfigScript("_WKWebview_", nlohmann::json::object()), "");
  EXPECT_EQ(bridgeConfigScript("_WKWebview_", {{"theme", "dark"}}),
            "_WKWebview_.setConfig({\"theme\":\"dark\"});");
}

TEST(WebBridgeText, ReplyQuotesItsKey) {
  EXPECT_EQ(bridgeReplyScript("1700000000000001", "null"),
            "window.__faceswapBridgeReply('1700000000000001', null);");
  // The key is quoted and escaped here, but the second argument goes in as source. A caller must
  // therefore pass a value that argumentToString has already converted.
  EXPECT_EQ(bridgeReplyScript("k');evil('", "1"),
            "window.__faceswapBridgeReply('k\\');evil(\\'', 1);");
}

TEST(WebLinkPolicy, SchemeTable) {
  // The folder carries no trailing slash. A plain prefix test would accept the neighbour
  // "WKWebViewController.bundle2", so the match has to end at a path separator.
  const std::string bundle = "/app/resources/WKWebViewController.bundle";
  struct Case {
    const char* name;
    std::string url;
    bool gesture;
    WebLinkDecision::Kind kind;
    std::string target;
  };
  // File paths are judged after percent-decoding and after resolving "..", so "%2e%2e" climbs out
  // just as ".." does. A gesture opens the way for mailto and store links, but not for custom,
  // javascript or data URLs.
  const std::vector<Case> cases = {
      {"http", "http://example.com/a", false, WebLinkDecision::Allow, ""},
      {"HTTPS in capitals", "HTTPS://EXAMPLE.COM/", false, WebLinkDecision::Allow, ""},
      {"no scheme", "page.html", false, WebLinkDecision::Allow, ""},
      {"file inside the bundle", "file://" + bundle + "/network_error.html", false,
       WebLinkDecision::Allow, ""},
      {"the bundle folder", "file://" + bundle + "/", false, WebLinkDecision::Allow, ""},
      {"file outside the bundle", "file:///etc/passwd", false, WebLinkDecision::Cancel, ""},
      {"file beside the bundle", "file://" + bundle + "2/x.html", false, WebLinkDecision::Cancel,
       ""},
      {"file climbing out", "file://" + bundle + "/../../secret", false, WebLinkDecision::Cancel,
       ""},
      {"file climbing out, encoded", "file://" + bundle + "/%2e%2e/x", false,
       WebLinkDecision::Cancel, ""},
      {"file on another host", "file://server" + bundle + "/a.html", false, WebLinkDecision::Cancel,
       ""},
      {"mailto without a gesture", "mailto:a@b.c", false, WebLinkDecision::Cancel, ""},
      {"mailto with a gesture", "mailto:a@b.c?subject=x", true, WebLinkDecision::OfferExternal,
       "mailto:a@b.c?subject=x"},
      {"store link as its web page", "itms-apps://apps.example.com/app/id1", true,
       WebLinkDecision::OfferExternal, "https://apps.example.com/app/id1"},
      {"custom scheme", "myapp://do/something", true, WebLinkDecision::Cancel, ""},
      {"javascript", "javascript:alert(1)", true, WebLinkDecision::Cancel, ""},
      {"data", "data:text/html,<b>x</b>", true, WebLinkDecision::Cancel, ""},
  };
  for (const auto& c : cases) {
    WebLinkDecision decision = decideWebLink(c.url, bundle, c.gesture);
    EXPECT_EQ(decision.kind, c.kind) << c.name;
    // The target is compared for refused and allowed links too, where it must stay empty.
    EXPECT_EQ(decision.target, c.target) << c.name;
  }
}

TEST(WebLinkPolicy, OriginsAndHosts) {
  EXPECT_EQ(webURLOrigin("HTTPS://Example.COM/path?q"), "https://example.com");
  EXPECT_EQ(webURLOrigin("http://127.0.0.1:8080/x"), "http://127.0.0.1:8080");
  // Origins are compared as text elsewhere, so they need one spelling: lower case, no user name or
  // password, and no default port. Port 443 goes for https, while 8080 and 81 stay.
  EXPECT_EQ(webURLOrigin("https://example.com:443/"), "https://example.com");
  EXPECT_EQ(webURLOrigin("http://user:pw@host:81/"), "http://host:81");
  EXPECT_EQ(webURLOrigin("file:///a/b"), "");
  EXPECT_EQ(webURLHost("https://a.b.example.com/x"), "a.b.example.com");
  // The folder form ends in a slash, so appending "*" covers the contents and not a sibling with a
  // longer name.
  EXPECT_EQ(webFolderURL("/tmp/my folder"), "file:///tmp/my%20folder/");
  EXPECT_EQ(webFileURLPath("file:///tmp/my%20folder/x.html?q#f"), "/tmp/my folder/x.html");
}

TEST(WebLoadErrors, EngineErrorsMapToURLLoadingCodes) {
  struct Case {
    const char* name;
    const char* domain;
    int code;
    std::int64_t expected;
  };
  // The domain and the code decide together: 302 and 399 share a domain yet map to different
  // results. Pairs without a mapping fall back to NSURLErrorUnknown.
  const std::vector<Case> cases = {
      {"connection refused", "g-io-error-quark", 39, NSURLErrorCannotConnectToHost},
      {"unknown host", "g-resolver-error-quark", 0, NSURLErrorCannotFindHost},
      {"timeout", "g-io-error-quark", 24, NSURLErrorTimedOut},
      {"network unreachable", "g-io-error-quark", 38, NSURLErrorNotConnectedToInternet},
      {"cancelled", "WebKitNetworkError", 302, NSURLErrorCancelled},
      {"interrupted by policy", "WebKitPolicyError", 102, NSURLErrorCancelled},
      {"anything else", "WebKitNetworkError", 399, NSURLErrorUnknown},
  };
  for (const auto& c : cases) {
    NSError error = urlErrorForEngineError(c.domain, c.code, "text");
    EXPECT_EQ(error.code, c.expected) << c.name;
    EXPECT_EQ(error.domain, NSURLErrorDomain) << c.name;
  }
}

TEST(WebPageLog, LinesAreEscapedCappedAndRateLimited) {
  // Newline and escape bytes become visible text, so a page cannot start a forged log line or
  // colour a terminal. Percent signs pass through unchanged.
  EXPECT_EQ(webPageLogLine("a\nb\x1b[31m%s%n"), "a\\nb\\x1b[31m%s%n");
  std::string longText(5000, 'x');
  std::string line = webPageLogLine(longText);
  // The 32 spare bytes leave room for the note that gives the original length.
  EXPECT_LE(line.size(), kWebPageLogMaxBytes + 32);
  EXPECT_NE(line.find("(5000 bytes)"), std::string::npos);
  // Cut inside a multi-byte character: the partial character is dropped.
  std::string accented = std::string(kWebPageLogMaxBytes - 1, 'a') + "\xC3\xA9tail";
  // One byte is left before the limit, but the accented letter needs two, C3 and A9. Keeping C3
  // alone would make the line invalid UTF-8.
  std::string cut = webPageLogLine(accented);
  EXPECT_EQ(cut.find('\xC3'), std::string::npos);

  TestRunLoop loop;
  std::vector<std::string> lines;
  setWebPageLogSink([&](const std::string& l) { lines.push_back(l); });
  for (int i = 0; i < 1000; ++i) webPageLog("flood");
  // No virtual time passes during the loop, so just the initial allowance of two seconds' worth of
  // lines gets through.
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * kWebPageLogLinesPerSecond));
  // A second refills part of the allowance. The next accepted line is preceded by the count of
  // those lost: 1000 minus the ones already written.
  loop.advance(1);
  webPageLog("later");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "(" + std::to_string(1000 - 2 * kWebPageLogLinesPerSecond) +
                                         " web page log lines dropped)");
  EXPECT_EQ(lines.back(), "later");
  // The sink refers to the local vector, so it must be gone before the test returns.
  setWebPageLogSink(nullptr);
}

}  // namespace
