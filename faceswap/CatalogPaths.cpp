/*
 * Each call rereads the environment, and a variable that is set but empty still wins over the
 * fallback.
 */
#include "faceswap/CatalogPaths.h"

#include <cstdlib>

std::string catalogResourcePath() {
  const char* dir = std::getenv("FACESWAP_RESOURCES");
  return dir ? dir : "resources";
}

std::string catalogDocumentsPath() {
  if (const char* dir = std::getenv("FACESWAP_DOCUMENTS")) return dir;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/Documents";
}
