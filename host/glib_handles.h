// Owning handles for GLib and GObject values, so every reference is dropped on every path.
#pragma once

#include <gio/gio.h>

#include <memory>

namespace haulvane::host {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A shared reference, for callbacks that std::function must be able to copy.
template <class T>
std::shared_ptr<T> sharedObject(T* owned) {
  return std::shared_ptr<T>(owned, GObjectUnref{});
}

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace haulvane::host
