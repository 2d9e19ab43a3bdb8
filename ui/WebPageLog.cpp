/*
 * Escapes page text into single lines and passes them on at a limited rate. webPageLog refills and
 * spends a token budget held in one shared LogState, then sends the result of webPageLogLine
 * through emit to the sink or standard error. That state has no lock, so calls must not overlap
 * across threads.
 */
#include "ui/WebPageLog.h"

#include <algorithm>
#include <cstdio>

#include "platform/foundation/RunLoop.h"

namespace {
// Starts with a full burst of 40 tokens. A negative lastTime means no line has been timed yet, so
// the first call skips the refill.
struct LogState {
  std::function<void(const std::string&)> sink;
  double tokens = 2.0 * kWebPageLogLinesPerSecond;
  double lastTime = -1;
  long dropped = 0;
};

LogState& state() {
  static LogState log;
  return log;
}

void emit(const std::string& line) {
  LogState& log = state();
  if (log.sink) {
    log.sink(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}
}  // namespace

std::string webPageLogLine(const std::string& text) {
  std::string line;
  line.reserve(std::min(text.size(), kWebPageLogMaxBytes) + 16);
  std::size_t i = 0;
  // The cap is tested before each byte and an escape adds up to four, so the line can reach 1027
  // bytes before the suffix.
  for (; i < text.size() && line.size() < kWebPageLogMaxBytes; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (c == '\t') {
      line += "\\t";
    } else if (c == '\\') {
      line += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  if (i < text.size()) {
    // Never end inside a UTF-8 sequence.
    while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0x80) {
      line.pop_back();
    }
    // With the continuation bytes gone, the lead byte goes too, so even a complete multi-byte
    // character at the cut is dropped.
    if (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xC0) == 0xC0) line.pop_back();
    line += "... (" + std::to_string(text.size()) + " bytes)";
  }
  return line;
}

void webPageLog(const std::string& text) {
  LogState& log = state();
  const double capacity = 2.0 * kWebPageLogLinesPerSecond;
  double now = RunLoop::main().now();
  if (log.lastTime >= 0) {
    // After 0.1 seconds an empty budget holds 2 tokens again; the cap stops long silence from
    // saving up more than one burst.
    log.tokens = std::min(capacity, log.tokens + (now - log.lastTime) * kWebPageLogLinesPerSecond);
  }
  log.lastTime = now;
  if (log.tokens < 1) {
    ++log.dropped;
    return;
  }
  log.tokens -= 1;
  // The notice costs no token, so one accepted line may print two.
  if (log.dropped > 0) {
    emit("(" + std::to_string(log.dropped) + " web page log lines dropped)");
    log.dropped = 0;
  }
  emit(webPageLogLine(text));
}

void setWebPageLogSink(std::function<void(const std::string&)> sink) {
  LogState& log = state();
  log.sink = std::move(sink);
  log.tokens = 2.0 * kWebPageLogLinesPerSecond;
  log.lastTime = -1;
  log.dropped = 0;
}
