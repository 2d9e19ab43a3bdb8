// The web viewer with the desktop web engine in the real window: the page bridge's round trip,
// pages that must not reach the host, the error page for a closed port, and a mail link that
// goes to the desktop only after a click and a confirmation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/FileSystem.h"
#include "platform/graphics/UIImage.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/WindowHost.h"
#include "platform/web/WebEngine.h"
#include "tests/support/PrivateXServer.h"
#include "tests/ui/web/LoopbackServer.h"
#include "ui/WKWebViewControllerEx.h"
#include "ui/WKWebViewNavigationBar.h"
#include "ui/WebPageLog.h"

using test_support::LoopbackServer;
using test_support::runUntil;

namespace {

// The upper limit for waits on page loads and scripts; a wait ends as soon as its condition holds,
// so a quick page does not cost this long.
constexpr double kPageSeconds = 20;

// A viewer with a function of its own that answers with the value it was given.
class EchoViewer : public WKWebViewControllerEx {
 public:
  // The method is registered as "echo:" with a colon, while the name announced to the page has
  // none. The handler reads args[0] without a check, so a page must pass at least one value, as
  // both calls in the test do.
  EchoViewer() {
    registerBridgeMethod(
        "echo:", [](const nlohmann::json* args) -> BridgeResult { return (*args)[0]; });
  }
  // The outer braces make the vector, the next pair one JSON object, and the inner pair its single
  // key and value.
  std::vector<nlohmann::json> getExtendJSFunction() const override { return {{{"name", "echo"}}}; }
};

// Puts a viewer inside a navigation controller, presented from the root controller of a window
// that is really shown. The tests watch it from outside through the page's title, the collected
// log lines and the links handed to the opener.
class WebViewerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string reason = "no display";
    // The checks stop at the first failure, so "no display" stays the reason unless the engine
    // check is reached and writes its own.
    if (!test_support::ensureDisplay() || !WindowHost::initialize() ||
        !desktopWebEngineAvailable(&reason)) {
      // Skipping leaves SetUp() here, but GoogleTest still calls TearDown(), which is why that
      // method tests root and host before using them.
      GTEST_SKIP() << "web engine cannot start: " << reason;
    }
    setWebEngineBackend(nullptr);
    setWebPageLogSink([this](const std::string& line) { log.push_back(line); });
    // The first function agrees to every address; the second only records the address, so no mail
    // program is started. Both this and the log sink write into the fixture.
    WKWebViewControllerEx::setLinkOpener({[](const std::string&) { return true; },
                                          [this](const std::string& url) {
                                            opened.push_back(url);
                                            return true;
                                          }});
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
    window->setBackgroundColor(UIColor::whiteColor());
    root = std::make_shared<UIViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    host = std::make_unique<WindowHost>(window, "web viewer test");
    ASSERT_TRUE(host->show());
    ASSERT_TRUE(runUntil([&] { return host->isShown(); }, 10));
  }

  void TearDown() override {
    if (root && root->presentedViewController()) root->dismissViewController(false);
    // The condition is never true, so this simply runs the loop for a tenth of a second, giving
    // the dismissal time to take effect before the controllers are released.
    if (host) runUntil([] { return false; }, 0.1);
    viewer.reset();
    navigation.reset();
    host.reset();
    setWebPageLogSink(nullptr);
    // The opener and the log sink captured this fixture, so both must be removed before it is
    // destroyed.
    WKWebViewControllerEx::setLinkOpener({});
  }

  // The address is set before the controller is presented. A failed ASSERT leaves only this
  // helper, not the test that called it, so the test goes on to its own checks.
  void open(const std::string& url, std::shared_ptr<WKWebViewControllerEx> controller = nullptr) {
    viewer = controller ? controller : std::make_shared<WKWebViewControllerEx>();
    viewer->setUrl(url);
    viewer->setTitle("Privacy Policy");
    navigation = std::make_shared<UINavigationController>(viewer);
    ASSERT_TRUE(root->presentViewController(navigation, false));
    ASSERT_TRUE(viewer->wkWebView());
    ASSERT_TRUE(viewer->wkWebView()->hasEngine());
  }

  // This is the web page's own title, not the "Privacy Policy" given to the controller. Pages
  // report progress and results by setting document.title, and the tests poll it here.
  std::string pageTitle() const { return viewer->wkWebView()->title(); }

  // What the user sees, for looking at: $FACESWAP_RENDER_DIR/name, when that is set.
  void saveScreen(const std::string& name) {
    const char* dir = std::getenv("FACESWAP_RENDER_DIR");
    // With the variable unset or empty there is no picture, and also no extra second of waiting.
    if (!dir || !*dir) return;
    runUntil([] { return false; }, 1.0);
    UIImagePtr shot = host->captureScreen();
    if (!shot) return;
    auto png = UIImagePNGRepresentation(shot);
    writeFileAtomically(std::string(dir) + "/" + name, png);
  }

  // Compares the whole line. The log is not emptied during a test, so a line counts whenever it
  // arrived.
  bool logged(const std::string& line) const {
    for (const auto& entry : log) {
      if (entry == line) return true;
    }
    return false;
  }

  // Matches part of a line, for checks that something never arrived: "frame-" covers the object,
  // event, top and handler attempts of the frame in one search.
  bool loggedContaining(const std::string& text) const {
    for (const auto& entry : log) {
      if (entry.find(text) != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<UIWindow> window;
  std::shared_ptr<UIViewController> root;
  std::unique_ptr<WindowHost> host;
  std::shared_ptr<WKWebViewControllerEx> viewer;
  // Held beside the viewer so that TearDown() can let go of both before the window host is closed.
  std::shared_ptr<UINavigationController> navigation;
  std::vector<std::string> log;
  std::vector<std::string> opened;
};

TEST_F(WebViewerWindow, PageCallsTheHostAndItsCallbackRunsWithNull) {
  LoopbackServer server;
  ASSERT_TRUE(server.running());
  // The string mixes quotes, a backslash, a closing script tag and U+2028, characters that would
  // break a value pasted unescaped into script source. The escaped slash in the tag keeps the HTML
  // parser from ending this script early.
  server.setPage("/", R"(<!DOCTYPE html><title>start</title><body><script>
    var tricky = "it's \"q\" \\ <\/script> \u2028 done";
    var results = {};
    function report(name, value) {
      results[name] = value;
      // Reported once every callback returned and its entry is gone.
      if (Object.keys(results).length === 3) setTimeout(function() {
        document.title = 'cb:' + JSON.stringify([results.log, results.first === tricky,
            results.second]) + ':' + Object.keys(_WKWebview_.callbacks).length;
      }, 0);
    }
    _WKWebview_.logInfo('x', function(v) { report('log', v); });
    // Two calls in the same millisecond still get callbacks of their own.
    _WKWebview_.echo(tricky, function(v) { report('first', v); });
    _WKWebview_.echo('second', function(v) { report('second', v); });
  </script></body>)");
  open(server.origin() + "/", std::make_shared<EchoViewer>());
  EXPECT_TRUE(runUntil([&] { return pageTitle().rfind("cb:", 0) == 0; }, kPageSeconds))
      << "title: " << pageTitle();
  // In order: logInfo's callback got null, the tricky string came back identical, the second echo
  // answered with its own value, and no entry is left in the page's callback table.
  EXPECT_EQ(pageTitle(), "cb:[null,true,\"second\"]:0");
  // The log line holds the call's arguments as a JSON array, so the single argument x appears
  // inside brackets.
  EXPECT_TRUE(logged("console.log:[\"x\"]"));
  EXPECT_TRUE(logged("domContentLoaded"));
}

TEST_F(WebViewerWindow, CrossOriginFrameAndOtherOriginsCannotReachTheHost) {
  // Both servers share a host, but each has its own port, and a different port is enough to make a
  // different origin.
  LoopbackServer allowed, other;
  ASSERT_TRUE(allowed.running() && other.running());
  // Every way a page might try: the bridge object, the relay's event on its own document and
  // on the top document, and the engine's handler table.
  const std::string attempts = R"(<script>
    function attempt(tag) {
      try { _WKWebview_.logInfo(tag + '-object'); } catch (e) {}
      try { document.dispatchEvent(new CustomEvent('faceswap-bridge-post',
              {detail: JSON.stringify({name: 'logInfo', args: [tag + '-event']})})); } catch (e) {}
      try { top.document.dispatchEvent(new CustomEvent('faceswap-bridge-post',
              {detail: JSON.stringify({name: 'logInfo', args: [tag + '-top']})})); } catch (e) {}
      try { webkit.messageHandlers._WKWebview_.postMessage(
              JSON.stringify({name: 'logInfo', args: [tag + '-handler']})); } catch (e) {}
    }
  </script>)";
  // The frame posts its message only after all its attempts have run, so the parent's reaction
  // marks the moment when they are over.
  other.setPage("/frame",
                "<!DOCTYPE html><body>" + attempts +
                    "<script>attempt('frame'); parent.postMessage('tried', '*');</script>");
  other.setPage("/page", "<!DOCTYPE html><title>other</title><body>" + attempts +
                             "<script>attempt('other'); document.title = 'tried';</script>");
  // This page is allowed to use the bridge, and its log line proves that the bridge works. The
  // check for missing lines would otherwise also pass with a dead bridge.
  allowed.setPage("/",
                  "<!DOCTYPE html><title>top</title><body><script>"
                  "window.addEventListener('message', function() {"
                  "  _WKWebview_.logInfo('top-after-frame');"
                  "});</script><iframe src='" +
                      other.origin() + "/frame'></iframe>");
  open(allowed.origin() + "/");
  ASSERT_TRUE(runUntil([&] { return logged("console.log:[\"top-after-frame\"]"); }, kPageSeconds));
  // The allowed line "top-after-frame" does not match, because no hyphen follows its "frame".
  EXPECT_FALSE(loggedContaining("frame-"));

  // Loads the other origin as the top page of the same web view, so the refusal cannot depend on
  // the page sitting in a frame.
  NSURLRequest request;
  request.URL = other.origin() + "/page";
  viewer->wkWebView()->loadRequest(request);
  ASSERT_TRUE(runUntil([&] { return pageTitle() == "tried"; }, kPageSeconds));
  // The title changes right after the attempts; the extra half second gives a late log line time
  // to arrive and fail the check.
  runUntil([] { return false; }, 0.5);
  EXPECT_FALSE(loggedContaining("other-"));
}

TEST_F(WebViewerWindow, ClosedLoopbackPortShowsTheErrorPage) {
  int port = LoopbackServer::closedPort();
  open("http://127.0.0.1:" + std::to_string(port) + "/");
  EXPECT_TRUE(runUntil([&] { return pageTitle() == "No connection"; }, kPageSeconds))
      << "title: " << pageTitle();
  // The address shows that the error page comes from the app's bundle, not just that some page has
  // this title.
  EXPECT_NE(viewer->wkWebView()->URL().find("WKWebViewController.bundle"), std::string::npos);

  saveScreen("web_viewer_offline.png");
}

TEST_F(WebViewerWindow, MailLinkIsHandedOverOnlyAfterAClickAndConfirmation) {
  LoopbackServer server;
  ASSERT_TRUE(server.running());
  // The load handler tries a mail link with no click behind it, then sets the title so that the
  // test knows the attempt was made. The real link fills 375 by 300 points from the page's corner,
  // which makes it easy to hit.
  server.setPage("/", R"(<!DOCTYPE html><title>mail</title>
    <style>body{margin:0} a{display:block;width:375px;height:300px;background:#ccc}</style>
    <body><a id="m" href="mailto:help@example.com?subject=Hi">mail us</a><script>
      window.addEventListener('load', function() {
        location.href = 'mailto:nogesture@example.com';
        document.title = 'loaded';
      });
    </script></body>)");
  open(server.origin() + "/");
  ASSERT_TRUE(runUntil([&] { return pageTitle() == "loaded"; }, kPageSeconds));
  runUntil([] { return false; }, 0.5);
  // The scripted mail link was cancelled without asking anyone.
  EXPECT_FALSE(viewer->presentedViewController());
  EXPECT_TRUE(opened.empty());

  // A real click through the display server on the link (the page's top left area, below
  // the navigation bar).
  CGRect frame = viewer->wkWebView()->convertRectToView(viewer->wkWebView()->bounds(), nullptr);
  // The frame is in window coordinates, so a point 100 in and 100 down from its corner lies well
  // inside the link.
  ASSERT_TRUE(host->sendNativeClick(CGPointMake(frame.origin.x + 100, frame.origin.y + 100)));
  ASSERT_TRUE(runUntil([&] { return viewer->presentedViewController() != nullptr; }, 10));
  auto panel = std::dynamic_pointer_cast<UIAlertController>(viewer->presentedViewController());
  ASSERT_TRUE(panel);
  saveScreen("web_viewer_confirm_link.png");
  EXPECT_EQ(panel->message(), "mailto:help@example.com?subject=Hi");
  // Showing the question must not hand anything over yet; only the chosen button may.
  EXPECT_TRUE(opened.empty());
  for (const auto& action : panel->actions()) {
    if (action->title() == "OK") panel->chooseAction(action);
  }
  ASSERT_TRUE(runUntil([&] { return !opened.empty(); }, 10));
  // Comparing the whole list also proves that the link was handed over once and that the scripted
  // one never was.
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:help@example.com?subject=Hi"});
}

}  // namespace

namespace {

TEST_F(WebViewerWindow, HistoryBringsUpTheBackForwardBarAndItsBackButtonWorks) {
  LoopbackServer server;
  ASSERT_TRUE(server.running());
  // The page moves on from a timer after its load event, because browsers replace the current
  // history entry when a script navigates before loading is done, and then there would be nothing
  // to go back to.
  server.setPage("/",
                 "<!DOCTYPE html><title>first</title><body>"
                 "<script>window.addEventListener('load', function() {"
                 "  setTimeout(function() { location.href = '/second'; }, 0);"
                 "});</script>");
  // The tall body gives the script room to scroll to 500 by itself, with no user gesture.
  server.setPage("/second",
                 "<!DOCTYPE html><title>second</title><body style='height:3000px'>"
                 "<script>scrollTo(0, 500);</script>");
  open(server.origin() + "/");
  auto bar = viewer->navigationBar();
  ASSERT_TRUE(bar);
  ASSERT_TRUE(runUntil([&] { return pageTitle() == "second"; }, kPageSeconds));
  ASSERT_TRUE(runUntil([&] { return !bar->isHidden(); }, 10));
  // The second page is the newest entry in the history, so there is a way back but none forward.
  EXPECT_TRUE(bar->backbarItem()->isEnabled());
  EXPECT_FALSE(bar->forwardbarItem()->isEnabled());
  // The page makes room for the bar; a scroll the page made itself leaves the bar alone.
  EXPECT_LT(CGRectGetMaxY(viewer->wkWebView()->frame()), viewer->view()->bounds().size.height);
  // Gives the page's own scroll time to reach the viewer before the bar is checked again.
  runUntil([] { return false; }, 0.5);
  EXPECT_FALSE(bar->isHidden());
  saveScreen("web_viewer_history_bar.png");

  // If the first page's load event fires again, it moves on to /second once more, so its title is
  // caught by polling rather than read after a fixed wait.
  bar->backbarItem()->trigger();
  EXPECT_TRUE(runUntil([&] { return pageTitle() == "first"; }, kPageSeconds));
}

}  // namespace

namespace {

TEST_F(WebViewerWindow, PagePanelsNameTheHostAndAnswerThePage) {
  LoopbackServer server;
  ASSERT_TRUE(server.running());
  // The title after alert() shows that the script ran on, while ask() needs the results of
  // confirm() and prompt() before it can build its title.
  server.setPage("/", R"(<!DOCTYPE html><title>start</title><body><script>
    window.addEventListener('load', function() {
      alert('hello');
      document.title = 'after-alert';
    });
    function ask() {
      var yes = confirm('sure?');
      var text = prompt('name?', 'preset');
      document.title = 'answers:' + yes + ':' + JSON.stringify(text);
    }
  </script></body>)");
  open(server.origin() + "/");
  // The alert does not hold the page up.
  ASSERT_TRUE(runUntil([&] { return pageTitle() == "after-alert"; }, kPageSeconds));
  // Gives null both when nothing is presented and when the presented controller is not an alert.
  auto panelNow = [&] {
    return std::dynamic_pointer_cast<UIAlertController>(viewer->presentedViewController());
  };
  // Waits for the panel with this message, presses the named button and returns once that panel is
  // gone, so calls can follow each other in the order in which the page asks.
  auto answer = [&](const std::string& message, const std::string& button) {
    ASSERT_TRUE(runUntil(
        [&] {
          auto panel = panelNow();
          return panel && panel->message() == message;
        },
        10))
        << message << " title " << pageTitle() << " log " << (log.empty() ? "" : log.back());
    auto panel = panelNow();
    EXPECT_EQ(panel->title(), "127.0.0.1");
    for (const auto& action : panel->actions()) {
      if (action->title() == button) panel->chooseAction(action);
    }
    // The local pointer keeps the old panel alive, so a new panel cannot reuse its address and be
    // mistaken for it.
    ASSERT_TRUE(runUntil([&] { return panelNow() != panel; }, 10));
    // The button's handler runs once the panel has gone.
    runUntil([] { return false; }, 0.5);
  };
  answer("hello", "OK");
  // One panel at a time: the page asks again once the alert is gone.
  viewer->wkWebView()->evaluateJavaScript("setTimeout(ask, 0);");
  // The page starts ask() from a timer, so the script evaluation can finish before confirm() makes
  // the page wait.
  answer("sure?", "OK");
  // The confirm panel is already gone, so the next panel to appear is the prompt.
  ASSERT_TRUE(runUntil([&] { return panelNow() != nullptr; }, 10));
  ASSERT_TRUE(viewer->javaScriptTextInputPanelWithPrompt());
  EXPECT_EQ(viewer->javaScriptTextInputPanelWithPrompt()->text(), "preset");
  // The text must be replaced before OK is pressed, as the field's content is what the page
  // receives.
  viewer->javaScriptTextInputPanelWithPrompt()->setText("typed");
  answer("name?", "OK");
  EXPECT_TRUE(runUntil([&] { return pageTitle().rfind("answers:", 0) == 0; }, kPageSeconds));
  // OK turned confirm() into true, and JSON.stringify puts quotes around the typed text, which
  // would set it apart from a null answer.
  EXPECT_EQ(pageTitle(), "answers:true:\"typed\"");
}

}  // namespace
