#include "ui/session/session_panel.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "codec/image.h"
#include "prot/transfer_packets.h"
#include "service/admission/permission_profile.h"
#include "session/file_transfer/elements.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/file_manager/file_op_state.h"
#include "ui/file_op_item.h"
#include "ui/gui_app.h"
#include "ui/icon_widget.h"
#include "ui/images.h"
#include "ui/message_dialog.h"
#include "ui/notebook.h"
#include "ui/popup_menu.h"
#include "ui/session/accept_window.h"
#include "ui/session/chat_model.h"

namespace ui::session {
namespace {

// The peer's own texts are shown as plain text only (labels without
// markup), whatever they hold.
GtkWidget* plain_label(const char* font_css_class) {
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    if (font_css_class)
        gtk_style_context_add_class(gtk_widget_get_style_context(label), font_css_class);
    return label;
}

std::string text_of(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

// "%s" of a translated format filled with `value` (the format is ours, the
// value the peer's).
base::string_t fill_format(const base::string_t& format, const base::string_t& value) {
    std::string out(format.c_str());
    const size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, value.c_str());
    return base::string_t(out.c_str());
}

// A feature switch from every layer; a missing or unreadable one is on,
// as the built-in defaults have it.
bool panel_feature_on(const base::config_store_t& config, const char* key) {
    base::string_t text;
    bool on = true;
    if (config.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                        nullptr) &&
        base::string_to_bool(text, on))
        return on;
    return true;
}

using service::permission_count;

// The permissions each tile switches, in tile order.
constexpr uint32_t tile_permissions[session_panel_t::tile_count] = {
    service::perm_input,          service::perm_clipboard,  service::perm_file_manager,
    service::perm_audio,          service::perm_whiteboard, service::perm_privacy_feature,
    service::perm_record_session, service::perm_tcp_tunnel, service::perm_vpn,
};

struct tile_look_t {
    const char* tooltip_key;
    const char* glyph;
    double r, g, b;
};
constexpr tile_look_t tile_looks[session_panel_t::tile_count] = {
    {"qx.accept.auth.control", "\u2328", 0.18, 0.45, 0.80},
    {"qx.accept.auth.clipboard", "\u2702", 0.55, 0.35, 0.75},
    {"qx.accept.auth.file_manager", "\u2630", 0.85, 0.55, 0.10},
    {"qx.accept.auth.sound", "\u266B", 0.15, 0.60, 0.45},
    {"qx.accept.auth.whiteboard", "\u270E", 0.80, 0.25, 0.45},
    {"qx.accept.auth.privacy_feature", "\u25D1", 0.30, 0.30, 0.30},
    {"qx.accept.auth.record_session", "\u25CF", 0.85, 0.15, 0.15},
    {"qx.accept.auth.tcp_tunnel", "\u21C4", 0.10, 0.55, 0.65},
    {"qx.accept.auth.vpn", "\u21AD", 0.35, 0.45, 0.20},
};

// A 64 x 64 tile picture: the glyph white on the tile's colour when the
// permission is allowed, grey on light grey when not.
GdkPixbuf* tile_picture(const tile_look_t& look, bool on) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
    cairo_t* cr = cairo_create(surface);
    if (on)
        cairo_set_source_rgb(cr, look.r, look.g, look.b);
    else
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
    cairo_rectangle(cr, 2, 2, 60, 60);
    cairo_fill(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 34);
    cairo_text_extents_t extents;
    cairo_text_extents(cr, look.glyph, &extents);
    cairo_move_to(cr, 32 - extents.width / 2 - extents.x_bearing,
                  32 - extents.height / 2 - extents.y_bearing);
    if (on)
        cairo_set_source_rgb(cr, 1, 1, 1);
    else
        cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_show_text(cr, look.glyph);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, 64, 64);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// Every panel shows the same tile pictures: drawn once, on first use, and
// kept for the process (GUI thread only; the buttons hold references).
GdkPixbuf* shared_tile_picture(uint32_t tile, bool on) {
    static GdkPixbuf* drawn[session_panel_t::tile_count][2] = {};
    GdkPixbuf*& picture = drawn[tile][on ? 1 : 0];
    if (!picture)
        picture = tile_picture(tile_looks[tile], on);
    return picture;
}

// The avatar of a peer without a picture (a grey silhouette), 100 x 100,
// drawn once like the tile pictures.
GdkPixbuf* default_avatar_picture() {
    static GdkPixbuf* drawn = nullptr;
    if (drawn)
        return drawn;
    constexpr int side = 100;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.8, 0.82, 0.85);
    cairo_arc(cr, side / 2.0, side / 2.0, side / 2.0 - 2, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, side / 2.0, side * 0.38, side * 0.17, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_arc(cr, side / 2.0, side * 0.95, side * 0.33, G_PI, 2 * G_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    drawn = gdk_pixbuf_get_from_surface(surface, 0, 0, side, side);
    cairo_surface_destroy(surface);
    return drawn;
}

// The pop-up's rows in their order: permission, indented, shown when
// (desktop request, file manager feature, tcp feature, vpn feature).
struct popup_row_t {
    uint32_t index;
    const char* label_key;
    bool indented;
    bool desktop_only;
    const char* feature;  // the switch the row also needs, or null
};
constexpr popup_row_t popup_rows[] = {
    {service::perm_audio, "qx.cfg.sec.perm.audio", false, true, nullptr},
    {service::perm_input, "qx.cfg.sec.perm.ctrl", false, true, nullptr},
    {service::perm_restart, "qx.cfg.sec.perm.restart_pc", true, true, nullptr},
    {service::perm_privacy_feature, "qx.cfg.sec.perm.privacy_feature", true, true, nullptr},
    {service::perm_block_input, "qx.cfg.sec.perm.block", true, true, nullptr},
    {service::perm_lock_desk, "qx.cfg.sec.perm.lock_account", true, true, nullptr},
    {service::perm_clipboard, "qx.cfg.sec.perm.clipbrd", false, true, nullptr},
    {service::perm_clipboard_files, "qx.cfg.sec.perm.clipbrd.files", true, true,
     "qx.features.file_manager"},
    {service::perm_sysinfo, "qx.cfg.sec.perm.sysinfo", false, false, nullptr},
    {service::perm_user_pointer, "qx.cfg.sec.perm.user_pointer", false, true, nullptr},
    {service::perm_whiteboard, "qx.cfg.sec.perm.whiteboard", false, true, nullptr},
    {service::perm_file_manager, "qx.cfg.sec.perm.file_manager", false, false,
     "qx.features.file_manager"},
    {service::perm_tcp_tunnel, "qx.cfg.sec.perm.tcp_tunnel", false, false, "qx.features.tcp_tun"},
    {service::perm_vpn, "qx.cfg.sec.perm.vpn", false, false, "qx.features.vpn"},
    {service::perm_record_session, "qx.accept.auth.record_session", false, true, nullptr},
};

// Granted or changeable: a value other than 0 and 2.
bool value_true(int32_t value) { return value != 0 && value != 2; }

}  // namespace

uint32_t session_panel_t::tile_permission(tile_t tile) { return tile_permissions[tile]; }

session_panel_t::session_panel_t(gui_app_t& app, panel_window_t& window)
    : panel_host_base_t(app.executor()), app_(app), window_(window) {
    const uint32_t channels = window.session_channels();
    file_transfer_ = (channels & service::request_channels_file_transfer) ==
                     service::request_channels_file_transfer;
    vpn_ = (channels & service::request_channels_vpn) == service::request_channels_vpn;
    scam_ = window.scam_warning_flag();

    const base::config_store_t& config = app.config();
    file_manager_feature_ = panel_feature_on(config, "qx.features.file_manager");
    tcp_tunnel_feature_ = panel_feature_on(config, "qx.features.tcp_tun");
    vpn_feature_ = panel_feature_on(config, "qx.features.vpn");

    root_ = gtk_event_box_new();
    g_object_ref_sink(root_);
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(root_), outer);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_pack_start(GTK_BOX(outer), content_, TRUE, TRUE, 0);
    GtkWidget* inner = content_;

    // Who connects and the answers on the left, the chat on the right.
    GtkWidget* root_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(inner), root_row, TRUE, TRUE, 0);
    GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_pack_start(GTK_BOX(root_row), left, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root_row), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE,
                       0);
    GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_pack_start(GTK_BOX(root_row), right, TRUE, TRUE, 0);

    GtkWidget* info = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_widget_set_size_request(info, 330, -1);
    gtk_widget_set_margin_top(info, 25);
    avatar_ = gtk_image_new();
    gtk_box_pack_start(GTK_BOX(info), avatar_, FALSE, FALSE, 0);
    name_ = plain_label(nullptr);
    PangoAttrList* big = pango_attr_list_new();
    pango_attr_list_insert(
        big, pango_attr_font_desc_new(pango_font_description_from_string("DejaVu Sans Light 16")));
    gtk_label_set_attributes(GTK_LABEL(name_), big);
    pango_attr_list_unref(big);
    sub_ = plain_label(nullptr);
    request_ = plain_label(nullptr);
    time_ = plain_label(nullptr);
    for (GtkWidget* w : {name_, sub_, request_, time_})
        gtk_box_pack_start(GTK_BOX(info), w, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(info), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);

    // The profile button above the permission grid.
    GtkWidget* permission_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    profile_button_ = new image_button_t();
    profile_button_->set_label_size(260, -1);
    profile_button_->set_text_xalign(0);
    profile_button_->set_plain_colour(240, 240, 240);
    profile_button_->set_idle_colour(240, 240, 240);
    profile_button_->set_hover_colour(210, 210, 210);
    profile_button_->set_active_colour(210, 210, 210);
    profile_button_->set_border_width(1);
    gtk_widget_set_size_request(widget_gtk(*profile_button_), 320, 30);
    profile_button_->on_clicked(
        click_handler_t([this] { profile_menu_->popup_at(widget_gtk(*profile_button_)); }));
    // A session suspected as a scam keeps its profile.
    profile_button_->set_enabled(!scam_);
    profile_menu_ = std::make_unique<popup_menu_t>(popup_menu_t::choice_handler_t(
        [this](const base::string_t& text) { choose_profile(text); }));
    gtk_box_pack_start(GTK_BOX(permission_box), widget_gtk(*profile_button_), FALSE, FALSE, 3);
    build_permission_grid();
    gtk_box_pack_start(GTK_BOX(permission_box), grid_, TRUE, TRUE, 3);
    gtk_box_pack_start(GTK_BOX(info), permission_box, FALSE, FALSE, 0);
    GtkWidget* bottom_spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(bottom_spacer, -1, 30);
    gtk_box_pack_start(GTK_BOX(info), bottom_spacer, FALSE, FALSE, 0);
    switch_sides_ = new image_button_t();
    switch_sides_->set_text(translate(app_, "qx.menu.action.switch_sides"));
    gtk_widget_set_size_request(widget_gtk(*switch_sides_), -1, 30);
    switch_sides_->on_clicked(click_handler_t([this] {
        const base::ref_ptr_t<service::accept_item_t> item = current();
        if (service::backend_session_t* session = item ? item->session() : nullptr)
            session->request_switch_sides();
    }));
    gtk_box_pack_start(GTK_BOX(info), widget_gtk(*switch_sides_), FALSE, FALSE, 0);
    switch_spacer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(switch_spacer_, -1, 10);
    gtk_box_pack_start(GTK_BOX(info), switch_spacer_, FALSE, FALSE, 0);
    // The info area has a window of its own: remote input must not reach it.
    info_area_ = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(info_area_), info);
    gtk_box_pack_start(GTK_BOX(left), info_area_, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    accept_ = new push_button_t(46, 151, 62);
    accept_->set_text(translate(app_, "qx.accept.btn.accept"));
    gtk_widget_set_size_request(widget_gtk(*accept_), 1, 45);
    accept_->on_clicked(click_handler_t([this] { accept(); }));
    dismiss_ = new push_button_t(236, 28, 36);
    dismiss_->set_text(translate(app_, "qx.accept.btn.dismiss"));
    gtk_widget_set_size_request(widget_gtk(*dismiss_), 1, 45);
    dismiss_->on_clicked(click_handler_t([this] { dismiss_or_close(); }));
    gtk_box_pack_start(GTK_BOX(buttons), widget_gtk(*accept_), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), widget_gtk(*dismiss_), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(left), buttons, FALSE, FALSE, 0);
    // Under a system account there is no switch between chat and
    // transfers: the chat shows.
    if (!window.system_account()) {
        GtkWidget* context = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        chat_button_ = new image_button_t();
        chat_button_->set_text(translate(app_, "qx.accept.context.chat"));
        gtk_widget_set_size_request(widget_gtk(*chat_button_), -1, 35);
        chat_button_->on_clicked(click_handler_t([this] { show_chat_view(); }));
        gtk_box_pack_start(GTK_BOX(context), widget_gtk(*chat_button_), TRUE, TRUE, 0);
        if (file_manager_feature_) {
            transfer_button_ = new image_button_t();
            transfer_button_->set_text(translate(app_, "qx.accept.context.file_transfer"));
            gtk_widget_set_size_request(widget_gtk(*transfer_button_), -1, 35);
            transfer_button_->on_clicked(click_handler_t([this] { show_transfer_view(); }));
            gtk_box_pack_start(GTK_BOX(context), widget_gtk(*transfer_button_), TRUE, TRUE, 0);
        }
        gtk_box_pack_start(GTK_BOX(right), context, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(right), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE,
                           FALSE, 0);
    }
    chat_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(right), chat_box_, TRUE, TRUE, 0);
    inner = chat_box_;

    // Chat: the transcript above, the input below; Return sends, Ctrl+Return
    // breaks the line.
    chat_view_ = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(chat_view_), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(chat_view_), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(chat_view_), GTK_WRAP_WORD_CHAR);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroller, -1, 80);
    gtk_container_add(GTK_CONTAINER(scroller), chat_view_);
    gtk_box_pack_start(GTK_BOX(inner), scroller, TRUE, TRUE, 0);
    // The rule and the send control show where to type: a bare text view
    // is as white as the transcript above it.
    gtk_box_pack_start(GTK_BOX(inner), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                       0);
    GtkWidget* input_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    chat_input_ = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(chat_input_), GTK_WRAP_WORD_CHAR);
    gtk_widget_set_size_request(chat_input_, -1, 60);
    send_control_ = base::ref_ptr_t<icon_widget_t>(
        new icon_widget_t(images::chat_send, images::chat_send_hover, images::chat_send_pressed,
                          255, 255, 255, false));
    send_control_->on_clicked(icon_widget_t::click_handler_t([this] { send_chat_input(); }));
    g_signal_connect(chat_input_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                         auto* panel = static_cast<session_panel_t*>(self);
                         const bool ctrl = (key->state & GDK_CONTROL_MASK) != 0;
                         if (key->keyval == GDK_KEY_Return && ctrl) {
                             gtk_text_buffer_insert_at_cursor(
                                 gtk_text_view_get_buffer(GTK_TEXT_VIEW(panel->chat_input_)), "\n",
                                 1);
                             return TRUE;
                         }
                         if (key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter) {
                             panel->send_chat_input();
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(input_row), chat_input_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(input_row), widget_gtk(*send_control_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), input_row, FALSE, FALSE, 0);

    // Transfers: the hint, the clipboard offer's button and the list.
    transfer_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    GtkWidget* hint = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(hint), FALSE);
    gtk_widget_set_can_focus(hint, FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(hint), GTK_WRAP_WORD_CHAR);
    const base::string_t hint_text = translate(app_, "qx.accept.file_transfer.text");
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(hint)), hint_text.c_str(), -1);
    gtk_box_pack_start(GTK_BOX(transfer_box_), hint, FALSE, FALSE, 0);
    accept_files_ = new image_button_t();
    accept_files_->set_text(translate(app_, "qx.accept.file_transfer.btn"));
    gtk_widget_set_can_focus(widget_gtk(*accept_files_), FALSE);
    gtk_widget_set_size_request(widget_gtk(*accept_files_), -1, 30);
    accept_files_->on_clicked(click_handler_t([this] { accept_clipboard_files(); }));
    accept_files_->set_enabled(false);
    gtk_box_pack_start(GTK_BOX(transfer_box_), widget_gtk(*accept_files_), FALSE, FALSE, 0);
    GtkWidget* transfer_scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(transfer_scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    transfer_list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(transfer_scroller), transfer_list_);
    gtk_box_pack_start(GTK_BOX(transfer_box_), transfer_scroller, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(right), transfer_box_, TRUE, TRUE, 0);
    inner = content_;

    gtk_box_pack_start(GTK_BOX(inner), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                       0);
    GtkWidget* status_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    status_ = plain_label(nullptr);
    gtk_box_pack_start(GTK_BOX(status_bar), status_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(status_bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5), TRUE, TRUE,
                       0);
    connection_ = gtk_image_new_from_icon_name("network-wired", GTK_ICON_SIZE_SMALL_TOOLBAR);
    encryption_ = gtk_image_new_from_icon_name("channel-secure", GTK_ICON_SIZE_SMALL_TOOLBAR);
    for (GtkWidget* icon : {connection_, encryption_}) {
        gtk_widget_set_sensitive(icon, FALSE);
        gtk_box_pack_start(GTK_BOX(status_bar), icon, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(inner), status_bar, FALSE, FALSE, 0);

    tab_ = new notebook_tab_t(nullptr, nullptr, true);
    tab_->set_on_close(notebook_tab_t::index_callback_t([this](uint32_t) { close_page(); }));
    build_permission_popup();
    gtk_widget_show_all(root_);
    // The chat shows first; the transfer view's parts are shown once so a
    // later switch shows them.
    gtk_widget_hide(transfer_box_);
    // Shown while the session offers switching sides.
    gtk_widget_hide(widget_gtk(*switch_sides_));
    gtk_widget_hide(switch_spacer_);
    show_avatar(base::shared_buffer_t());
    host_attach(outer, content_);
}

session_panel_t::~session_panel_t() {
    // Queued closures name this panel: none may run from now on.
    ui_dispatcher_detach(dispatcher_);
    if (popup_timer_)
        g_source_remove(popup_timer_);
    if (more_popup_)
        gtk_widget_destroy(more_popup_);
    dismiss();
    if (root_) {
        gtk_widget_destroy(root_);
        g_object_unref(root_);
    }
}

GtkWidget* session_panel_t::tab_widget() const { return widget_gtk(*tab_); }

void session_panel_t::on_gui(const base::closure_t& job) {
    if (app_.executor().is_gui_thread()) {
        job();
        return;
    }
    ui_dispatcher_post(dispatcher_, job, this);
}

base::ref_ptr_t<service::accept_item_t> session_panel_t::current() const {
    std::lock_guard lock(current_lock_);
    return current_;
}

void session_panel_t::attach(const base::ref_ptr_t<service::accept_item_t>& item) {
    {
        std::lock_guard lock(current_lock_);
        current_ = item;
    }
    closed_by_user_ = false;
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session) {
        refresh_status();
        return;
    }
    identity_ = session->peer_identity();
    base::string_t shown = identity_.address;
    if (shown.empty())
        shown = identity_.client_id ? base::string_t(std::to_string(identity_.client_id).c_str())
                                    : base::string_t("-");
    gtk_label_set_text(GTK_LABEL(name_), identity_.user_name.c_str());
    gtk_label_set_text(GTK_LABEL(sub_), std::string("(").append(shown.c_str()).append(")").c_str());
    tab_->set_text(shown);
    show_avatar(identity_.picture);
    refresh_status();
    sync_chat();
    if (scam_)
        show_scam_warning();
}

void session_panel_t::show_scam_warning() {
    message_dialog_args_t args;
    args.kind = message_dialog_kind_t::warning_accept;
    args.title = translate(app_, "qx.accept.warn.title");
    args.message = translate(app_, "qx.accept.warn.scam.msg");
    auto* warning = new message_dialog_t(app_, args);
    // Agreeing only lifts the warning: the request still waits for the
    // panel's own Accept.
    warning->on_ok([this](message_dialog_t&) { close_overlay(); });
    warning->on_cancel([this](message_dialog_t&) { close_page(); });
    gtk_widget_set_size_request(widget_gtk(*warning), 700, 500);
    panel_present(warning, *this);
}

void session_panel_t::close_overlay() {
    on_gui([this] {
        if (!overlay_shown())
            return;
        dismiss();
        refresh_status();
    });
}

void session_panel_t::refresh_status() {
    on_gui([this] {
        if (closed_by_user_ || overlay_shown())
            return;
        const base::ref_ptr_t<service::accept_item_t> item = current();
        if (!item) {
            gtk_widget_hide(connection_);
            gtk_widget_hide(encryption_);
            gtk_label_set_text(GTK_LABEL(status_), "");
            return;
        }
        // An alias is shown with its numeric ID.
        std::string peer(identity_.address.c_str());
        if (peer.find('@') != std::string::npos)
            peer += " (" + std::to_string(identity_.client_id) + ")";
        const int32_t state = item->state();
        const bool verified = identity_.verified != 0;
        // A peer by IP proves no ID: it is named by its address, and the
        // text says so.
        if (!verified && identity_.client_id == 0)
            peer += " (" +
                    std::string(
                        translate(app_, "qx.status.sess.remote.identity_not_verified").c_str()) +
                    ")";
        const char* key = nullptr;
        switch (state) {
        case service::accept_state_requested:
            key = verified ? "qx.status.sess.connecting_verified" : "qx.status.sess.connecting";
            break;
        case service::accept_state_running:
            key = verified ? "qx.status.sess.connected_verified" : "qx.status.sess.connected";
            break;
        case service::accept_state_closed: key = "qx.status.sess.disconnected"; break;
        default: break;
        }
        const base::string_t status =
            key ? fill_format(translate(app_, key), base::string_t(peer.c_str()))
                : base::string_t("?");
        gtk_label_set_text(GTK_LABEL(status_), status.c_str());

        // The cipher texts are the peer's: a plain tooltip, never markup.
        gtk_widget_set_sensitive(encryption_, state == service::accept_state_running);
        const std::string tooltip =
            "Secure connection.\nEncryption: " + std::string(item->name().c_str()) +
            "\nFingerprint: " + std::string(item->second_name().c_str());
        gtk_widget_set_tooltip_text(encryption_, tooltip.c_str());
        const bool switch_offered = item->switch_sides_offered() && item->session();
        gtk_widget_set_visible(widget_gtk(*switch_sides_), switch_offered);
        gtk_widget_set_visible(switch_spacer_, switch_offered);
        if (switch_offered)
            gtk_widget_show_all(widget_gtk(*switch_sides_));
        gtk_widget_set_sensitive(connection_, item->value() == 1);
        gtk_widget_set_tooltip_text(connection_, item->value() == 1
                                                     ? "Direct connection established."
                                                     : "No direct connection.\nUsing the server "
                                                       "network.");

        switch (state) {
        case service::accept_state_requested:
            gtk_widget_show(widget_gtk(*accept_));
            dismiss_->set_text(translate(app_, "qx.accept.btn.dismiss"));
            gtk_label_set_text(GTK_LABEL(request_),
                               translate(app_, file_transfer_ ? "qx.accept.connecting.filetransfer"
                                               : vpn_         ? "qx.accept.connecting.vpn"
                                                              : "qx.accept.connecting")
                                   .c_str());
            break;
        case service::accept_state_running:
            gtk_widget_hide(widget_gtk(*accept_));
            dismiss_->set_text(translate(app_, "qx.accept.btn.disconnect"));
            gtk_label_set_text(GTK_LABEL(request_), translate(app_, "qx.accept.connected").c_str());
            break;
        case service::accept_state_closed:
            gtk_widget_hide(widget_gtk(*accept_));
            dismiss_->set_text(translate(app_, "qx.accept.btn.close"));
            gtk_label_set_text(GTK_LABEL(request_),
                               translate(app_, "qx.accept.disconnected").c_str());
            break;
        default: break;
        }
    });
}

void session_panel_t::show_time() {
    on_gui([this] {
        const base::ref_ptr_t<service::accept_item_t> item = current();
        if (!item || closed_by_user_)
            return;
        // Microseconds; the hours are not wrapped at a day.
        const uint64_t seconds = item->elapsed() / 1000000;
        char text[48];
        std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
        gtk_label_set_text(GTK_LABEL(time_), text);
    });
}

void session_panel_t::accept() {
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session)
        return;
    session->accept_request();
    window_.iconify();
}

void session_panel_t::dismiss_or_close() {
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session) {
        // The session is over: Close takes the page down.
        close_page();
        return;
    }
    const int32_t acceptance = session->acceptance_state();
    if (acceptance == service::acceptance_awaiting)
        session->end_session(desk_rt_rejected);
    else if (acceptance == 1 || acceptance == 2)
        session->end_session(desk_rt_user_close);
}

void session_panel_t::close_page() {
    closed_by_user_ = true;
    window_.remove_panel(*this);
}

void session_panel_t::send_chat_input() {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_input_));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* raw = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    const std::string text = raw ? raw : "";
    g_free(raw);
    if (text.empty())
        return;
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session)
        return;  // kept in the input: nobody to send it to
    session->send_chat(base::string_t(text.c_str()));
    item->chat_sent(base::string_t(text.c_str()));
    gtk_text_buffer_set_text(buffer, "", 0);
}

void session_panel_t::sync_chat() {
    on_gui([this] {
        const base::ref_ptr_t<service::accept_item_t> item = current();
        auto* model = item ? dynamic_cast<chat_model_t*>(&item->chat()) : nullptr;
        if (!model)
            return;
        if (model != chat_model_) {
            chat_model_ = model;
            chat_shown_ = 0;
        }
        const std::vector<chat_model_t::entry_t> entries = model->entries();
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_view_));
        for (; chat_shown_ < entries.size(); ++chat_shown_) {
            const chat_model_t::entry_t& e = entries[chat_shown_];
            if (e.kind == chat_model_t::kind_t::status)
                continue;
            // The peer's text goes in as text: a buffer has no markup.
            const std::string line = std::string(e.own ? "> " : "< ") + e.text.c_str() + "\n";
            GtkTextIter end;
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_insert(buffer, &end, line.c_str(), int(line.size()));
        }
        // A peer that floods the chat does not grow the view without end.
        const int lines = gtk_text_buffer_get_line_count(buffer) - 1;
        if (lines > int(chat_view_lines)) {
            GtkTextIter start, cut;
            gtk_text_buffer_get_start_iter(buffer, &start);
            gtk_text_buffer_get_iter_at_line(buffer, &cut, lines - int(chat_view_lines));
            gtk_text_buffer_delete(buffer, &start, &cut);
        }
    });
}

std::string session_panel_t::chat_text() const {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_view_));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* raw = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string text = raw ? raw : "";
    g_free(raw);
    return text;
}

void session_panel_t::on_switch_sides_changed(service::accept_item_t&) { refresh_status(); }
void session_panel_t::on_connection_kind_changed(service::accept_item_t&) { refresh_status(); }
void session_panel_t::on_session_time(service::accept_item_t&) { show_time(); }
void session_panel_t::on_state_changed(service::accept_item_t&) { refresh_status(); }
void session_panel_t::on_cipher_changed(service::accept_item_t&) { refresh_status(); }
void session_panel_t::on_chat_changed(service::accept_item_t&, bool) { sync_chat(); }

void session_panel_t::on_raise_1(service::accept_item_t&) {
    on_gui([this] { window_.present(); });
}
void session_panel_t::on_raise_2(service::accept_item_t&) {
    on_gui([this] { window_.present(); });
}
void session_panel_t::on_raise_3(service::accept_item_t&) {
    on_gui([this] { window_.present(); });
}

void session_panel_t::on_minimise(service::accept_item_t&) {
    // Minimised by the session: the warning goes without an answer.
    on_gui([this] {
        if (scam_)
            close_overlay();
        gtk_menu_popdown(GTK_MENU(profile_menu_->menu()));
        hide_more_popup();
        window_.iconify();
    });
}

void session_panel_t::on_session_mark(service::accept_item_t&) {
    close_overlay();
    refresh_status();
}

uint64_t session_panel_t::query_decision(service::accept_item_t&) { return 0; }

std::vector<uint64_t> session_panel_t::list_own_windows(service::accept_item_t&) {
    // The window's own X11 windows, which remote input must not reach.
    // Realised widgets only: an unmapped page has none yet.
    // A widget not realised (yet) contributes 0.
    std::vector<uint64_t> ids;
    const auto collect = [this, &ids] {
        const auto xid_of = [](GtkWidget* w) -> uint64_t {
            GdkWindow* window =
                w && gtk_widget_get_realized(w) ? gtk_widget_get_window(w) : nullptr;
            return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
        };
        if (GtkWidget* top = root_ ? gtk_widget_get_toplevel(root_) : nullptr;
            top && gtk_widget_get_realized(top))
            ids.push_back(xid_of(top));
        // The pop-up is made unrealised; its window is realised (not shown)
        // here so remote input never reaches it once opened.
        if (more_popup_ && !gtk_widget_get_realized(more_popup_))
            gtk_widget_realize(more_popup_);
        for (GtkWidget* w : {info_area_, more_popup_, tab_widget(), chat_input_,
                             gtk_widget_get_toplevel(profile_menu_->menu())})
            ids.push_back(xid_of(w));
    };
    if (app_.executor().is_gui_thread())
        collect();
    else
        ui_dispatcher_invoke(dispatcher_, collect, this);
    return ids;
}

void session_panel_t::on_tab_mark(service::accept_item_t&, bool on) {
    on_gui([this, on] { set_tab_mark(on); });
}

void session_panel_t::set_tab_mark(bool on) {
    tab_marked_ = on;
    if (!on) {
        tab_->set_icons(nullptr, nullptr);
        return;
    }
    // A small orange dot before the tab's text.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 12, 12);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.95, 0.55, 0.1);
    cairo_arc(cr, 6, 6, 5, 0, 2 * G_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    GdkPixbuf* mark = gdk_pixbuf_get_from_surface(surface, 0, 0, 12, 12);
    cairo_surface_destroy(surface);
    tab_->set_icons(mark, mark);
    g_object_unref(mark);
}

GdkPixbuf* session_panel_t::avatar() const { return gtk_image_get_pixbuf(GTK_IMAGE(avatar_)); }

void session_panel_t::show_avatar(const base::shared_buffer_t& picture) {
    constexpr int side = 100;
    if (picture.size() != 0) {
        // The peer's bytes: decoded with the size checks of the image
        // model; a picture that does not decode shows the default.
        try {
            const codec::image_t decoded(picture);
            const base::ref_ptr_t<codec::image_t> scaled = decoded.scaled(side, side);
            if (scaled && scaled->pixbuf()) {
                gtk_image_set_from_pixbuf(GTK_IMAGE(avatar_), scaled->pixbuf());
                avatar_default_ = false;
                return;
            }
        } catch (const base::exception_t&) {}
    }
    gtk_image_set_from_pixbuf(GTK_IMAGE(avatar_), default_avatar_picture());
    avatar_default_ = true;
}

// --- Permissions -------------------------------------------------------------

void session_panel_t::build_permission_grid() {
    grid_ = gtk_grid_new();
    for (uint32_t t = 0; t < tile_count; ++t) {
        const tile_look_t& look = tile_looks[t];
        push_button_t* tile = new push_button_t(255, 255, 255);
        tiles_[t] = tile;
        tile->set_toggle(true);
        tile->set_pixbufs(shared_tile_picture(t, true), shared_tile_picture(t, false));
        tile->set_label_size(5, 5);
        tile->set_border_width(1);
        gtk_widget_set_tooltip_text(widget_gtk(*tile), translate(app_, look.tooltip_key).c_str());
        tile->on_clicked(click_handler_t([this, t] { on_tile_clicked(tile_t(t)); }));
    }
    GtkWidget* width_spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(width_spacer, 130, -1);
    GtkWidget* height_spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(height_spacer, -1, 48);

    more_link_ = gtk_event_box_new();
    GtkWidget* more_label = gtk_label_new(nullptr);
    const std::string more =
        "<span foreground=\"#0645AD\">" +
        std::string(g_markup_escape_text(translate(app_, "qx.cfg.sec.perm.btn.more").c_str(), -1)) +
        "</span>";
    gtk_label_set_markup(GTK_LABEL(more_label), more.c_str());
    gtk_widget_set_halign(more_label, GTK_ALIGN_END);
    gtk_widget_set_valign(more_label, GTK_ALIGN_CENTER);
    gtk_container_add(GTK_CONTAINER(more_link_), more_label);
    gtk_widget_add_events(more_link_,
                          GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(more_link_, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<session_panel_t*>(self)->open_more_popup();
                         return FALSE;
                     }),
                     this);

    const auto place = [this](GtkWidget* w, int column, int row, int width, int height,
                              int vertical_margin) {
        gtk_widget_set_margin_start(w, 3);
        gtk_widget_set_margin_end(w, 3);
        gtk_widget_set_margin_top(w, vertical_margin);
        gtk_widget_set_margin_bottom(w, vertical_margin);
        gtk_grid_attach(GTK_GRID(grid_), w, column, row, width, height);
    };
    const auto tile_widget = [this](tile_t t) { return widget_gtk(*tiles_[t]); };
    if (!file_transfer_ && !vpn_) {
        place(tile_widget(tile_control), 0, 0, 1, 1, 0);
        place(tile_widget(tile_clipboard), 1, 0, 1, 1, 0);
        place(tile_widget(tile_sound), 2, 0, 1, 1, 0);
        if (file_manager_feature_) {
            place(tile_widget(tile_file_manager), 3, 0, 1, 1, 0);
            place(tile_widget(tile_whiteboard), 4, 0, 1, 1, 0);
        } else {
            place(tile_widget(tile_whiteboard), 3, 0, 1, 1, 0);
        }
        place(tile_widget(tile_record), 0, 1, 1, 2, 3);
        place(tile_widget(tile_privacy), 1, 1, 1, 2, 3);
        place(more_link_, 4, 1, 1, 2, 3);
    } else if (file_manager_feature_) {
        place(tile_widget(tile_file_manager), 0, 0, 1, 1, 0);
        if (tcp_tunnel_feature_)
            place(tile_widget(tile_tcp_tunnel), 1, 0, 1, 1, 0);
        if (vpn_feature_) {
            place(tile_widget(tile_vpn), 2, 0, 1, 1, 0);
            place(width_spacer, 3, 0, 1, 1, 0);
        } else {
            place(width_spacer, 2, 0, 2, 1, 0);
        }
        place(height_spacer, 0, 1, 5, 1, 0);
        place(more_link_, 3, 0, 1, 1, 3);
    }
    // Widgets the layout leaves out are never shown; free them with the
    // panel.
    if (!gtk_widget_get_parent(more_link_)) {
        g_object_ref_sink(more_link_);
        g_object_unref(more_link_);
        more_link_ = nullptr;
    }
    for (GtkWidget* w : {width_spacer, height_spacer}) {
        if (!gtk_widget_get_parent(w)) {
            g_object_ref_sink(w);
            g_object_unref(w);
        }
    }
}

void session_panel_t::build_permission_popup() {
    more_popup_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_decorated(GTK_WINDOW(more_popup_), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(more_popup_), TRUE);
    gtk_window_set_keep_above(GTK_WINDOW(more_popup_), TRUE);
    gtk_widget_add_events(more_popup_,
                          GDK_FOCUS_CHANGE_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(more_popup_, "enter-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<session_panel_t*>(self)->pointer_inside_popup_ = true;
                         return TRUE;
                     }),
                     this);
    g_signal_connect(more_popup_, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* panel = static_cast<session_panel_t*>(self);
                         // Leaving for a child (a check row) is no leaving.
                         if (!panel->pointer_in_popup()) {
                             panel->pointer_inside_popup_ = false;
                             panel->hide_more_popup();
                         }
                         return TRUE;
                     }),
                     this);
    GtkCssProvider* white = gtk_css_provider_new();
    gtk_css_provider_load_from_data(white, "* { background-color: rgba(255, 255, 255, 1); }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(more_popup_),
                                   GTK_STYLE_PROVIDER(white),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(white);

    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_set_border_width(GTK_CONTAINER(rows), 5);
    gtk_box_pack_start(GTK_BOX(outer), rows, TRUE, TRUE, 5);
    gtk_container_add(GTK_CONTAINER(more_popup_), outer);

    const bool desktop = !file_transfer_ && !vpn_;
    for (const popup_row_t& row : popup_rows) {
        check_button_t* check = new check_button_t(translate(app_, row.label_key), false);
        checks_[row.index] = check;
        const uint32_t index = row.index;
        check->on_toggled(check_button_t::handler_t([this, index] { on_check_toggled(index); }));
        if (row.desktop_only && !desktop)
            continue;
        if (row.feature && !panel_feature_on(app_.config(), row.feature))
            continue;
        GtkWidget* line = widget_gtk(*check);
        if (row.indented) {
            line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            GtkWidget* indent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_set_size_request(indent, 20, -1);
            gtk_box_pack_start(GTK_BOX(line), indent, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(line), widget_gtk(*check), TRUE, TRUE, 0);
        }
        gtk_box_pack_start(GTK_BOX(rows), line, FALSE, FALSE, 0);
        packed_rows_.push_back(row.index);
    }
    refresh_dependent_boxes();
    // The rows are shown now, the window only when opened (or realised when
    // the panel's own windows are asked for): showing and hiding it here
    // cost a third of a page's making.
    gtk_widget_show_all(outer);
}

bool session_panel_t::permission_row_packed(uint32_t index) const {
    return std::find(packed_rows_.begin(), packed_rows_.end(), index) != packed_rows_.end();
}

bool session_panel_t::more_popup_shown() const {
    return more_popup_ && gtk_widget_get_visible(more_popup_);
}

void session_panel_t::open_more_popup() {
    if (!more_popup_ || !grid_ || !gtk_widget_get_realized(grid_))
        return;
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(grid_), &x, &y);
    GtkAllocation grid_box;
    gtk_widget_get_allocation(grid_, &grid_box);
    gtk_window_move(GTK_WINDOW(more_popup_), x + grid_box.x + grid_box.width + 5, y + grid_box.y);
    gtk_widget_show_all(more_popup_);
    if (popup_timer_)
        g_source_remove(popup_timer_);
    popup_timer_ = g_timeout_add(2000, &session_panel_t::on_popup_timer, this);
}

int session_panel_t::on_popup_timer(void* self) {
    auto* panel = static_cast<session_panel_t*>(self);
    panel->popup_timer_ = 0;
    if (!panel->pointer_inside_popup_)
        panel->hide_more_popup();
    return G_SOURCE_REMOVE;
}

void session_panel_t::hide_more_popup() {
    if (more_popup_)
        gtk_widget_hide(more_popup_);
}

bool session_panel_t::pointer_in_popup() const {
    GdkWindow* window = more_popup_ ? gtk_widget_get_window(more_popup_) : nullptr;
    if (!window)
        return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer)
        return false;
    gint px = 0, py = 0, wx = 0, wy = 0;
    gdk_device_get_position(pointer, nullptr, &px, &py);
    gdk_window_get_position(window, &wx, &wy);
    GtkAllocation box;
    gtk_widget_get_allocation(more_popup_, &box);
    return wx <= px && px <= wx + box.width && wy <= py && py <= wy + box.height;
}

void session_panel_t::on_check_toggled(uint32_t index) {
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session)
        return;
    const bool allowed = checks_[index]->checked();
    const auto tile_of = [](uint32_t permission) {
        for (uint32_t t = 0; t < tile_count; ++t)
            if (tile_permissions[t] == permission)
                return int(t);
        return -1;
    };
    switch (index) {
    case service::perm_record_session:
        set_tile_state(tile_record, allowed);
        session->set_permission(index, allowed);
        break;
    case service::perm_clipboard:
        session->set_permission(index, allowed);
        // Without the clipboard no files go through it either; switching
        // it back on leaves the files off.
        if (session->permission_state(service::perm_clipboard_files).is_allowed())
            session->set_permission(
                service::perm_clipboard_files,
                session->permission_state(service::perm_clipboard).is_allowed());
        set_tile_state(tile_clipboard, allowed);
        break;
    default:
        session->set_permission(index, allowed);
        if (const int t = tile_of(index); t >= 0)
            set_tile_state(tile_t(t), allowed);
        break;
    }
    if (index == service::perm_clipboard_files && !allowed) {
        // No files through the clipboard any more: the offer goes.
        pending_offer_ = 0;
        set_accept_files_active(false);
    }
    if (index == service::perm_input || index == service::perm_clipboard)
        refresh_dependent_boxes();
}

void session_panel_t::on_tile_clicked(tile_t which) {
    push_button_t& tile = *tiles_[which];
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session || tile_fixed_[which])
        return;
    const uint32_t index = tile_permissions[which];
    const bool allowed = tile.is_selected();
    session->set_permission(index, allowed);
    checks_[index]->set_checked(allowed);
    if (which == tile_control)
        refresh_dependent_boxes();
}

void session_panel_t::set_tile_state(tile_t which, bool on) {
    push_button_t& tile = *tiles_[which];
    tile.set_toggle(true);
    tile.set_selected(on);
    tile.set_toggle(!tile_fixed_[which]);
}

void session_panel_t::refresh_dependent_boxes() {
    check_button_t& input = *checks_[service::perm_input];
    const bool on = input.checked() && input.is_enabled();
    for (uint32_t index : {service::perm_restart, service::perm_privacy_feature,
                           service::perm_block_input, service::perm_lock_desk})
        checks_[index]->set_enabled(on);
}

bool session_panel_t::feature_permission_changeable(const service::permission_profile_t& profile,
                                                    uint32_t index) const {
    const bool changeable = value_true(profile.changeable_value(index));
    switch (index) {
    case service::perm_tcp_tunnel: return changeable && tcp_tunnel_feature_;
    case service::perm_vpn: return changeable && vpn_feature_;
    case service::perm_file_manager: return changeable && file_manager_feature_;
    default: return changeable;
    }
}

void session_panel_t::apply_profile_to_controls(const service::permission_profile_t& profile) {
    const auto granted = [&](uint32_t i) { return value_true(profile.permission_value(i)); };
    const auto changeable = [&](uint32_t i) { return value_true(profile.changeable_value(i)); };
    for (tile_t t :
         {tile_control, tile_sound, tile_clipboard, tile_record, tile_whiteboard, tile_privacy}) {
        set_tile_state(t, granted(tile_permissions[t]));
        tiles_[t]->set_enabled(changeable(tile_permissions[t]));
    }
    for (uint32_t i : {service::perm_audio, service::perm_input, service::perm_clipboard}) {
        checks_[i]->set_checked(granted(i));
        checks_[i]->set_enabled(changeable(i));
    }
    checks_[service::perm_clipboard_files]->set_checked(granted(service::perm_clipboard_files));
    checks_[service::perm_clipboard_files]->set_enabled(
        changeable(service::perm_clipboard_files) && checks_[service::perm_clipboard]->checked());
    for (uint32_t i :
         {service::perm_block_input, service::perm_restart, service::perm_lock_desk,
          service::perm_sysinfo, service::perm_record_session, service::perm_whiteboard,
          service::perm_user_pointer, service::perm_privacy_feature}) {
        checks_[i]->set_checked(granted(i));
        checks_[i]->set_enabled(changeable(i));
    }
    // A feature switched off leaves its controls as they are.
    const struct {
        bool on;
        uint32_t index;
        tile_t tile;
    } features[] = {{tcp_tunnel_feature_, service::perm_tcp_tunnel, tile_tcp_tunnel},
                    {vpn_feature_, service::perm_vpn, tile_vpn},
                    {file_manager_feature_, service::perm_file_manager, tile_file_manager}};
    for (const auto& f : features) {
        if (!f.on)
            continue;
        const bool can_change = feature_permission_changeable(profile, f.index);
        set_tile_state(f.tile, granted(f.index));
        tiles_[f.tile]->set_enabled(can_change);
        checks_[f.index]->set_checked(granted(f.index));
        checks_[f.index]->set_enabled(can_change);
    }
    refresh_dependent_boxes();
}

void session_panel_t::apply_fixed_states(const std::vector<uint32_t>& fixed_states) {
    const auto fixed = [&](uint32_t index) {
        return index < fixed_states.size() ? fixed_states[index] : service::permission_free;
    };
    for (uint32_t index : {1u, 0u, 11u, 2u, 12u, 3u, 13u, 5u, 6u, 14u, 7u, 8u, 9u, 10u, 15u}) {
        const uint32_t state = fixed(index);
        if (state != service::permission_fixed_off && state != service::permission_fixed_on)
            continue;
        checks_[index]->set_enabled(false);
        checks_[index]->set_checked(state == service::permission_fixed_on);
    }
    for (uint32_t t = 0; t < tile_count; ++t) {
        const uint32_t state = fixed(tile_permissions[t]);
        if (state != service::permission_fixed_off && state != service::permission_fixed_on)
            continue;
        gtk_widget_set_can_focus(widget_gtk(*tiles_[t]), FALSE);
        tile_fixed_[t] = true;
        set_tile_state(tile_t(t), state == service::permission_fixed_on);
    }
}

void session_panel_t::fill_profile_menu(const std::vector<base::string_t>& ids,
                                        const base::string_t& id) {
    const base::translation_table_t* translator = &app_.translator();
    profile_menu_->clear();
    for (const base::string_t& each : ids) {
        const base::string_t shown = service::profile_display_name(each, translator);
        const auto& entries = profile_menu_->entries();
        if (std::find(entries.begin(), entries.end(), shown) != entries.end())
            continue;
        if (each == service::builtin_profile_id(service::profile_scam_protection) && !scam_)
            continue;
        profile_menu_->add_entry(shown);
    }
    profile_button_->set_text(service::profile_display_name(id, translator));
}

void session_panel_t::apply_session_profile(const service::permission_profile_t& profile,
                                            const base::string_t& id,
                                            const std::vector<uint32_t>& fixed_states) {
    const base::translation_table_t* translator = &app_.translator();
    apply_profile_to_controls(profile);
    if (!value_true(profile.can_switch_value())) {
        profile_button_->set_enabled(false);
        return;
    }
    profile_button_->set_enabled(!scam_);
    const base::string_t custom = service::builtin_profile_id(service::profile_custom_permissions);
    if (id != custom) {
        std::vector<base::string_t> kept;
        for (const base::string_t& text : profile_menu_->entries())
            if (service::profile_id_from_display_name(text, translator) != custom)
                kept.push_back(text);
        if (kept.size() != profile_menu_->entries().size()) {
            profile_menu_->clear();
            for (const base::string_t& text : kept)
                profile_menu_->add_entry(text);
        }
    }
    bool found = false;
    for (const base::string_t& text : profile_menu_->entries()) {
        if (service::profile_id_from_display_name(text, translator) == id) {
            profile_button_->set_text(text);
            found = true;
            break;
        }
    }
    if (!found) {
        const base::string_t shown = service::profile_display_name(id, translator);
        profile_menu_->add_entry(shown);
        profile_button_->set_text(shown);
    }
    apply_fixed_states(fixed_states);
}

void session_panel_t::choose_profile(const base::string_t& text) {
    const base::string_t id = service::profile_id_from_display_name(text, &app_.translator());
    const base::ref_ptr_t<service::accept_item_t> item = current();
    if (service::backend_session_t* session = item ? item->session() : nullptr)
        session->switch_profile(id);
    profile_button_->set_text(text);
}

// The reports come from the backend's threads. They are posted, never
// waited for: a page that is hidden or iconified never maps, and the
// session's thread must not hang on it.
void session_panel_t::on_profiles_changed(service::accept_item_t&,
                                          const std::vector<base::string_t>& ids,
                                          const service::permission_profile_t& profile,
                                          const base::string_t& id,
                                          const std::vector<uint32_t>& fixed_states) {
    on_gui([this, ids, profile, id, fixed_states] {
        fill_profile_menu(ids, id);
        apply_session_profile(profile, id, fixed_states);
    });
}

void session_panel_t::on_permissions_changed(service::accept_item_t&,
                                             const service::permission_profile_t& profile,
                                             const base::string_t& id,
                                             const std::vector<uint32_t>& fixed_states) {
    on_gui([this, profile, id, fixed_states] { apply_session_profile(profile, id, fixed_states); });
}

// --- Chat or transfers ---------------------------------------------------------

void session_panel_t::show_chat_view() {
    gtk_widget_hide(transfer_box_);
    gtk_widget_show(chat_box_);
}

void session_panel_t::show_transfer_view() {
    gtk_widget_hide(chat_box_);
    gtk_widget_show(transfer_box_);
}

bool session_panel_t::transfer_view_shown() const { return gtk_widget_get_visible(transfer_box_); }

void session_panel_t::set_accept_files_active(bool active) { accept_files_->set_enabled(active); }

session_panel_t::transfer_row_t& session_panel_t::add_transfer_row(int32_t type) {
    transfer_row_t row;
    row.item = base::ref_ptr_t<file_op_item_t>(new file_op_item_t(
        app_, type, nullptr, /*swap_direction=*/true, /*closable=*/false, nullptr));
    GtkWidget* w = widget_gtk(*row.item);
    gtk_box_pack_start(GTK_BOX(transfer_list_), w, FALSE, FALSE, 0);
    gtk_widget_show(w);
    transfer_rows_.push_back(row);
    return transfer_rows_.back();
}

void session_panel_t::on_transfer_added(service::accept_item_t&, const prot::packet_ref_t& packet,
                                        uint64_t) {
    // A transfer the session runs: one row per transfer id, updated when
    // the same transfer reports again.
    auto* response = dynamic_cast<prot::sess_file_response_pkt_t*>(packet.get());
    base::ref_ptr_t<file_transfer::file_transfer_t> record(
        response ? file_transfer::record_of(response->entry.get()) : nullptr);
    if (!record)
        return;
    // Read on this thread: the session may change the record meanwhile.
    const file_op_state_t op = file_manager::file_op_state_of(*record);
    on_gui([this, op] {
        transfer_row_t* row = nullptr;
        for (transfer_row_t& each : transfer_rows_)
            if (each.clipboard_handle == 0 && each.id == op.id)
                row = &each;
        if (!row) {
            row = &add_transfer_row(op.type);
            row->id = op.id;
        }
        row->progress =
            op.total_bytes ? uint32_t(std::min<uint64_t>(100, op.done_bytes * 100 / op.total_bytes))
                           : 0;
        row->item->update(op);
    });
}

void session_panel_t::on_clipboard_files(service::accept_item_t&, bool offered, uint64_t handle) {
    on_gui([this, offered, handle] {
        if (handle != 0) {
            if (!offered) {
                set_accept_files_active(false);
                return;
            }
            pending_offer_ = handle;
        } else if (!offered || pending_offer_ == 0) {
            set_accept_files_active(false);
            return;
        }
        // The offer waits until clipboard files are allowed and on; the
        // next offer notification then makes it available.
        const base::ref_ptr_t<service::accept_item_t> item = current();
        service::backend_session_t* session = item ? item->session() : nullptr;
        const service::feature_state_t files =
            session ? session->permission_state(service::perm_clipboard_files)
                    : service::feature_state_t();
        set_accept_files_active(session && files.is_allowed() && files.is_enabled());
    });
}

void session_panel_t::on_transfer_progress(service::accept_item_t&, uint32_t value,
                                           uint64_t handle) {
    on_gui([this, value, handle] {
        for (transfer_row_t& row : transfer_rows_) {
            if (row.clipboard_handle != handle)
                continue;
            row.progress = std::min<uint32_t>(value, 100);
            row.item->set_clipboard_progress(row.progress);
        }
    });
}

void session_panel_t::accept_clipboard_files() {
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (pending_offer_ == 0 || !session)
        return;
    transfer_row_t& row = add_transfer_row(file_op_clipboard);
    row.clipboard_handle = pending_offer_;
    session->start_clipboard_transfer(pending_offer_);
    pending_offer_ = 0;
    set_accept_files_active(false);
}

session_panel_t::view_t session_panel_t::view() const {
    view_t v;
    v.name = base::string_t(text_of(name_).c_str());
    v.sub = base::string_t(text_of(sub_).c_str());
    v.tab = tab_->label().text;
    v.request = base::string_t(text_of(request_).c_str());
    v.status = base::string_t(text_of(status_).c_str());
    v.time = base::string_t(text_of(time_).c_str());
    v.dismiss_text = dismiss_->text();
    v.accept_visible = gtk_widget_get_visible(widget_gtk(*accept_));
    v.encryption_sensitive = gtk_widget_get_sensitive(encryption_);
    if (gchar* tip = gtk_widget_get_tooltip_text(encryption_)) {
        v.encryption_tooltip = base::string_t(tip);
        g_free(tip);
    }
    return v;
}

}  // namespace ui::session
