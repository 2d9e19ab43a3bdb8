#pragma once
// The desktop engine: WebKitGTK 4.1.

#include "platform/web/WebEngine.h"

WebEngineBackend& desktopWebEngineBackend();
