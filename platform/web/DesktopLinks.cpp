/*
 * Asks GIO for the scheme's default handler without launching it; an address without a scheme
 * gives false.
 */
#include "platform/web/DesktopLinks.h"

#include <gio/gio.h>

bool desktopCanOpenURL(const std::string& url) {
  char* scheme = g_uri_parse_scheme(url.c_str());
  if (!scheme) return false;
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
  g_free(scheme);
  if (!handler) return false;
  g_object_unref(handler);
  return true;
}
