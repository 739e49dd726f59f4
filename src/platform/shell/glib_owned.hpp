#pragma once

// Owners for GLib references and memory: each gives its reference back once, on every path out of the
// scope that holds it.
//
//   GObjectOwned<WebKitWebContext> context(webkit_web_context_new());
//   GCharOwned text(jsc_value_to_json(message, 0));
//   Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());

#include <glib-object.h>
#include <memory>

namespace app_lib::shell {

template <auto Release> struct Releaser {
    template <class T> void operator()(T* object) const { Release(object); }
};

template <class T, auto Release> using Owned = std::unique_ptr<T, Releaser<Release>>;

template <class T> using GObjectOwned = Owned<T, g_object_unref>;
using GCharOwned = Owned<gchar, g_free>;
using GBytesOwned = Owned<GBytes, g_bytes_unref>;
using GStrvOwned = Owned<gchar*, g_strfreev>;

} // namespace app_lib::shell
