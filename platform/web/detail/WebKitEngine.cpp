/*
 * Runs pages in a WebKitGTK view and translates between it and the WebEngine interface. Calls go
 * down to view_ and content_; GTK signals come back through static callbacks that recover the
 * engine from their data pointer, convert the values and tell client_. Evaluations, policy
 * decisions and dialogs may finish after the engine is gone, so they carry a weak copy of alive_
 * and test it first. The backend at the end makes engines while a window host exists, and handles
 * the cookies and website data they share.
 */
#include "platform/web/detail/WebKitEngine.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/NativeOverlay.h"
#include "platform/ui/UIView.h"
#include "platform/ui/WindowHost.h"
#include "platform/web/detail/WebErrorMapping.h"

namespace {
// Converts by way of JSON text, which has to be released with g_free. Parsing runs with exceptions
// off, so text that does not parse gives a discarded value, returned as null. Undefined, null and
// unconvertible values also end as null, and callers cannot tell these cases apart.
nlohmann::json jsonFromValue(JSCValue* value) {
  if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return nullptr;
  char* text = jsc_value_to_json(value, 0);
  if (!text) return nullptr;
  nlohmann::json result = nlohmann::json::parse(text, nullptr, false);
  g_free(text);
  return result.is_discarded() ? nlohmann::json(nullptr) : result;
}

// Passes both domain and code on, since the mapping needs the pair. The fallbacks matter because a
// std::string must not be built from a null pointer.
NSError errorFromGError(const GError* error) {
  if (!error) return NSError{NSURLErrorDomain, NSURLErrorUnknown, "Unknown error"};
  const char* domain = g_quark_to_string(error->domain);
  return urlErrorForEngineError(domain ? domain : "", error->code,
                                error->message ? error->message : "");
}

// A page's allow-list as the NULL-terminated array the engine takes (null for none).
class PatternList {
 public:
  // Stores pointers into the caller's strings, not copies, so `patterns` has to outlive this
  // object and stay unchanged.
  explicit PatternList(const std::vector<std::string>& patterns) {
    for (const auto& p : patterns) pointers_.push_back(p.c_str());
    pointers_.push_back(nullptr);
  }
  // The closing null takes one slot: no patterns give size 1 and so a null list, which sets no
  // limit on the pages, while two patterns give size 3 and the array.
  const char* const* get() const { return pointers_.size() > 1 ? pointers_.data() : nullptr; }

 private:
  std::vector<const char*> pointers_;
};

class WebKitEngine;

// The page's scroll position for the view's "contentOffset", reported from a script world of
// the engine's own that pages cannot see or call. A scroll counts as the user's while a wheel,
// touch, drag or key of the user came within half a second before it.
constexpr const char* kScrollWorld = "faceswap-scroll";
// This name must agree with messageHandlers.scroll in the script below and with the detail of the
// "script-message-received::scroll" signal connected in the constructor.
constexpr const char* kScrollHandler = "scroll";
// Reports [x, y, tracking] at most once per animation frame: `pending` swallows further scroll
// events until the frame callback has posted. The isTrusted test ignores input events that a page
// makes up itself. lastInput starts far in the past, so scrolls before the first input count as
// not tracking. With input at 1000 ms, a report at 1400 gives 400 < 500, true; one at 1500 gives
// false. The array's shape must match the checks in onScroll.
const char* kScrollScript = R"JS((function(window) {
  if (window.top !== window) return;
  var handler = window.webkit && window.webkit.messageHandlers &&
                window.webkit.messageHandlers.scroll;
  if (!handler) return;
  var lastInput = -1e9, pending = false;
  function input(event) { if (event.isTrusted) lastInput = Date.now(); }
  ['wheel', 'touchmove', 'mousedown', 'keydown'].forEach(function(type) {
    window.addEventListener(type, input, {capture: true, passive: true});
  });
  window.addEventListener('scroll', function() {
    if (pending) return;
    pending = true;
    window.requestAnimationFrame(function() {
      pending = false;
      handler.postMessage([window.scrollX, window.scrollY, Date.now() - lastInput < 500]);
    });
  }, {passive: true});
})(window);
)JS";

// Handed to asynchronous engine calls: the engine may be gone when they finish.
struct PendingEvaluation {
  // Expires with the engine, whose alive_ member is the lasting strong reference.
  std::weak_ptr<bool> alive;
  WebEvaluationCompletion completion;
};

class WebKitEngine : public WebEngine {
 public:
  explicit WebKitEngine(const WebEngineSettings& settings) {
    content_ = webkit_user_content_manager_new();
    // A new GTK widget starts with a floating reference; sinking it makes this engine an owner, so
    // the widget survives being taken out of a container.
    view_ =
        WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_user_content_manager(content_)));
    WebKitSettings* preferences = webkit_web_view_get_settings(view_);
    // Universal access from file URLs and the developer extras are switched off whatever the
    // settings say. The argument list is read in name and value pairs up to the closing null.
    g_object_set(
        G_OBJECT(preferences), "javascript-can-open-windows-automatically",
        settings.javaScriptCanOpenWindowsAutomatically ? TRUE : FALSE,
        "allow-file-access-from-file-urls", settings.allowFileAccessFromFileURLs ? TRUE : FALSE,
        "allow-universal-access-from-file-urls", FALSE, "media-playback-requires-user-gesture",
        settings.mediaPlaybackRequiresUserAction ? TRUE : FALSE, "enable-developer-extras", FALSE,
        nullptr);
    // Shared by the engine's script evaluations, so the destructor can cancel those still running
    // with one call.
    cancellable_ = g_cancellable_new();
    connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy));
    connect(view_, "load-changed", G_CALLBACK(onLoadChanged));
    connect(view_, "load-failed", G_CALLBACK(onLoadFailed));
    connect(view_, "create", G_CALLBACK(onCreate));
    connect(view_, "script-dialog", G_CALLBACK(onScriptDialog));
    connect(view_, "notify::title", G_CALLBACK(onNotifyTitle));
    connect(view_, "notify::estimated-load-progress", G_CALLBACK(onNotifyProgress));
    connect(view_, "notify::uri", G_CALLBACK(onNotifyURI));
    connect(webkit_web_view_get_back_forward_list(view_), "changed", G_CALLBACK(onHistoryChanged));
    // Registered before the script is added, because the script gives up when it finds no handler
    // at document start.
    if (webkit_user_content_manager_register_script_message_handler_in_world(
            content_, kScrollHandler, kScrollWorld)) {
      connect(content_, "script-message-received::scroll", G_CALLBACK(onScroll));
    }
    addScrollScript();
  }

  // The order matters: first cut off whoever might call back, then answer the dialogs, disconnect
  // the signals and unregister the handlers, and release the widget and the manager last, since
  // the earlier steps still use them.
  ~WebKitEngine() override {
    *alive_ = false;
    client_ = nullptr;
    g_cancellable_cancel(cancellable_);
    // Dialogs still open are answered as cancelled, so the page is not left waiting on us.
    for (WebKitScriptDialog* dialog : dialogs_) {
      // Closing lets the page go on; the unref returns the reference that onScriptDialog took.
      webkit_script_dialog_close(dialog);
      webkit_script_dialog_unref(dialog);
    }
    dialogs_.clear();
    // Done while the objects still exist, among them the back-forward list, which belongs to the
    // view. It also keeps the stop and destroy calls below from raising signals into a
    // half-destroyed engine, and it frees the message bindings.
    for (auto& [object, id] : handlers_) g_signal_handler_disconnect(object, id);
    handlers_.clear();
    for (const auto& [name, world] : messageHandlers_) unregister(name, world);
    // The scroll handler is not recorded in messageHandlers_, so the loop above does not cover it.
    unregister(kScrollHandler, kScrollWorld);
    NativeOverlay::detach(view_);
    webkit_web_view_stop_loading(view_);
    // Destroying takes the widget out of its container; the unref that follows gives back the
    // reference sunk in the constructor.
    gtk_widget_destroy(GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(cancellable_);
  }

  void setClient(WebEngineClient* client) override { client_ = client; }

  void addUserScript(const WKUserScript& script) override {
    // Has to live until the script object has been made below, because that call reads the array.
    PatternList allow(script.allowList);
    WebKitUserContentInjectedFrames frames = script.forMainFrameOnly
                                                 ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                 : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScriptInjectionTime time =
        script.injectionTime == WKUserScriptInjectionTimeAtDocumentStart
            ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
            : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END;
    WebKitUserScript* user =
        script.worldName.empty()
            ? webkit_user_script_new(script.source.c_str(), frames, time, allow.get(), nullptr)
            : webkit_user_script_new_for_world(script.source.c_str(), frames, time,
                                               script.worldName.c_str(), allow.get(), nullptr);
    webkit_user_content_manager_add_script(content_, user);
    // The manager keeps its own reference, so ours can go.
    webkit_user_script_unref(user);
  }

  void removeAllUserScripts() override {
    webkit_user_content_manager_remove_all_scripts(content_);
    // WebKit's call also removes the engine's own scroll script; without adding it again, pages
    // loaded afterwards would report no scrolling.
    addScrollScript();
  }

  void registerMessageHandler(const std::string& name, const std::string& worldName) override {
    bool registered =
        worldName.empty()
            ? webkit_user_content_manager_register_script_message_handler(content_, name.c_str())
            : webkit_user_content_manager_register_script_message_handler_in_world(
                  content_, name.c_str(), worldName.c_str());
    // Registration fails for a name already taken in that world; going on would connect a second
    // callback and deliver each message twice.
    if (!registered) return;
    messageHandlers_.insert({name, worldName});
    std::string signal = "script-message-received::" + name;
    // Ownership passes to the signal connection: destroyBinding deletes the binding when the
    // connection is dropped, so nothing else may delete it.
    auto* binding = new MessageBinding{this, name, worldName};
    gulong id = g_signal_connect_data(content_, signal.c_str(), G_CALLBACK(onScriptMessage),
                                      binding, destroyBinding, GConnectFlags(0));
    handlers_.push_back({G_OBJECT(content_), id});
  }

  void unregisterMessageHandler(const std::string& name, const std::string& worldName) override {
    // Forgetting the pair here keeps the destructor from unregistering it again, and an unknown
    // pair is ignored.
    if (messageHandlers_.erase({name, worldName}) == 0) return;
    unregister(name, worldName);
  }

  void loadRequest(const NSURLRequest& request) override {
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.URL.c_str());
    if (!request.headerFields.empty()) {
      // The header list belongs to the request and is not freed here. It is null when the request
      // is not an HTTP one, and the fields are then left out. Appending does not replace a header
      // of the same name.
      SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest);
      if (headers) {
        for (const auto& [name, value] : request.headerFields) {
          soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
      }
    }
    webkit_web_view_load_request(view_, uriRequest);
    g_object_unref(uriRequest);
  }

  void loadHTMLString(const std::string& html, const std::string& baseURL) override {
    // With a null base WebKit uses about:blank, so relative links in the HTML have nothing to
    // resolve against.
    webkit_web_view_load_html(view_, html.c_str(), baseURL.empty() ? nullptr : baseURL.c_str());
  }

  void goBack() override { webkit_web_view_go_back(view_); }
  void goForward() override { webkit_web_view_go_forward(view_); }
  void reload() override { webkit_web_view_reload(view_); }
  void stopLoading() override { webkit_web_view_stop_loading(view_); }

  void evaluateJavaScript(const std::string& script, const std::string& worldName,
                          WebEvaluationCompletion completion) override {
    // Released by onEvaluated, which GIO's convention calls exactly once, also after a cancel. The
    // length -1 below means the script text ends at its null character.
    auto* pending = new PendingEvaluation{alive_, std::move(completion)};
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1,
                                        worldName.empty() ? nullptr : worldName.c_str(), nullptr,
                                        cancellable_, onEvaluated, pending);
  }

  std::string title() const override {
    const char* title = webkit_web_view_get_title(view_);
    return title ? title : "";
  }
  std::string URL() const override {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }
  double estimatedProgress() const override {
    return webkit_web_view_get_estimated_load_progress(view_);
  }
  bool canGoBack() const override { return webkit_web_view_can_go_back(view_); }
  bool canGoForward() const override { return webkit_web_view_can_go_forward(view_); }

  void attachToView(const std::weak_ptr<UIView>& anchor) override {
    NativeOverlay::attach(view_, anchor);
  }

 private:
  struct MessageBinding {
    WebKitEngine* engine;
    std::string name;
    std::string world;
  };

  static void destroyBinding(gpointer data, GClosure*) {
    delete static_cast<MessageBinding*>(data);
  }

  // Each connection is recorded with its object, because a signal id has meaning only together
  // with the object it was made on. `this` travels as plain data, so the connection must not
  // outlive the engine.
  void connect(gpointer object, const char* signal, GCallback callback) {
    handlers_.push_back({G_OBJECT(object), g_signal_connect(object, signal, callback, this)});
  }

  // Called from the constructor and again after each removal of the scripts. It runs at document
  // start, so its listeners are in place before the page can scroll.
  void addScrollScript() {
    WebKitUserScript* script = webkit_user_script_new_for_world(
        kScrollScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScrollWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  static void onScroll(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (!self->client_) return;
    nlohmann::json value = jsonFromValue(webkit_javascript_result_get_js_value(result));
    // The array and its size are tested before any element is read. A message [0, 120, true]
    // becomes offset {0, 120} with tracking on; anything of another shape is dropped.
    if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_number() ||
        !value[2].is_boolean()) {
      return;
    }
    self->client_->engineDidScroll({value[0].get<double>(), value[1].get<double>()},
                                   value[2].get<bool>());
  }

  // Chooses the same variant as registerMessageHandler did: an empty world name for the page's
  // world, otherwise the named one. It leaves messageHandlers_ alone, so the destructor can call
  // it while looping over that set.
  void unregister(const std::string& name, const std::string& worldName) {
    if (worldName.empty()) {
      webkit_user_content_manager_unregister_script_message_handler(content_, name.c_str());
    } else {
      webkit_user_content_manager_unregister_script_message_handler_in_world(content_, name.c_str(),
                                                                             worldName.c_str());
    }
  }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* binding = static_cast<MessageBinding*>(data);
    WebKitEngine* self = binding->engine;
    if (!self->client_) return;
    WKScriptMessage message;
    message.name = binding->name;
    message.worldName = binding->world;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // A string goes over directly, without a round trip through JSON text. Other values are
    // converted: a posted {a: 1} arrives as an object, and undefined as null.
    if (value && jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      message.body = text ? std::string(text) : std::string();
      g_free(text);
    } else {
      message.body = jsonFromValue(value);
    }
    self->client_->engineDidReceiveScriptMessage(message);
  }

  static WKNavigationAction actionFrom(WebKitNavigationAction* navigation, bool newWindow) {
    WKNavigationAction action;
    WebKitURIRequest* request = webkit_navigation_action_get_request(navigation);
    // The request and its URI are borrowed from the navigation action, so neither is freed; a
    // missing one gives an empty URL.
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    action.request.URL = uri ? uri : "";
    action.userGesture = webkit_navigation_action_is_user_gesture(navigation);
    switch (webkit_navigation_action_get_navigation_type(navigation)) {
      case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        action.navigationType = WKNavigationTypeLinkActivated;
        break;
      case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        action.navigationType = WKNavigationTypeFormSubmitted;
        break;
      case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        action.navigationType = WKNavigationTypeBackForward;
        break;
      case WEBKIT_NAVIGATION_TYPE_RELOAD:
        action.navigationType = WKNavigationTypeReload;
        break;
      case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
        action.navigationType = WKNavigationTypeFormResubmitted;
        break;
      default:
        action.navigationType = WKNavigationTypeOther;
        break;
    }
    // A request for a new window has no frame to load in yet, so its target frame is left unset,
    // which lets a delegate tell the two kinds apart.
    if (!newWindow) action.targetFrame = WKFrameInfo{true, action.request.URL};
    return action;
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    // Returning FALSE leaves responses to WebKit's default handling. The two remaining types both
    // carry a navigation decision, which the cast below relies on.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigationDecision = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* navigation =
        webkit_navigation_policy_decision_get_navigation_action(navigationDecision);
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    WKNavigationAction action = actionFrom(navigation, newWindow);
    // With nobody to ask, the navigation is refused. TRUE tells WebKit that the decision has been
    // dealt with here.
    if (!self->client_) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (newWindow) {
      // No second window: the client decides whether the request loads in this view.
      webkit_policy_decision_ignore(decision);
      self->client_->engineRequestsNewWindow(action);
      return TRUE;
    }
    // The answer may come long after this signal has returned, so the decision needs a reference
    // of its own. The callback gives it back, and until it is called the navigation stays
    // undecided.
    g_object_ref(decision);
    std::weak_ptr<bool> alive = self->alive_;
    // Shared by all copies of the callback, so a second answer through any copy does nothing and
    // the reference is not released twice.
    auto used = std::make_shared<bool>(false);
    self->client_->engineDecidePolicy(action,
                                      [decision, alive, used](WKNavigationActionPolicy policy) {
                                        if (*used) return;
                                        *used = true;
                                        // A decision answered after the view is gone only releases
                                        // it.
                                        if (alive.lock()) {
                                          if (policy == WKNavigationActionPolicyAllow) {
                                            webkit_policy_decision_use(decision);
                                          } else {
                                            webkit_policy_decision_ignore(decision);
                                          }
                                        }
                                        g_object_unref(decision);
                                      });
    return TRUE;
  }

  // Turns WebKit's load stages into client events. committed_ and failed_ carry what happened
  // earlier in the load; onLoadFailed reads the first and sets the second.
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (!self->client_) return;
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        // Both flags are reset before the client hears of the start, so nothing of the previous
        // load leaks into this one.
        self->committed_ = false;
        self->failed_ = false;
        self->client_->engineDidStartProvisionalNavigation();
        break;
      case WEBKIT_LOAD_REDIRECTED:
        self->client_->engineDidReceiveServerRedirect();
        break;
      case WEBKIT_LOAD_COMMITTED:
        self->committed_ = true;
        self->client_->engineDidCommitNavigation();
        break;
      case WEBKIT_LOAD_FINISHED:
        // WebKit sends the finished stage after a failure as well. The flag holds it back, so a
        // client hears either a failure or a finish.
        if (!self->failed_) self->client_->engineDidFinishNavigation();
        break;
    }
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                               gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    self->failed_ = true;
    if (!self->client_) return TRUE;
    NSError mapped = errorFromGError(error);
    // A failure before the commit is a provisional one: a refused connection, for example, arrives
    // as NSURLErrorCannotConnectToHost through engineDidFailProvisionalNavigation. After the
    // commit, part of the page may already show, and the other callback is used.
    if (self->committed_) {
      self->client_->engineDidFailNavigation(mapped);
    } else {
      self->client_->engineDidFailProvisionalNavigation(mapped);
    }
    // The viewer shows its own error page; the engine's is never shown.
    return TRUE;
  }

  // Returning null tells WebKit that no view was made, so the page's request opens nothing; the
  // client still learns which URL was wanted.
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* navigation, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (self->client_) self->client_->engineRequestsNewWindow(actionFrom(navigation, true));
    return nullptr;
  }

  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    // FALSE lets WebKit handle the dialog itself, as there is no client to ask.
    if (!self->client_) return FALSE;
    WKFrameInfo frame{true, self->URL()};
    std::string message = webkit_script_dialog_get_message(dialog);
    // Our own reference keeps the dialog valid, and the page waiting, after the signal returns. It
    // is released either by the posted answer or by the destructor, whichever removes the dialog
    // from the set.
    webkit_script_dialog_ref(dialog);
    self->dialogs_.insert(dialog);
    std::weak_ptr<bool> alive = self->alive_;
    // Answers the dialog once, never inside this signal (the engine lets go of its own
    // reference when the signal returns, and closing first would pull the dialog from under
    // it); after the engine is gone its destructor already closed the dialog.
    auto finish = [self, dialog, alive](std::function<void()> answer) {
      RunLoop::main().post([self, dialog, alive, answer = std::move(answer)] {
        // This test comes before any use of `self`, which is a plain pointer and may dangle by the
        // time the posted task runs.
        if (!alive.lock()) return;
        // Membership in the set is the once-only test: the first answer removes the dialog, and a
        // later one finds nothing and stops before touching it.
        if (self->dialogs_.erase(dialog) == 0) return;
        // The answer has to be set before the close, since closing is what hands the result to the
        // page. For a confirm answered true, this sets the flag, then the close resumes the script
        // with true.
        answer();
        webkit_script_dialog_close(dialog);
        webkit_script_dialog_unref(dialog);
      });
    };
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_ALERT:
        self->client_->engineRunAlert(message, frame, [finish] { finish([] {}); });
        break;
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      // The question asked before leaving a page takes the same yes or no, so it shares the
      // confirm path.
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        self->client_->engineRunConfirm(message, frame, [finish, dialog](bool confirmed) {
          finish([dialog, confirmed] {
            webkit_script_dialog_confirm_set_confirmed(dialog, confirmed);
          });
        });
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT: {
        const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
        self->client_->engineRunPrompt(message, initial ? initial : "", frame,
                                       [finish, dialog](std::optional<std::string> text) {
                                         // Closing without a text answers null.
                                         finish([dialog, text] {
                                           if (text)
                                             webkit_script_dialog_prompt_set_text(dialog,
                                                                                  text->c_str());
                                         });
                                       });
        break;
      }
    }
    return TRUE;
  }

  static void onNotifyTitle(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (self->client_) self->client_->enginePropertyChanged("title");
  }
  static void onNotifyProgress(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (self->client_) self->client_->enginePropertyChanged("estimatedProgress");
  }
  static void onNotifyURI(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (self->client_) self->client_->enginePropertyChanged("URL");
  }
  // One history change can affect both directions, so both keys are reported without working out
  // which one changed. Observers may therefore see an old value equal to the new one.
  static void onHistoryChanged(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer,
                               gpointer data) {
    auto* self = static_cast<WebKitEngine*>(data);
    if (self->client_) self->client_->enginePropertyChanged("canGoBack");
    if (self->client_) self->client_->enginePropertyChanged("canGoForward");
  }

  static void onEvaluated(GObject* object, GAsyncResult* result, gpointer data) {
    // Takes over the block made in evaluateJavaScript, so it is freed on every way out, including
    // the early return below.
    std::unique_ptr<PendingEvaluation> pending(static_cast<PendingEvaluation*>(data));
    GError* error = nullptr;
    // The finish call is made even if the engine is gone, because the value and the error it hands
    // out have to be released here. It uses the view passed as `object`, not the engine.
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error);
    nlohmann::json json = value ? jsonFromValue(value) : nlohmann::json(nullptr);
    // Stays empty on success, so a client tells a failed script from one that returned null by the
    // error, not by the result.
    std::optional<NSError> failure;
    if (error) {
      failure = NSError{"WKErrorDomain", error->code, error->message ? error->message : ""};
      g_error_free(error);
    }
    if (value) g_object_unref(value);
    if (!pending->alive.lock() || !pending->completion) return;
    pending->completion(json, failure);
  }

  // Not owned. The view clears it in its destructor, and each callback tests it before use.
  WebEngineClient* client_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  // Connections on the view, its history list and the content manager, kept for the destructor to
  // undo.
  std::vector<std::pair<GObject*, gulong>> handlers_;
  std::set<std::pair<std::string, std::string>> messageHandlers_;
  // Dialogs still waiting for an answer; each entry stands for one reference held.
  std::set<WebKitScriptDialog*> dialogs_;
  bool committed_ = false;
  bool failed_ = false;
  // Watched through weak pointers: they expire when the engine's members are destroyed, which is
  // how late callbacks learn that the engine is gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The default context is also the one the engines' views are created in, so a cookie stored or
// data cleared through this manager affects their pages.
WebKitWebsiteDataManager* dataManager() {
  return webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
}

class DesktopBackend : public WebEngineBackend {
 public:
  std::shared_ptr<WebEngine> makeEngine(const WebEngineSettings& settings) override {
    // Tested at each call rather than once, so engines can be made as soon as a window host
    // exists.
    if (!desktopWebEngineAvailable()) return nullptr;
    return std::make_shared<WebKitEngine>(settings);
  }

  void setCookie(const NSHTTPCookie& cookie, std::function<void(bool)> done) override {
    // Refusals are reported before the method returns, whereas a stored cookie is reported later
    // from the main loop.
    if (!desktopWebEngineAvailable() || cookie.name.empty()) {
      if (done) done(false);
      return;
    }
    // An age of -1 makes a session cookie; it stays one unless an expiry date, given in Unix
    // seconds, is set below. An empty path becomes "/", which covers the whole site.
    SoupCookie* soup =
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                        cookie.path.empty() ? "/" : cookie.path.c_str(), -1);
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.httpOnly);
    if (cookie.expiresDate) {
      GDateTime* expires = g_date_time_new_from_unix_utc(*cookie.expiresDate);
      soup_cookie_set_expires(soup, expires);
      g_date_time_unref(expires);
    }
    // The C callback cannot capture anything, so `done` moves to the heap and travels as its data
    // pointer; the callback's unique_ptr deletes it after use.
    auto* callback = new std::function<void(bool)>(std::move(done));
    webkit_cookie_manager_add_cookie(
        webkit_website_data_manager_get_cookie_manager(dataManager()), soup, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> finish(
              static_cast<std::function<void(bool)>*>(data));
          GError* error = nullptr;
          bool ok = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(object), result,
                                                            &error);
          if (error) g_error_free(error);
          if (*finish) (*finish)(ok);
        },
        callback);
    // The add call does not take ownership of the cookie, so it is freed here although the
    // operation is still running.
    soup_cookie_free(soup);
  }

  void removeAllWebsiteData(std::function<void(const std::string&)> done) override {
    if (!desktopWebEngineAvailable()) {
      if (done) done("no web engine here");
      return;
    }
    auto* callback = new std::function<void(const std::string&)>(std::move(done));
    // A time span of 0 means data of any age, not just recent data.
    webkit_website_data_manager_clear(
        dataManager(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(const std::string&)>> finish(
              static_cast<std::function<void(const std::string&)>*>(data));
          GError* error = nullptr;
          webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(object), result,
                                                   &error);
          // The text is copied before the error is freed, because the message belongs to it.
          std::string message = error && error->message ? error->message : "";
          if (error) g_error_free(error);
          if (*finish) (*finish)(message);
        },
        callback);
  }
};
}  // namespace

// Built on the first call and kept until the process ends, so the reference stays valid for
// callers that hold on to it.
WebEngineBackend& desktopWebEngineBackend() {
  static DesktopBackend backend;
  return backend;
}

// `reason` may be null, and it is written only when the answer is false; on success the caller's
// string stays as it was.
bool desktopWebEngineAvailable(std::string* reason) {
  // Pages load and draw only while the real window's main loop runs: headless runs (virtual
  // clock, no window host) get no engine and leave the web view blank.
  if (!WindowHost::isInitialized()) {
    if (reason) {
      *reason =
          "no window host with a display (set DISPLAY or run under xvfb-run, and show "
          "the window first)";
    }
    return false;
  }
  return true;
}
