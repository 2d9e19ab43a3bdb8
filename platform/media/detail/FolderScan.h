#pragma once
// Private to the photo library: reading the folder into a snapshot, and mapping identifiers
// back to files without ever leaving the root.

#include <memory>
#include <optional>
#include <string>

#include "platform/media/detail/LibrarySnapshot.h"

namespace photo_library_detail {

// The root made absolute and canonical (symlinks resolved); empty when it does not exist.
std::string canonicalFolder(const std::string& path);

// The file a local identifier names: root + "/" + identifier, only when the identifier is a
// relative path without "." or ".." parts, no part of it is a symlink, and it is a regular
// file. `canonicalRoot` comes from canonicalFolder.
std::optional<std::string> resolveLocalIdentifier(const std::string& canonicalRoot,
                                                  const std::string& identifier);

// Every picture below the root (hidden entries and symlinks skipped), the first-level folders
// as albums and the favourites list (one identifier a line). Files whose size and stamp match
// an asset of `previous` keep that asset object, so unchanged files are neither re-read nor
// reported as changed.
std::shared_ptr<const LibrarySnapshot> scanFolder(const std::string& canonicalRoot,
                                                  const std::string& favouritesFile,
                                                  const LibrarySnapshot* previous, double now);

}  // namespace photo_library_detail
