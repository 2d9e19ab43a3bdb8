#pragma once
// Which addresses the web viewer shows itself, which it may hand to the desktop and which it
// drops. Pure functions over address text.

#include <string>

// The scheme of an address in lower case ("https"), or empty when it has none.
std::string webURLScheme(const std::string& url);
// "https://host[:port]" for http(s) addresses (lower-case scheme and host), else empty.
std::string webURLOrigin(const std::string& url);
// The host of an http(s) address in lower case, else empty.
std::string webURLHost(const std::string& url);
// The path of a file: address, percent-decoded; empty when it is not a file: address.
std::string webFileURLPath(const std::string& url);
// The file: address of a folder, ending in "/".
std::string webFolderURL(const std::string& folder);

struct WebLinkDecision {
  enum Kind {
    Allow,          // shown in the viewer
    Cancel,         // dropped
    OfferExternal,  // dropped in the viewer; the desktop may open `target` once the user agrees
  };
  Kind kind = Cancel;
  std::string target;
};

// http, https (any case) and addresses without a scheme show in the viewer; file: only below
// `bundleFolder` (no "..", no other files); mailto and the store's own scheme (as its https
// page) are offered to the desktop, but only after a click or key press of the user; anything
// else is dropped.
WebLinkDecision decideWebLink(const std::string& url, const std::string& bundleFolder,
                              bool userGesture);
