/*
 * Classifies addresses by their text alone, without touching the network or the file system.
 * webURLScheme comes first in the chain: the host, origin and file path functions test its answer
 * before they cut the address further, and return an empty string when the address is not of their
 * kind. webFolderURL goes the other way, from a path to an address. decideWebLink combines these
 * parts into one verdict, and no state is kept.
 */
#include "ui/WebLinkPolicy.h"

#include <algorithm>
#include <cctype>

namespace {
// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F can be in a plain char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%252e" becomes "%2e" and not ".". A '%' without two hex digits behind
// it is copied unchanged.
std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The authority ("user@host:port") of a hierarchical address, or empty.
std::string authority(const std::string& url) {
  std::size_t colon = url.find("://");
  if (colon == std::string::npos) return {};
  std::size_t start = colon + 3;
  std::size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The added slash lets a final segment match as well: "/a/.." is searched as "/a/../".
bool hasDotSegment(const std::string& path) {
  std::string wrapped = path + "/";
  return wrapped.find("/../") != std::string::npos || wrapped.find("/./") != std::string::npos;
}
}  // namespace

// A colon counts only if everything before it is a legal scheme, so "a/b:c" has none.
// "localhost:8080" does yield "localhost".
std::string webURLScheme(const std::string& url) {
  std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return lower(url.substr(0, colon));
}

std::string webURLHost(const std::string& url) {
  std::string scheme = webURLScheme(url);
  if (scheme != "http" && scheme != "https") return {};
  std::string host = authority(url);
  std::size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  if (!host.empty() && host[0] == '[') {
    std::size_t close = host.find(']');
    return lower(host.substr(0, close == std::string::npos ? host.size() : close + 1));
  }
  std::size_t port = host.find(':');
  if (port != std::string::npos) host = host.substr(0, port);
  return lower(host);
}

std::string webURLOrigin(const std::string& url) {
  std::string scheme = webURLScheme(url);
  std::string host = webURLHost(url);
  if (host.empty()) return {};
  std::string origin = scheme + "://" + host;
  std::string auth = authority(url);
  std::size_t at = auth.rfind('@');
  if (at != std::string::npos) auth = auth.substr(at + 1);
  std::size_t close = auth.rfind(']');
  // Searching from the closing bracket skips the colons of an IPv6 host: "[::1]:8080" finds the
  // one before 8080. Default ports are then left out, as browsers do in location.origin.
  std::size_t port = auth.find(':', close == std::string::npos ? 0 : close);
  if (port != std::string::npos) {
    std::string number = auth.substr(port + 1);
    bool defaultPort =
        (scheme == "http" && number == "80") || (scheme == "https" && number == "443");
    if (!number.empty() && !defaultPort) origin += ":" + number;
  }
  return origin;
}

std::string webFileURLPath(const std::string& url) {
  if (webURLScheme(url) != "file") return {};
  std::string rest = url.substr(5);
  if (rest.rfind("//", 0) == 0) {
    std::size_t slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    if (!host.empty() && lower(host) != "localhost") return {};
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  // The query and fragment are cut before decoding, so a "%3F" or "%23" in a file name survives as
  // '?' or '#'.
  std::size_t end = rest.find_first_of("?#");
  if (end != std::string::npos) rest = rest.substr(0, end);
  return percentDecode(rest);
}

// Works byte by byte, so a space becomes %20 and a UTF-8 letter becomes one escape per byte.
std::string webFolderURL(const std::string& folder) {
  std::string url = "file://";
  for (unsigned char c : folder) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      const char* digits = "0123456789ABCDEF";
      url += '%';
      url += digits[c >> 4];
      url += digits[c & 15];
    }
  }
  if (url.back() != '/') url += '/';
  return url;
}

WebLinkDecision decideWebLink(const std::string& url, const std::string& bundleFolder,
                              bool userGesture) {
  std::string scheme = webURLScheme(url);
  if (scheme.empty() || scheme == "http" || scheme == "https") {
    return {WebLinkDecision::Allow, {}};
  }
  if (scheme == "file") {
    std::string path = webFileURLPath(url);
    std::string folder = bundleFolder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The test runs on the decoded path, so "%2e%2e" is caught like "..". Comparing with folder +
    // "/" keeps "/app/web2" out of "/app/web", and an empty folder admits no file at all.
    bool inside = !folder.empty() && !path.empty() && !hasDotSegment(path) &&
                  path.find('\0') == std::string::npos &&
                  (path == folder || path.rfind(folder + "/", 0) == 0);
    return {inside ? WebLinkDecision::Allow : WebLinkDecision::Cancel, {}};
  }
  if (!userGesture) return {WebLinkDecision::Cancel, {}};
  if (scheme == "mailto") return {WebLinkDecision::OfferExternal, url};
  if (scheme == "itms-apps" || scheme == "itms-appss" || scheme == "itms") {
    // There is no store application here: its https page opens in the browser.
    std::string rest = url.substr(scheme.size() + 1);
    if (rest.rfind("//", 0) != 0 || webURLHost("https:" + rest).empty()) {
      return {WebLinkDecision::Cancel, {}};
    }
    return {WebLinkDecision::OfferExternal, "https:" + rest};
  }
  return {WebLinkDecision::Cancel, {}};
}
