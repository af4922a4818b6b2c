#include "app/frontend/wallpaper.h"

#include "base/config/gsettings.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/system/folders.h"
#include "base/text/string_view.h"
#include "codec/image.h"
#include "desktop/desktop_kind.h"

namespace app {

namespace {

const base::logger_t& wallpaper_log() {
    static const base::logger_t logger("platform");
    return logger;
}

base::string_t read_gsettings_text(const char* schema, const char* key) {
    GSettings* settings = nullptr;
    if (!base::gsettings_open(&settings, base::string_view_t::from_cstr(schema)))
        return base::string_t();
    base::string_t text = base::gsettings_get_string(settings, base::string_view_t::from_cstr(key));
    base::gsettings_close(settings);
    return text;
}

base::string_t without_file_scheme(const base::string_t& uri) {
    static const base::string_t scheme("file://");
    return base::starts_with(uri, scheme) ? uri.substr(scheme.length()) : uri;
}

}  // namespace

base::string_t desktop_wallpaper_path() {
    switch (desktop::detect_desktop()) {
    case desktop::desktop_kind_t::mate:
        return read_gsettings_text("org.mate.background", "picture-filename");
    case desktop::desktop_kind_t::gnome:
    case desktop::desktop_kind_t::gnome_deprecated:
    case desktop::desktop_kind_t::unity:
        return without_file_scheme(
            read_gsettings_text("org.gnome.desktop.background", "picture-uri"));
    case desktop::desktop_kind_t::cinnamon:
        return without_file_scheme(
            read_gsettings_text("org.cinnamon.desktop.background", "picture-uri"));
    default: return base::string_t();
    }
}

base::ref_ptr_t<codec::image_t> desktop_wallpaper_image() {
    const base::string_t path = desktop_wallpaper_path();
    if (path.empty())
        throw base::not_implemented_exception_t("desktop wallpaper");
    wallpaper_log().info("desktop wallpaper: %s", path.c_str());
    return base::ref_ptr_t<codec::image_t>(new codec::image_t(path));
}

}  // namespace app
