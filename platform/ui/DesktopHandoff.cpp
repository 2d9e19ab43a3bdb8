#include "platform/ui/DesktopHandoff.h"

#include <gio/gio.h>

#include <cstdio>
#include <memory>

namespace {

std::function<bool(const DesktopHandoffRequest&)> g_recorder;  // main thread only

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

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
  const char* type = g_file_info_get_content_type(info.get());
  if (!type) return {};
  GCharPtr mime(g_content_type_get_mime_type(type));
  return mime ? std::string(mime.get()) : std::string(type);
}

std::string pathFromFileURL(const std::string& url) {
  if (url.empty()) return {};
  if (url.front() == '/') return url;
  GCharPtr path(g_filename_from_uri(url.c_str(), nullptr, nullptr));
  return path ? std::string(path.get()) : std::string();
}

std::string fileURLFromPath(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

bool openFileWithDefaultApplication(const std::string& path) {
  DesktopHandoffRequest request;
  request.kind = DesktopHandoffRequest::OpenFile;
  request.paths = {path};
  request.contentType = contentTypeOfFile(path);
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
  GList files{file.get(), nullptr, nullptr};
  GError* error = nullptr;
  if (!g_app_info_launch(app.get(), &files, nullptr, &error)) {
    reportError("Cannot open the file", error);
    return false;
  }
  return true;
}

bool canComposeMail() {
  if (g_recorder) return true;
  std::unique_ptr<GAppInfo, GUnref> app(g_app_info_get_default_for_uri_scheme("mailto"));
  return app != nullptr;
}

bool composeMailWithAttachments(const std::vector<std::string>& paths) {
  DesktopHandoffRequest request;
  request.kind = DesktopHandoffRequest::ComposeMail;
  request.paths = paths;
  std::string uri = "mailto:";
  char separator = '?';
  for (const auto& path : paths) {
    const std::string fileURL = fileURLFromPath(path);
    if (fileURL.empty()) continue;
    GCharPtr escaped(g_uri_escape_string(fileURL.c_str(), nullptr, FALSE));
    uri += separator;
    uri += "attach=";
    uri += escaped.get();
    separator = '&';
  }
  request.uri = uri;
  if (g_recorder) return g_recorder(request);
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    reportError("Cannot start the mail application", error);
    return false;
  }
  return true;
}

void setDesktopHandoffRecorder(std::function<bool(const DesktopHandoffRequest&)> recorder) {
  g_recorder = std::move(recorder);
}
