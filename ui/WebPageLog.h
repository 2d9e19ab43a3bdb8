#pragma once
// The system log lines of the web viewer. Page text is outside input: a line is cut to about
// 1 KiB, control characters are escaped (a page cannot forge extra lines or terminal
// sequences), and a page that floods is rate-limited, with a count of what was dropped. Text
// is never used as a format.

#include <functional>
#include <string>

// Writes one line (to standard error, or to the sink a test installed).
void webPageLog(const std::string& text);
// The line as logged: escaped and capped, without the rate limit.
std::string webPageLogLine(const std::string& text);
// While set, lines go to `sink` instead of standard error; the rate limit starts afresh.
void setWebPageLogSink(std::function<void(const std::string&)> sink);

inline constexpr std::size_t kWebPageLogMaxBytes = 1024;
// At most this many lines per second of the main loop's clock (a burst of twice as many).
inline constexpr int kWebPageLogLinesPerSecond = 20;
