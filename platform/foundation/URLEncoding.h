#pragma once
// Percent-encoding for the parts of a URL, so that outside text placed in a query can never
// add a parameter, end the query or change the scheme.

#include <string>

// Every byte except the unreserved ASCII letters, digits and "-._~" becomes %XX.
std::string percentEncodeQueryValue(const std::string& value);
