#pragma once
// The engine's load errors (GLib error domain name and code) as the URL-loading errors the
// viewer reacts to.

#include <string>

#include "platform/web/WKTypes.h"

NSError urlErrorForEngineError(const std::string& domain, int code, const std::string& message);
