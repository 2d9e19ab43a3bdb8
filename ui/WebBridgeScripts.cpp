/*
 * Turns names, keys and values into JavaScript source text. bridgeMainScript and bridgeRelayScript
 * fill two fixed templates by replacing #...# markers, while the other builders assemble one
 * statement. The main script has to run first, since the extension and configuration statements
 * call extend and setConfig on the object it creates. A key made by that object comes back through
 * bridgeReplyScript. Names are spliced in bare once they pass isJavaScriptIdentifier, and values
 * go through dumpJSON or javaScriptStringLiteral. No state is kept between calls.
 */
#include "ui/WebBridgeScripts.h"

#include <cmath>

namespace {
// ASCII only: the bytes of a UTF-8 letter are refused, although JavaScript itself would accept
// many such names.
bool identifierStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}
bool identifierPart(char c) { return identifierStart(c) || (c >= '0' && c <= '9'); }

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa" and ends. `from` must not be empty, because
// an empty text matches at every position and the loop would not finish.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string dumpJSON(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced rather than thrown; non-finite numbers come out as null.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Line and paragraph separators end a line in older script parsers.
  text = replaceAll(text, "\xE2\x80\xA8", "\\u2028");
  return replaceAll(text, "\xE2\x80\xA9", "\\u2029");
}

// An empty list gives [], which in the relay matches no page.
std::string jsonArray(const std::vector<std::string>& items) {
  return dumpJSON(nlohmann::json(items));
}

// The page-side bridge. Keys are decimal text of the time in microseconds-ish: the clock's
// milliseconds times 1000 plus a counter, never smaller than the last key, so two calls in one
// millisecond still get different keys.
const char* kMainTemplate = R"JS((function(window) {
  'use strict';
  if (window.top !== window) return;
  var name = '#OBJECTNAME#';
  if (Object.prototype.hasOwnProperty.call(window, name)) return;
  var document = window.document;
  var lastKey = 0;
  var CustomEventCtor = window.CustomEvent;
  var dispatch = document.dispatchEvent.bind(document);
  var stringify = JSON.stringify, parse = JSON.parse;
  function nextKey() {
    var key = Date.now() * 1000;
    if (key <= lastKey) key = lastKey + 1;
    lastKey = key;
    return String(key);
  }
  var bridge = {
    callbacks: {},
    configs: {},
    postMessage: function(fname, args) {
      var list = Array.prototype.slice.call(args || []);
      var message = {name: String(fname), args: list};
      if (list.length > 0 && typeof list[list.length - 1] === 'function') {
        var fn = list.pop();
        var key = nextKey();
        bridge.callbacks[key] = fn;
        message.callback = key;
      }
      var text;
      try { text = stringify(message); } catch (e) { return; }
      dispatch(new CustomEventCtor('#POSTEVENT#', {detail: text}));
    },
    extend: function() {
      for (var i = 0; i < arguments.length; i++) {
        var source = arguments[i];
        if (!source) continue;
        for (var k in source) {
          if (Object.prototype.hasOwnProperty.call(source, k)) bridge[k] = source[k];
        }
      }
      return bridge;
    },
    callback: function(key, data) {
      var fn = bridge.callbacks[key];
      var result = null;
      if (typeof fn === 'function') {
        result = fn(data);
        delete bridge.callbacks[key];
      }
      return result === undefined ? null : result;
    },
    setConfig: function(arg) {
      if (!arg) return;
      for (var k in arg) {
        if (Object.prototype.hasOwnProperty.call(arg, k)) bridge.configs[k] = arg[k];
      }
    }
  };
  window[name] = bridge;
  document.addEventListener('#REPLYEVENT#', function(event) {
    if (typeof event.detail !== 'string') return;
    var reply;
    try { reply = parse(event.detail); } catch (e) { return; }
    if (!reply || typeof reply.key !== 'string') return;
    bridge.callback(reply.key, reply.data === undefined ? null : reply.data);
  });
  document.addEventListener('DOMContentLoaded', function() {
    if (typeof bridge.domContentLoaded === 'function') bridge.domContentLoaded();
  });
  window.addEventListener('error', function(event) {
    if (typeof bridge.logError === 'function') {
      bridge.logError(String(event.message), String(event.filename), event.lineno);
    }
  });
  if (window.console && window.console.log) {
    window.console.log = function(m) {
      if (typeof bridge.logInfo === 'function') bridge.logInfo(m);
    };
  }
})(window);
)JS";

// The relay's source. #ORIGINS# and #FILEPREFIXES# stand without quotes because whole array
// literals replace them. allowed() runs again for each message and each reply rather than once at
// load. A file prefix is compared as plain text with the decoded path, so "/a/web" also matches
// "/a/website/x", while "/a/web/" does not. The length limit counts UTF-16 units, not bytes. A
// reply value that JSON.stringify throws on, such as a cyclic object, is sent as null, so the
// page's callback still runs and is removed.
const char* kRelayTemplate = R"JS((function(window) {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['#OBJECTNAME#'];
  if (!handler) return;
  var origins = #ORIGINS#;
  var filePrefixes = #FILEPREFIXES#;
  var location = window.location, document = window.document;
  function allowed() {
    if (location.protocol === 'file:') {
      var path = decodeURIComponent(location.pathname);
      if (path.indexOf('/../') >= 0 || path.indexOf('/./') >= 0) return false;
      for (var i = 0; i < filePrefixes.length; i++) {
        if (path.indexOf(filePrefixes[i]) === 0) return true;
      }
      return false;
    }
    return origins.indexOf(location.origin) >= 0;
  }
  document.addEventListener('#POSTEVENT#', function(event) {
    if (!allowed()) return;
    if (typeof event.detail !== 'string' || event.detail.length > 262144) return;
    handler.postMessage(event.detail);
  });
  window.#REPLYFUNCTION# = function(key, data) {
    if (!allowed()) return;
    var text;
    try { text = JSON.stringify({key: String(key), data: data === undefined ? null : data}); }
    catch (e) { text = JSON.stringify({key: String(key), data: null}); }
    document.dispatchEvent(new CustomEvent('#REPLYEVENT#', {detail: text}));
  };
})(window);
)JS";
}  // namespace

// Walks the bytes with one flag that says whether a segment is about to begin. The 256 byte limit
// covers the whole name, dots included.
bool isJavaScriptIdentifier(const std::string& name, bool allowPath) {
  if (name.empty() || name.size() > 256) return false;
  bool atStart = true;
  for (char c : name) {
    if (atStart) {
      if (!identifierStart(c)) return false;
      atStart = false;
    } else if (c == '.' && allowPath) {
      // The next byte must open a new segment, so "a..b" and "a.1" fail on the identifierStart
      // test above.
      atStart = true;
    } else if (!identifierPart(c)) {
      return false;
    }
  }
  // A flag still set here means the name ended in a dot, as "a." does.
  return !atStart;
}

// Lets the JSON encoder do the escaping, then changes the quoting. The text it's "x" becomes the
// JSON body it's \"x\" and leaves as 'it\'s "x"'.
std::string javaScriptStringLiteral(const std::string& text) {
  std::string json = dumpJSON(nlohmann::json(text));
  // JSON gives "..." with \" for quotes; the same body in single quotes needs ' escaped and "
  // left bare.
  std::string body = json.substr(1, json.size() - 2);
  std::string out = "'";
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\\' && i + 1 < body.size()) {
      if (body[i + 1] == '"') {
        out += '"';
      } else {
        out += c;
        out += body[i + 1];
      }
      ++i;
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// The name lands inside a quoted literal without escaping, so the identifier test has to come
// first. It also rules out '#', so a name cannot form one of the markers replaced afterwards. If
// the page already has a property of that name, the script returns and leaves it as it is.
std::string bridgeMainScript(const std::string& objectName) {
  if (!isJavaScriptIdentifier(objectName)) return {};
  std::string script = replaceAll(kMainTemplate, "#OBJECTNAME#", objectName);
  script = replaceAll(script, "#POSTEVENT#", kBridgePostEvent);
  return replaceAll(script, "#REPLYEVENT#", kBridgeReplyEvent);
}

// Each accepted name becomes an object literal with one function, and extend copies that function
// onto the bridge. The function forwards its arguments through this.postMessage, so the page has
// to call it as a method of the bridge object. Names are appended to `refused` without clearing
// it, and a bad `objectName` returns before any name is looked at.
std::string bridgeExtensionScript(const std::string& objectName,
                                  const std::vector<std::string>& names,
                                  std::vector<std::string>* refused) {
  if (!isJavaScriptIdentifier(objectName)) return {};
  const std::string item =
      "{ #FUNCNAME#:function() { this.postMessage('#FUNCNAME#', arguments); }}";
  std::string text;
  for (const auto& name : names) {
    // Dotted paths are refused too: the name becomes a property key, and { a.b:function() ... }
    // does not parse.
    if (!isJavaScriptIdentifier(name)) {
      if (refused) refused->push_back(name);
      continue;
    }
    text += replaceAll(item, "#FUNCNAME#", name) + ",";
  }
  while (!text.empty() && text.back() == ',') text.pop_back();
  while (!text.empty() && text.front() == ',') text.erase(0, 1);
  // With every name refused there is nothing to extend, so no statement is produced.
  if (text.empty()) return {};
  return objectName + ".extend(" + text + ");";
}

// The object's JSON serves directly as the argument. setConfig copies key by key, so a second
// script adds to or overwrites earlier settings and leaves the other keys alone.
std::string bridgeConfigScript(const std::string& objectName, const nlohmann::json& config) {
  if (!isJavaScriptIdentifier(objectName) || !config.is_object() || config.empty()) return {};
  return objectName + ".setConfig(" + dumpJSON(config) + ");";
}

std::string bridgeRelayScript(const std::string& objectName,
                              const std::vector<std::string>& origins,
                              const std::vector<std::string>& filePrefixes) {
  if (!isJavaScriptIdentifier(objectName)) return {};
  std::string script = replaceAll(kRelayTemplate, "#OBJECTNAME#", objectName);
  script = replaceAll(script, "#ORIGINS#", jsonArray(origins));
  script = replaceAll(script, "#FILEPREFIXES#", jsonArray(filePrefixes));
  script = replaceAll(script, "#POSTEVENT#", kBridgePostEvent);
  script = replaceAll(script, "#REPLYFUNCTION#", kBridgeReplyFunction);
  return replaceAll(script, "#REPLYEVENT#", kBridgeReplyEvent);
}

// `key` is quoted here, but `valueSource` goes in verbatim and must already be a JavaScript
// expression, such as the result of bridgeValueSource. Key 17 with the source 'ok' ends in ('17',
// 'ok');
std::string bridgeReplyScript(const std::string& key, const std::string& valueSource) {
  // Appended piece by piece: GCC 12 takes a chain of string + string for an overrun.
  std::string script = "window.";
  script += kBridgeReplyFunction;
  script += '(';
  script += javaScriptStringLiteral(key);
  script += ", ";
  script += valueSource;
  script += ");";
  return script;
}

// Neither the function name nor the arguments are checked or escaped here, so callers pass
// finished source text. Each argument brings a comma and the trailing ones are trimmed, so empty
// texts at the end disappear: "1" and "" give f(1);
std::string bridgeCallScript(const std::string& function, const std::vector<std::string>& args) {
  std::string text = function + "(";
  for (const auto& arg : args) text += arg + ",";
  while (!text.empty() && text.back() == ',') text.pop_back();
  while (!text.empty() && text.front() == ',') text.erase(0, 1);
  return text + ");";
}

// A string on its own becomes a single-quoted literal, while strings inside arrays and objects
// keep JSON's double quotes. Both are valid source for bridgeCallScript and bridgeReplyScript.
std::string bridgeValueSource(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return javaScriptStringLiteral(value.get<std::string>());
    case nlohmann::json::value_t::number_float: {
      double number = value.get<double>();
      return std::isfinite(number) ? dumpJSON(value) : "null";
    }
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
      return dumpJSON(value);
    default:
      return "null";
  }
}
