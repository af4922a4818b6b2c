#include "ui/settings/interface_page.h"

#include <gtk/gtk.h>

#include <cstring>
#include <string>

#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/placeholder_page.h"
#include "ui/settings/settings_host.h"

namespace settings {
namespace {

constexpr int32_t interface_layer = 7;

const char* const lang_auto_key = "qx.ui.lang.auto";
const char* const lang_key = "qx.ui.lang";
const char* const alias_key = "qx.vexnet.alias";

// The five checks: key, built-in default, widget name.
struct interface_check_t {
    const char* key;
    bool fallback;
    const char* name;
};
const interface_check_t interface_checks[] = {
    {"qx.ui.alias_or_id", false, "alias_or_id"},
    {"qx.ui.comment_session", true, "comment_session"},
    {"qx.ui.abook_on_startup", false, "abook_on_startup"},
    {"qx.ui.to_top_on_chat", false, "to_top_on_chat"},
    {"qx.ui.show_connect_group", true, "show_connect_group"},
};

GtkWidget* interface_push_button(const base::string_t& text, int width, int height) {
    GtkWidget* button = gtk_button_new();
    GtkWidget* label = gtk_label_new(nullptr);
    char* markup = g_markup_printf_escaped("<b>%s</b>", text.c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    gtk_container_add(GTK_CONTAINER(button), label);
    ui::apply_widget_css(button,
                         "* { background: rgb(204,208,196); color: #000000; }"
                         " *:disabled { color: #6E6E6E; }");
    gtk_widget_set_size_request(button, width, height);
    return button;
}

// Fills each "%s" of `format` in turn.
std::string interface_fill(std::string format, const base::string_t& first,
                           const base::string_t& second) {
    for (const base::string_t* part : {&first, &second}) {
        const size_t at = format.find("%s");
        if (at == std::string::npos)
            break;
        format.replace(at, 2, part->c_str());
    }
    return format;
}

}  // namespace

interface_page_t::interface_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      host_(context.host),
      show_panel_(context.show_panel),
      installed_(context.installed) {
    ui::ui_dispatcher_detach(dispatcher_);
    for (const char* key :
         {lang_auto_key, lang_key, "qx.ui.alias_or_id", "qx.ui.to_top_on_chat",
          "qx.ui.abook_on_startup", "qx.ui.comment_session", "qx.ui.show_connect_group", alias_key})
        bindings_.push_back(std::make_unique<base::config_binding_t>(
            app_.config(), interface_layer, base::string_t(key), [this] { show_values(); }));
    start_lang_ = text(lang_key);
    start_lang_auto_ = flag(lang_auto_key, true);
}

interface_page_t::~interface_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    if (holder_widget_) {
        g_signal_handlers_disconnect_by_data(holder_widget_, this);
        g_object_unref(holder_widget_);
    }
    for (GtkWidget* w : kept_) {
        g_signal_handlers_disconnect_by_data(w, this);
        g_object_unref(w);
    }
}

bool interface_page_t::flag(const char* key, bool fallback, bool* locked) const {
    return settings_flag(app_.config(), log_, key, fallback, locked);
}

base::string_t interface_page_t::text(const char* key) const {
    base::string_t value;
    if (!app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), value,
                                nullptr, nullptr))
        return base::string_t();
    return value;
}

GtkWidget* interface_page_t::keep(GtkWidget* w, const char* name) {
    gtk_widget_set_name(w, name);
    kept_.push_back(GTK_WIDGET(g_object_ref(w)));
    return w;
}

GtkWidget* interface_page_t::check(const char* text_key, const char* name) {
    return keep(gtk_check_button_new_with_label(ui::translate(app_, text_key).c_str()), name);
}

void interface_page_t::build(ui::settings_page_holder_t& holder) {
    ui::ui_dispatcher_attach(dispatcher_);
    const bool accept = flag("qx.features.accept", true);
    const bool connect = flag("qx.features.connect", true);
    const bool address_book = flag("qx.features.address_book", true);
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);

    GtkWidget* lang = section_card(root, ui::translate(app_, "qx.cfg.ui.lang"));
    language_section_ = keep(gtk_widget_get_parent(gtk_widget_get_parent(lang)), "lang_section");
    language_ = keep(gtk_combo_box_text_new(), "language");
    gtk_widget_set_size_request(language_, 520, 37);
    gtk_widget_set_halign(language_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(lang), language_, FALSE, FALSE, 0);
    restart_ =
        keep(interface_push_button(ui::translate(app_, "qx.cfg.ui.lang.hint"), 520, 37), "restart");
    gtk_widget_set_halign(restart_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(lang), restart_, FALSE, FALSE, 0);
    bool lang_locked = false;
    {
        base::string_t unused;
        uint8_t lock = 0;
        (void)app_.config().get_from(base::config_store_t::all_layers, base::string_t(lang_key),
                                     unused, &lock, nullptr);
        lang_locked = lock != 0;
    }
    gtk_widget_set_sensitive(language_section_, !lang_locked);
    gtk_box_pack_start(GTK_BOX(root), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), FALSE, FALSE, 0);

    if (accept) {
        GtkWidget* alias = section_card(root, ui::translate(app_, "qx.sys_info.alias"));
        alias_section_ = keep(gtk_widget_get_parent(gtk_widget_get_parent(alias)), "alias_section");
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(row, 520, 37);
        choose_alias_ = keep(
            interface_push_button(ui::translate(app_, "qx.connect.share.choose_alias"), 100, 30),
            "choose_alias");
        gtk_widget_show_all(choose_alias_);
        gtk_widget_set_no_show_all(choose_alias_, TRUE);  // show_values decides
        gtk_box_pack_start(GTK_BOX(row), choose_alias_, FALSE, FALSE, 0);
        alias_label_ = keep(gtk_label_new(text(alias_key).c_str()), "alias_label");
        ui::apply_widget_css(alias_label_, "* { font: bold 12pt \"DejaVu Sans\"; }");
        gtk_widget_set_no_show_all(alias_label_, TRUE);
        gtk_box_pack_start(GTK_BOX(row), alias_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(alias), row, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(root), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), FALSE, FALSE,
                           0);
    }

    GtkWidget* misc = section_card(root, ui::translate(app_, "qx.cfg.ui.misc"));
    alias_or_id_ = check("qx.cfg.ui.id_or_alias", "alias_or_id");
    gtk_box_pack_start(GTK_BOX(misc), alias_or_id_, FALSE, FALSE, 0);
    comment_ = check("qx.cfg.ui.comment_session", "comment_session");
    gtk_box_pack_start(GTK_BOX(misc), comment_, FALSE, FALSE, 0);
    if (address_book && connect) {
        abook_ = check("qx.cfg.ui.abook_on_startup", "abook_on_startup");
        gtk_box_pack_start(GTK_BOX(misc), abook_, FALSE, FALSE, 0);
    }
    to_top_ = check("qx.cfg.ui.to_top_on_chat", "to_top_on_chat");
    gtk_box_pack_start(GTK_BOX(misc), to_top_, FALSE, FALSE, 0);
    if (connect) {
        const std::string label = interface_fill(
            ui::translate(app_, "qx.cfg.ui.show_connect_group").c_str(),
            ui::translate(app_, "qx.connect.connect"), ui::translate(app_, "qx.connect.title"));
        connect_group_ = keep(gtk_check_button_new_with_label(label.c_str()), "show_connect_group");
        gtk_box_pack_start(GTK_BOX(misc), connect_group_, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(root), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);

    // Held: the holder may go before the page, which still disconnects.
    holder_widget_ = GTK_WIDGET(g_object_ref(ui::widget_gtk(holder.inner())));
    gtk_box_pack_start(GTK_BOX(holder_widget_), root, TRUE, TRUE, 0);
    g_signal_connect(holder_widget_, "show", G_CALLBACK(&interface_page_t::show_trampoline), this);

    // The language list: "Autoselect", then every language by its own name.
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(language_),
                                   ui::translate(app_, "qx.cfg.ui.lang.auto").c_str());
    // The box is as wide as its size request: the text cell's size is
    // fixed to the first row's, so the list is not measured row by row
    // (every script's fonts looked up and shaped) whenever it is laid out.
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(language_));
    if (cells) {
        GtkCellRenderer* cell = GTK_CELL_RENDERER(cells->data);
        gint height = 0;
        gtk_cell_renderer_get_preferred_height(cell, language_, nullptr, &height);
        gtk_cell_renderer_set_fixed_size(cell, 1, height);
        g_list_free(cells);
    }
    const bool lang_auto = flag(lang_auto_key, true);
    const base::string_t code = text(lang_key);
    int active = lang_auto ? 0 : -1;
    for (uint32_t i = 0; i < ui::ui_language_count; ++i) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(language_),
                                       ui::ui_languages[i].native_name);
        if (!lang_auto && code == ui::ui_languages[i].code)
            active = int(i) + 1;
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(language_), active);

    g_signal_connect(language_, "changed", G_CALLBACK(&interface_page_t::changed_trampoline), this);
    for (GtkWidget* w : {restart_, choose_alias_})
        if (w)
            g_signal_connect(w, "clicked", G_CALLBACK(&interface_page_t::clicked_trampoline), this);
    for (GtkWidget* w : {alias_or_id_, comment_, abook_, to_top_, connect_group_})
        if (w)
            g_signal_connect(w, "toggled", G_CALLBACK(&interface_page_t::toggled_trampoline), this);
    gtk_widget_show_all(root);
    for (GtkWidget* w : {alias_or_id_, to_top_, connect_group_}) {
        if (!w)
            continue;
        for (const interface_check_t& c : interface_checks)
            if (gtk_widget_get_name(w) == std::string(c.name)) {
                bool locked = false;
                (void)flag(c.key, c.fallback, &locked);
                gtk_widget_set_sensitive(w, !locked);
            }
    }
    apply_restart_rule();
    show_values();
}

void interface_page_t::apply_restart_rule() {
    if (!restart_)
        return;
    const bool lang_auto = flag(lang_auto_key, true);
    const bool changed =
        lang_auto != start_lang_auto_ || (!lang_auto && text(lang_key) != start_lang_);
    gtk_widget_set_sensitive(restart_, changed);
}

void interface_page_t::update_restart_button() {
    apply_restart_rule();
    show_values();
}

void interface_page_t::show_values() {
    if (!alias_or_id_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { show_values(); }, this);
        return;
    }
    GtkWidget* const widgets[] = {alias_or_id_, comment_, abook_, to_top_, connect_group_};
    bool comment_locked = false;
    bool abook_locked = false;
    ++filling_;
    for (size_t i = 0; i < 5; ++i) {
        bool locked = false;
        const bool on = flag(interface_checks[i].key, interface_checks[i].fallback, &locked);
        if (i == 1)
            comment_locked = locked;
        if (i == 2)
            abook_locked = locked;
        if (widgets[i])
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widgets[i]), on);
    }
    const base::string_t overridden = ui::translate(app_, "qx.gen.feature.override");
    gtk_widget_set_sensitive(comment_, !comment_locked);
    gtk_widget_set_tooltip_text(comment_, comment_locked ? overridden.c_str() : nullptr);
    if (abook_) {
        // A missing or malformed switch counts as off here.
        base::string_t stored;
        uint8_t lock = 0;
        bool address_book = false;
        if (!app_.config().get_from(base::config_store_t::all_layers,
                                    base::string_t("qx.features.address_book"), stored, &lock,
                                    nullptr) ||
            !base::string_to_bool(stored, address_book))
            address_book = false;
        gtk_widget_set_sensitive(abook_, address_book && !lock && !abook_locked);
        if (address_book)
            gtk_widget_set_tooltip_text(abook_,
                                        lock || abook_locked ? overridden.c_str() : nullptr);
        else
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(abook_), FALSE);
    }
    --filling_;
    if (alias_section_) {
        const base::string_t alias = text(alias_key);
        const bool registered = strchr(alias.c_str(), '@') != nullptr;
        if (registered) {
            gtk_label_set_text(GTK_LABEL(alias_label_), alias.c_str());
            gtk_widget_show(alias_label_);
            gtk_widget_hide(choose_alias_);
        } else {
            gtk_widget_hide(alias_label_);
            // Without a main window there is no alias set-up to open.
            gtk_widget_set_visible(choose_alias_, show_panel_.is_set());
        }
        gtk_widget_set_tooltip_text(choose_alias_, nullptr);
        gtk_widget_set_sensitive(choose_alias_, !registered && installed_);
    }
}

void interface_page_t::on_language_changed() {
    const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(language_));
    if (active < 0)
        return;
    if (active == 0) {
        bindings_[0]->set_bool(true);
    } else if (uint32_t(active) <= ui::ui_language_count) {
        bindings_[0]->set_bool(false);
        bindings_[1]->set(base::string_t(ui::ui_languages[active - 1].code));
    }
    apply_restart_rule();
}

void interface_page_t::on_toggled(GtkWidget* w) {
    const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) != FALSE;
    for (const interface_check_t& c : interface_checks)
        if (gtk_widget_get_name(w) == std::string(c.name))
            for (const auto& b : bindings_)
                if (b->key() == c.key) {
                    b->set_bool(on);
                    return;
                }
}

void interface_page_t::changed_trampoline(GtkWidget*, gpointer self) {
    auto* page = static_cast<interface_page_t*>(self);
    if (!page->filling_)
        page->on_language_changed();
}

void interface_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<interface_page_t*>(self);
    if (!page->filling_)
        page->on_toggled(w);
}

void interface_page_t::clicked_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<interface_page_t*>(self);
    if (w == page->restart_) {
        if (page->host_)
            page->host_->restart();
    } else if (w == page->choose_alias_) {
        if (page->show_panel_.is_set())
            page->show_panel_(4);
    }
}

void interface_page_t::show_trampoline(GtkWidget*, gpointer self) {
    static_cast<interface_page_t*>(self)->update_restart_button();
}

}  // namespace settings
