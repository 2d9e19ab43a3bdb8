#include "platform/foundation/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// A descriptor of the regular file at `path` with its status; -1 and the reason otherwise.
// Non-blocking, so that opening a pipe with no writer returns at once; it changes nothing
// for the regular files that are read.
int openRegular(const std::string& path, struct stat& status, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = path + " is not a regular file";
    close(fd);
    return -1;
  }
  return fd;
}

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

namespace {

enum class Placing { Replace, KeepExisting };

// A new file "path.XXXXXX" open for writing, its name in `name`; -1 (errno set) when none.
int openTemporaryBeside(const std::string& path, std::vector<char>& name) {
  const std::string pattern = path + ".XXXXXX";
  name.assign(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  // mkstemp makes the file 0600; user files are ordinary ones. (Reading the umask would mean
  // setting it, which races with other threads.)
  if (fd >= 0) fchmod(fd, 0644);
  return fd;
}

// Writes to a temporary file beside `path`, flushes it and puts it in place; the one path by
// which user files are written.
bool writeBeside(const std::string& path, const void* bytes, std::size_t length, Placing placing,
                 bool* alreadyExists) {
  if (alreadyExists) *alreadyExists = false;
  if (path.empty() || (!bytes && length > 0)) return false;
  std::vector<char> name;
  const int fd = openTemporaryBeside(path, name);
  if (fd < 0) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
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
  if (ok && placing == Placing::Replace) {
    ok = std::rename(name.data(), path.c_str()) == 0;
  } else if (ok) {
    // A hard link fails with EEXIST instead of replacing, and appears whole or not at all.
    ok = ::link(name.data(), path.c_str()) == 0;
    if (!ok && errno == EEXIST && alreadyExists) *alreadyExists = true;
    const int savedErrno = errno;
    unlink(name.data());
    errno = savedErrno;
  }
  if (!ok) {
    if (!(alreadyExists && *alreadyExists)) {
      std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    }
    unlink(name.data());
  }
  return ok;
}

// The value of KEY="..." in a user-dirs.dirs file, with a leading $HOME expanded; empty when
// the key is absent or the line is not in the file's documented form.
std::string userDirectoryFromFile(const std::string& file, const std::string& key,
                                  const std::string& home) {
  // The file names a handful of folders; anything near this size is not one.
  constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;
  std::vector<std::uint8_t> bytes;
  if (!readFileContents(file, bytes, kMaxUserDirsBytes)) return {};
  std::string text(bytes.begin(), bytes.end());
  std::size_t start = 0;
  std::string found;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line = line.substr(first);
    const std::string prefix = key + "=\"";
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const std::size_t close = line.find('"', prefix.size());
    if (close == std::string::npos) continue;
    std::string value = line.substr(prefix.size(), close - prefix.size());
    if (value.compare(0, 5, "$HOME") == 0) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;  // only absolute paths or $HOME-relative ones are valid there
    }
    found = value;  // the last assignment wins, as in the shell
  }
  return found;
}

}  // namespace

bool writeFileAtomically(const std::string& path, const void* bytes, std::size_t length) {
  return writeBeside(path, bytes, length, Placing::Replace, nullptr);
}

bool createFileAtomically(const std::string& path, const void* bytes, std::size_t length,
                          bool* alreadyExists) {
  return writeBeside(path, bytes, length, Placing::KeepExisting, alreadyExists);
}

std::string picturesDirectory() {
  std::string path = environment("FACESWAP_PICTURES_DIR");
  const std::string home = environment("HOME");
  if (path.empty()) {
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty()) config = home + "/.config";
    if (!config.empty()) {
      path = userDirectoryFromFile(stringByAppendingPathComponent(config, "user-dirs.dirs"),
                                   "XDG_PICTURES_DIR", home);
    }
    // A Pictures entry set to the home folder itself means "disabled" to xdg-user-dirs; the
    // images would then land loose in the home folder, so use the usual place instead.
    if (!home.empty() && (path.empty() || path == home || path == home + "/")) {
      path = home + "/Pictures";
    }
  }
  if (path.empty()) {
    std::fprintf(stderr, "no Pictures folder: neither HOME nor FACESWAP_PICTURES_DIR is set\n");
    return {};
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (!std::filesystem::is_directory(path, error)) {
    std::fprintf(stderr, "cannot make the Pictures folder %s\n", path.c_str());
    return {};
  }
  return path;
}

std::string saveJPEGDataToPictures(const std::vector<std::uint8_t>& jpeg) {
  if (jpeg.empty()) return {};
  const std::string folder = picturesDirectory();
  if (folder.empty()) return {};
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  // Enough numbers for any burst of saves within one second; a full run means something else
  // is wrong with the folder.
  for (int n = 1; n <= 10000; ++n) {
    const std::string name = std::string("IMG_") + stamp + "_" + std::to_string(n) + ".jpg";
    bool taken = false;
    if (createFileAtomically(stringByAppendingPathComponent(folder, name), jpeg.data(), jpeg.size(),
                             &taken)) {
      return name;
    }
    if (!taken) return {};
  }
  std::fprintf(stderr, "cannot find a free file name in %s\n", folder.c_str());
  return {};
}

namespace {

// Copies what is left of `in` into `out`; false with errno set on a read or write error, or
// with EFBIG when more than `maxBytes` come.
bool copyDescriptor(int in, int out, std::uint64_t maxBytes) {
  std::vector<char> chunk(1 << 20);
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(in, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    copied += static_cast<std::uint64_t>(got);
    if (copied > maxBytes) {
      errno = EFBIG;
      return false;
    }
    for (ssize_t at = 0; at < got;) {
      const ssize_t put = ::write(out, chunk.data() + at, static_cast<std::size_t>(got - at));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      at += put;
    }
  }
}

}  // namespace

bool copyFileAtomically(const std::string& source, const std::string& path, std::uint64_t maxBytes,
                        std::string& error, bool* alreadyExists, int* errorNumber) {
  if (alreadyExists) *alreadyExists = false;
  if (errorNumber) *errorNumber = 0;
  struct stat status {};
  const int in = openRegular(source, status, error);
  if (in < 0) return false;
  auto fail = [&](const std::string& what) {
    if (errorNumber) *errorNumber = errno;
    error = what + ": " + std::strerror(errno);
    return false;
  };
  if (static_cast<std::uint64_t>(status.st_size) > maxBytes) {
    close(in);
    errno = EFBIG;
    return fail("cannot copy " + source);
  }
  // The descriptor was opened without blocking for the sake of pipes; a regular file reads the
  // same either way.
  std::vector<char> name;
  const int out = openTemporaryBeside(path, name);
  if (out < 0) {
    close(in);
    return fail("cannot write " + path);
  }
  int failure = copyDescriptor(in, out, maxBytes) ? 0 : errno;
  close(in);
  if (!failure && fsync(out) != 0) failure = errno;
  if (close(out) != 0 && !failure) failure = errno;
  // A hard link fails with EEXIST instead of replacing, and appears whole or not at all.
  if (!failure && ::link(name.data(), path.c_str()) != 0) failure = errno;
  unlink(name.data());
  if (!failure) return true;
  errno = failure;
  if (failure == EEXIST && alreadyExists) *alreadyExists = true;
  return fail("cannot copy " + source + " to " + path);
}

bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& data) {
  return writeFileAtomically(path, data.data(), data.size());
}

bool readFileContents(const std::string& path, std::vector<std::uint8_t>& out, std::size_t maxBytes,
                      std::string& error) {
  out.clear();
  error.clear();
  struct stat status {};
  const int fd = openRegular(path, status, error);
  if (fd < 0) return false;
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

bool readFileContents(const std::string& path, std::vector<std::uint8_t>& out,
                      std::size_t maxBytes) {
  std::string ignored;
  return readFileContents(path, out, maxBytes, ignored);
}

FileHandle openRegularFile(const std::string& path, std::string& error) {
  error.clear();
  struct stat status {};
  const int fd = openRegular(path, status, error);
  if (fd < 0) return nullptr;
  FileHandle file(::fdopen(fd, "rb"));
  if (!file) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    close(fd);
  }
  return file;
}

std::string createTemporaryFileBeside(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = "no file name";
    return "";
  }
  std::vector<char> name;
  const int fd = openTemporaryBeside(path, name);
  if (fd < 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    return "";
  }
  close(fd);
  return name.data();
}

bool moveTemporaryFileIntoPlace(const std::string& temporaryPath, const std::string& path,
                                std::string& error) {
  const int fd = open(temporaryPath.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  if (!synced || std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporaryPath.c_str());
    return false;
  }
  return true;
}
