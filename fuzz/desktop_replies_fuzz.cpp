// What the desktop layer reads from other processes: D-Bus replies of
// logind, ConsoleKit and the screensavers in every shape (the wrong ones
// included), the xscreensaver tool's output, the saved-wallpaper file and
// the setting texts of the frames and the wallpaper.
#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/math/color.h"
#include "desktop/internal/gdbus.h"
#include "desktop/screensaver.h"
#include "desktop/wallpaper_remover.h"

namespace {

const char* const reply_types[] = {
    "(a(susso))", "(ao)", "(s)",  "(b)", "(u)", "(o)",  "(v)",   "(sa{sv}as)",
    "a{sv}",      "(uo)", "(so)", "()",  "s",   "(bs)", "a(so)", "(a(sussoo))",
};

void read_reply(GVariant* reply) {
    using namespace desktop::internal;
    std::string text;
    bool flag = false;
    uint32_t number = 0;
    std::vector<std::string> paths;
    (void)string_reply(reply, text);
    (void)bool_reply(reply, flag);
    (void)uint_reply(reply, number);
    (void)path_array_reply(reply, paths);
    (void)session_paths_reply(reply, paths);
    for (const char* type : {"b", "s", "(uo)", "(so)"})
        if (GVariant* value = property_reply(reply, type)) {
            if (g_variant_is_of_type(value, G_VARIANT_TYPE("(uo)"))) {
                guint32 uid = 0;
                const char* path = nullptr;
                g_variant_get(value, "(u&o)", &uid, &path);
            } else if (g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) {
                const char* name = nullptr;
                g_variant_get(value, "(&s&o)", &name, nullptr);
            }
            g_variant_unref(value);
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t what = data[0] % 4;
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (what) {
    case 0: {
        const char* type = reply_types[data[1] % (sizeof reply_types / sizeof *reply_types)];
        GBytes* bytes = g_bytes_new(rest.data(), rest.size());
        GVariant* reply =
            g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
        g_bytes_unref(bytes);
        read_reply(reply);
        g_variant_unref(reply);
        break;
    }
    case 1: (void)desktop::xscreensaver_time_says_locked(rest); break;
    case 2: {
        std::string schema;
        desktop::wallpaper_values_t values;
        if (desktop::parse_saved_wallpaper(rest, schema, values)) {
            std::string again_schema;
            desktop::wallpaper_values_t again;
            // What was read writes back to the same values.
            if (!desktop::parse_saved_wallpaper(desktop::format_saved_wallpaper(schema, values),
                                                again_schema, again) ||
                again != values || again_schema != schema)
                __builtin_trap();
        }
        break;
    }
    default: {
        const base::string_t text = base::string_t::from_bytes(rest.data(), uint32_t(rest.size()));
        base::color_t colour;
        uint32_t number = 0;
        bool flag = false;
        (void)base::string_to_color(text, colour);
        (void)base::string_to_u32(text, number);
        (void)base::string_to_bool(text, flag);
        break;
    }
    }
    return 0;
}
