// One owner for C library pointers that have their own free function (GLib, GObject, libcurl):
// `Owned<GError, g_error_free>`, `Owned<SoupMessage, g_object_unref>`. No header of those
// libraries is needed here; the free function is named where the pointer is made.
#pragma once

#include <memory>

namespace fw {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace fw
