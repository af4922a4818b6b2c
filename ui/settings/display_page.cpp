#include "ui/settings/display_page.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "ui/gui_app.h"
#include "ui/settings/placeholder_page.h"

namespace settings {
namespace {

constexpr int32_t display_layer = 7;

const char* const quality_key = "qx.image.quality_preset";
const char* const cursor_key = "qx.image.show_remote_cursor_option";
const char* const viewmode_key = "qx.image.viewmode";
const char* const remember_key = "qx.session.remember_settings";

}  // namespace

display_page_t::display_page_t(const page_context_t& context)
    : app_(*context.app), dispatcher_(context.app->executor(), this) {
    ui::ui_dispatcher_detach(dispatcher_);
    bind(quality_key, &display_page_t::show_values);
    bind("qx.image.insta_fullscreen", &display_page_t::show_values);
    bind("qx.image.suppress_keys", &display_page_t::show_values);
    bind(viewmode_key, &display_page_t::show_values);
    bind(cursor_key, &display_page_t::show_values);
    // A change of the choice moves its row too, not only its sensitivity.
    bind(remember_key, &display_page_t::show_remember_state);
    bind("qx.image.rendermode", &display_page_t::show_values);
    bind("qx.image.rendertech", &display_page_t::show_values);
    bind("qx.image.follow_remote_cursor", &display_page_t::show_values);
    bind("qx.image.follow_remote_focus", &display_page_t::show_values);
}

display_page_t::~display_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    for (const auto& w : widgets_) {
        g_signal_handlers_disconnect_by_data(w.second, this);
        g_object_unref(w.second);
    }
}

void display_page_t::bind(const char* key, void (display_page_t::*refresh)()) {
    bindings_.push_back(
        std::make_unique<base::config_binding_t>(app_.config(), display_layer, base::string_t(key),
                                                 [this, refresh] { (this->*refresh)(); }));
    by_key_[key] = bindings_.back().get();
}

base::config_binding_t& display_page_t::binding(const char* key) {
    auto it = by_key_.find(key);
    if (it == by_key_.end())
        log_.explode("the display page binds no %s", key);
    return *it->second;
}

bool display_page_t::read(const char* key, std::string& text, bool* locked) const {
    base::string_t stored;
    uint8_t lock = 0;
    const bool found = app_.config().get_from(base::config_store_t::all_layers, base::string_t(key),
                                              stored, &lock, nullptr);
    if (locked)
        *locked = lock != 0;
    text = found ? stored.c_str() : "";
    return found;
}

GtkWidget* display_page_t::widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

GtkWidget* display_page_t::add(GtkWidget* w, const std::string& name) {
    gtk_widget_set_name(w, name.c_str());
    widgets_[name] = GTK_WIDGET(g_object_ref(w));
    return w;
}

GtkWidget* display_page_t::section(GtkWidget* root, const char* name, const char* title_key) {
    GtkWidget* column = section_card(root, ui::translate(app_, title_key));
    // The card's outer row: what a locked key disables.
    add(gtk_widget_get_parent(gtk_widget_get_parent(column)), name);
    return column;
}

void display_page_t::add_choice(GtkWidget* column, const char* name, const char* key,
                                const std::vector<std::pair<const char*, const char*>>& rows) {
    choice_t choice{key, {}, nullptr};
    GtkWidget* first = nullptr;
    for (size_t i = 0; i < rows.size(); ++i) {
        GtkWidget* row =
            first ? gtk_radio_button_new_with_label_from_widget(
                        GTK_RADIO_BUTTON(first), ui::translate(app_, rows[i].first).c_str())
                  : gtk_radio_button_new_with_label(nullptr,
                                                    ui::translate(app_, rows[i].first).c_str());
        if (!first)
            first = row;
        add(row, std::string(name) + "_" + std::to_string(i));
        if (rows[i].second)
            gtk_widget_set_tooltip_text(row, ui::translate(app_, rows[i].second).c_str());
        gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
        choice.rows.push_back(row);
    }
    choice.unset = add(gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(first)),
                       std::string(name) + "_unset");
    gtk_widget_set_no_show_all(choice.unset, TRUE);
    gtk_box_pack_start(GTK_BOX(column), choice.unset, FALSE, FALSE, 0);
    choices_.push_back(choice);
}

void display_page_t::add_check(GtkWidget* column, const char* name, const char* key,
                               const char* text_key, bool numeric) {
    GtkWidget* w =
        add(gtk_check_button_new_with_label(ui::translate(app_, text_key).c_str()), name);
    if (column)
        gtk_box_pack_start(GTK_BOX(column), w, FALSE, FALSE, 0);
    checks_.push_back({key, numeric, w});
}

void display_page_t::build(ui::settings_page_holder_t& holder) {
    ui::ui_dispatcher_attach(dispatcher_);
    GtkWidget* root = add(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "display_root");
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    std::string connect_text;
    bool connect = true;
    if (read("qx.features.connect", connect_text, nullptr) &&
        !base::string_to_bool(base::string_t(connect_text.c_str()), connect)) {
        log_.error("qx.features.connect holds \"%s\", not a flag; read as true",
                   connect_text.c_str());
        connect = true;
    }
    if (connect) {
        GtkWidget* quality = section(root, "quality_section", "qx.cfg.video.qual");
        add_choice(quality, "quality", quality_key,
                   {{"qx.cfg.video.qual.best", nullptr},
                    {"qx.cfg.video.qual.balanced", nullptr},
                    {"qx.cfg.video.qual.fast", nullptr}});
        GtkWidget* helpers = section(root, "helpers_section", "qx.cfg.video.gizmo");
        add_choice(helpers, "cursor", cursor_key,
                   {{"qx.cfg.video.fx.show_remote_cursor.disabled", nullptr},
                    {"qx.cfg.video.fx.show_remote_cursor.enabled", nullptr},
                    {"qx.cfg.video.fx.show_remote_cursor.auto", nullptr}});
        add_check(helpers, "suppress_keys", "qx.image.suppress_keys",
                  "qx.cfg.video.fx.suppress_keys", false);
        gtk_widget_set_tooltip_text(
            widget("suppress_keys"),
            ui::translate(app_, "qx.cfg.video.tooltip.suppress_keys").c_str());
        add_check(helpers, "follow_cursor", "qx.image.follow_remote_cursor",
                  "qx.cfg.video.fx.follow_remote_cursor", false);
        add_check(helpers, "follow_focus", "qx.image.follow_remote_focus",
                  "qx.cfg.video.fx.follow_remote_focus", true);
        GtkWidget* view = section(root, "view_section", "qx.cfg.video.view");
        add_choice(view, "view", viewmode_key,
                   {{"qx.cfg.video.view.orig", "qx.cfg.video.tooltip.orig"},
                    {"qx.cfg.video.view.shrink", "qx.cfg.video.tooltip.shrink"},
                    {"qx.cfg.video.view.stretch", "qx.cfg.video.tooltip.stretch"}});
        add_check(view, "insta_fullscreen", "qx.image.insta_fullscreen",
                  "qx.cfg.video.fx.insta_fullscreen", false);
    }
    GtkWidget* remember = section(root, "remember_section", "qx.cfg.remember");
    add_choice(remember, "remember", remember_key,
               {{"qx.cfg.default_session_settings", "qx.cfg.remember_hint"},
                {"qx.cfg.remember_session_settings", "qx.cfg.remember_hint"}});
    GtkWidget* filler = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(filler, -1, 15);
    gtk_box_pack_start(GTK_BOX(root), filler, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root, TRUE, TRUE, 0);
    gtk_widget_show_all(root);
    built_ = true;
    reload();
    for (const choice_t& c : choices_)
        for (GtkWidget* row : c.rows)
            g_signal_connect(row, "toggled", G_CALLBACK(&display_page_t::toggled_trampoline), this);
    for (const check_t& c : checks_)
        g_signal_connect(c.widget, "toggled", G_CALLBACK(&display_page_t::toggled_trampoline),
                         this);
}

void display_page_t::select(choice_t& choice, uint32_t value) {
    ++filling_;
    gtk_toggle_button_set_active(
        GTK_TOGGLE_BUTTON(value < choice.rows.size() ? choice.rows[value] : choice.unset), TRUE);
    --filling_;
}

void display_page_t::show_values() {
    if (!built_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { show_values(); }, this);
        return;
    }
    reload();
}

void display_page_t::show_remember_state() { show_values(); }

void display_page_t::reload() {
    for (choice_t& c : choices_) {
        std::string text;
        bool locked = false;
        read(c.key, text, &locked);
        uint32_t value = UINT32_MAX;
        bool on = false;
        if (c.key == remember_key) {
            if (base::string_to_bool(base::string_t(text.c_str()), on))
                value = on ? 1 : 0;
        } else if (!base::string_to_u32(base::string_t(text.c_str()), value)) {
            value = UINT32_MAX;
        }
        if (value == UINT32_MAX)
            log_.error("%s holds \"%s\", none of the choices", c.key, text.c_str());
        select(c, value);
        const char* section_name = c.key == quality_key    ? "quality_section"
                                   : c.key == viewmode_key ? "view_section"
                                   : c.key == remember_key ? "remember_section"
                                                           : nullptr;
        if (section_name)
            gtk_widget_set_sensitive(widget(section_name), !locked);
    }
    for (const check_t& c : checks_) {
        std::string text;
        bool locked = false;
        read(c.key, text, &locked);
        bool on = false;
        if (c.numeric) {
            uint32_t value = 0;
            on = base::string_to_u32(base::string_t(text.c_str()), value) && value == 1;
        } else if (!base::string_to_bool(base::string_t(text.c_str()), on)) {
            log_.error("%s holds \"%s\", not a flag; shown unchecked", c.key, text.c_str());
            on = false;
        }
        ++filling_;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c.widget), on);
        --filling_;
        gtk_widget_set_sensitive(c.widget, !locked);
    }
}

void display_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<display_page_t*>(self);
    if (page->filling_)
        return;
    const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) != FALSE;
    for (const check_t& c : page->checks_)
        if (c.widget == w) {
            page->binding(c.key).set_text(
                base::string_t(c.numeric ? (on ? "1" : "0") : (on ? "true" : "false")));
            return;
        }
    if (!on)
        return;  // the row that lost the selection
    for (const choice_t& c : page->choices_)
        for (size_t i = 0; i < c.rows.size(); ++i)
            if (c.rows[i] == w) {
                if (c.key == remember_key)
                    page->binding(c.key).set_bool(i == 1);
                else
                    page->binding(c.key).set_u32(uint32_t(i));
                return;
            }
}

}  // namespace settings
