#pragma once
// Where the application's files live, and writing user data so that a crash or a full disk
// never leaves a half-written file in its place.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The read-only resource bundle: $FACESWAP_RESOURCES when set, else the build's resources
// folder.
std::string resourcePath();
// The user's documents: $XDG_DATA_HOME/faceswap (default ~/.local/share/faceswap), created on
// first use; the working directory's "faceswap-documents" when no home is known.
std::string documentsDirectory();
// A folder private to this process (mode 0700, unpredictable name) under $XDG_RUNTIME_DIR,
// else $TMPDIR, else /tmp; made on first use and removed with its contents at exit. Ends
// with '/', as the platform's does. Empty when it cannot be made.
std::string temporaryDirectory();

// The user's Pictures folder, where saved images go: $FACESWAP_PICTURES_DIR when set (tests
// point it at a scratch folder), else XDG_PICTURES_DIR as named in
// $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), else ~/Pictures. Made when missing;
// empty when no folder can be named or made.
std::string picturesDirectory();
// Saves already encoded JPEG bytes as a new file "IMG_<yyyymmdd_hhmmss>_<n>.jpg" in
// picturesDirectory(), n the first number from 1 not taken: written atomically, never over
// an existing file. Returns the file's path relative to the Pictures folder, or empty on
// failure (with the reason on standard error).
std::string saveJPEGDataToPictures(const std::vector<std::uint8_t>& jpeg);

// Writes the bytes to a new temporary file beside `path`, flushes it to disk and renames it
// over `path`. On any failure the old file (if any) is untouched, the temporary file removed
// and false returned.
bool writeFileAtomically(const std::string& path, const void* bytes, std::size_t length);
bool writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& data);
// The same, except that an existing file at `path` is never replaced: then nothing is
// written, false is returned and `alreadyExists` (when given) set.
bool createFileAtomically(const std::string& path, const void* bytes, std::size_t length,
                          bool* alreadyExists = nullptr);
// Copies the regular file `source` (at most `maxBytes`) to the new file `path` the same way: a
// temporary file beside `path`, flushed, then put in place whole. An existing file at `path` is
// never replaced (false, `alreadyExists` set). False with the reason in `error` and the errno
// value in `errorNumber` (when given) on any failure, leaving nothing behind.
bool copyFileAtomically(const std::string& source, const std::string& path, std::uint64_t maxBytes,
                        std::string& error, bool* alreadyExists = nullptr,
                        int* errorNumber = nullptr);
// The whole file when it is a regular file of at most `maxBytes`; false (and `out` empty)
// otherwise, with the reason in `error`. Every file is read through this one, with a cap
// fitting its kind: any file can be replaced by the user or another program, and a device, a
// pipe or a folder given as a file must neither hang the reader nor fill the memory.
bool readFileContents(const std::string& path, std::vector<std::uint8_t>& out, std::size_t maxBytes,
                      std::string& error);
// The same for a caller that only needs to know whether it worked.
bool readFileContents(const std::string& path, std::vector<std::uint8_t>& out,
                      std::size_t maxBytes);

struct FileHandleCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileHandleCloser>;
// Opens a regular file for reading the way readFileContents does (never waiting on a pipe or
// device), for a reader that needs only part of a file, such as a picture's header. Null when
// it cannot be opened or is not a regular file, with the reason in `error`.
FileHandle openRegularFile(const std::string& path, std::string& error);
// For a file another library writes in steps (a movie's muxer), with the same guarantees as
// writeFileAtomically: a new empty file beside `path` (mode 0644) to write into, or empty with
// the reason in `error`; then moveTemporaryFileIntoPlace flushes it to disk and renames it over
// `path`. On failure the temporary file is removed, `path` left as it was and the reason given.
std::string createTemporaryFileBeside(const std::string& path, std::string& error);
bool moveTemporaryFileIntoPlace(const std::string& temporaryPath, const std::string& path,
                                std::string& error);
// Joins two path parts with exactly one '/'.
std::string stringByAppendingPathComponent(const std::string& base, const std::string& part);
