#pragma once
// The one way out of a command-line tool: whatever escapes its body (a library's exception,
// an allocation that fails) becomes a message and exit status 1, never an abort.

#include <cstdio>
#include <exception>
#include <new>

template <typename Body>
int runTool(const char* tool, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", tool);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", tool, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s: stopped by an unknown error\n", tool);
  }
  return 1;
}
