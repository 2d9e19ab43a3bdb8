/*
 * Saves bytes through a hidden sibling file; the first failed step turns off the later ones,
 * except closing and removing that file.
 */
#include "faceswap/StoredFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bool writeFileAtomically(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  // rename can replace the target in one step only within one file system, hence the target's own
  // directory.
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; a stored face is as readable as any other user file.
  if (ok) ok = fchmod(fd, 0644) == 0;
  if (ok) ok = fsync(fd) == 0;
  // The rename waits for this result, since close can still report a failed write.
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}
