#include "base/config/gsettings.h"

#include <gio/gio.h>

#include <string>

#include "base/text/string_view.h"

namespace base {

namespace {

// Views need not end in a NUL; GIO wants C strings.
std::string c_text(const string_view_t& view) {
    return view.data() ? std::string(view.data(), view.length()) : std::string();
}

// True when the schema of `settings` has a string key `key`.
bool has_string_key(GSettings* settings, const char* key) {
    if (!settings)
        return false;
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    if (!schema)
        return false;
    bool found = false;
    if (g_settings_schema_has_key(schema, key)) {
        GSettingsSchemaKey* schema_key = g_settings_schema_get_key(schema, key);
        found = g_variant_type_equal(g_settings_schema_key_get_value_type(schema_key),
                                     G_VARIANT_TYPE_STRING);
        g_settings_schema_key_unref(schema_key);
    }
    g_settings_schema_unref(schema);
    return found;
}

}  // namespace

bool gsettings_open(GSettings** settings, const string_view_t& schema_id) {
    *settings = nullptr;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(source, c_text(schema_id).c_str(), TRUE);
    if (!schema)
        return false;
    *settings = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    return *settings != nullptr;
}

void gsettings_close(GSettings* settings) {
    if (settings)
        g_object_unref(settings);
}

string_t gsettings_get_string(GSettings* settings, const string_view_t& key) {
    const std::string name = c_text(key);
    if (!has_string_key(settings, name.c_str()))
        return string_t();
    gsettings_holder_t value;
    value.set(g_settings_get_string(settings, name.c_str()));
    return string_t(static_cast<const char*>(value.get()));
}

bool gsettings_set_string(GSettings* settings, const string_view_t& key,
                          const string_view_t& value) {
    const std::string name = c_text(key);
    if (!has_string_key(settings, name.c_str()))
        return false;
    return g_settings_set_string(settings, name.c_str(), c_text(value).c_str()) == TRUE;
}

bool gsettings_has_string_key(GSettings* settings, const string_view_t& key) {
    return has_string_key(settings, c_text(key).c_str());
}

void gsettings_sync() { g_settings_sync(); }

void gsettings_delay(GSettings* settings) {
    if (settings)
        g_settings_delay(settings);
}

void gsettings_apply(GSettings* settings) {
    if (settings)
        g_settings_apply(settings);
}

gsettings_holder_t::~gsettings_holder_t() { gsettings_free(pointer_); }

void gsettings_holder_t::reset(void* pointer) {
    gsettings_free(pointer_);
    pointer_ = pointer;
}

void** gsettings_holder_t::out() {
    reset();
    return &pointer_;
}

void gsettings_free(void* pointer) {
    if (pointer)
        g_free(pointer);
}

}  // namespace base
