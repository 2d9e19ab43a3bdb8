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
// A new message for the user's mail application. An HTML body is handed over as plain text:
// paragraph and line-break tags become line breaks, other tags are dropped and the common
// entities decoded (a mailto: body carries no markup).
struct MailMessage {
  std::vector<std::string> toRecipients;
  std::string subject;
  std::string body;
  bool bodyIsHTML = false;
  std::vector<std::string> attachments;  // absolute paths
};

// The message as a "mailto:" address: recipients in the path, subject and body as query
// values, every byte outside the unreserved set percent-encoded (line breaks as %0D%0A), so
// no text in the message can add a header or end the address.
std::string mailtoURI(const MailMessage& message);
// The plain text of an HTML body, as mailtoURI hands it over.
std::string plainTextFromHTML(const std::string& html);

// Whether some application handles "mailto:" (always, while a recorder is set).
bool canComposeMail();
// Opens the default mail application on the message; false (nothing launched) when no
// application handles "mailto:" or it could not start.
bool composeMail(const MailMessage& message);
// Opens the default mail application on a new message carrying the files as attachments
// ("attach=" in the mailto: address, which most desktop mail applications honour).
bool composeMailWithAttachments(const std::vector<std::string>& paths);

// While set, requests go to `recorder` (its answer is the result) and nothing is launched;
// `mailHandlerPresent` is what canComposeMail answers meanwhile (false: no mail application).
void setDesktopHandoffRecorder(std::function<bool(const DesktopHandoffRequest&)> recorder,
                               bool mailHandlerPresent = true);
