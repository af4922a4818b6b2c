// app/frontend/wallpaper.h: the desktop wallpaper of the detected desktop, for the
// privacy settings page and the backend. It sits in app/ because it needs
// both the desktop integration and the image codec.
#pragma once

#include "base/memory/ref_counted.h"
#include "base/text/string.h"

namespace codec {
class image_t;
}

namespace app {

// The wallpaper file of the detected desktop through its GSettings key:
// MATE "picture-filename" as it stands; GNOME, Unity and Cinnamon
// "picture-uri" without a leading "file://". Other desktops, or a schema
// that is not installed: "".
base::string_t desktop_wallpaper_path();
// The wallpaper loaded as an image; base::not_implemented_exception_t
// when there is no wallpaper path, the image's own exceptions when the
// file does not load.
base::ref_ptr_t<codec::image_t> desktop_wallpaper_image();

}  // namespace app
