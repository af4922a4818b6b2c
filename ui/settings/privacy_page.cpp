#include "ui/settings/privacy_page.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ui/css.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/config_colour.h"
#include "ui/settings/file_chooser.h"
#include "ui/settings/placeholder_page.h"

namespace settings {
namespace {

constexpr int32_t privacy_layer = 7;

const char* const name_show_key = "qx.privacy.name.show";
const char* const name_key = "qx.privacy.name";
const char* const image_show_key = "qx.privacy.image.show";
const char* const bkgnd_show_key = "qx.privacy.bkgnd.show";
const char* const scrshot_cfg_key = "qx.privacy.scrshot.path_cfg";
const char* const scrshot_path_key = "qx.privacy.scrshot.path";
const char* const chat_cfg_key = "qx.privacy.chat.path_cfg";
const char* const chat_path_key = "qx.privacy.chat.path";
const char* const frame_feature_key = "qx.features.screen_frame";
const char* const telemetry_feature_key = "qx.features.telemetry";
const char* const telemetry_tile_key = "qx.ui.show_tile.telemetry";
const char* const frame_mode_key = "qx.privacy.screen_frame.mode";
const char* const frame_colour_key = "qx.privacy.screen_frame.color.watched";
const char* const frame_default_key = "qx.privacy.screen_frame.color.default";
const char* const frame_width_key = "qx.privacy.screen_frame.width";
const char* const wallpaper_mode_key = "qx.privacy.wallpaper.mode";
const char* const wallpaper_colour_key = "qx.privacy.wallpaper.color";
const char* const wallpaper_path_key = "qx.privacy.wallpaper.path";

// The alternative background's preset colours.
const base::color_t privacy_presets[] = {
    {0, 0, 1, 255}, {3, 133, 117, 255}, {0, 99, 178, 255}, {126, 115, 96, 255}};

constexpr int preview_width = 144;

GtkWidget* privacy_button(const base::string_t& text, int width, int height) {
    GtkWidget* button = gtk_button_new_with_label(text.c_str());
    ui::apply_widget_css(button,
                         "* { background: rgb(204,208,196); color: #000000; }"
                         " *:disabled { color: #6E6E6E; }");
    gtk_widget_set_size_request(button, width, height);
    return button;
}

}  // namespace

bool frame_entry_accepts(const std::string& text) {
    if (text.empty())
        return true;
    if (text.size() > 3)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return atoi(text.c_str()) <= 100;
}

uint32_t frame_entry_value(const std::string& text, uint32_t fallback, uint32_t low,
                           uint32_t high) {
    uint32_t value = fallback;
    if (!text.empty() && !base::string_to_u32(base::string_t(text.c_str()), value))
        value = fallback;
    if (text.empty())
        value = fallback;
    return value <= low ? low : value >= high ? high : value;
}

bool store_user_picture(const std::string& source, const std::string& target,
                        const base::logger_t& log) {
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(source.c_str(), &error);
    if (!picture) {
        log.error("the picture %s does not load: %s", source.c_str(),
                  error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        return false;
    }
    GdkPixbuf* small = gdk_pixbuf_scale_simple(picture, 65, 65, GDK_INTERP_BILINEAR);
    g_object_unref(picture);
    // A new file renamed over the old one: a failed save keeps the picture
    // the user had.
    const std::string fresh = target + ".new";
    const bool saved = small && gdk_pixbuf_save(small, fresh.c_str(), "png", &error, nullptr);
    if (small)
        g_object_unref(small);
    if (!saved || rename(fresh.c_str(), target.c_str()) != 0) {
        log.error("the picture %s could not be stored as %s: %s", source.c_str(), target.c_str(),
                  error ? error->message : strerror(errno));
        if (error)
            g_error_free(error);
        (void)unlink(fresh.c_str());
        return false;
    }
    return true;
}

privacy_page_t::privacy_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      chooser_(context.chooser ? *context.chooser : file_chooser_t::standard()),
      paths_(context.paths),
      wallpaper_path_(context.wallpaper_path) {
    ui::ui_dispatcher_detach(dispatcher_);
    for (const char* key :
         {name_show_key, name_key, image_show_key, bkgnd_show_key, scrshot_cfg_key,
          scrshot_path_key, chat_cfg_key, chat_path_key, frame_feature_key, frame_mode_key,
          frame_colour_key, frame_default_key, frame_width_key, wallpaper_mode_key,
          wallpaper_colour_key, wallpaper_path_key, telemetry_feature_key, telemetry_tile_key})
        bindings_.push_back(std::make_unique<base::config_binding_t>(
            app_.config(), privacy_layer, base::string_t(key), [this] { refresh(); }));
    config_colour_t watched(app_.config(), 0, base::string_t(frame_colour_key));
    try {
        colour_ = watched.load();
    } catch (const std::exception&) {
        colour_ = base::color_t::make(0xEF, 0x44, 0x3B, 0x80);
    }
}

privacy_page_t::~privacy_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    for (const auto& w : widgets_) {
        g_signal_handlers_disconnect_by_data(w.second, this);
        g_object_unref(w.second);
    }
}

base::config_binding_t& privacy_page_t::binding(const char* key) {
    for (const auto& b : bindings_)
        if (b->key() == key)
            return *b;
    log_.explode("the privacy page binds no %s", key);
    return *bindings_.front();
}

uint32_t privacy_page_t::number(const char* key, uint32_t fallback, bool* locked) const {
    base::string_t stored;
    uint8_t lock = 0;
    uint32_t value = fallback;
    if (app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), stored, &lock,
                               nullptr) &&
        !base::string_to_u32(stored, value)) {
        log_.error("%s holds \"%s\", not a number", key, stored.c_str());
        value = UINT32_MAX;
    }
    if (locked)
        *locked = lock != 0;
    return value;
}

bool privacy_page_t::flag(const char* key, bool fallback) const {
    return settings_flag(app_.config(), log_, key, fallback);
}

base::string_t privacy_page_t::text(const char* key) const {
    base::string_t value;
    if (!app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), value,
                                nullptr, nullptr))
        return base::string_t();
    return value;
}

GtkWidget* privacy_page_t::widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

GtkWidget* privacy_page_t::keep(GtkWidget* w, const std::string& name) {
    gtk_widget_set_name(w, name.c_str());
    widgets_[name] = GTK_WIDGET(g_object_ref(w));
    return w;
}

GtkWidget* privacy_page_t::section(GtkWidget* root, const char* name, const char* title_key,
                                   GtkWidget** picture) {
    GtkWidget* column = section_card(root, ui::translate(app_, title_key));
    GtkWidget* card_row = gtk_widget_get_parent(gtk_widget_get_parent(column));
    keep(card_row, name);
    if (picture) {
        // The picture beside the column, inside the same card.
        GtkWidget* frame = gtk_widget_get_parent(column);
        g_object_ref(column);
        gtk_container_remove(GTK_CONTAINER(frame), column);
        GtkWidget* side = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
        gtk_widget_set_size_request(column, 388, -1);
        gtk_box_pack_start(GTK_BOX(side), column, TRUE, TRUE, 0);
        g_object_unref(column);
        GtkWidget* area = gtk_event_box_new();
        ui::apply_widget_css(area,
                             "* { background-color: rgb(243,244,241);"
                             " border: 1px solid rgb(203,204,201); }");
        gtk_container_set_border_width(GTK_CONTAINER(area), 4);
        *picture = gtk_image_new();
        gtk_container_add(GTK_CONTAINER(area), *picture);
        gtk_box_pack_start(GTK_BOX(side), area, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(frame), side);
    }
    return column;
}

void privacy_page_t::add_choice(GtkWidget* column, const char* name, const char* key,
                                const char* section_name,
                                const std::vector<std::pair<uint32_t, const char*>>& rows) {
    choice_t choice{key, section_name, {}, nullptr};
    GtkWidget* first = nullptr;
    for (const auto& r : rows) {
        const base::string_t label = ui::translate(app_, r.second);
        GtkWidget* row = first ? gtk_radio_button_new_with_label_from_widget(
                                     GTK_RADIO_BUTTON(first), label.c_str())
                               : gtk_radio_button_new_with_label(nullptr, label.c_str());
        if (!first)
            first = row;
        keep(row, std::string(name) + "_" + std::to_string(r.first));
        gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
        choice.rows.push_back({r.first, row});
    }
    choice.unset = keep(gtk_radio_button_new_from_widget(GTK_RADIO_BUTTON(first)),
                        std::string(name) + "_unset");
    gtk_widget_set_no_show_all(choice.unset, TRUE);
    gtk_box_pack_start(GTK_BOX(column), choice.unset, FALSE, FALSE, 0);
    choices_.push_back(choice);
}

GtkWidget* privacy_page_t::browse_row(GtkWidget* column, const char* name) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* indent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(indent, 20, -1);
    gtk_box_pack_start(GTK_BOX(row), indent, FALSE, FALSE, 0);
    GtkWidget* button =
        keep(privacy_button(ui::translate(app_, "qx.cfg.priv.button.choose"), 60, 30), name);
    gtk_widget_set_sensitive(button, FALSE);
    gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    return button;
}

GtkWidget* privacy_page_t::folder_link(GtkWidget* column, const char* name) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* box = keep(gtk_event_box_new(), std::string(name) + "_box");
    ui::apply_widget_css(box, "* { background-color: rgba(255,255,255,1); }");
    gtk_widget_add_events(box,
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    GtkWidget* label = keep(gtk_label_new(""), name);
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    gtk_container_add(GTK_CONTAINER(box), label);
    gtk_box_pack_start(GTK_BOX(row), box, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    return box;
}

GtkWidget* privacy_page_t::frame_entry(GtkWidget* column, const char* name,
                                       const char* caption_key) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* caption = gtk_label_new(ui::translate(app_, caption_key).c_str());
    gtk_widget_set_size_request(caption, 110, -1);
    gtk_widget_set_halign(caption, GTK_ALIGN_START);
    gtk_label_set_xalign(GTK_LABEL(caption), 0);
    gtk_box_pack_start(GTK_BOX(row), caption, FALSE, FALSE, 0);
    GtkWidget* entry = keep(gtk_entry_new(), name);
    gtk_widget_set_size_request(entry, 200, -1);
    gtk_box_pack_start(GTK_BOX(row), entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
    return entry;
}

void privacy_page_t::build(ui::settings_page_holder_t& holder) {
    ui::ui_dispatcher_attach(dispatcher_);
    const bool accept = flag("qx.features.accept", true);
    const bool connect = flag("qx.features.connect", true);
    const bool wallpaper = flag("qx.features.wallpaper", true);
    const bool screen_frame = flag(frame_feature_key, true);
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    auto spacer = [&](int height) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        if (height > 0)
            gtk_widget_set_size_request(box, -1, height);
        gtk_box_pack_start(GTK_BOX(root), box, FALSE, FALSE, 0);
    };

    GtkWidget* name = section(root, "name_section", "qx.cfg.priv.name");
    add_choice(name, "name", name_show_key, "name_section",
               {{1, "qx.cfg.priv.name.acc"}, {2, "qx.cfg.priv.name.user"}});
    GtkWidget* name_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* indent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(indent, 10, -1);
    gtk_box_pack_start(GTK_BOX(name_row), indent, FALSE, FALSE, 0);
    GtkWidget* name_entry = keep(gtk_entry_new(), "name_entry");
    gtk_widget_set_size_request(name_entry, 500, -1);
    gtk_box_pack_start(GTK_BOX(name_row), name_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(name), name_row, FALSE, FALSE, 0);
    spacer(10);

    GtkWidget* picture = nullptr;
    GtkWidget* image = section(root, "image_section", "qx.cfg.priv.image", &picture);
    keep(picture, "user_picture");
    gtk_widget_set_margin_start(picture, 21);
    gtk_widget_set_margin_end(picture, 21);
    gtk_widget_set_margin_top(picture, 35);
    gtk_widget_set_margin_bottom(picture, 35);
    add_choice(image, "image", image_show_key, "image_section",
               {{0, "qx.cfg.priv.image.none"},
                {1, "qx.cfg.priv.image.acc"},
                {2, "qx.cfg.priv.image.user"}});
    browse_row(image, "image_browse");
    spacer(0);

    if (accept) {
        GtkWidget* desk = section(root, "bkgnd_section", "qx.cfg.priv.bkgnd", &picture);
        keep(picture, "desk_preview");
        gtk_widget_set_margin_start(picture, 5);
        gtk_widget_set_margin_end(picture, 5);
        gtk_widget_set_margin_top(picture, 30);
        gtk_widget_set_margin_bottom(picture, 30);
        add_choice(desk, "bkgnd", bkgnd_show_key, "bkgnd_section",
                   {{2, "qx.cfg.priv.bkgnd.none"},
                    {0, "qx.cfg.priv.bkgnd.scrshot"},
                    {1, "qx.cfg.priv.bkgnd.acc"}});
    }
    if (connect) {
        GtkWidget* shots = section(root, "scrshot_section", "qx.cfg.priv.scrshot");
        add_choice(shots, "scrshot", scrshot_cfg_key, "scrshot_section",
                   {{1, "qx.cfg.priv.scrshot.auto"}, {2, "qx.cfg.priv.scrshot.user"}});
        browse_row(shots, "scrshot_browse");
        folder_link(shots, "scrshot_link");
    }
    spacer(0);

    GtkWidget* chat = section(root, "chat_section", "qx.cfg.priv.chat");
    add_choice(
        chat, "chat", chat_cfg_key, "chat_section",
        {{0, "qx.cfg.priv.chat.none"}, {1, "qx.cfg.priv.chat.auto"}, {2, "qx.cfg.priv.chat.user"}});
    browse_row(chat, "chat_browse");
    folder_link(chat, "chat_link");

    if (wallpaper && accept) {
        GtkWidget* back = section(root, "wallpaper_section", "qx.cfg.priv.wallpaper", &picture);
        keep(picture, "wallpaper_picture");
        gtk_widget_set_margin_start(picture, 5);
        gtk_widget_set_margin_end(picture, 5);
        gtk_widget_set_margin_top(picture, 60);
        gtk_widget_set_margin_bottom(picture, 60);
        gtk_widget_set_no_show_all(picture, TRUE);
        GtkWidget* colour = keep(gtk_drawing_area_new(), "wallpaper_colour");
        gtk_widget_set_size_request(colour, 154, 228);
        gtk_widget_set_no_show_all(colour, TRUE);
        // Beside the picture's area, in the card's side-by-side box.
        gtk_box_pack_start(GTK_BOX(gtk_widget_get_parent(gtk_widget_get_parent(picture))), colour,
                           FALSE, FALSE, 0);
        GtkWidget* hint = gtk_label_new(ui::translate(app_, "qx.cfg.priv.wallpaper.hint").c_str());
        ui::apply_widget_css(hint, "* { font-style: italic; }");
        gtk_widget_set_halign(hint, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(back), hint, FALSE, FALSE, 0);
        add_choice(back, "wallpaper", wallpaper_mode_key, "wallpaper_section",
                   {{0, "qx.cfg.priv.wallpaper.unchanged"},
                    {1, "qx.cfg.priv.wallpaper.color"},
                    {2, "qx.cfg.priv.wallpaper.picture"}});
        GtkWidget* browse = browse_row(back, "wallpaper_browse");
        gtk_widget_set_no_show_all(browse, TRUE);
        GtkWidget* swatches = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
        for (size_t i = 0; i < 4; ++i) {
            GtkWidget* swatch = keep(gtk_button_new(), "swatch_" + std::to_string(i));
            const base::color_t& c = privacy_presets[i];
            char css[96];
            snprintf(css, sizeof css, "* { background: rgb(%u,%u,%u); }", c.r, c.g, c.b);
            ui::apply_widget_css(swatch, css);
            gtk_widget_set_size_request(swatch, 20, 30);
            gtk_widget_set_sensitive(swatch, FALSE);
            gtk_widget_set_no_show_all(swatch, TRUE);
            gtk_box_pack_start(GTK_BOX(swatches), swatch, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(back), swatches, FALSE, FALSE, 0);
    }

    if (screen_frame && accept) {
        GtkWidget* frame = section(root, "frame_section", "qx.cfg.priv.screen_frame");
        keep(gtk_check_button_new_with_label(
                 ui::translate(app_, "qx.cfg.priv.screen_frame.enable").c_str()),
             "frame_enable");
        gtk_box_pack_start(GTK_BOX(frame), widget("frame_enable"), FALSE, FALSE, 0);
        GtkWidget* colour_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        GtkWidget* caption =
            gtk_label_new(ui::translate(app_, "qx.cfg.priv.screen_frame.color").c_str());
        gtk_box_pack_start(GTK_BOX(colour_row), caption, FALSE, FALSE, 10);
        const GdkRGBA rgba = {colour_.r / 255.0, colour_.g / 255.0, colour_.b / 255.0, 1.0};
        GtkWidget* button = keep(gtk_color_button_new_with_rgba(&rgba), "frame_colour");
        gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(button), FALSE);
        gtk_widget_set_size_request(button, 100, -1);
        gtk_box_pack_start(GTK_BOX(colour_row), button, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(frame), colour_row, FALSE, FALSE, 0);
        GtkWidget* opacity =
            frame_entry(frame, "frame_opacity", "qx.cfg.priv.screen_frame.opacity");
        GtkWidget* width = frame_entry(frame, "frame_width", "qx.cfg.priv.screen_frame.width");
        GtkWidget* apply = keep(
            gtk_button_new_with_label(ui::translate(app_, "qx.dlg.apply").c_str()), "frame_apply");
        gtk_widget_set_size_request(apply, -1, 30);
        gtk_widget_set_halign(apply, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(frame), apply, FALSE, FALSE, 0);
        // The entries' own check applies to the first texts too: an alpha
        // above 100 leaves the opacity empty.
        const std::string alpha = std::to_string(colour_.a);
        gtk_entry_set_text(GTK_ENTRY(opacity), frame_entry_accepts(alpha) ? alpha.c_str() : "");
        const std::string width_text = std::to_string(number(frame_width_key, 5));
        gtk_entry_set_text(GTK_ENTRY(width),
                           frame_entry_accepts(width_text) ? width_text.c_str() : "");
        ++filling_;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget("frame_enable")),
                                     number(frame_mode_key, 0) == 1);
        --filling_;
    }
    if (flag(telemetry_feature_key, true)) {
        // Help Us Improve: the consent to the collection of usage data.
        GtkWidget* usage = section(root, "usage_section", "qx.telemetry.consent_title");
        GtkWidget* text = gtk_label_new(ui::translate(app_, "qx.telemetry.consent_text").c_str());
        gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(text), 50);
        gtk_label_set_xalign(GTK_LABEL(text), 0.0f);
        gtk_widget_set_halign(text, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(usage), text, FALSE, FALSE, 0);
        GtkWidget* more = keep(gtk_event_box_new(), "usage_link");
        GtkWidget* more_label = gtk_label_new(nullptr);
        char* markup = g_markup_printf_escaped(
            "<span underline=\"single\" foreground=\"#000000\" font=\"DejaVu Sans Light 10\">"
            "%s</span>",
            ui::translate(app_, "qx.inst.consent_learn_more").c_str());
        gtk_label_set_markup(GTK_LABEL(more_label), markup);
        g_free(markup);
        gtk_container_add(GTK_CONTAINER(more), more_label);
        gtk_widget_set_halign(more, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(usage), more, FALSE, FALSE, 0);
        GtkWidget* allow = keep(
            gtk_check_button_new_with_label(ui::translate(app_, "qx.telemetry.allow_data").c_str()),
            "usage_allow");
        gtk_box_pack_start(GTK_BOX(usage), allow, FALSE, FALSE, 0);
    }
    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(bottom, -1, 15);
    gtk_box_pack_start(GTK_BOX(root), bottom, TRUE, TRUE, 0);

    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root, TRUE, TRUE, 0);
    gtk_widget_show_all(root);
    built_ = true;
    refresh();

    for (const choice_t& c : choices_)
        for (const auto& row : c.rows)
            g_signal_connect(row.second, "toggled", G_CALLBACK(&privacy_page_t::toggled_trampoline),
                             this);
    for (const char* button : {"image_browse", "scrshot_browse", "chat_browse", "wallpaper_browse",
                               "swatch_0", "swatch_1", "swatch_2", "swatch_3", "frame_apply"})
        if (GtkWidget* w = widget(button))
            g_signal_connect(w, "clicked", G_CALLBACK(&privacy_page_t::clicked_trampoline), this);
    if (GtkWidget* w = widget("frame_enable"))
        g_signal_connect(w, "toggled", G_CALLBACK(&privacy_page_t::toggled_trampoline), this);
    if (GtkWidget* w = widget("frame_colour"))
        g_signal_connect(w, "color-set", G_CALLBACK(&privacy_page_t::colour_set_trampoline), this);
    for (const char* entry : {"frame_opacity", "frame_width"})
        if (GtkWidget* w = widget(entry))
            g_signal_connect(w, "insert-text", G_CALLBACK(&privacy_page_t::insert_trampoline),
                             this);
    g_signal_connect(name_entry, "activate", G_CALLBACK(&privacy_page_t::activate_trampoline),
                     this);
    g_signal_connect(name_entry, "key-press-event", G_CALLBACK(&privacy_page_t::key_trampoline),
                     this);
    g_signal_connect(name_entry, "focus-out-event",
                     G_CALLBACK(&privacy_page_t::focus_out_trampoline), this);
    if (GtkWidget* w = widget("usage_allow"))
        g_signal_connect(w, "toggled", G_CALLBACK(&privacy_page_t::toggled_trampoline), this);
    for (const char* link : {"scrshot_link_box", "chat_link_box", "usage_link"})
        if (GtkWidget* w = widget(link))
            g_signal_connect(w, "button-release-event",
                             G_CALLBACK(&privacy_page_t::release_trampoline), this);
    if (GtkWidget* w = widget("wallpaper_colour"))
        g_signal_connect(w, "draw", G_CALLBACK(&privacy_page_t::draw_trampoline), this);
}

void privacy_page_t::select(choice_t& choice, uint32_t value) {
    GtkWidget* row = choice.unset;
    for (const auto& r : choice.rows)
        if (r.first == value)
            row = r.second;
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(row), TRUE);
    --filling_;
}

void privacy_page_t::show_folder(const char* link, const base::string_t& folder) {
    GtkWidget* label = widget(link);
    if (!label)
        return;
    if (folder.empty()) {
        gtk_label_set_text(GTK_LABEL(label), "");
        return;
    }
    char* markup = g_markup_printf_escaped("<u>%s</u>", folder.c_str());
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
}

void privacy_page_t::refresh() {
    if (!built_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { refresh(); }, this);
        return;
    }
    for (choice_t& c : choices_) {
        bool locked = false;
        const uint32_t value = number(c.key, UINT32_MAX, &locked);
        // A value outside the choice selects no row.
        select(c, value);
        gtk_widget_set_sensitive(widget(c.section), !locked);
    }
    // The name.
    GtkWidget* entry = widget("name_entry");
    const bool custom_name = number(name_show_key, 1) == 2;
    gtk_widget_set_sensitive(entry, custom_name);
    gtk_entry_set_visibility(GTK_ENTRY(entry), custom_name);
    if (custom_name && focus_name_) {
        focus_name_ = false;
        gtk_widget_grab_focus(entry);
    }
    gtk_entry_set_text(GTK_ENTRY(entry), text(name_key).c_str());
    // The user picture's Browse button; a value outside the choice leaves
    // it as it was.
    const uint32_t image = number(image_show_key, 1);
    if (image <= 2)
        gtk_widget_set_sensitive(widget("image_browse"), image == 2);
    // The folders.
    if (widget("scrshot_link")) {
        const bool custom = number(scrshot_cfg_key, 1) == 2;
        gtk_widget_set_sensitive(widget("scrshot_browse"), custom);
        show_folder("scrshot_link", custom ? text(scrshot_path_key) : paths_.screenshot_dir);
    }
    const uint32_t chat = number(chat_cfg_key, 1);
    gtk_widget_set_sensitive(widget("chat_browse"), chat == 2);
    show_folder("chat_link", chat == 0   ? base::string_t()
                             : chat == 2 ? text(chat_path_key)
                                         : paths_.chat_dir);
    // The alternative background.
    if (widget("wallpaper_browse"))
        set_background_mode_widgets(number(wallpaper_mode_key, 0));
    // The screen frame.
    if (GtkWidget* check = widget("frame_enable")) {
        bool mode_locked = false;
        (void)number(frame_mode_key, 0, &mode_locked);
        const bool feature = flag(frame_feature_key, true);
        gtk_widget_set_sensitive(check, feature && !mode_locked);
        enable_frame_controls(feature);
    }
    show_usage();
    update_previews();
}

void privacy_page_t::on_show() { show_usage(); }

void privacy_page_t::show_usage() {
    GtkWidget* allow = widget("usage_allow");
    if (!allow)
        return;  // left out at build: stays out
    GtkWidget* section_row = widget("usage_section");
    if (!flag(telemetry_feature_key, true)) {
        gtk_widget_hide(section_row);
        return;
    }
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(allow), app_.usage().consent() != 0);
    --filling_;
    gtk_widget_show(section_row);
}

void privacy_page_t::telemetry_toggled(bool on) {
    (void)app_.usage().set_consent(on ? 1 : 0);  // the previous value is of no use here
    // The main window's tile asks for the consent only while none is given.
    binding(telemetry_tile_key).set(base::string_t(on ? "false" : "true"));
}

void privacy_page_t::open_privacy_link() {
    const base::uri_t link =
        ui::tracked_link(ui::link_lookup(app_, "qx.about.ver.privacy.href"), base::string_t());
    if (!app_.launch_uri(link.to_string(base::string_t("/"))))
        log_.info("the privacy statement could not be opened");
}

void privacy_page_t::set_background_mode_widgets(uint32_t mode) {
    GtkWidget* browse = widget("wallpaper_browse");
    GtkWidget* picture = widget("wallpaper_picture");
    GtkWidget* colour = widget("wallpaper_colour");
    gtk_widget_set_sensitive(browse, mode == 2);
    gtk_widget_set_visible(browse, mode == 2);
    gtk_widget_set_visible(picture, mode != 1);
    gtk_widget_set_visible(colour, mode == 1);
    for (int i = 0; i < 4; ++i) {
        GtkWidget* swatch = widget("swatch_" + std::to_string(i));
        gtk_widget_set_sensitive(swatch, mode == 1);
        gtk_widget_set_visible(swatch, mode == 1);
    }
}

void privacy_page_t::enable_frame_controls(bool enabled) {
    bool width_locked = false;
    bool mode_locked = false;
    (void)number(frame_width_key, 5, &width_locked);
    (void)number(frame_mode_key, 0, &mode_locked);
    gtk_widget_set_sensitive(widget("frame_colour"), enabled);
    gtk_widget_set_sensitive(widget("frame_opacity"), enabled);
    gtk_widget_set_sensitive(widget("frame_width"), enabled && !width_locked);
    gtk_widget_set_sensitive(widget("frame_apply"), enabled && !mode_locked);
}

void privacy_page_t::set_placeholder(GtkWidget* image) {
    // A neutral picture of the previews' 210 x 150 shape.
    GdkPixbuf* placeholder =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, preview_width, preview_width * 150 / 210);
    gdk_pixbuf_fill(placeholder, 0xcbccc9ff);
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), placeholder);
    g_object_unref(placeholder);
}

bool privacy_page_t::set_scaled(GtkWidget* image, const base::string_t& path, int width,
                                int height) {
    if (path.empty() || access(path.c_str(), R_OK) != 0)
        return false;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!picture)
        return false;
    const int w = gdk_pixbuf_get_width(picture);
    const int h = gdk_pixbuf_get_height(picture);
    if (height < 0)
        height = w > 0 ? int(uint32_t(h) * uint32_t(width) / uint32_t(w)) : width;
    GdkPixbuf* scaled =
        gdk_pixbuf_scale_simple(picture, width, height > 0 ? height : 1, GDK_INTERP_BILINEAR);
    g_object_unref(picture);
    if (!scaled)
        return false;
    gtk_image_set_from_pixbuf(GTK_IMAGE(image), scaled);
    g_object_unref(scaled);
    return true;
}

void privacy_page_t::update_previews() {
    if (!built_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { update_previews(); }, this);
        return;
    }
    GtkWidget* user = widget("user_picture");
    const uint32_t image = number(image_show_key, 1);
    const base::string_t picture = image == 1   ? paths_.account_picture
                                   : image == 2 ? paths_.user_picture
                                                : base::string_t();
    if (!set_scaled(user, picture, 112, 112)) {
        // The built-in picture: a plain silhouette-free square.
        GdkPixbuf* none = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 112, 112);
        gdk_pixbuf_fill(none, 0xdcdddaff);
        gtk_image_set_from_pixbuf(GTK_IMAGE(user), none);
        g_object_unref(none);
    }
    if (GtkWidget* desk = widget("desk_preview")) {
        const base::string_t wallpaper = number(bkgnd_show_key, 1) == 1 && wallpaper_path_.is_set()
                                             ? wallpaper_path_()
                                             : base::string_t();
        if (!set_scaled(desk, wallpaper, preview_width, -1))
            set_placeholder(desk);
    }
    if (GtkWidget* back = widget("wallpaper_picture")) {
        const uint32_t mode = number(wallpaper_mode_key, 0);
        if (mode == 1) {
            gtk_widget_queue_draw(widget("wallpaper_colour"));
        } else {
            base::string_t path;
            if (mode == 2) {
                path = text(wallpaper_path_key);
                if (path.empty() && wallpaper_path_.is_set())
                    path = wallpaper_path_();
            }
            if (!set_scaled(back, path, preview_width, -1))
                set_placeholder(back);
        }
    }
}

void privacy_page_t::preview_size(const char* name, int& width, int& height) const {
    width = height = 0;
    GtkWidget* image = widget(name);
    if (!image || gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_PIXBUF)
        return;
    GdkPixbuf* pixbuf = gtk_image_get_pixbuf(GTK_IMAGE(image));
    width = gdk_pixbuf_get_width(pixbuf);
    height = gdk_pixbuf_get_height(pixbuf);
}

void privacy_page_t::apply_frame() {
    base::config_store_t& store = app_.config();
    (void)set_colour(store, privacy_layer, base::string_t(frame_colour_key), colour_);
    GtkWidget* width_entry = widget("frame_width");
    const uint32_t width = frame_entry_value(gtk_entry_get_text(GTK_ENTRY(width_entry)), 5, 5, 20);
    gtk_entry_set_text(GTK_ENTRY(width_entry), std::to_string(width).c_str());
    (void)set_u32(store, privacy_layer, base::string_t(frame_width_key), width);
    GtkWidget* opacity_entry = widget("frame_opacity");
    const uint32_t opacity =
        frame_entry_value(gtk_entry_get_text(GTK_ENTRY(opacity_entry)), 100, 20, 100);
    gtk_entry_set_text(GTK_ENTRY(opacity_entry), std::to_string(opacity).c_str());
    config_colour_t stored(store, 0, base::string_t(frame_colour_key));
    base::color_t written = colour_;
    try {
        written = stored.load();
    } catch (const std::exception&) {}
    written.a = uint8_t(opacity);
    (void)set_colour(store, privacy_layer, base::string_t(frame_colour_key), written);
}

void privacy_page_t::colour_picked(uint8_t r, uint8_t g, uint8_t b) {
    colour_.r = r;
    colour_.g = g;
    colour_.b = b;
    if (GtkWidget* button = widget("frame_colour")) {
        const GdkRGBA rgba = {r / 255.0, g / 255.0, b / 255.0, 1.0};
        gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(button), &rgba);
    }
}

void privacy_page_t::on_row(GtkWidget* row, uint32_t value, const char* key) {
    if (key == name_show_key) {
        if (value == 2)
            focus_name_ = true;
        binding(key).set_u32(value);
    } else if (key == image_show_key) {
        if (value == 2) {
            choose_user_image(true);
            return;
        }
        gtk_widget_set_sensitive(widget("image_browse"), FALSE);
        binding(key).set_u32(value);
    } else if (key == scrshot_cfg_key && value == 2) {
        choose_folder(scrshot_path_key, scrshot_cfg_key, true);
    } else if (key == chat_cfg_key && value == 2) {
        choose_folder(chat_path_key, chat_cfg_key, true);
    } else {
        binding(key).set_u32(value);
    }
}

void privacy_page_t::choose_user_image(bool from_row) {
    base::string_t chosen;
    if (chooser_.choose(file_chooser_t::kind_t::picture, "Open", widget("image_browse"), chosen) &&
        !paths_.user_picture.empty() &&
        store_user_picture(chosen.c_str(), paths_.user_picture.c_str(), log_)) {
        gtk_widget_set_sensitive(widget("image_browse"), TRUE);
        if (from_row)
            binding(image_show_key).set_u32(2);
    }
    refresh();
}

void privacy_page_t::choose_folder(const char* path_key, const char* cfg_key, bool from_row) {
    base::string_t chosen;
    const char* near = path_key == scrshot_path_key ? "scrshot_browse" : "chat_browse";
    if (chooser_.choose(file_chooser_t::kind_t::folder, "Select folder", widget(near), chosen)) {
        binding(path_key).set(chosen);
        if (from_row)
            binding(cfg_key).set_u32(2);
        return;
    }
    if (from_row)
        refresh();
}

void privacy_page_t::open_folder(const char* cfg_key, const char* path_key,
                                 const base::string_t& fallback) {
    const uint32_t cfg = number(cfg_key, 1);
    const base::string_t folder = cfg == 1   ? fallback
                                  : cfg == 2 ? text(path_key)
                                             : base::string_t();
    if (folder.empty())
        return;
    if (geteuid() == 0) {
        log_.warning("not opening %s: this process runs as root", folder.c_str());
        return;
    }
    log_.info("opening %s", folder.c_str());
    (void)app_.launch_uri(base::string_t("file://") + folder);
}

void privacy_page_t::on_clicked(GtkWidget* w) {
    if (w == widget("image_browse")) {
        choose_user_image(false);
    } else if (w == widget("scrshot_browse")) {
        choose_folder(scrshot_path_key, scrshot_cfg_key, false);
    } else if (w == widget("chat_browse")) {
        choose_folder(chat_path_key, chat_cfg_key, false);
    } else if (w == widget("wallpaper_browse")) {
        base::string_t chosen;
        if (chooser_.choose(file_chooser_t::kind_t::picture, "Select file", w, chosen)) {
            binding(wallpaper_path_key).set(chosen);
            update_previews();
        }
    } else if (w == widget("frame_apply")) {
        apply_frame();
    } else {
        for (int i = 0; i < 4; ++i)
            if (w == widget("swatch_" + std::to_string(i))) {
                binding(wallpaper_mode_key).set_u32(1);
                (void)set_colour(app_.config(), privacy_layer, base::string_t(wallpaper_colour_key),
                                 privacy_presets[i]);
                gtk_widget_queue_draw(widget("wallpaper_colour"));
            }
    }
}

void privacy_page_t::on_name_done(bool escape) {
    GtkWidget* entry = widget("name_entry");
    const std::string typed = gtk_entry_get_text(GTK_ENTRY(entry));
    if (escape || typed.empty()) {
        binding(name_show_key).set_u32(1);
        refresh();  // the stored name back into the entry
        return;
    }
    binding(name_key).set(base::string_t(typed.c_str()));
}

void privacy_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<privacy_page_t*>(self);
    if (page->filling_)
        return;
    const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) != FALSE;
    if (w == page->widget("usage_allow")) {
        page->telemetry_toggled(on);
        return;
    }
    if (w == page->widget("frame_enable")) {
        page->binding(frame_mode_key).set_u32(on ? 1 : 0);
        page->enable_frame_controls(on);
        return;
    }
    if (!on)
        return;  // the row that lost the selection
    for (const choice_t& c : page->choices_)
        for (const auto& row : c.rows)
            if (row.second == w) {
                page->on_row(w, row.first, c.key);
                return;
            }
}

void privacy_page_t::clicked_trampoline(GtkWidget* w, gpointer self) {
    static_cast<privacy_page_t*>(self)->on_clicked(w);
}

gboolean privacy_page_t::key_trampoline(GtkWidget*, GdkEvent* event, gpointer self) {
    if (event->key.keyval != GDK_KEY_Escape)
        return FALSE;
    static_cast<privacy_page_t*>(self)->on_name_done(true);
    return TRUE;
}

gboolean privacy_page_t::focus_out_trampoline(GtkWidget*, GdkEvent*, gpointer self) {
    auto* page = static_cast<privacy_page_t*>(self);
    // Leaving the entry counts only while it is open for a custom name.
    if (page->number(name_show_key, 1) == 2)
        page->on_name_done(false);
    return FALSE;
}

void privacy_page_t::activate_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<privacy_page_t*>(self);
    page->binding(name_key).set(base::string_t(gtk_entry_get_text(GTK_ENTRY(w))));
}

void privacy_page_t::insert_trampoline(GtkEditable* e, const gchar* text, gint length,
                                       gint* position, gpointer) {
    std::string now = gtk_entry_get_text(GTK_ENTRY(e));
    const size_t at = size_t(*position) <= now.size() ? size_t(*position) : now.size();
    now.insert(at, text, length < 0 ? strlen(text) : size_t(length));
    if (!frame_entry_accepts(now))
        g_signal_stop_emission_by_name(e, "insert-text");
}

gboolean privacy_page_t::release_trampoline(GtkWidget* w, GdkEvent*, gpointer self) {
    auto* page = static_cast<privacy_page_t*>(self);
    if (w == page->widget("usage_link"))
        page->open_privacy_link();
    else if (w == page->widget("scrshot_link_box"))
        page->open_folder(scrshot_cfg_key, scrshot_path_key, page->paths_.screenshot_dir);
    else
        page->open_folder(chat_cfg_key, chat_path_key, page->paths_.chat_dir);
    return FALSE;
}

gboolean privacy_page_t::draw_trampoline(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* page = static_cast<privacy_page_t*>(self);
    if (!cr)
        return FALSE;
    config_colour_t stored(page->app_.config(), 0, base::string_t(wallpaper_colour_key));
    base::color_t colour = base::color_t::make(0, 0, 0, 255);
    try {
        colour = stored.load();
    } catch (const std::exception&) {}
    ui::set_source_colour(cr, colour.r, colour.g, colour.b, 255);
    cairo_rectangle(cr, 0, 55, 144, 108);
    cairo_fill(cr);
    return TRUE;
}

void privacy_page_t::colour_set_trampoline(GtkWidget* w, gpointer self) {
    GdkRGBA rgba;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(w), &rgba);
    static_cast<privacy_page_t*>(self)->colour_picked(uint8_t(rgba.red * 255 + 0.5),
                                                      uint8_t(rgba.green * 255 + 0.5),
                                                      uint8_t(rgba.blue * 255 + 0.5));
}

}  // namespace settings
