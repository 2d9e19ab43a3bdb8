#pragma once
// Handing a file or a mail over to the user's own desktop applications: the default
// application for the file's content type, or for "mailto:". Everything goes through GIO's
// application registry (never a shell, so no file name can turn into a command). Tests record
// the requests instead of launching anything.

#include <functional>
#include <string>
#include <vector>

struct DesktopHandoffRequest {
  enum Kind { OpenFile, ComposeMail };
  Kind kind = OpenFile;
  // OpenFile: the file; ComposeMail: the attachments (absolute paths).
  std::vector<std::string> paths;
  std::string contentType;  // OpenFile: the file's MIME type as GIO sees it
  std::string uri;          // ComposeMail: the mailto: address handed over
};

// The MIME type GIO gives the file (by name and content), e.g. "image/jpeg"; empty when the
// file cannot be read.
std::string contentTypeOfFile(const std::string& path);
// An absolute path from a "file://" URL or a plain path; empty for other URLs.
std::string pathFromFileURL(const std::string& url);
std::string fileURLFromPath(const std::string& path);

// Opens the file in the default application for its content type; false (with the reason on
// standard error) when there is none or it could not start.
bool openFileWithDefaultApplication(const std::string& path);
// Whether some application handles "mailto:" (always, while a recorder is set).
bool canComposeMail();
// Opens the default mail application on a new message carrying the files as attachments
// ("attach=" in the mailto: address, which most desktop mail applications honour).
bool composeMailWithAttachments(const std::vector<std::string>& paths);

// While set, requests go to `recorder` (its answer is the result) and nothing is launched.
void setDesktopHandoffRecorder(std::function<bool(const DesktopHandoffRequest&)> recorder);
