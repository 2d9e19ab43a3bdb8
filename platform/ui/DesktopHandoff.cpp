/*
 * Passes files and mail messages to the applications registered with GIO. Opening a file looks up
 * its content type, finds the default application for it and launches that on the file. Composing
 * mail first turns the message into a mailto: URI, converting HTML to text and encoding each part,
 * then launches the handler for that scheme. Both build a request and offer it to the recorder
 * first; if one is set, its answer is returned and no application is looked up or started.
 */
#include "platform/ui/DesktopHandoff.h"

#include <gio/gio.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/foundation/URLEncoding.h"

namespace {

std::function<bool(const DesktopHandoffRequest&)> g_recorder;  // main thread only
bool g_recordedMailHandler = true;                             // main thread only

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Takes ownership of the error and frees it, so the caller must not use it afterwards. A null
// error is accepted.
void reportError(const char* what, GError* error) {
  std::fprintf(stderr, "%s: %s\n", what, error ? error->message : "unknown error");
  if (error) g_error_free(error);
}

}  // namespace

std::string contentTypeOfFile(const std::string& path) {
  if (path.empty()) return {};
  std::unique_ptr<GFile, GUnref> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  std::unique_ptr<GFileInfo, GUnref> info(g_file_query_info(
      file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (!info) {
    if (error) g_error_free(error);
    return {};
  }
  // The string belongs to info, so it is copied into the result before info is released.
  const char* type = g_file_info_get_content_type(info.get());
  if (!type) return {};
  GCharPtr mime(g_content_type_get_mime_type(type));
  return mime ? std::string(mime.get()) : std::string(type);
}

std::string pathFromFileURL(const std::string& url) {
  if (url.empty()) return {};
  // A plain path is returned as it stands, with no percent-decoding; only URLs are decoded.
  if (url.front() == '/') return url;
  GCharPtr path(g_filename_from_uri(url.c_str(), nullptr, nullptr));
  return path ? std::string(path.get()) : std::string();
}

std::string fileURLFromPath(const std::string& path) {
  // A file URI needs an absolute path. A relative one gives an empty string, which makes mailtoURI
  // leave that attachment out.
  if (path.empty() || path.front() != '/') return {};
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

bool openFileWithDefaultApplication(const std::string& path) {
  DesktopHandoffRequest request;
  request.kind = DesktopHandoffRequest::OpenFile;
  request.paths = {path};
  request.contentType = contentTypeOfFile(path);
  // The recorder is asked before the type is checked, so it also sees requests for unreadable
  // files, with an empty contentType.
  if (g_recorder) return g_recorder(request);
  if (request.contentType.empty()) {
    std::fprintf(stderr, "Cannot open %s: the file cannot be read\n", path.c_str());
    return false;
  }
  GCharPtr type(g_content_type_from_mime_type(request.contentType.c_str()));
  std::unique_ptr<GAppInfo, GUnref> app(
      g_app_info_get_default_for_type(type ? type.get() : request.contentType.c_str(), FALSE));
  if (!app) {
    std::fprintf(stderr, "No application opens %s files\n", request.contentType.c_str());
    return false;
  }
  std::unique_ptr<GFile, GUnref> file(g_file_new_for_path(path.c_str()));
  // A one-element list on the stack. The launch only borrows it, and file keeps its own reference,
  // so the list must not be freed.
  GList files{file.get(), nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch(app.get(), &files, nullptr, &error)) {
    reportError("Cannot open the file", error);
    return false;
  }
  return true;
}

bool canComposeMail() {
  if (g_recorder) return g_recordedMailHandler;
  std::unique_ptr<GAppInfo, GUnref> app(g_app_info_get_default_for_uri_scheme("mailto"));
  return app != nullptr;
}

namespace {

// Expects at to point at the '<' and name to be in lower case. The character after the name must
// end it, so "p" matches <p>, </p> and <P class="x"> but not <pre>.
bool startsWithTag(const std::string& html, std::size_t at, const char* name) {
  std::size_t i = at + 1;
  if (i < html.size() && html[i] == '/') ++i;
  for (const char* n = name; *n; ++n, ++i) {
    if (i >= html.size() || std::tolower(static_cast<unsigned char>(html[i])) != *n) return false;
  }
  return i < html.size() && (html[i] == '>' || html[i] == '/' || html[i] == ' ');
}

// An address keeps its '@' and everything else outside the unreserved set encoded.
std::string encodeAddress(const std::string& address) {
  // Splitting at the last '@' leaves only that one bare: a@b@c becomes a%40b@c.
  const auto at = address.rfind('@');
  if (at == std::string::npos) return percentEncodeQueryValue(address);
  return percentEncodeQueryValue(address.substr(0, at)) + "@" +
         percentEncodeQueryValue(address.substr(at + 1));
}

// Turns every kind of line break into one CR LF. An existing CR LF pair is consumed as a unit, so
// it does not become two breaks.
std::string crlf(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string plainTextFromHTML(const std::string& html) {
  static const std::pair<const char*, const char*> entities[] = {{"&amp;", "&"}, {"&lt;", "<"},
                                                                 {"&gt;", ">"},  {"&quot;", "\""},
                                                                 {"&#39;", "'"}, {"&nbsp;", " "}};
  std::string text;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] == '<') {
      const std::size_t end = html.find('>', i);
      if (end == std::string::npos) break;  // an unfinished tag is dropped with the rest
      if (startsWithTag(html, i, "p") || startsWithTag(html, i, "br")) {
        // One break per paragraph start or line break; a closing paragraph adds none.
        if (html[i + 1] != '/') text += '\n';
      }
      i = end + 1;
      continue;
    }
    if (html[i] == '&') {
      bool decoded = false;
      // Each entity is decoded once and the scan moves past it, so "&amp;lt;" becomes the text
      // "&lt;" and not "<". An ampersand that starts no listed entity is copied as it is.
      for (const auto& [name, value] : entities) {
        if (html.compare(i, std::strlen(name), name) == 0) {
          text += value;
          i += std::strlen(name);
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    text += html[i++];
  }
  return text;
}

std::string mailtoURI(const MailMessage& message) {
  std::string uri = "mailto:";
  for (std::size_t i = 0; i < message.toRecipients.size(); ++i) {
    if (i) uri += ',';
    uri += encodeAddress(message.toRecipients[i]);
  }
  // The first field is introduced by '?' and later ones by '&', whichever fields are empty and
  // skipped: a message with only a body gives "?body=...".
  char separator = '?';
  auto add = [&](const char* key, const std::string& value) {
    uri += separator;
    uri += key;
    uri += '=';
    uri += percentEncodeQueryValue(value);
    separator = '&';
  };
  if (!message.subject.empty()) add("subject", message.subject);
  const std::string body = message.bodyIsHTML ? plainTextFromHTML(message.body) : message.body;
  if (!body.empty()) add("body", crlf(body));
  for (const auto& path : message.attachments) {
    const std::string fileURL = fileURLFromPath(path);
    if (!fileURL.empty()) add("attach", fileURL);
  }
  return uri;
}

bool composeMail(const MailMessage& message) {
  DesktopHandoffRequest request;
  request.kind = DesktopHandoffRequest::ComposeMail;
  request.paths = message.attachments;
  request.uri = mailtoURI(message);
  // With the recorded mail handler switched off, the recorder is not called and the result is
  // false, as when no mail application exists.
  if (g_recorder) return g_recordedMailHandler && g_recorder(request);
  std::unique_ptr<GAppInfo, GUnref> app(g_app_info_get_default_for_uri_scheme("mailto"));
  if (!app) {
    std::fprintf(stderr, "No mail application is set up: the message was not handed over\n");
    return false;
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(request.uri.c_str(), nullptr, &error)) {
    reportError("Cannot start the mail application", error);
    return false;
  }
  return true;
}

bool composeMailWithAttachments(const std::vector<std::string>& paths) {
  MailMessage message;
  message.attachments = paths;
  return composeMail(message);
}

void setDesktopHandoffRecorder(std::function<bool(const DesktopHandoffRequest&)> recorder,
                               bool mailHandlerPresent) {
  g_recorder = std::move(recorder);
  g_recordedMailHandler = mailHandlerPresent;
}
