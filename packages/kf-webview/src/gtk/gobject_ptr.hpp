#pragma once
// Owning pointer for GObject instances (g_object_unref on destruction).

#include <glib-object.h>

#include <memory>

namespace kf_webview::gtk {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace kf_webview::gtk
