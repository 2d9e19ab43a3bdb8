#pragma once
// Handing a link to the desktop where the user asked for it (rating, the recommended apps, a
// page's link to another application): when no application takes it, an alert says so and
// names the link, instead of a line on standard error the user never sees.

#include <string>

// The alert title when no application took a link.
extern const char* const kLinkNotOpenedTitle;

// Opens the link; false after showing the alert.
bool openLinkOrAlert(const std::string& url);
// The alert alone, for a link that could not be handed over (an empty link: the address is
// not set in this build).
void alertLinkNotOpened(const std::string& url);
