// ui/main/connect_panel.cpp: the front end's start page.
#include "ui/main/connect_panel.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/errors/exception.h"
#include "base/text/text_format.h"
#include "ui/bordered_box.h"
#include "ui/css.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/message_source.h"
#include "ui/message_tile.h"
#include "ui/tile_grid.h"

namespace ui::main {

namespace {

const base::logger_t& settings_log() {
    static const base::logger_t logger("connect_panel");
    return logger;
}

bool text_of(const base::config_store_t& config, const char* key, base::string_t& text) {
    return config.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                           nullptr);
}

bool parse_u32_part(const std::string& text, uint32_t& out) {
    if (text.empty())
        return false;
    const bool hex = text[0] == '#';
    const std::string digits = hex ? text.substr(1) : text;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u))
        return false;
    for (char c : digits)
        if (!(hex ? isxdigit(static_cast<unsigned char>(c))
                  : isdigit(static_cast<unsigned char>(c))))
            return false;
    const unsigned long long v = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (v > 0xffffffffull)
        return false;
    out = uint32_t(v);
    return true;
}

}  // namespace

bool setting_flag(const base::config_store_t& config, const char* key, bool fallback) {
    base::string_t text;
    if (!text_of(config, key, text))
        return fallback;
    bool value = fallback;
    if (!base::string_to_bool(text, value)) {
        settings_log().warning("%s: \"%s\" is not a flag; %s used", key, text.c_str(),
                               fallback ? "true" : "false");
        return fallback;
    }
    return value;
}

uint64_t setting_u64(const base::config_store_t& config, const char* key, uint64_t fallback) {
    base::string_t text;
    if (!text_of(config, key, text))
        return fallback;
    uint64_t value = 0;
    const std::string s = text.c_str();
    const bool zeros = !s.empty() && s.find_first_not_of('0') == std::string::npos;
    if (zeros)
        return 0;
    if (!base::string_to_u64(text, value) || value == 0 || value == UINT64_MAX) {
        settings_log().warning("%s: \"%s\" is not a number; %llu used", key, text.c_str(),
                               static_cast<unsigned long long>(fallback));
        return fallback;
    }
    return value;
}

std::pair<uint32_t, uint32_t> setting_result(const base::config_store_t& config, const char* key,
                                             std::pair<uint32_t, uint32_t> fallback) {
    base::string_t text;
    if (!text_of(config, key, text))
        return fallback;
    const std::string s = text.c_str();
    const size_t dot = s.find('.');
    std::pair<uint32_t, uint32_t> out;
    if (dot == std::string::npos || !parse_u32_part(s.substr(0, dot), out.first) ||
        !parse_u32_part(s.substr(dot + 1), out.second)) {
        settings_log().warning("%s: \"%s\" is not a result; %u.%u used", key, s.c_str(),
                               fallback.first, fallback.second);
        return fallback;
    }
    return out;
}

own_identity_t own_identity_of(const base::config_store_t& config) {
    own_identity_t own;
    const uint64_t id = setting_u64(config, "qx.vexnet.id", 0);
    if (id > 0xffffffffull)
        settings_log().warning("qx.vexnet.id: %llu is no client ID; 0 used",
                               static_cast<unsigned long long>(id));
    else
        own.client_id = uint32_t(id);
    (void)text_of(config, "qx.vexnet.alias", own.alias);
    return own;
}

base::string_t own_address_text(const own_identity_t& identity, bool alias_or_id) {
    const std::string alias = identity.alias.c_str();
    if (!alias.empty() && alias.find('@') != std::string::npos && !alias_or_id)
        return identity.alias;
    return base::format_thousands(identity.client_id);
}

base::string_t invitation_mailto(const base::string_t& subject, const base::string_t& body) {
    static const char hex[] = "0123456789ABCDEF";
    auto encode = [](const base::string_t& text) {
        std::string out;
        for (unsigned char c : std::string(text.c_str())) {
            if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                out += char(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    };
    const std::string uri = "mailto:?subject=" + encode(subject) + "&body=" + encode(body);
    return base::string_t(uri.c_str());
}

base::string_t version_text(uint64_t version) {
    const std::string text = std::to_string((version >> 32) & 0xffff) + "." +
                             std::to_string((version >> 16) & 0xffff) + "." +
                             std::to_string(version & 0xffff);
    return base::string_t(text.c_str());
}

struct connect_panel_t::section_t {
    section_t(section_id_t section, uint32_t bit, const char* widget_name)
        : id(section), force_bit(bit), name(widget_name) {}

    section_id_t id;
    uint32_t force_bit;
    const char* name;
    GtkWidget* box = nullptr;   // separator and header
    GtkWidget* flow = nullptr;  // the items, placed right after the box
    bool show_all = false;
    int view_mode = 0;
    std::vector<abook::abook_item_t> cache;
    // The discovered section's records as last built.
    std::vector<abook::abook_entry_t> records;
    std::vector<base::ref_ptr_t<abook_item_tile_t>> tiles;
    std::vector<base::ref_ptr_t<abook_item_row_t>> rows;

    void clear_items() {
        GList* children = gtk_container_get_children(GTK_CONTAINER(flow));
        for (GList* c = children; c; c = c->next) {
            // The item wrappers own their widgets: take them out of the
            // cells before the cells go.
            GtkWidget* item = gtk_bin_get_child(GTK_BIN(c->data));
            if (item)
                gtk_container_remove(GTK_CONTAINER(c->data), item);
            gtk_widget_destroy(GTK_WIDGET(c->data));
        }
        g_list_free(children);
        tiles.clear();
        rows.clear();
    }
};

// The message source's reports, from any thread, to the panel.
class connect_panel_t::message_listener_t final : public channel_observer_t {
public:
    explicit message_listener_t(connect_panel_t& panel) : panel_(panel) {}
    void on_message(const inapp_message_t& message) override { panel_.on_message_added(message); }
    void on_channel_disabled(uint32_t channel) override { panel_.on_message_gone(channel); }
    void on_message_not_found(uint32_t channel) override { panel_.on_message_gone(channel); }
    void on_message_unavailable(uint32_t channel) override { panel_.on_message_gone(channel); }

private:
    connect_panel_t& panel_;
};

namespace {

bool displayable(const inapp_message_t& message) {
    return message.is_complete() && message.is_for_audience() && !message.is_expired();
}

bool has_message_tile(uint32_t channel) {
    for (uint32_t c : connect_panel_t::message_tile_channels)
        if (c == channel)
            return true;
    return false;
}

}  // namespace

connect_panel_t::connect_panel_t(gui_app_t& app, const connect_panel_parts_t& parts)
    : app_(app), parts_(parts), logger_("connect_panel") {
    if (!parts_.actions || !parts_.frontend)
        logger_.explode("a connect panel needs its page's actions and the front end");
    ui_dispatcher_init(dispatcher_, app_.executor(), this);
    base::config_store_t& config = app_.config();
    auto bind = [&](const char* key, void (connect_panel_t::*handler)()) {
        bindings_.push_back(std::make_unique<base::config_binding_t>(
            config, 0, base::string_t(key), [this, handler] {
                // Change reports come from any thread; the panel's widgets
                // only on its own.
                on_gui([this, handler] { (this->*handler)(); });
            }));
    };
    bind("qx.vexnet.cur_version", &connect_panel_t::update_install_tile);
    bind("qx.vexnet.id", &connect_panel_t::update_share_tile);
    bind("qx.vexnet.alias", &connect_panel_t::update_share_tile);
    bind("qx.ui.alias_or_id", &connect_panel_t::update_share_tile);
    bind("qx.ui.show_connect_group", &connect_panel_t::update_share_tile);
    bind("qx.features.unattended", &connect_panel_t::update_share_tile);
    bind("qx.features.motd", &connect_panel_t::update_share_tile);
    bind("qx.vexnet.relay.state", &connect_panel_t::update_install_tile);
    bind("qx.vexnet.relay.fatal_result", &connect_panel_t::update_install_tile);
    bind("qx.features.telemetry", &connect_panel_t::arrange_tiles);
    bind("qx.ui.show_tile.telemetry", &connect_panel_t::arrange_tiles);
    alias_or_id_ = setting_flag(config, "qx.ui.alias_or_id", false);
    ui_dispatcher_attach(dispatcher_);

    build_skeleton();
    if (setting_flag(config, "qx.features.accept", true))
        build_share_tile();
    if (setting_flag(config, "qx.features.connect", true))
        build_connect_tile();
    build_info_tiles();
    if (parts_.messages) {
        message_listener_ = std::make_unique<message_listener_t>(*this);
        for (uint32_t channel : message_tile_channels) {
            auto tile = std::make_unique<message_tile_t>(app_, *parts_.messages,
                                                         message_tile_t::mode_plain);
            GtkWidget* w = widget_gtk(*tile);
            gtk_widget_set_name(w, ("message_tile_" + std::to_string(channel)).c_str());
            gtk_widget_set_halign(w, GTK_ALIGN_START);
            gtk_widget_set_valign(w, GTK_ALIGN_START);
            tile->set_on_close([this, channel](uint32_t) { on_message_gone(channel); });
            message_tiles_.push_back({channel, std::move(tile), false});
        }
    }
    build_section(*(sections_[section_favourites] = std::make_unique<section_t>(
                        section_favourites, force_favourites, "favourites")),
                  "qx.abook.view.title.favorites", "favourites");
    build_section(*(sections_[section_recent] =
                        std::make_unique<section_t>(section_recent, force_recent, "recent")),
                  "qx.abook.view.title.recent", "recent");
    build_section(*(sections_[section_discovered] = std::make_unique<section_t>(
                        section_discovered, force_discovered, "discovered")),
                  "qx.abook.view.title.discovered", "discovered");
    if (parts_.discovery && parts_.discovery->state() == 0)
        discovery_running_ = setting_flag(config, "qx.features.connect", true);
    update_share_tile();
    update_install_tile();
}

connect_panel_t::~connect_panel_t() {
    // No report reaches a half-destroyed panel: the message source and the
    // bindings go first, then the queued closures.
    if (messages_listened_.load())
        parts_.messages->remove_observer(message_listener_.get());
    bindings_.clear();
    ui_dispatcher_detach(dispatcher_);
    // A menu still up goes down before the field it was opened on.
    share_menu_.reset();
    for (auto& section : sections_) {
        section->clear_items();
        g_object_unref(section->box);
        g_object_unref(section->flow);
    }
    gtk_widget_destroy(scrolled_);
    g_object_unref(scrolled_);
    for (GtkWidget* tile : tiles_)
        if (tile)
            g_object_unref(tile);
    tile_grid_.reset();
    message_tiles_.clear();
    g_object_unref(spacer_);
    g_object_unref(install_label_);
    g_object_unref(install_link_);
}

void connect_panel_t::on_gui(const std::function<void()>& job) {
    if (app_.is_gui_thread()) {
        job();
        return;
    }
    ui_dispatcher_post(dispatcher_, base::closure_t([job] { job(); }), this);
}

GtkWidget* connect_panel_t::make_tile(tile_t which, const char* name, const base::string_t& title,
                                      const tile_look_t& look) {
    auto body = std::make_unique<bordered_box_t>(look.body.r, look.body.g, look.body.b,
                                                 look.border.r, look.border.g, look.border.b, 5);
    body->set_inset(false);
    body->set_line_width(look.line_width);
    GtkWidget* tile = widget_gtk(*body);
    g_object_ref(tile);
    gtk_widget_set_name(tile, name);
    gtk_widget_set_size_request(tile, look.width, 150);
    gtk_widget_set_hexpand(tile, FALSE);
    gtk_widget_set_halign(tile, GTK_ALIGN_START);
    gtk_widget_set_valign(tile, GTK_ALIGN_START);
    // The content sits 10 pixels inside the drawn body.
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_container_set_border_width(GTK_CONTAINER(content), 10);
    gtk_box_pack_start(GTK_BOX(tile), content, TRUE, TRUE, 0);
    if (!title.empty()) {
        GtkWidget* label = gtk_label_new(nullptr);
        char* markup = g_markup_printf_escaped("<span foreground=\"%s\"><b>%s</b></span>",
                                               look.text_colour, title.c_str());
        gtk_label_set_markup(GTK_LABEL(label), markup);
        g_free(markup);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
    }
    bodies_[which] = std::move(body);
    return tile;
}

base::color_t connect_panel_t::group_colour(const char* key, const char* fallback) const {
    base::string_t text;
    if (!app_.config().get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr))
        text = base::string_t(fallback);
    base::color_t colour;
    if (!parse_colour_string(text, colour)) {
        logger_.warning("%s \"%s\" is no colour; the page grey is used", key, text.c_str());
        colour = base::color_t::make(240, 240, 240, 255);
    }
    return colour;
}

// The box inside a tile's body that holds its content.
static GtkWidget* tile_box(GtkWidget* tile) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(tile));
    GtkWidget* content = children ? GTK_WIDGET(children->data) : tile;
    g_list_free(children);
    return content;
}

void connect_panel_t::build_skeleton() {
    scrolled_ = gtk_scrolled_window_new(nullptr, nullptr);
    g_object_ref_sink(scrolled_);
    gtk_widget_set_name(scrolled_, "connect_panel");
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled_), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    page_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(page_box_), 10);
    gtk_container_add(GTK_CONTAINER(viewport), page_box_);
    gtk_container_add(GTK_CONTAINER(scrolled_), viewport);
    tile_grid_ = std::make_unique<tile_grid_t>();
    grid_ = widget_gtk(*tile_grid_);
    gtk_widget_set_name(grid_, "tile_grid");
    spacer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(spacer_);
    gtk_widget_set_size_request(spacer_, -1, 10);
}

void connect_panel_t::build_share_tile() {
    GtkWidget* tile = tiles_[tile_share] =
        make_tile(tile_share, "share_tile", translate(app_, "qx.connect.share"),
                  {group_colour("qx.ui.id_group.color", "#fb4137"),
                   base::color_t::make(250, 250, 250, 255), 434, 2, "#000000"});
    own_address_ = gtk_entry_new();
    gtk_widget_set_name(own_address_, "own_address");
    gtk_editable_set_editable(GTK_EDITABLE(own_address_), FALSE);
    gtk_entry_set_text(GTK_ENTRY(own_address_), "-");
    g_signal_connect(own_address_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                         const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
                         if (event->keyval == GDK_KEY_c && mods == GDK_CONTROL_MASK)
                             static_cast<connect_panel_t*>(self)->copy_own_address();
                         return FALSE;
                     }),
                     this);
    // The right button opens the share menu in place of the entry's own.
    gtk_widget_add_events(own_address_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(own_address_, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer) -> gboolean {
                         return event->button == 3;
                     }),
                     nullptr);
    g_signal_connect(
        own_address_, "button-release-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
            return static_cast<connect_panel_t*>(self)->on_own_address_released(event->button);
        }),
        this);
    gtk_box_pack_start(GTK_BOX(tile_box(tile)), own_address_, FALSE, FALSE, 0);
    GtkWidget* mail =
        gtk_link_button_new_with_label("", translate(app_, "qx.connect.share.email").c_str());
    gtk_widget_set_name(mail, "invite_by_email");
    g_signal_connect(mail, "activate-link",
                     G_CALLBACK(+[](GtkLinkButton*, gpointer self) -> gboolean {
                         static_cast<connect_panel_t*>(self)->invite_by_email();
                         return TRUE;
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(tile_box(tile)), mail, FALSE, FALSE, 0);
    share_menu_ = std::make_unique<share_menu_t>(app_, &share_listener_);
    share_menu_->build();
    accept_built_ = true;
}

bool connect_panel_t::on_own_address_released(unsigned button) {
    if (button == 3 && share_menu_) {
        gtk_menu_popup_at_pointer(GTK_MENU(widget_gtk(*share_menu_)), nullptr);
        return true;
    }
    if (button == 1) {
        gtk_widget_grab_focus(own_address_);
        return true;
    }
    return false;
}

void connect_panel_t::build_connect_tile() {
    GtkWidget* tile = tiles_[tile_connect] =
        make_tile(tile_connect, "connect_tile", translate(app_, "qx.connect.connect"),
                  {group_colour("qx.ui.connect_group.color", "#fcc236"),
                   base::color_t::make(255, 255, 255, 255), 434, 2, "#000000"});
    address_entry_ = gtk_entry_new();
    gtk_widget_set_name(address_entry_, "remote_address");
    g_signal_connect(address_entry_, "activate", G_CALLBACK(+[](GtkEntry*, gpointer self) {
                         static_cast<connect_panel_t*>(self)->connect_from_entry();
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(tile_box(tile)), address_entry_, FALSE, FALSE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* connect =
        gtk_button_new_with_label(translate(app_, "qx.connect.connect.btn").c_str());
    gtk_widget_set_name(connect, "connect_button");
    g_signal_connect(connect, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<connect_panel_t*>(self)->connect_from_entry();
                     }),
                     this);
    vpn_button_ = gtk_button_new_with_label("VPN");
    gtk_widget_set_sensitive(vpn_button_, FALSE);
    gtk_box_pack_end(GTK_BOX(buttons), connect, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), vpn_button_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(tile_box(tile)), buttons, FALSE, FALSE, 0);
    connect_built_ = true;
}

void connect_panel_t::build_info_tiles() {
    const base::color_t white = base::color_t::make(255, 255, 255, 255);
    tiles_[tile_install] =
        make_tile(tile_install, "install_tile", base::string_t(),
                  {base::color_t::make(203, 204, 201, 255), white, 212, 1, "#000000"});
    install_label_ = gtk_label_new("");
    g_object_ref_sink(install_label_);
    install_link_ = gtk_link_button_new("");
    g_object_ref_sink(install_link_);
    const base::color_t id_group = group_colour("qx.ui.id_group.color", "#fb4137");
    tiles_[tile_password] =
        make_tile(tile_password, "password_tile", translate(app_, "qx.connect.share.set_passwd"),
                  {id_group, id_group, 212, 1, "#FFFFFF"});
    const base::color_t news = base::color_t::make(47, 116, 233, 255);
    tiles_[tile_whats_new] = make_tile(tile_whats_new, "whats_new_tile",
                                       translate(app_, "qx.connect.feature.whats_new.title"),
                                       {news, news, 212, 1, "#FFFFFF"});
    fill_whats_new_tile();
    tiles_[tile_telemetry] =
        make_tile(tile_telemetry, "telemetry_tile", base::string_t(),
                  {base::color_t::make(180, 180, 180, 255), base::color_t::make(221, 221, 221, 255),
                   434, 1, "#000000"});
    fill_telemetry_tile();
}

void connect_panel_t::fill_telemetry_tile() {
    GtkWidget* content = tile_box(tiles_[tile_telemetry]);
    gtk_box_set_spacing(GTK_BOX(content), 0);
    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* title = gtk_label_new(nullptr);
    char* markup = g_markup_printf_escaped(
        "<span foreground=\"#000000\" font=\"DejaVu Sans Bold 12\">%s</span>",
        translate(app_, "qx.telemetry.consent_title").c_str());
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
    gtk_box_pack_start(GTK_BOX(top), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(top), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 10);
    GtkWidget* close = gtk_button_new();
    gtk_widget_set_name(close, "telemetry_close");
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    pixbuf_holder_t close_image;
    if (pixbuf_from_data(close_image, images::tab_close, -1, -1))
        gtk_button_set_image(GTK_BUTTON(close), gtk_image_new_from_pixbuf(pixbuf_gdk(close_image)));
    g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<connect_panel_t*>(self)->on_telemetry_tile_close();
                     }),
                     this);
    GtkWidget* close_column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(close_column), close, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(top), close_column, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), top, FALSE, FALSE, 0);
    GtkWidget* text = gtk_label_new(translate(app_, "qx.telemetry.consent_text").c_str());
    apply_widget_css(text, "* { font: 10pt \"DejaVu Sans Light\"; color: #000000; }");
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_box_pack_start(GTK_BOX(content), text, TRUE, TRUE, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    GtkWidget* link = gtk_link_button_new_with_label(
        "", translate(app_, "qx.connect.feature.telemetry.settings_link").c_str());
    gtk_widget_set_name(link, "telemetry_link");
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(link)))
        apply_widget_css(label, "* { font: 10pt \"DejaVu Sans Light\"; color: #000000; }");
    g_signal_connect(link, "activate-link",
                     G_CALLBACK(+[](GtkLinkButton*, gpointer self) -> gboolean {
                         static_cast<connect_panel_t*>(self)->on_telemetry_settings_link();
                         return TRUE;
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(row), link, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(content), row, FALSE, FALSE, 0);
}

void connect_panel_t::on_telemetry_tile_close() {
    // Gone for good: the change of the key places the tiles again.
    if (!app_.config().set_text(telemetry_tile_layer, base::string_t("qx.ui.show_tile.telemetry"),
                                base::string_t("false")))
        logger_.warning("the consent tile's choice could not be stored");
}

void connect_panel_t::on_telemetry_settings_link() {
    if (parts_.panels)
        parts_.panels->show_panel(5, 4);  // the settings, at the privacy page
    on_telemetry_tile_close();
}

void connect_panel_t::fill_whats_new_tile() {
    GtkWidget* content = tile_box(tiles_[tile_whats_new]);
    GtkWidget* info = gtk_label_new(translate(app_, "qx.connect.feature.whats_new.info").c_str());
    apply_widget_css(info, "* { font: 10pt \"DejaVu Sans Light\"; color: #FFFFFF; }");
    gtk_label_set_xalign(GTK_LABEL(info), 0);
    gtk_label_set_line_wrap(GTK_LABEL(info), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(info), 20);
    gtk_box_pack_start(GTK_BOX(content), info, FALSE, FALSE, 0);
    // The link sits at the bottom right of the tile.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    GtkWidget* link = gtk_link_button_new_with_label(
        "", translate(app_, "qx.connect.feature.whats_new.action").c_str());
    gtk_widget_set_name(link, "whats_new_link");
    // The theme's link colour sits on the button's label: white on the
    // tile's blue has to be set there.
    if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(link)))
        apply_widget_css(text, "* { font: 10pt \"DejaVu Sans Light\"; color: #FFFFFF; }");
    g_signal_connect(link, "activate-link",
                     G_CALLBACK(+[](GtkLinkButton*, gpointer self) -> gboolean {
                         static_cast<connect_panel_t*>(self)->show_whats_new();
                         return TRUE;
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(row), link, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(content), row, FALSE, FALSE, 0);
}

void connect_panel_t::show_whats_new() {
    if (parts_.panels)
        parts_.panels->show_panel(panel_welcome, 0);
}

void connect_panel_t::build_section(section_t& section, const char* title_key, const char* name) {
    section.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    g_object_ref_sink(section.box);
    gtk_widget_set_name(section.box, name);
    gtk_box_pack_start(GTK_BOX(section.box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE,
                       FALSE, 0);
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_box_pack_start(GTK_BOX(header), gtk_label_new(translate(app_, title_key).c_str()), FALSE,
                       FALSE, 0);
    gtk_box_pack_start(GTK_BOX(section.box), header, FALSE, FALSE, 0);
    section.flow = gtk_flow_box_new();
    g_object_ref_sink(section.flow);
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(section.flow), GTK_SELECTION_NONE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(section.flow), TRUE);
}

bool connect_panel_t::tile_placed(tile_t tile) const {
    GtkWidget* w = tiles_[tile];
    return w && gtk_widget_get_parent(w) == grid_;
}

void connect_panel_t::arrange_tiles() {
    const base::config_store_t& config = app_.config();
    if (gtk_widget_get_parent(grid_) != page_box_) {
        gtk_box_pack_start(GTK_BOX(page_box_), grid_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(page_box_), spacer_, FALSE, FALSE, 0);
    }
    bool want[tile_count] = {};
    want[tile_share] = accept_built_ && setting_flag(config, "qx.features.accept", true);
    want[tile_connect] = connect_built_ && setting_flag(config, "qx.features.connect", true) &&
                         setting_flag(config, "qx.ui.show_connect_group", true);
    want[tile_install] = true;
    want[tile_password] = setting_flag(config, "qx.features.unattended", true) &&
                          setting_flag(config, "qx.ui.cfg_enable_security", true);
    want[tile_whats_new] = true;
    want[tile_telemetry] = setting_flag(config, "qx.ui.show_tile.telemetry", true) &&
                           setting_flag(config, "qx.features.telemetry", true) &&
                           parts_.telemetry_consent == 0 && app_.usage().consent() == 0;
    tile_grid_t::items_t items;
    items.reserve(5);
    for (uint32_t t = 0; t < tile_count; ++t)
        if (want[t] && tiles_[t]) {
            gtk_widget_set_hexpand(tiles_[t], FALSE);
            items.push_back(tiles_[t]);
        }
    if (setting_flag(config, "qx.features.motd", true)) {
        refresh_message_tiles();
        for (const message_node_t& node : message_tiles_)
            if (!node.gone && displayable(node.tile->message()))
                items.push_back(widget_gtk(*node.tile));
    }
    tile_grid_->set_items(std::move(items));
    tile_grid_->reflow();
}

void connect_panel_t::refresh_message_tiles() {
    if (!parts_.messages || !setting_flag(app_.config(), "qx.features.motd", true))
        return;
    on_gui([this] {
        bool expected = false;
        if (!messages_listened_.compare_exchange_strong(expected, true))
            return;
        parts_.messages->add_observer(message_listener_.get());
        for (const message_node_t& node : message_tiles_) {
            inapp_message_t message;
            if (parts_.messages->find_message(node.channel, message)) {
                node.tile->set_message(message);
                gtk_widget_show_all(widget_gtk(*node.tile));
            }
        }
    });
}

message_tile_t* connect_panel_t::message_tile(uint32_t channel) const {
    for (const message_node_t& node : message_tiles_)
        if (node.channel == channel)
            return node.tile.get();
    return nullptr;
}

void connect_panel_t::on_message_added(const inapp_message_t& message) {
    if (!has_message_tile(message.channel))
        return;
    on_gui([this, message] {
        message_tile_t* tile = message_tile(message.channel);
        if (tile == nullptr)
            return;
        for (message_node_t& node : message_tiles_)
            if (node.channel == message.channel)
                node.gone = false;
        // A shown message is replaced only by a different one.
        const inapp_message_t current = tile->message();
        if (!displayable(current) || !current.same_text_form(message) ||
            current.picture != message.picture)
            tile->set_message(message);
        gtk_widget_show_all(widget_gtk(*tile));
        refresh_sections(0);
    });
}

void connect_panel_t::on_message_gone(uint32_t channel) {
    if (!has_message_tile(channel))
        return;
    on_gui([this, channel] {
        for (message_node_t& node : message_tiles_)
            if (node.channel == channel) {
                node.gone = true;
                gtk_widget_hide(widget_gtk(*node.tile));
            }
        refresh_sections(0);
    });
}

void connect_panel_t::refresh_sections(uint32_t mask) {
    const base::config_store_t& config = app_.config();
    arrange_tiles();
    for (auto& section : sections_) {
        if (gtk_widget_get_parent(section->box) == page_box_)
            gtk_container_remove(GTK_CONTAINER(page_box_), section->box);
        if (gtk_widget_get_parent(section->flow) == page_box_)
            gtk_container_remove(GTK_CONTAINER(page_box_), section->flow);
    }
    const bool connect = setting_flag(config, "qx.features.connect", true);
    std::vector<abook::abook_item_t> lists[3];
    std::vector<abook::abook_entry_t> records;
    if (parts_.roster) {
        lists[section_favourites] = parts_.roster->favourites();
        lists[section_recent] = parts_.roster->recent();
    }
    if (parts_.discovery) {
        lists[section_discovered] = parts_.discovery->peers();
        records = parts_.discovery->peer_records();
    }
    bool on[3];
    on[section_favourites] = connect && !lists[section_favourites].empty();
    on[section_recent] = connect && !lists[section_recent].empty();
    on[section_discovered] = connect && discovery_running_ &&
                             setting_flag(config, "qx.features.discovery", true) &&
                             !lists[section_discovered].empty();
    // Kept across the rebuild: an entry selected before stays selected.
    const std::vector<abook::abook_item_t> selected = selected_items();
    bool rebuilt = false;
    for (uint32_t s : {section_discovered, section_favourites, section_recent}) {
        section_t& section = *sections_[s];
        bool rebuild = (mask & section.force_bit) != 0;
        if (rebuild)
            section.clear_items();
        if (on[s]) {
            const auto& list = lists[s];
            bool same = list.size() == section.cache.size();
            for (size_t i = 0; same && i < list.size(); ++i)
                same = list[i].same_target(section.cache[i]);
            // A peer's new picture or names change its tile.
            if (s == section_discovered) {
                same = same && records.size() == section.records.size();
                for (size_t i = 0; same && i < records.size(); ++i)
                    same = abook::discovery_peer_equal(records[i], section.records[i]);
                section.records = records;
            }
            if (!same) {
                section.cache = list;
                section.clear_items();
                rebuild = true;
            }
        }
        if (rebuild) {
            rebuild_section(section, selected);
            rebuilt = true;
        }
    }
    // Packed after the rebuild: tiles taken out of or put into a flow box
    // that is on screen are each unmapped or realized on their own, which
    // made a rebuild of 1,000 tiles several times slower.
    for (uint32_t s : {section_favourites, section_recent, section_discovered})
        if (on[s]) {
            gtk_box_pack_start(GTK_BOX(page_box_), sections_[s]->box, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(page_box_), sections_[s]->flow, FALSE, FALSE, 0);
        }
    apply_stored_states();
    gtk_widget_show_all(page_box_);
    if (rebuilt && parts_.online)
        parts_.online->watch_clients(shown_client_ids());
    gtk_widget_queue_draw(page_box_);
}

void connect_panel_t::rebuild_section(section_t& section,
                                      const std::vector<abook::abook_item_t>& selected) {
    const bool discovered = section.id == section_discovered;
    const int mode = section.view_mode;
    if (mode < 0 || mode > 2)
        return;
    const size_t limit = section.show_all ? section.cache.size() : (mode == 1 ? 3 : 5);
    GtkFlowBox* flow = GTK_FLOW_BOX(section.flow);
    gtk_flow_box_set_max_children_per_line(flow, mode == 1 ? 1 : 100);
    gtk_widget_set_halign(section.flow, mode == 1 ? GTK_ALIGN_FILL : GTK_ALIGN_START);
    const abook_widget_context_t context{app_, nullptr,
                                         vpn_button_ && gtk_widget_get_sensitive(vpn_button_)};
    for (size_t i = 0; i < section.cache.size() && i < limit; ++i) {
        const abook::abook_item_t& item = section.cache[i];
        uint32_t options = 0;
        if (discovered)
            options |= item_options_t::session_entry;
        if (mode != 0)
            options |= item_options_t::small_or_plain;
        for (const auto& s : selected)
            if (s.same_target(item))
                options |= item_options_t::selected;
        // A discovered peer's tile shows what its record tells.
        abook::abook_view_entry_t entry = abook::abook_view_entry_t::from_item(item, false);
        if (discovered)
            for (const abook::abook_entry_t& record : section.records)
                if (record.item.client_id == item.client_id) {
                    entry.peer = record;
                    break;
                }
        if (mode == 1) {
            base::ref_ptr_t<abook_item_row_t> row(
                new abook_item_row_t(*this, context, *parts_.actions, entry, options));
            // Nothing is known of its state until the watch answers.
            row->set_online_state(abook::online_not_monitored);
            gtk_widget_set_hexpand(widget_gtk(*row), TRUE);
            gtk_container_add(GTK_CONTAINER(flow), widget_gtk(*row));
            section.rows.push_back(row);
        } else {
            base::ref_ptr_t<abook_item_tile_t> tile(
                new abook_item_tile_t(*this, entry, context, *parts_.actions, options));
            gtk_widget_set_hexpand(widget_gtk(*tile), FALSE);
            gtk_widget_set_can_focus(widget_gtk(*tile), FALSE);
            gtk_container_add(GTK_CONTAINER(flow), widget_gtk(*tile));
            section.tiles.push_back(tile);
        }
    }
}

void connect_panel_t::toggle_show_all(section_id_t section) {
    sections_[section]->show_all = !sections_[section]->show_all;
    refresh_sections(sections_[section]->force_bit);
}

void connect_panel_t::set_view_mode(section_id_t section, int mode) {
    sections_[section]->view_mode = mode;
    refresh_sections(sections_[section]->force_bit);
}

void connect_panel_t::on_discovery_changed() {
    on_gui([this] { refresh_sections(0); });
}

void connect_panel_t::on_discovery_state(uint32_t state) {
    on_gui([this, state] {
        discovery_running_ = state == 0 && setting_flag(app_.config(), "qx.features.connect", true);
        refresh_sections(0);
    });
}

void connect_panel_t::on_online_states(const std::vector<std::pair<uint32_t, uint8_t>>& states) {
    on_gui([this, states] {
        online_states_ = states;
        apply_stored_states();
    });
}

void connect_panel_t::apply_stored_states() {
    for (const auto& [id, state] : online_states_)
        for (auto& section : sections_) {
            for (auto& tile : section->tiles)
                if (tile->client_id() == id)
                    tile->set_online_state(state);
            for (auto& row : section->rows)
                if (row->client_id() == id)
                    row->set_online_state(state);
        }
}

std::vector<uint32_t> connect_panel_t::shown_client_ids() const {
    std::vector<uint32_t> ids;
    auto add = [&](uint32_t id) {
        if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    };
    for (const auto& section : sections_) {
        for (const auto& tile : section->tiles)
            add(tile->client_id());
        for (const auto& row : section->rows)
            add(row->client_id());
    }
    return ids;
}

std::vector<uint8_t> connect_panel_t::shown_states(uint32_t client_id) const {
    std::vector<uint8_t> out;
    for (const auto& section : sections_) {
        for (const auto& row : section->rows)
            if (row->client_id() == client_id)
                out.push_back(row->online_state());
    }
    for (const auto& [id, state] : online_states_)
        if (id == client_id)
            for (const auto& section : sections_)
                for (const auto& tile : section->tiles)
                    if (tile->client_id() == client_id)
                        out.push_back(state);
    return out;
}

std::vector<abook::abook_item_t> connect_panel_t::selected_items() const {
    std::vector<abook::abook_item_t> out;
    for (uint32_t s : {section_discovered, section_favourites, section_recent}) {
        for (const auto& tile : sections_[s]->tiles)
            if (tile->is_selected())
                out.push_back(tile->item());
        for (const auto& row : sections_[s]->rows)
            if (row->is_selected())
                out.push_back(row->item());
    }
    return out;
}

uint32_t connect_panel_t::section_tile_count(section_id_t section) const {
    return uint32_t(sections_[section]->tiles.size());
}

selectable_t* connect_panel_t::section_item(section_id_t section, uint32_t index) const {
    const section_t& s = *sections_[section];
    if (index < s.tiles.size())
        return s.tiles[index].get();
    index -= uint32_t(s.tiles.size());
    return index < s.rows.size() ? s.rows[index].get() : nullptr;
}

uint32_t connect_panel_t::section_row_count(section_id_t section) const {
    return uint32_t(sections_[section]->rows.size());
}

std::vector<std::string> connect_panel_t::page_order() const {
    std::vector<std::string> out;
    for (GtkWidget* tile : tile_grid_->items())
        if (gtk_widget_get_parent(tile) == grid_)
            out.push_back(gtk_widget_get_name(tile));
    GList* children = gtk_container_get_children(GTK_CONTAINER(page_box_));
    for (GList* c = children; c; c = c->next)
        for (const auto& section : sections_)
            if (c->data == section->box)
                out.push_back(section->name);
    g_list_free(children);
    return out;
}

void connect_panel_t::update_share_tile() {
    alias_or_id_ = setting_flag(app_.config(), "qx.ui.alias_or_id", false);
    if (own_address_) {
        const own_identity_t identity = parts_.identity ? parts_.identity() : own_identity_t();
        gtk_entry_set_text(GTK_ENTRY(own_address_),
                           own_address_text(identity, alias_or_id_).c_str());
        update_share_menu();
    }
    refresh_sections(0);
}

void connect_panel_t::update_share_menu() {
    if (!share_menu_)
        return;
    // A portable copy has no alias of its own to choose or show.
    if (!installation_flag_get()) {
        share_menu_->set_choose_alias_visible(false);
        share_menu_->set_alias_toggle_visible(false);
        return;
    }
    base::string_t alias;
    if (!app_.config().get_from(base::config_store_t::all_layers, "qx.vexnet.alias", alias, nullptr,
                                nullptr))
        alias.clear();
    share_menu_->set_choose_alias_visible(alias.empty());
    share_menu_->set_alias_toggle_visible(!alias.empty());
    if (!alias.empty())
        share_menu_->set_alias_toggle_text(translate(
            app_, alias_or_id_ ? "qx.connect.share.show_alias" : "qx.connect.share.show_id"));
}

void connect_panel_t::update_install_tile() {
    const base::config_store_t& config = app_.config();
    GtkWidget* box = tile_box(tiles_[tile_install]);
    for (GtkWidget* w : {install_label_, install_link_})
        if (gtk_widget_get_parent(w) == box)
            gtk_container_remove(GTK_CONTAINER(box), w);
    const uint64_t published = setting_u64(config, "qx.vexnet.cur_version", 0);
    const uint64_t relay_state = setting_u64(config, "qx.vexnet.relay.state", 0);
    const auto fatal = setting_result(config, "qx.vexnet.relay.fatal_result", {0, 0});
    GtkWidget* status = install_label_;
    if ((relay_state == 0 || relay_state == 3) && fatal == std::make_pair(1u, 2u)) {
        gtk_label_set_text(GTK_LABEL(install_label_),
                           translate(app_, "qx.status.app.result.invalid_ver").c_str());
    } else if (parts_.own_version < published) {
        gtk_button_set_label(GTK_BUTTON(install_link_), version_text(published).c_str());
        status = install_link_;
    } else {
        gtk_label_set_text(GTK_LABEL(install_label_),
                           translate(app_, "qx.connect.install.is_up_to_date").c_str());
    }
    gtk_box_pack_start(GTK_BOX(box), status, FALSE, FALSE, 0);
    gtk_widget_show(status);
}

void connect_panel_t::copy_own_address() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard && own_address_)
        gtk_clipboard_set_text(clipboard, gtk_entry_get_text(GTK_ENTRY(own_address_)), -1);
}

void connect_panel_t::copy_invitation_text() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard && own_address_)
        gtk_clipboard_set_text(
            clipboard,
            ui::invitation_text(app_, base::string_t(gtk_entry_get_text(GTK_ENTRY(own_address_))))
                .c_str(),
            -1);
}

void connect_panel_t::show_claim_alias() {
    if (parts_.panels)
        parts_.panels->show_panel(4, 0);
}

void connect_panel_t::show_privacy_settings() {
    // The settings panel at its privacy page, where the user picture is.
    if (parts_.panels)
        parts_.panels->show_panel(5, 4);
}

void connect_panel_t::invite_by_email() {
    const own_identity_t identity = parts_.identity ? parts_.identity() : own_identity_t();
    const std::string address =
        identity.alias.empty() ? std::to_string(identity.client_id) : identity.alias.c_str();
    app_.launch_uri(invitation_mailto(translate(app_, "qx.connect.share.invitation.subject"),
                                      ui::invitation_text(app_, base::string_t(address.c_str()))));
}

void connect_panel_t::toggle_alias_or_id() {
    alias_or_id_ = !setting_flag(app_.config(), "qx.ui.alias_or_id", false);
    if (!app_.config().set_text(7, base::string_t("qx.ui.alias_or_id"),
                                base::string_t(alias_or_id_ ? "true" : "false")))
        logger_.warning("qx.ui.alias_or_id not written");
    update_share_tile();
}

void connect_panel_t::put_address(const base::string_t& text) {
    if (address_entry_)
        gtk_entry_set_text(GTK_ENTRY(address_entry_), text.c_str());
}

void connect_panel_t::set_vpn_available(bool available) {
    if (vpn_button_)
        gtk_widget_set_sensitive(vpn_button_, available);
}

void connect_panel_t::connect_from_entry() {
    const base::string_t text(gtk_entry_get_text(GTK_ENTRY(address_entry_)));
    if (text.empty())
        return;
    parts_.frontend->connect(text, session_kind_remote, nullptr, 0, {}, base::string_t(),
                             base::string_t());
}

}  // namespace ui::main
