#pragma once
// The source texts of the page bridge, built from values with a JSON string encoder so that
// no value can end a literal early, and names accepted only as JavaScript identifiers.
//
// How a call travels: the page's bridge object (main world, top frame, allowed pages only)
// dispatches a DOM event carrying the message as JSON text; the relay (an isolated script
// world the page cannot see, top frame, allowed pages only) re-checks the page's origin and
// posts the text to the host's handler, which exists only in that world. Replies go back
// the same way: the host runs the relay's reply function, which re-checks the origin and
// dispatches a DOM event that the bridge object turns into callback(key, data).

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// The DOM events between the page's bridge object and the relay.
inline constexpr const char* kBridgePostEvent = "faceswap-bridge-post";
inline constexpr const char* kBridgeReplyEvent = "faceswap-bridge-reply";
// The relay's reply function, a global of the isolated world only.
inline constexpr const char* kBridgeReplyFunction = "__faceswapBridgeReply";

// "a", "_x", "$", "a1"; with `allowPath`, also "a.b.c".
bool isJavaScriptIdentifier(const std::string& name, bool allowPath = false);
// A single-quoted JavaScript string literal with JSON's escapes (quotes, backslashes, line
// breaks, control characters, U+2028/U+2029).
std::string javaScriptStringLiteral(const std::string& text);

// The page-side bridge object and its hooks, for the bridge name `objectName`.
std::string bridgeMainScript(const std::string& objectName);
// "_WKWebview_.extend({ logInfo:function() {...}},...);" or empty for no names. Names that
// are not identifiers are left out (and reported in `refused`).
std::string bridgeExtensionScript(const std::string& objectName,
                                  const std::vector<std::string>& names,
                                  std::vector<std::string>* refused = nullptr);
// "_WKWebview_.setConfig({...});", or empty for an empty or unserialisable configuration.
std::string bridgeConfigScript(const std::string& objectName, const nlohmann::json& config);
// The relay of the isolated world: posts to the handler `objectName` only while the page's
// origin is one of `origins` or its address lies below one of `filePrefixes`.
std::string bridgeRelayScript(const std::string& objectName,
                              const std::vector<std::string>& origins,
                              const std::vector<std::string>& filePrefixes);
// The reply, run in the isolated world: hands `valueSource` (JavaScript source of the value)
// to the page's callback under `key`.
std::string bridgeReplyScript(const std::string& key, const std::string& valueSource);
// "f(1,'a');" from the function name and the arguments' source texts.
std::string bridgeCallScript(const std::string& function, const std::vector<std::string>& args);
// The JavaScript source of a value: strings as literals, finite numbers as decimals, booleans,
// arrays and objects as JSON; NaN, infinities, null and anything unserialisable as null.
std::string bridgeValueSource(const nlohmann::json& value);
