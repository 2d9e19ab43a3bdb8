// The web viewer's screens over the fake web engine, headless on the virtual clock: what they
// install, how the host answers page messages, navigation failures, panels, bars, links and
// what happens once a screen is gone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/TestRunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/web/FakeWebEngine.h"
#include "ui/WKWebViewControllerEx.h"
#include "ui/WKWebViewControllerKVOHandler.h"
#include "ui/WKWebViewNavigationBar.h"
#include "ui/WKWebViewProgressView.h"
#include "ui/WebLinkPolicy.h"
#include "ui/WebPageLog.h"
#include "ui/Xk2Device.h"

namespace {

// Runs real viewer screens on a fake web engine and a virtual clock, with no network or display.
// The Viewer fixture installs the backend, log sink and link opener, brings a screen up in a
// window, and takes them down again. Tests then play the engine's part by calling its client, or
// the host's part by calling the screen, and read the outcome from the engine's recorded loads,
// scripts and evaluations, the log and the open panel. Work that is animated or queued needs
// settle() before its result is checked. The backend, sink and opener are global, so each test
// must reset what it installs.
constexpr const char* kWorld = "faceswap-bridge";
// The host of this address comes back in the bridge's allow list, the panel titles and the cookie
// cases, so changing it means changing those expectations as well.
constexpr const char* kPage = "https://policy.example.com/privacy.html";

// A viewer with a function of its own that answers with a value, and a configuration.
class EchoViewer : public WKWebViewControllerEx {
 public:
  // The colon belongs to the method that takes arguments; the page itself calls plain "echo". The
  // body reads the first argument without a check, so messages to it must carry at least one.
  EchoViewer() {
    registerBridgeMethod(
        "echo:", [](const nlohmann::json* args) -> BridgeResult { return (*args)[0]; });
  }
  // This name is what the extension script declares on the page's bridge object. It has no colon,
  // unlike the registered method.
  std::vector<nlohmann::json> getExtendJSFunction() const override { return {{{"name", "echo"}}}; }
  nlohmann::json getCustomConfigProperty() const override { return {{"theme", "dark"}}; }
};

// Members are destroyed in reverse order, so the loop, declared first, outlives the window, the
// screen and the backend that may still have work queued on it.
struct Viewer {
  TestRunLoop loop;
  std::shared_ptr<FakeWebEngineBackend> backend = std::make_shared<FakeWebEngineBackend>();
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(UIScreen::mainScreen().bounds());
  std::shared_ptr<WKWebViewControllerEx> viewer;
  std::shared_ptr<UINavigationController> navigation;
  std::vector<std::string> log;
  std::vector<std::string> opened;
  // The opener's "can this be opened" question reads this on each call, so a test may change it
  // halfway through.
  bool canOpen = true;

  explicit Viewer(
      std::shared_ptr<WKWebViewControllerEx> controller = std::make_shared<WKWebViewControllerEx>(),
      std::string url = kPage) {
    // The backend has to be in place before view() runs below, because the web view asks it for
    // its engine. The controller is already constructed at this point and has no engine yet.
    setWebEngineBackend(backend);
    setWebPageLogSink([this](const std::string& line) { log.push_back(line); });
    WKWebViewControllerEx::setLinkOpener({[this](const std::string&) { return canOpen; },
                                          [this](const std::string& u) {
                                            opened.push_back(u);
                                            return true;
                                          }});
    viewer = std::move(controller);
    // The address must be known before the view loads: the first request and the scripts' allow
    // list both derive from it.
    viewer->setUrl(std::move(url));
    navigation = std::make_shared<UINavigationController>(viewer);
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    viewer->view();
    // Messages from the page are dropped while the screen is off, so the fixture has to leave it
    // in the appeared state.
    viewer->viewWillAppear(false);
    settle();
  }
  ~Viewer() {
    // A panel may still be up when a test ends. It is dismissed and the clock moved on while the
    // backend and the sinks still exist, so that leftover work finds them.
    if (viewer && viewer->presentedViewController()) viewer->dismissViewController(false);
    loop.advance(1);
    // The sink and the opener capture this fixture, so they must not outlive it.
    setWebEngineBackend(nullptr);
    setWebPageLogSink(nullptr);
    WKWebViewControllerEx::setLinkOpener({});
  }
  // Half a virtual second lets animations and delayed work come due; the second call then runs
  // whatever that queued.
  void settle() {
    loop.advance(0.5);
    loop.runUntilIdle();
  }
  std::shared_ptr<FakeWebEngine> engine() const { return backend->lastEngine(); }
  WebEngineClient& client() const { return *engine()->client(); }
  // The body is sent as JSON text, the form in which the engine delivers it. The defaults describe
  // a message from the bridge's own relay; a test overrides the name or world to imitate another
  // sender.
  void post(const nlohmann::json& body, const std::string& name = "_WKWebview_",
            const std::string& world = kWorld) {
    client().engineDidReceiveScriptMessage({name, body.dump(), world});
  }
  // Compares whole lines, so a message that was merely quoted inside a warning does not count as
  // logged.
  bool logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Null when nothing is presented, and also when the presented screen is not an alert.
  std::shared_ptr<UIAlertController> panel() const {
    return std::dynamic_pointer_cast<UIAlertController>(viewer->presentedViewController());
  }
  // Presses the button with this title and lets the dismissal finish. The assertion returns from
  // this helper alone, so after a missing panel the calling test still runs on. A title that
  // matches no button presses nothing.
  void choose(const std::string& title) {
    auto alert = panel();
    ASSERT_TRUE(alert);
    for (const auto& action : alert->actions()) {
      if (action->title() == title) alert->chooseAction(action);
    }
    settle();
  }
};

TEST(WebViewer, InstallsTheBridgeOnlyForAllowedTopFramesAndTheHandlerOnlyInItsWorld) {
  Viewer v(std::make_shared<EchoViewer>());
  auto engine = v.engine();
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->messageHandlers,
            (std::vector<std::pair<std::string, std::string>>{{"_WKWebview_", kWorld}}));
  // Checked with ASSERT because the lines below index into the list.
  ASSERT_EQ(engine->userScripts.size(), 4u);
  // Main script, extension, configuration (all in the page's world), then the relay.
  EXPECT_NE(engine->userScripts[0].source.find("window[name] = bridge"), std::string::npos);
  EXPECT_NE(engine->userScripts[1].source.find("_WKWebview_.extend("), std::string::npos);
  EXPECT_NE(engine->userScripts[1].source.find("echo:function"), std::string::npos);
  EXPECT_EQ(engine->userScripts[2].source, "_WKWebview_.setConfig({\"theme\":\"dark\"});");
  EXPECT_NE(engine->userScripts[3].source.find("messageHandlers"), std::string::npos);
  // The brackets are part of the expected text, which shows that the relay's list holds this one
  // origin and nothing more.
  EXPECT_NE(engine->userScripts[3].source.find("[\"https://policy.example.com\"]"),
            std::string::npos);
  // The bundle folder is listed beside the page's origin, so the local error page gets the scripts
  // too.
  const std::vector<std::string> allow = {"https://policy.example.com/*",
                                          webFolderURL(WKWebViewController::bundlePath()) + "*"};
  for (std::size_t i = 0; i < engine->userScripts.size(); ++i) {
    const auto& script = engine->userScripts[i];
    EXPECT_TRUE(script.forMainFrameOnly) << i;
    EXPECT_EQ(script.injectionTime, WKUserScriptInjectionTimeAtDocumentStart) << i;
    EXPECT_EQ(script.allowList, allow) << i;
    // The relay, at index 3, is the one script in the bridge's private world. An empty name means
    // the page's own world, where page code can reach the bridge object.
    EXPECT_EQ(script.worldName, i == 3 ? kWorld : "") << i;
  }
  EXPECT_FALSE(engine->settings.javaScriptCanOpenWindowsAutomatically);
  EXPECT_FALSE(engine->settings.allowFileAccessFromFileURLs);
  ASSERT_EQ(engine->loads.size(), 1u);
  EXPECT_EQ(engine->loads[0].request->URL, kPage);
}

TEST(WebViewer, NoConfigurationScriptForAnEmptyConfiguration) {
  // The plain viewer supplies no configuration, unlike EchoViewer, so the setConfig script must be
  // missing rather than empty.
  Viewer v;
  for (const auto& script : v.engine()->userScripts) {
    EXPECT_EQ(script.source.find("setConfig("), std::string::npos);
  }
}

TEST(WebViewer, DispatchesRegisteredCallsAndAnswersCallbacks) {
  Viewer v(std::make_shared<EchoViewer>());
  auto engine = v.engine();
  v.post({{"name", "logInfo"}, {"args", {"x"}}});
  EXPECT_TRUE(v.logged("console.log:[\"x\"]"));
  v.post({{"name", "domContentLoaded"}, {"args", nlohmann::json::array()}});
  EXPECT_TRUE(v.logged("domContentLoaded"));
  v.post({{"name", "logError"}, {"args", {"boom", "a.js", 3}}});
  EXPECT_TRUE(v.logged("Error:[\"boom\",\"a.js\",3]"));
  // None of the three messages named a callback, so nothing may be sent back to the page.
  EXPECT_TRUE(engine->evaluations.empty());

  // A method without a result answers null; one with a result answers its value, quoted.
  v.post({{"name", "logInfo"}, {"args", {"y"}}, {"callback", "17000000000001"}});
  v.post({{"name", "echo"}, {"args", {"it's"}}, {"callback", "17000000000002"}});
  ASSERT_EQ(engine->evaluations.size(), 2u);
  EXPECT_EQ(engine->evaluations[0].script, "window.__faceswapBridgeReply('17000000000001', null);");
  EXPECT_EQ(engine->evaluations[1].script,
            "window.__faceswapBridgeReply('17000000000002', 'it\\'s');");
  // The reply runs in the bridge's world, the same one that holds the message handler, and not in
  // the page's.
  EXPECT_EQ(engine->evaluations[0].worldName, kWorld);
}

TEST(WebViewer, DropsOrLogsWhatItMustNotDispatch) {
  Viewer v;
  auto engine = v.engine();
  struct Case {
    const char* name;
    nlohmann::json body;
    std::string handler, world;
    // Tells whether the refusal leaves a line in the log. Some messages are dropped silently, so
    // an empty log is a valid result for those rows.
    bool logs;
  };
  const std::vector<Case> cases = {
      {"unregistered name",
       {{"name", "deleteEverything"}, {"args", nlohmann::json::array()}},
       "_WKWebview_",
       kWorld,
       true},
      {"name that is no identifier",
       {{"name", "log Info"}, {"args", {"x"}}},
       "_WKWebview_",
       kWorld,
       true},
      {"args not an array", {{"name", "logInfo"}, {"args", "x"}}, "_WKWebview_", kWorld, true},
      {"body not an object", {1, 2}, "_WKWebview_", kWorld, true},
      // No handler is registered under another name or in the page's world: the content
      // controller drops those before the screen sees them.
      {"other handler name", {{"name", "logInfo"}, {"args", {"x"}}}, "other", kWorld, false},
      {"page world", {{"name", "logInfo"}, {"args", {"x"}}}, "_WKWebview_", "", false},
      // No method "domContentLoaded:" exists: ignored, and no callback.
      {"known name without a matching method",
       {{"name", "domContentLoaded"}, {"args", {1}}, {"callback", "5"}},
       "_WKWebview_",
       kWorld,
       false},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so that a line left by an earlier case cannot satisfy this one.
    v.log.clear();
    v.post(c.body, c.handler, c.world);
    EXPECT_EQ(!v.log.empty(), c.logs) << c.name;
    // A refusal may log something, but never the output the method itself would have written.
    EXPECT_FALSE(v.logged("console.log:[\"x\"]")) << c.name;
    EXPECT_FALSE(v.logged("domContentLoaded")) << c.name;
  }
  EXPECT_TRUE(engine->evaluations.empty());

  // Off screen: dropped without a trace, callback and all.
  v.viewer->viewWillDisappear(false);
  v.log.clear();
  // This same call is answered when the screen is showing, so the silence comes from the screen's
  // state.
  v.post({{"name", "logInfo"}, {"args", {"x"}}, {"callback", "1"}});
  EXPECT_TRUE(v.log.empty());
  EXPECT_TRUE(engine->evaluations.empty());

  // A page that is no longer one the bridge serves.
  v.viewer->viewWillAppear(false);
  // The screen is showing again, so the page's address is now the sole reason to refuse the call.
  engine->pageURL = "https://elsewhere.example.net/";
  v.post({{"name", "logInfo"}, {"args", {"x"}}, {"callback", "1"}});
  EXPECT_FALSE(v.logged("console.log:[\"x\"]"));
  EXPECT_TRUE(engine->evaluations.empty());
}

TEST(WebViewer, CallsIntoThePageOnlyByFunctionName) {
  Viewer v;
  auto engine = v.engine();
  v.viewer->invokeJSFunction("f", {1, "a"}, nullptr);
  v.viewer->invokeJSFunction("f", {}, nullptr);
  ASSERT_EQ(engine->evaluations.size(), 2u);
  EXPECT_EQ(engine->evaluations[0].script, "f(1,'a');");
  EXPECT_EQ(engine->evaluations[1].script, "f();");
  // Calls into the page run in the page's world, where its functions live; replies to callbacks
  // use the bridge's world instead.
  EXPECT_EQ(engine->evaluations[0].worldName, "");

  bool failed = false;
  // The name is checked before any script is built. The caller learns of the refusal through an
  // error in its completion, and the evaluation count stays at 2.
  v.viewer->invokeJSFunction("f);alert(1", {},
                             [&](const nlohmann::json&, const std::optional<NSError>& error) {
                               failed = error.has_value();
                             });
  EXPECT_TRUE(failed);
  EXPECT_EQ(engine->evaluations.size(), 2u);
}

TEST(WebViewer, NetworkFailuresShowTheErrorPage) {
  Viewer v;
  auto engine = v.engine();
  struct Case {
    std::int64_t code;
    bool errorPage;
  };
  // The codes follow Foundation's numbering. Connection failures and the timeout lead to the error
  // page. A cancelled load, -999, does not, since it often just means that another navigation took
  // over; nor does the unknown error, -1.
  const std::vector<Case> cases = {{-1009, true}, {-1005, true}, {-1004, true}, {-1003, true},
                                   {-1001, true}, {-999, false}, {-1, false}};
  for (const auto& c : cases) {
    // Drops the initial load and those of earlier rows, so the count below belongs to this
    // failure.
    engine->loads.clear();
    v.client().engineDidStartProvisionalNavigation();
    // The bar shows from the start of a navigation and must be hidden on failure, whether or not
    // an error page follows.
    EXPECT_FALSE(v.viewer->progressView()->isHidden()) << c.code;
    v.client().engineDidFailProvisionalNavigation({NSURLErrorDomain, c.code, ""});
    EXPECT_TRUE(v.viewer->progressView()->isHidden()) << c.code;
    ASSERT_EQ(engine->loads.size(), c.errorPage ? 1u : 0u) << c.code;
    if (c.errorPage) {
      EXPECT_NE(engine->loads[0].html.find("No connection"), std::string::npos);
      // The page is loaded as text, so it needs a base address for its relative links. The bundle
      // folder is also on the bridge's allow list.
      EXPECT_EQ(engine->loads[0].baseURL, webFolderURL(WKWebViewController::bundlePath()));
    }
  }
}

TEST(WebViewer, MissingBundlePageFallsBackToTheBuiltInOne) {
  const char* old = std::getenv("FACESWAP_RESOURCES");
  // Copied at once, because setenv below may invalidate the pointer that getenv returned.
  // Afterwards the pointer is used just to tell whether the variable was set.
  std::string saved = old ? old : "";
  std::string empty = std::filesystem::temp_directory_path() / "web_viewer_no_resources";
  // The folder exists but holds no bundle, so the lookup fails at the page and the string table
  // rather than at the folder.
  std::filesystem::create_directories(empty);
  setenv("FACESWAP_RESOURCES", empty.c_str(), 1);
  {
    // The inner scope destroys the screen before the variable is restored, so it sees the empty
    // folder for its whole life.
    Viewer v;
    v.viewer->loadResourceHtml("network_error");
    ASSERT_FALSE(v.engine()->loads.empty());
    EXPECT_NE(v.engine()->loads.back().html.find("The page could not be loaded"),
              std::string::npos);
    // Without the bundle's string table the keys show as themselves.
    EXPECT_EQ(v.viewer->localizedString("ID_OK"), "ID_OK");
    // Page names never leave the bundle.
    v.viewer->loadResourceHtml("../../etc/passwd");
    EXPECT_NE(v.engine()->loads.back().html.find("The page could not be loaded"),
              std::string::npos);
  }
  if (old) {
    setenv("FACESWAP_RESOURCES", saved.c_str(), 1);
  } else {
    // An unset variable is removed again rather than left as an empty string, which later tests
    // could read differently.
    unsetenv("FACESWAP_RESOURCES");
  }
}

TEST(WebViewer, ProgressTitleAndBundleTexts) {
  Viewer v;
  auto engine = v.engine();
  auto progress = v.viewer->progressView();
  ASSERT_TRUE(progress);
  for (double p : {0.4, 1.0}) {
    engine->progress = p;
    engine->firePropertyChanged("estimatedProgress");
    // A finished load resets the bar: 0.4 is shown as 0.4, while 1.0 brings it back to 0, ready
    // for the next page.
    EXPECT_EQ(progress->progress(), p == 1.0 ? 0.0 : p);
  }
  EXPECT_EQ(progress->progressBar()->frame().size.width, 0);

  engine->pageTitle = "Policy";
  engine->firePropertyChanged("title");
  EXPECT_EQ(v.viewer->navigationItem()->title(), "Policy");
  engine->pageTitle = "";
  engine->firePropertyChanged("title");
  // An empty page title clears the bar's title; the previous page's title must not linger.
  EXPECT_EQ(v.viewer->navigationItem()->title(), "");
  v.viewer->setDocumentTitle("Privacy Policy");
  engine->firePropertyChanged("title");
  // With no title from the page, the one set on the viewer is shown.
  EXPECT_EQ(v.viewer->navigationItem()->title(), "Privacy Policy");

  EXPECT_EQ(v.viewer->localizedString("ID_OK"), "OK");
  EXPECT_EQ(v.viewer->localizedString("ID_CANCEL"), "Cancel");
  // An unknown key comes back as itself, so a missing text shows up on screen instead of leaving a
  // blank.
  EXPECT_EQ(v.viewer->localizedString("ID_UNKNOWN"), "ID_UNKNOWN");
}

TEST(WebViewer, BackForwardBarLayoutWithAndWithoutABottomInset) {
  struct Case {
    double height;
    double inset;
  };
  for (const Case c : {Case{667, 0}, Case{812, 34}}) {
    // Set before the fixture is built, because its window takes its size from the main screen.
    UIScreen::mainScreen().setSize({375, c.height});
    resetTallScreenDetection();
    {
      Viewer v;
      auto bar = v.viewer->navigationBar();
      auto web = v.viewer->wkWebView();
      // The bar is a 50 point toolbar plus the bottom inset. On the 812 point screen that makes
      // 84, so the hidden bar starts at 812, just below the edge, and the visible one at 812 - 84
      // = 728.
      const double H = c.height, b = 50 + c.inset;
      v.viewer->view()->setNeedsLayout();
      v.viewer->view()->layoutIfNeeded();
      EXPECT_TRUE(bar->isHidden());
      EXPECT_TRUE(CGRectEqualToRect(bar->frame(), CGRectMake(0, H, 375, b))) << H;
      EXPECT_EQ(web->frame().size.height, H) << H;

      // History appears: the bar slides in and the page makes room.
      v.engine()->historyBack = true;
      // The fake does not announce changes by itself: set the value first, then fire the
      // property's name.
      v.engine()->firePropertyChanged("canGoBack");
      // The buttons change at once, while the frames are checked after settling because the bar
      // slides in.
      EXPECT_TRUE(bar->backbarItem()->isEnabled());
      EXPECT_FALSE(bar->forwardbarItem()->isEnabled());
      v.settle();
      EXPECT_FALSE(bar->isHidden());
      EXPECT_TRUE(CGRectEqualToRect(bar->frame(), CGRectMake(0, H - b, 375, b))) << H;
      // The web view gives up exactly the bar's height, inset included: 728 points remain on the
      // tall screen and 617 on the other.
      EXPECT_EQ(web->frame().size.height, H - b) << H;
      // The toolbar keeps its 50 points on both screens, so the inset adds space without
      // stretching the buttons.
      EXPECT_EQ(bar->toolbar()->frame().size.height, 50);

      // Dragging down the page hides it, dragging back up shows it.
      v.client().engineDidScroll({0, 200}, true);
      // The offset went from 0 to 200 under the user's finger. The direction comes from comparing
      // with the previous offset, so the order of these scroll events matters.
      v.settle();
      EXPECT_TRUE(bar->isHidden());
      EXPECT_EQ(web->frame().size.height, H);
      v.client().engineDidScroll({0, 100}, true);
      v.settle();
      EXPECT_FALSE(bar->isHidden());
      // Scrolling that the user does not drag leaves it.
      v.client().engineDidScroll({0, 400}, false);
      // The offset grew from 100 to 400, which would have hidden the bar had it been a drag.
      v.settle();
      EXPECT_FALSE(bar->isHidden());

      bar->backbarItem()->trigger();
      EXPECT_EQ(v.engine()->backCount, 1);
    }
  }
  // The main screen is shared by the whole process, so later tests would otherwise inherit the
  // tall size.
  UIScreen::mainScreen().setSize({375, 667});
  resetTallScreenDetection();
}

TEST(WebViewer, ArrowGapFollowsBackForwardBarSpace) {
  for (double space : {0.0, 12.0}) {
    auto controller = std::make_shared<WKWebViewControllerEx>();
    // Set before the fixture loads the view, which is when the toolbar items get their widths.
    controller->setBackForwardBarSpace(space);
    Viewer v(controller);
    // Zero stands for "not set" and gives the default gap of 30; 12 is used as it is.
    EXPECT_EQ(v.viewer->navigationBar()->spacebarItem()->width(), space > 0 ? space : 30);
    EXPECT_TRUE(v.viewer->navigationBar()->backbarItem()->image()) << "arrow from the bundle";
  }
}

TEST(WebViewer, PanelsNameTheHostAndShowOneAtATime) {
  Viewer v;
  int alerts = 0;
  // The panel's title is taken from this address, so the user sees which host is speaking and the
  // page cannot choose the title.
  WKFrameInfo frame{true, "https://policy.example.com/x"};
  v.client().engineRunAlert("hello", frame, [&] { ++alerts; });
  // The page goes on while the panel is still up.
  v.settle();
  // Answered without a button press: an alert has no result, so the page need not wait for the
  // user.
  EXPECT_EQ(alerts, 1);
  auto panel = v.panel();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->title(), "policy.example.com");
  EXPECT_EQ(panel->message(), "hello");
  // A second alert while one is up is answered without a second panel.
  v.client().engineRunAlert("again", frame, [&] { ++alerts; });
  // Answered within the call itself, with no settle() in between. An alert left unanswered would
  // block the page's script.
  EXPECT_EQ(alerts, 2);
  // Same object as before, so the first panel was neither replaced nor covered.
  EXPECT_EQ(v.panel(), panel);
  v.choose("OK");
  EXPECT_FALSE(v.panel());

  // Optional, so that "not answered yet" stays distinct from "answered no".
  std::optional<bool> confirmed;
  v.client().engineRunConfirm("sure?", frame, [&](bool yes) { confirmed = yes; });
  v.settle();
  ASSERT_TRUE(v.panel());
  ASSERT_EQ(v.panel()->actions().size(), 2u);
  EXPECT_EQ(v.panel()->actions()[0]->title(), "Cancel");
  EXPECT_EQ(v.panel()->actions()[0]->style(), UIAlertActionStyleCancel);
  v.choose("OK");
  EXPECT_EQ(confirmed, std::optional<bool>(true));
  // Five panels appear in this test without a new document, more than a quick run of alerts may
  // show, so the clock is moved on between them.
  v.loop.advance(2);

  struct PromptCase {
    const char* button;
    std::string typed;
    std::optional<std::string> expected;
  };
  // Cancel yields no value even though "x" was typed, whereas OK on an empty field yields an empty
  // string. Page code can tell these apart, because prompt() returns null for the first.
  for (const auto& c : {PromptCase{"Cancel", "x", std::nullopt}, PromptCase{"OK", "", ""},
                        PromptCase{"OK", "typed", "typed"}}) {
    bool answered = false;
    // Starts with a value no case expects, so a completion that was never called cannot pass for a
    // cancelled prompt.
    std::optional<std::string> text = "unset";
    v.client().engineRunPrompt("name?", "default", frame, [&](std::optional<std::string> t) {
      answered = true;
      text = t;
    });
    v.settle();
    // The field belongs to the prompt now on screen, so it is fetched anew for each case.
    auto field = v.viewer->javaScriptTextInputPanelWithPrompt();
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(), "default");
    field->setText(c.typed);
    v.choose(c.button);
    EXPECT_TRUE(answered);
    EXPECT_EQ(text, c.expected) << c.button << " '" << c.typed << "'";
    v.loop.advance(2);
  }
}

TEST(WebViewer, APageLoopingAlertsCannotLockTheUserOut) {
  Viewer v;
  WKFrameInfo frame{true, kPage};
  int shown = 0;
  for (int i = 0; i < 10; ++i) {
    bool answered = false;
    v.client().engineRunAlert("loop", frame, [&] { answered = true; });
    v.settle();
    // Holds for the suppressed alerts as well: the limit hides panels, but the page still gets its
    // answer.
    EXPECT_TRUE(answered);
    if (v.panel()) {
      ++shown;
      v.choose("OK");
    }
  }
  // An upper bound, not an exact count, so the limit may be tightened without touching this test.
  EXPECT_LE(shown, 4);
  // A new document may show panels again.
  v.client().engineDidCommitNavigation();
  v.loop.advance(2);
  v.client().engineRunAlert("fresh", frame, [] {});
  v.settle();
  EXPECT_TRUE(v.panel());
}

TEST(WebViewer, OtherApplicationsGetLinksOnlyAfterAClickAndAConfirmation) {
  Viewer v;
  // Plays one navigation and returns the screen's answer, or an empty optional if none came. The
  // completion writes to a local variable, so the answer has to arrive before settle() returns.
  auto decide = [&](const std::string& url, bool gesture) {
    WKNavigationAction action;
    action.request.URL = url;
    action.userGesture = gesture;
    action.targetFrame = WKFrameInfo{true, url};
    std::optional<WKNavigationActionPolicy> policy;
    v.client().engineDecidePolicy(action, [&](WKNavigationActionPolicy p) { policy = p; });
    v.settle();
    return policy;
  };
  EXPECT_EQ(decide("mailto:a@b.c", false), WKNavigationActionPolicyCancel);
  EXPECT_FALSE(v.panel());
  EXPECT_EQ(decide("https://policy.example.com/next", false), WKNavigationActionPolicyAllow);

  // The navigation is cancelled even after a click. Opening the link elsewhere is a separate step
  // that waits for the panel, so the web view never loads the mailto address itself.
  EXPECT_EQ(decide("mailto:a@b.c", true), WKNavigationActionPolicyCancel);
  ASSERT_TRUE(v.panel());
  // The panel shows the full address, so the user can judge what is about to be opened.
  EXPECT_EQ(v.panel()->message(), "mailto:a@b.c");
  EXPECT_TRUE(v.opened.empty());
  v.choose("Cancel");
  EXPECT_TRUE(v.opened.empty());

  EXPECT_EQ(decide("itms-apps://apps.example.com/app/id1", true), WKNavigationActionPolicyCancel);
  v.choose("OK");
  // The store link was rewritten to https before it reached the opener. The single entry also
  // shows that the cancelled mail link was not opened later.
  EXPECT_EQ(v.opened, std::vector<std::string>{"https://apps.example.com/app/id1"});

  // No application for mail: dropped, and the screen stays usable.
  v.canOpen = false;
  v.loop.advance(2);
  EXPECT_EQ(decide("mailto:a@b.c", true), WKNavigationActionPolicyCancel);
  // The opener is asked before the panel is built, so the user is not offered a link that nothing
  // can handle.
  EXPECT_FALSE(v.panel());
}

TEST(WebViewer, NewWindowsLoadInTheSameViewOnlyAfterAClick) {
  Viewer v;
  auto engine = v.engine();
  // Removes the screen's own first load, so the counts below concern the new window alone.
  engine->loads.clear();
  WKNavigationAction action;
  action.request.URL = "https://policy.example.com/popup";
  v.client().engineRequestsNewWindow(action);
  EXPECT_TRUE(engine->loads.empty());
  action.userGesture = true;
  v.client().engineRequestsNewWindow(action);
  // The request lands in the engine that asked for the window; no second web view is created for
  // it.
  ASSERT_EQ(engine->loads.size(), 1u);
  EXPECT_EQ(engine->loads[0].request->URL, "https://policy.example.com/popup");
}

// Cookies offered by a subclass go to the engine's cookie store and, for matching hosts, into
// the first request's header.
class CookieViewer : public WKWebViewControllerEx {
 public:
  // Each cookie tests one rule. "licy.example.com" is a text suffix of the page's host but does
  // not start at a dot. The secure one may travel over https alone. The last two have an empty
  // value and a line break that would start a header line of its own, so neither may reach the
  // header.
  std::vector<NSHTTPCookie> getCookiesProperty() override {
    NSHTTPCookie exact{"a", "1", "policy.example.com", "/", std::nullopt, false, false};
    NSHTTPCookie parent{"b", "2", ".example.com", "/", std::nullopt, false, false};
    NSHTTPCookie lookalike{"c", "3", "licy.example.com", "/", std::nullopt, false, false};
    NSHTTPCookie secure{"d", "4", "example.com", "/", std::nullopt, true, false};
    NSHTTPCookie empty{"e", "", "example.com", "/", std::nullopt, false, false};
    NSHTTPCookie injected{"f", "5\r\nX-Evil: 1", "example.com", "/", std::nullopt, false, false};
    return {exact, parent, lookalike, secure, empty, injected};
  }
};

TEST(WebViewer, CookiesMatchHostsOnLabelBoundariesAndSecureOnlyOverHTTPS) {
  struct Case {
    std::string url;
    std::string header;
  };
  const std::vector<Case> cases = {
      {"https://policy.example.com/", "a=1; b=2; d=4"},
      {"http://policy.example.com/", "a=1; b=2"},
      {"https://badexample.com/", ""},
      {"https://www.example.com/", "b=2; d=4"},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh backend, so the five stored cookies come from this screen: the six
    // offered minus "e", which has no value.
    Viewer v(std::make_shared<CookieViewer>(), c.url);
    ASSERT_EQ(v.engine()->loads.size(), 1u);
    EXPECT_EQ(v.engine()->loads[0].request->valueForHTTPHeaderField("Cookie"), c.header) << c.url;
    // Every cookie with a name and a value goes to the engine's store (which applies domains).
    EXPECT_EQ(v.backend->cookies.size(), 5u);
  }
}

TEST(WebViewer, LateEngineEventsNeverReachAFreedScreen) {
  // The fixture is not used here, because its window and navigation controller would keep the
  // screen alive.
  TestRunLoop loop;
  auto backend = std::make_shared<FakeWebEngineBackend>();
  setWebEngineBackend(backend);
  // Holds the web view beyond the screen's life, so the engine still has a client to deliver
  // events to.
  std::shared_ptr<WKWebView> web;
  std::weak_ptr<WKWebViewControllerEx> gone;
  {
    auto viewer = std::make_shared<WKWebViewControllerEx>();
    viewer->setUrl(kPage);
    viewer->view();
    viewer->viewWillAppear(false);
    web = viewer->wkWebView();
    gone = viewer;
  }
  // Proves that no handler, script or callback keeps a strong reference to the screen. Without
  // this the rest of the test would exercise a living one.
  ASSERT_TRUE(gone.expired());
  auto engine = backend->lastEngine();
  ASSERT_TRUE(engine && engine->client());
  // The handler and the scripts left with the screen.
  EXPECT_TRUE(engine->messageHandlers.empty());
  EXPECT_TRUE(engine->userScripts.empty());
  WebEngineClient& client = *engine->client();
  client.engineDidReceiveScriptMessage(
      {"_WKWebview_", "{\"name\":\"logInfo\",\"args\":[1]}", kWorld});
  client.enginePropertyChanged("title");
  client.enginePropertyChanged("canGoBack");
  client.engineDidStartProvisionalNavigation();
  client.engineDidFailProvisionalNavigation({NSURLErrorDomain, -1009, ""});
  bool alerted = false;
  client.engineRunAlert("x", {}, [&] { alerted = true; });
  // With no screen left to show a panel, the web view still has to answer, or the page's script
  // would wait for good.
  EXPECT_TRUE(alerted);

  // An evaluation that finishes after the web view is gone calls nobody.
  bool called = false;
  web->evaluateJavaScript(
      "1", [&](const nlohmann::json&, const std::optional<NSError>&) { called = true; });
  // The completion is copied out so that it can be run after the web view is gone, as a slow
  // engine would do.
  auto pending = engine->evaluations.back().completion;
  web.reset();
  // The web view detaches itself from the engine when destroyed, so later engine events find no
  // client instead of a dangling pointer.
  EXPECT_EQ(engine->client(), nullptr);
  pending(1, std::nullopt);
  EXPECT_FALSE(called);
  setWebEngineBackend(nullptr);
}

TEST(WebViewer, ClearCacheGoesThroughTheWebsiteDataManager) {
  TestRunLoop loop;
  auto backend = std::make_shared<FakeWebEngineBackend>();
  setWebEngineBackend(backend);
  std::vector<std::string> lines;
  setWebPageLogSink([&](const std::string& l) { lines.push_back(l); });
  // A static call that works without a screen, though the backend must already be installed.
  WKWebViewControllerEx::clearCache();
  EXPECT_EQ(backend->removeAllCount, 1);
  // Success is silent; the log hears of a failure alone, through the text of its error.
  EXPECT_TRUE(lines.empty());
  backend->removeAllError = "disk full";
  WKWebViewControllerEx::clearCache();
  EXPECT_EQ(lines, std::vector<std::string>{"disk full"});
  setWebPageLogSink(nullptr);
  setWebEngineBackend(nullptr);
}

TEST(WebViewer, KVOHandlerPassesOnItsKeyPathsToLiveObserversOnly) {
  // Records the key paths in order of arrival, so both filtering and order can be compared.
  struct Recorder : NSKeyValueObserver {
    std::vector<std::string> paths;
    void observeValueForKeyPath(const std::string& keyPath, const void*, const NSKeyValueChange&,
                                void*) override {
      paths.push_back(keyPath);
    }
  };
  WKWebViewControllerKVOHandler handler;
  auto kept = std::make_shared<Recorder>();
  auto dropped = std::make_shared<Recorder>();
  handler.addKVOObserver(kept);
  handler.addKVOObserver(dropped);
  // The handler was given a shared pointer but must keep a weak one; a strong one would leave this
  // observer alive and counted below.
  dropped.reset();
  for (const char* path : {"title", "URL", "estimatedProgress", "contentOffset"}) {
    // "URL" is the one path here that the handler does not pass on. The object, change and context
    // are empty because the recorder ignores them.
    handler.observeValueForKeyPath(path, nullptr, {}, nullptr);
  }
  EXPECT_EQ(kept->paths, (std::vector<std::string>{"title", "estimatedProgress", "contentOffset"}));
  // The expired observer no longer counts, although nobody removed it explicitly.
  EXPECT_EQ(handler.observers().size(), 1u);
  handler.removeAllObservers();
  EXPECT_TRUE(handler.observers().empty());
}

}  // namespace
