#pragma once
// Whether the desktop has an application for an address: the default handler of its scheme
// ("mailto", "https"), as the desktop's application registry knows it.

#include <string>

bool desktopCanOpenURL(const std::string& url);
