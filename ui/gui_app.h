// ui/gui_app.h: the GUI application object every GUI role derives from: the
// GUI thread and its executor, the interface language chosen once at start,
// its translator and link table, the display scale and the shared-object
// cache. translate and link_lookup are the way every window gets its texts
// and web links.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "base/memory/hash_map.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/text/uri.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "ui/executor.h"

namespace base {
class config_store_t;
class translation_table_t;
class link_table_t;
}  // namespace base

namespace ui {

struct embedded_text_t;
class account_info_source_t;

// One interface language: its name in its own language, its code and its
// embedded translation table.
struct ui_language_t {
    const char* native_name;
    const char* code;
    const embedded_text_t* table;
};

inline constexpr uint32_t ui_language_count = 29;
// In the order lookups scan them and the settings window offers them;
// English first.
extern const ui_language_t ui_languages[ui_language_count];

// The display's DPI (96 is the reference; above it counts as high DPI).
struct display_scale_t {
    int32_t dpi_x = 96;
    int32_t dpi_y = 96;

    float factor_x() const { return float(dpi_x) / 96.0f; }
    float factor_y() const { return float(dpi_y) / 96.0f; }
};

// Objects shared between windows, found by the address of a static
// descriptor. Holds one reference per entry and releases them all when
// destroyed. Any thread.
class object_cache_t {
public:
    object_cache_t();
    object_cache_t(const object_cache_t&) = delete;
    object_cache_t& operator=(const object_cache_t&) = delete;
    ~object_cache_t();

    // The object stored for `descriptor`, null when none; the reference
    // stays the cache's.
    base::ref_counted_t* find(const void* descriptor) const;
    // Stores `object` with a reference of its own. False (nothing added)
    // when the descriptor already has an object or either pointer is null.
    bool add(const void* descriptor, base::ref_counted_t* object);
    uint32_t count() const;

private:
    struct entry_t {
        const void* descriptor;
        base::ref_counted_t* object;
    };
    base::logger_t log_;
    mutable base::recursive_mutex_t mutex_;
    std::vector<entry_t> entries_;
};

using client_parameters_t = base::hash_map_t<base::string_t, base::string_t>;

class gui_app_t : public gui_context_t {
public:
    // On the thread that will run the GTK main loop. `config` is the role's
    // store (borrowed: it must outlive the object); the language is chosen
    // from it and LANG, and written back to the user layer when it came
    // from LANG. A "qx.ui.lang.auto" that is not a flag throws
    // base::strconv_exception_t; a key no layer holds ends the process.
    explicit gui_app_t(base::config_store_t& config);
    // Closes the executor first: queued closures never run.
    ~gui_app_t() override;

    // Called by a role once its windows exist; nothing here.
    virtual void on_started();
    // The role's account-information cache; none here.
    virtual account_info_source_t* account_info_cache_client() const;

    // What opens web links: the role's application object installs the
    // desktop launcher (app::launch_uri, which refuses every scheme but
    // http, https, file and mailto); tests install a recording one. True
    // when the launcher took the link.
    using uri_launcher_t = base::callback_t<bool(const base::string_t&)>;
    void set_uri_launcher(const uri_launcher_t& launcher);
    // Hands `uri` to the launcher; without one nothing opens (logged).
    // GUI thread.
    bool launch_uri(const base::string_t& uri) const;

    // What tells the service that the proxy settings changed (the settings
    // and front-end roles send it IPC 0x16); tests install a counting one.
    // Without one the change is only logged. GUI thread.
    void set_proxy_notifier(const base::closure_t& notifier);
    void notify_proxy_changed() const;

    // All accessors may be called from any thread: nothing they read
    // changes after construction.
    const base::string_t& language() const { return language_; }
    const base::translation_table_t& translator() const { return *translator_; }
    const base::link_table_t& links() const { return *links_; }
    bool is_french() const { return french_; }
    // The process's usage recorder: a do-nothing one until the role's start
    // routine installs its client (borrowed; it must outlive its use here,
    // or be uninstalled with nullptr). Install on the GUI thread before
    // any window records through it.
    base::telemetry_t& usage() { return *usage_in_use_; }
    void install_usage(base::telemetry_t* recorder) {
        usage_in_use_ = recorder ? recorder : &usage_;
    }
    const display_scale_t& display_scale() const { return display_scale_; }
    float scale_x() const { return display_scale_.factor_x(); }
    float scale_y() const { return display_scale_.factor_y(); }
    // n times the factor in 32-bit float, truncated toward zero.
    int32_t scaled_width(int32_t n) const;
    int32_t scaled_height(int32_t n) const;
    object_cache_t& object_cache() { return object_cache_; }
    base::config_store_t& config() const { return config_; }

private:
    // The table of the chosen language; sets language_ and french_.
    const ui_language_t& choose_language();

    base::config_store_t& config_;
    base::string_t language_;
    std::unique_ptr<base::translation_table_t> translator_;
    std::unique_ptr<base::link_table_t> links_;
    base::logger_t log_;
    base::telemetry_t usage_;
    base::telemetry_t* usage_in_use_ = &usage_;
    display_scale_t display_scale_;
    bool french_ = false;
    object_cache_t object_cache_;
    uri_launcher_t uri_launcher_;
    base::closure_t proxy_notifier_;
};

// The text of `key` in the application's language (English where its table
// lacks it; empty with a warning line when no table has it). Any thread.
base::string_t translate(const gui_app_t& app, const char* key);
base::string_t translate(const gui_app_t& app, const base::string_t& key);
// The link of `key`; the empty URI with a warning line when it is absent.
base::uri_t link_lookup(const gui_app_t& app, const char* key);
base::uri_t link_lookup(const gui_app_t& app, const base::string_t& key);
// Whether the language code was exactly "fr": byte sizes are then written
// with the French unit symbols.
bool is_language_french(const gui_app_t& app);
// The parameters a GUI role sends the service when it connects:
// "client.language" = the stored "qx.ui.lang" unchanged, or the language of
// LANG when that is empty or missing.
client_parameters_t make_client_parameters(const base::config_store_t& config);

}  // namespace ui
