#include "platform/foundation/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#ifndef FACESWAP_DEFAULT_RESOURCE_DIR
#define FACESWAP_DEFAULT_RESOURCE_DIR "resources"
#endif

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : std::string();
}

std::string privateTemporaryDirectory;

void removePrivateTemporaryDirectory() {
  if (privateTemporaryDirectory.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(privateTemporaryDirectory, ignored);
}

}  // namespace

std::string stringByAppendingPathComponent(const std::string& base, const std::string& part) {
  if (base.empty()) return part;
  if (part.empty()) return base;
  const bool baseSlash = base.back() == '/', partSlash = part.front() == '/';
  if (baseSlash && partSlash) return base + part.substr(1);
  if (baseSlash || partSlash) return base + part;
  return base + "/" + part;
}

std::string resourcePath() {
  const std::string fromEnvironment = environment("FACESWAP_RESOURCES");
  return fromEnvironment.empty() ? std::string(FACESWAP_DEFAULT_RESOURCE_DIR) : fromEnvironment;
}

std::string documentsDirectory() {
  std::string base = environment("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = environment("HOME");
    if (!home.empty()) base = home + "/.local/share";
  }
  const std::string path = base.empty() ? std::string("faceswap-documents")
                                        : stringByAppendingPathComponent(base, "faceswap");
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);
  return path;
}

std::string temporaryDirectory() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR", ""}) {
      std::string base = *variable ? environment(variable) : std::string("/tmp");
      if (base.empty()) continue;
      std::string pattern = stringByAppendingPathComponent(base, "faceswap-XXXXXX");
      std::vector<char> buffer(pattern.begin(), pattern.end());
      buffer.push_back('\0');
      if (mkdtemp(buffer.data())) {  // mode 0700, unpredictable name
        privateTemporaryDirectory = std::string(buffer.data()) + "/";
        std::atexit(removePrivateTemporaryDirectory);
        return;
      }
    }
    std::fprintf(stderr, "temporaryDirectory: cannot make a private folder: %s\n",
                 std::strerror(errno));
  });
  return privateTemporaryDirectory;
}

bool writeFileAtomically(const std::string& path, const void* bytes, std::size_t length) {
  if (path.empty() || (!bytes && length > 0)) return false;
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // mkstemp makes the file 0600; user files are ordinary ones. (Reading the umask would mean
  // setting it, which races with other threads.)
  fchmod(fd, 0644);
  const auto* p = static_cast<const char*>(bytes);
  std::size_t left = length;
  bool ok = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && std::rename(name.data(), path.c_str()) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    unlink(name.data());
  }
  return ok;
}

bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& data) {
  return writeFileAtomically(path, data.data(), data.size());
}

bool readFileContents(const std::string& path, std::vector<std::uint8_t>& out) {
  out.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  std::uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    out.insert(out.end(), chunk, chunk + n);
    if (n < sizeof chunk) {
      ok = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  if (!ok) out.clear();
  return ok;
}

bool readFileContents(const std::string& path, std::vector<std::uint8_t>& out, std::size_t maxBytes,
                      std::string& error) {
  out.clear();
  error.clear();
  // Non-blocking, so that opening a pipe with no writer returns at once; it changes nothing
  // for the regular files that are read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + " is not a regular file";
    close(fd);
    return false;
  }
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
    close(fd);
    return false;
  }
  out.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t got = 0;
  bool ok = true;
  // One byte more than the size: a file that grew since the check is caught by the cap.
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      ok = false;
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == out.size() && got <= maxBytes) out.resize(std::min(maxBytes + 1, 2 * got));
  }
  close(fd);
  if (ok && got > maxBytes) {
    error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
    ok = false;
  }
  if (!ok) {
    out.clear();
    return false;
  }
  out.resize(got);
  return true;
}
