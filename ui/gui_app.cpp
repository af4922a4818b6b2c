// ui/gui_app.cpp: language choice, translator and links, object cache.
#include "ui/gui_app.h"

#include <cmath>

#include "base/config/config_store.h"
#include "base/text/translation.h"
#include "ui/internal/config_text.h"
#include "ui/internal/tables.h"

namespace ui {

const ui_language_t ui_languages[ui_language_count] = {
    {"English", "en", &tables::en},
    {"Български", "bg", &tables::bg},
    {"Čeština", "cs", &tables::cs},
    {"Dansk", "da", &tables::da},
    {"Deutsch", "de", &tables::de},
    {"Ελληνικά", "el", &tables::el},
    {"Eesti", "et", &tables::et},
    {"Español", "es", &tables::es},
    {"Français", "fr", &tables::fr},
    {"Hrvatski", "hr", &tables::hr},
    {"Italiano", "it", &tables::it},
    {"Lietuvių", "lt", &tables::lt},
    {"Magyar", "hu", &tables::hu},
    {"Nederlands", "nl", &tables::nl},
    {"Norsk (bokmål)", "no", &tables::no},
    {"Polski", "pl", &tables::pl},
    {"Português (Brasil)", "pt-br", &tables::pt_br},
    {"Português (Portugal)", "pt", &tables::pt},
    {"Română", "ro", &tables::ro},
    {"Русский", "ru", &tables::ru},
    {"Slovenčina", "sk", &tables::sk},
    {"Suomi", "fi", &tables::fi},
    {"Svenska", "sv", &tables::sv},
    {"Türkçe", "tr", &tables::tr},
    {"Українська", "uk", &tables::uk},
    {"日本語", "ja", &tables::ja},
    {"简体中文", "zh", &tables::zh},
    {"繁體中文", "zh-cl", &tables::zh_cl},
    {"한국어", "ko", &tables::ko},
};

namespace {

constexpr int32_t user_layer = 7;
const char* const lang_key = "qx.ui.lang";
const char* const lang_auto_key = "qx.ui.lang.auto";

base::string_t table_text(const embedded_text_t& text) {
    return base::string_t(base::utf8_bom, text.data, int32_t(text.length));
}

const ui_language_t* find_language(const base::string_t& code) {
    for (const ui_language_t& l : ui_languages)
        if (code == l.code)
            return &l;
    return nullptr;
}

}  // namespace

// --- object_cache_t ----------------------------------------------------

object_cache_t::object_cache_t() : log_("object_cache") {}

object_cache_t::~object_cache_t() {
    for (const entry_t& e : entries_)
        e.object->release();
}

base::ref_counted_t* object_cache_t::find(const void* descriptor) const {
    base::mutex_guard_t guard(mutex_);
    for (const entry_t& e : entries_)
        if (e.descriptor == descriptor)
            return e.object;
    return nullptr;
}

bool object_cache_t::add(const void* descriptor, base::ref_counted_t* object) {
    if (descriptor == nullptr || object == nullptr)
        return false;
    base::mutex_guard_t guard(mutex_);
    for (const entry_t& e : entries_) {
        if (e.descriptor == descriptor) {
            log_.warning("object cache: descriptor %p already holds an object", descriptor);
            return false;
        }
    }
    object->add_ref();
    entries_.push_back(entry_t{descriptor, object});
    return true;
}

uint32_t object_cache_t::count() const {
    base::mutex_guard_t guard(mutex_);
    return uint32_t(entries_.size());
}

// --- gui_app_t -----------------------------------------------------------

gui_app_t::gui_app_t(base::config_store_t& config) : config_(config), log_("gui_app") {
    log_.info("display scale %.2f x %.2f", double(scale_x()), double(scale_y()));
    if (display_scale_.dpi_x > 96 || display_scale_.dpi_y > 96)
        log_.info("high-DPI display");
    else
        log_.info("standard-DPI display");

    const ui_language_t& chosen = choose_language();
    translator_ = std::make_unique<base::translation_table_t>(
        table_text(*chosen.table), table_text(tables::en), base::string_t());
    links_ = std::make_unique<base::link_table_t>(table_text(tables::links), language_);
}

gui_app_t::~gui_app_t() { executor().close(); }

void gui_app_t::on_started() {}

account_info_source_t* gui_app_t::account_info_cache_client() const { return nullptr; }

void gui_app_t::set_uri_launcher(const uri_launcher_t& launcher) {
    if (&launcher != &uri_launcher_)
        uri_launcher_ = launcher;
}

bool gui_app_t::launch_uri(const base::string_t& uri) const {
    if (!uri_launcher_.is_set()) {
        log_.warning("no launcher: link not opened");
        return false;
    }
    return uri_launcher_(uri);
}

void gui_app_t::set_proxy_notifier(const base::closure_t& notifier) {
    if (&notifier != &proxy_notifier_)
        proxy_notifier_ = notifier;
}

void gui_app_t::notify_proxy_changed() const {
    if (!proxy_notifier_.is_set()) {
        log_.info("proxy settings changed; no service to tell");
        return;
    }
    proxy_notifier_();
}

const ui_language_t& gui_app_t::choose_language() {
    config_text_t stored(config_, lang_key);
    base::string_t code;
    {
        base::config_value_t automatic(config_, lang_auto_key);
        if (!automatic.load_bool())
            code = stored.load();
    }
    if (code.empty()) {
        const base::string_t from_env = base::language_from_env();
        if (from_env != stored.load() && !config_.set_text(user_layer, lang_key, from_env))
            log_.warning("could not store the interface language %s", from_env.c_str());
        code = stored.load();
        // A locked layer may still win over the user's; a store that could
        // not write leaves nothing better than LANG.
        if (code.empty())
            code = from_env;
    }
    french_ = code == "fr";

    code.to_lower();
    code.replace_char('_', '-');
    const ui_language_t* table = find_language(code);
    if (!table && (code == "zh-hk" || code == "zh-mo" || code == "zh-tw"))
        table = find_language(base::string_t("zh-cl"));
    if (!table && code.length() > 2) {
        code = code.substr(0, 2);
        log_.info("no table for the language %s; trying %s", stored.load().c_str(), code.c_str());
        table = find_language(code);
    }
    if (!table) {
        log_.warning("no table for the language %s; using English", stored.load().c_str());
        table = &ui_languages[0];
    }
    language_ = code;
    return *table;
}

int32_t gui_app_t::scaled_width(int32_t n) const { return int32_t(float(n) * scale_x()); }
int32_t gui_app_t::scaled_height(int32_t n) const { return int32_t(float(n) * scale_y()); }

base::string_t translate(const gui_app_t& app, const char* key) {
    return app.translator().lookup(base::string_t(key));
}
base::string_t translate(const gui_app_t& app, const base::string_t& key) {
    return app.translator().lookup(key);
}
base::uri_t link_lookup(const gui_app_t& app, const char* key) {
    return app.links().lookup(base::string_t(key));
}
base::uri_t link_lookup(const gui_app_t& app, const base::string_t& key) {
    return app.links().lookup(key);
}
bool is_language_french(const gui_app_t& app) { return app.is_french(); }

client_parameters_t make_client_parameters(const base::config_store_t& config) {
    base::string_t value;
    if (!config.get_from(base::config_store_t::all_layers, base::string_t(lang_key), value, nullptr,
                         nullptr) ||
        value.empty())
        value = base::language_from_env();
    client_parameters_t params;
    params.rehash(5);
    params.insert(base::string_t("client.language"), value);
    return params;
}

}  // namespace ui
