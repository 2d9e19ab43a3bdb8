/*
 * Keeps a copied text or picture in one process-wide object, then offers it to the GTK clipboard
 * if the window host is initialized. Each copy drops the other kind and raises the change count
 * before the clipboard is tried, so a failure there still leaves the new value readable here. A
 * picture is encoded as PNG and decoded again into the pixbuf GTK wants.
 */
#include "platform/ui/UIPasteboard.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>

#include "platform/ui/WindowHost.h"

namespace {

struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};

GtkClipboard* desktopClipboard() {
  if (!WindowHost::isInitialized()) return nullptr;
  return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

}  // namespace

UIPasteboard& UIPasteboard::generalPasteboard() {
  static UIPasteboard pasteboard;
  return pasteboard;
}

bool UIPasteboard::setString(const std::string& text) {
  string_ = text;
  image_ = nullptr;
  ++changeCount_;
  GtkClipboard* clipboard = desktopClipboard();
  if (!clipboard) return true;
  gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
  return true;
}

bool UIPasteboard::setImage(const UIImagePtr& image) {
  string_.clear();
  image_ = image;
  ++changeCount_;
  GtkClipboard* clipboard = desktopClipboard();
  // With no clipboard, keeping the picture here already counts as success; a null picture returns
  // false.
  if (!clipboard || !image) return image != nullptr;
  // PNG keeps the alpha and hands the loader a format it always has.
  const std::vector<std::uint8_t> png = UIImagePNGRepresentation(image);
  if (png.empty()) return false;
  std::unique_ptr<GdkPixbufLoader, GUnref> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return false;
  GError* error = nullptr;
  // Closing the loader parses what is still buffered, so the pixbuf is fetched only after both
  // calls succeed.
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) &&
                       gdk_pixbuf_loader_close(loader.get(), &error);
  if (!written) {
    std::fprintf(stderr, "Copy: the picture could not be put on the clipboard: %s\n",
                 error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) return false;
  // The clipboard takes its own reference, so the loader may drop the pixbuf on return.
  gtk_clipboard_set_image(clipboard, pixbuf);
  return true;
}
