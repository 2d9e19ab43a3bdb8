#pragma once
// Addresses of store pages. A desktop has no store application, so every store page opens
// over https in the default browser.

#include <string>

// Whether the text is a store id: 1 to 19 decimal digits and nothing else.
bool isStoreId(const std::string& id);
// Whether the text can stand as the host of an address: letters, digits, '-' and '.', not
// empty, no leading dot.
bool isStoreHost(const std::string& host);
// "https://HOST/app/idID"; empty when the host or the id is not acceptable.
std::string storePageURL(const std::string& host, const std::string& id);
