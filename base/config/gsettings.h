// base/config/gsettings.h: GIO's settings store (GSettings) through the system's
// own types, and a holder for memory that GLib hands over.
#pragma once

#include "base/text/string.h"  // returned by value

typedef struct _GSettings GSettings;

namespace base {

// GIO ends the whole process for a schema that is not installed or a key
// that the schema lacks; these wrappers look both up first and refuse
// instead, so a desktop without one of the schemas tried is harmless. No
// lock is added: GSettings objects follow GIO's own threading rules.

// Stores a new settings object for `schema_id` in *settings and returns
// true; false (and null stored) when the schema is not installed. Release
// the object with gsettings_close.
[[nodiscard]] bool gsettings_open(GSettings** settings, const string_view_t& schema_id);
void gsettings_close(GSettings* settings);

// True when the schema of `settings` has a string key `key`.
bool gsettings_has_string_key(GSettings* settings, const string_view_t& key);

// The key's text; "" when `settings` is null or the schema has no string
// key of that name.
string_t gsettings_get_string(GSettings* settings, const string_view_t& key);
// True when GSettings accepted the write; false for a key that is missing,
// not a string, or not writable.
[[nodiscard]] bool gsettings_set_string(GSettings* settings, const string_view_t& key,
                                        const string_view_t& value);
// Waits until pending writes have reached the settings back-end.
void gsettings_sync();
// From now on the writes through `settings` wait in the object until
// gsettings_apply, which hands them to the back-end as one change: the
// desktop sees a set of keys change together, in one write to its store.
// Reads through `settings` see the waiting values. Cannot be undone.
void gsettings_delay(GSettings* settings);
void gsettings_apply(GSettings* settings);

// Owns one pointer allocated by GLib (null when empty) and releases it with
// g_free. Not copyable; one thread at a time.
class gsettings_holder_t {
public:
    gsettings_holder_t() = default;
    gsettings_holder_t(const gsettings_holder_t&) = delete;
    gsettings_holder_t& operator=(const gsettings_holder_t&) = delete;
    ~gsettings_holder_t();

    // Takes `pointer` without releasing what is held (initialisation).
    void set(void* pointer) { pointer_ = pointer; }
    // Releases what is held, then takes `pointer`.
    void reset(void* pointer = nullptr);
    void* get() const { return pointer_; }
    bool has() const { return pointer_ != nullptr; }
    // Releases what is held and returns the holder's slot, for GLib calls
    // that hand memory over through an out-parameter.
    void** out();

private:
    void* pointer_ = nullptr;
};

// g_free of `pointer` when it is not null.
void gsettings_free(void* pointer);

// The holder's operations as free functions.
inline void gsettings_holder_set(gsettings_holder_t& holder, void* pointer) { holder.set(pointer); }
inline void gsettings_holder_reset(gsettings_holder_t& holder, void* pointer) {
    holder.reset(pointer);
}
inline void* gsettings_holder_get(const gsettings_holder_t& holder) { return holder.get(); }
inline bool gsettings_holder_has(const gsettings_holder_t& holder) { return holder.has(); }

// The pointer itself: gives a holder's address where GLib expects an
// out-parameter of another pointer type.
template <typename value_t>
value_t* identity(value_t* pointer) {
    return pointer;
}

}  // namespace base
