#pragma once
// Where the catalogues find the built-in folders and the user folders.

#include <string>

// The application's resource path (the built resource bundle).
std::string catalogResourcePath();
// The user's documents directory.
std::string catalogDocumentsPath();
