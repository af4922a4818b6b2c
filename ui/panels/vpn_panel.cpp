#include "ui/panels/vpn_panel.h"

#include <gtk/gtk.h>

#include <utility>

#include "base/time/time_format.h"
#include "ui/gui_app.h"
#include "ui/panels/panel_pictures.h"

namespace ui::panels {

namespace {

using ::session::vpn_address_t;

constexpr int vpn_button_width = 150;
constexpr int vpn_button_height = 30;

const char* const row_keys[4] = {"qx.vpn.start_ip", "qx.vpn.client_ip", "qx.vpn.server_ip",
                                 "qx.vpn.subnet"};

base::ref_ptr_t<label_t> left_label(const base::string_t& text) {
    base::ref_ptr_t<label_t> label(new label_t());
    label_create(*label, text);
    gtk_label_set_xalign(label_gtk(*label), 0.0f);
    gtk_widget_set_halign(widget_gtk(*label), GTK_ALIGN_START);
    return label;
}

base::ref_ptr_t<box_t> plain_box(GtkOrientation orientation, int spacing) {
    return base::ref_ptr_t<box_t>(new box_t(gtk_box_new(orientation, spacing)));
}

// Only the widget itself: rows hidden inside a shown box stay hidden.
void set_shown(widget_t& widget, bool shown) { gtk_widget_set_visible(widget_gtk(widget), shown); }

}  // namespace

const char* vpn_error_key(uint32_t code, bool local) {
    switch (code) {
    case 1: return "qx.vpn.error.no_ip_found";
    case 2: return "qx.vpn.error.tun_device";
    case 3:
        return local ? "qx.vpn.error.not_supported_tun_local"
                     : "qx.vpn.error.not_supported_tun_remote";
    case 4: return "qx.vpn.error.not_supported_client";
    case 5: return "qx.vpn.error.remote_error";
    case 6: return "qx.vpn.error.ip_rejected";
    case 7:
        return local ? "qx.vpn.error.preparation_failed_local"
                     : "qx.vpn.error.preparation_failed_remote";
    case 8: return "qx.vpn.error.already_in_use";
    case 9: return "qx.vpn.error.mixed_ipv4_ipv6";
    default: return "";
    }
}

vpn_panel_t::vpn_panel_t(gui_app_t& app, ::session::i_vpn_control_t& session)
    : dialog_panel_t(panel_picture(panel_picture_t::vpn_icon), translate(app, "qx.vpn.title"), 92,
                     133, 204, base::color_t::make(128, 128, 128, 255)),
      app_(app),
      session_(session),
      dispatcher_(app.executor(), this) {
    status_label_ = left_label(translate(app_, "qx.vpn.status"));
    status_box_ = plain_box(GTK_ORIENTATION_VERTICAL, 5);
    settings_box_ = plain_box(GTK_ORIENTATION_VERTICAL, 5);
    message_box_ = plain_box(GTK_ORIENTATION_VERTICAL, 5);

    client_label_ = left_label(base::string_t());
    server_label_ = left_label(base::string_t());
    received_label_ = left_label(base::string_t());
    sent_label_ = left_label(base::string_t());
    for (label_t* label :
         {client_label_.get(), server_label_.get(), received_label_.get(), sent_label_.get()})
        box_pack_start(*status_box_, *label, false, false, 0);

    auto_check_ = new check_button_t(translate(app_, "qx.vpn.auto_start"), true);
    box_pack_start(*settings_box_, *auto_check_, false, false, 0);
    for (uint32_t which = 0; which < 4; ++which) {
        rows_[which] = plain_box(GTK_ORIENTATION_HORIZONTAL, 0);
        // The caption stands at the right end of a fixed column.
        // Kept by the panel: a wrapper that goes takes its children out.
        base::ref_ptr_t<box_t>& caption_column = caption_columns_[which];
        caption_column = plain_box(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(widget_gtk(*caption_column), 110, -1);
        gtk_box_pack_start(GTK_BOX(widget_gtk(*caption_column)),
                           gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
        base::ref_ptr_t<label_t>& caption = captions_[which];
        caption = new label_t();
        label_create(*caption, translate(app_, row_keys[which]));
        box_pack_start(*caption_column, *caption, false, false, 0);
        box_pack_start(*rows_[which], *caption_column, false, false, 10);
        entries_[which] = new entry_t();
        gtk_widget_set_size_request(widget_gtk(*entries_[which]), 190, -1);
        box_pack_start(*rows_[which], *entries_[which], false, false, 0);
        gtk_box_pack_start(GTK_BOX(widget_gtk(*rows_[which])),
                           gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
        box_pack_start(*settings_box_, *rows_[which], false, false, 0);
    }

    message_label_ = left_label(translate(app_, "qx.vpn.not_allowed"));
    label_set_wrap(*message_label_, 0, true);
    box_pack_start(*message_box_, *message_label_, true, true, 0);

    box_pack_start(body(), *status_label_, false, false, 0);
    box_pack_start(body(), *status_box_, false, false, 0);
    box_pack_start(body(), *settings_box_, false, false, 0);
    box_pack_start(body(), *message_box_, false, false, 0);

    start_ = new image_button_t(false);
    start_->set_text(translate(app_, "qx.vpn.start"));
    stop_ = new image_button_t(false);
    stop_->set_text(translate(app_, "qx.vpn.stop"));
    base::array_t<base::ref_ptr_t<widget_t>> buttons;
    for (image_button_t* button : {start_.get(), stop_.get()}) {
        gtk_widget_set_size_request(widget_gtk(*button), vpn_button_width, vpn_button_height);
        buttons.append(base::ref_ptr_t<widget_t>(button));
    }
    set_buttons(buttons);

    name_widgets();
    gtk_widget_show_all(widget_gtk(*this));
    // The views show and hide these themselves; a show_all of the window
    // holding the panel must not bring back what they hid.
    for (box_t* box : {status_box_.get(), settings_box_.get(), message_box_.get(), rows_[0].get(),
                       rows_[1].get(), rows_[2].get(), rows_[3].get()})
        gtk_widget_set_no_show_all(widget_gtk(*box), TRUE);
    update_status(state_, 0, false);
    apply_availability();

    auto_check_->on_toggled([this] { auto_toggled(); });
    for (uint32_t which = 0; which < 4; ++which) {
        entries_[which]->on_enter([this, which] { commit(which); });
        entries_[which]->on_focus_out([this, which](GtkWidget*, GdkEvent*) {
            commit(which);
            return false;
        });
    }
    start_->on_clicked([this] { start(); });
    stop_->on_clicked([this] { stop(); });
    ui_dispatcher_attach(dispatcher_);
    registering_ = true;
    session_.add_feature_listener(this);
    registering_ = false;
    listening_ = true;
}

vpn_panel_t::~vpn_panel_t() {
    // Nothing queued for the panel runs once it goes, and the session
    // reports to it no more.
    ui_dispatcher_detach(dispatcher_);
    if (listening_)
        session_.remove_feature_listener(this);
}

void vpn_panel_t::name_widgets() {
    static const char* const entry_names[4] = {"vpn_start_ip", "vpn_client_ip", "vpn_server_ip",
                                               "vpn_netmask"};
    for (uint32_t which = 0; which < 4; ++which)
        gtk_widget_set_name(entries_[which]->field(), entry_names[which]);
    const std::pair<widget_t*, const char*> named[] = {
        {status_label_.get(), "vpn_status"}, {client_label_.get(), "vpn_client"},
        {server_label_.get(), "vpn_server"}, {received_label_.get(), "vpn_received"},
        {sent_label_.get(), "vpn_sent"},     {message_label_.get(), "vpn_message"},
        {auto_check_.get(), "vpn_auto"},     {start_.get(), "vpn_start"},
        {stop_.get(), "vpn_stop"},
    };
    for (const auto& [widget, name] : named)
        gtk_widget_set_name(widget_gtk(*widget), name);
}

bool vpn_panel_t::gui_or_post(const base::closure_t& job) {
    if (app_.is_gui_thread())
        return false;
    ui_dispatcher_post(dispatcher_, job, this);
    return true;
}

void vpn_panel_t::update_status(uint32_t state, uint32_t error_code, bool local) {
    if (gui_or_post([this, state, error_code, local] { update_status(state, error_code, local); }))
        return;
    state_ = state;
    base::string_t text;
    switch (state) {
    case offline:
        text = translate(app_, "qx.vpn.state.offline");
        show_settings();
        start_->set_enabled(true);
        stop_->set_enabled(false);
        received_ = sent_ = 0;
        show_traffic();
        update_addresses(vexnet::ip_address_t(), vexnet::ip_address_t());
        break;
    case connecting:
    case connected:
        text = translate(
            app_, state == connecting ? "qx.vpn.state.connecting" : "qx.vpn.state.connected");
        show_status();
        start_->set_enabled(false);
        stop_->set_enabled(true);
        break;
    case error: {
        // The error text is put in by replacement: a format from the table
        // never meets an argument it does not expect.
        text = translate(app_, "qx.vpn.state.error");
        const char* key = vpn_error_key(error_code, local);
        text.replace_all(base::string_t("%s"), *key != 0 ? translate(app_, key) : base::string_t());
        show_settings();
        start_->set_enabled(true);
        stop_->set_enabled(false);
        break;
    }
    default: break;
    }
    label_set_text(*status_label_, translate(app_, "qx.vpn.status") + base::string_t(" ") + text);
}

void vpn_panel_t::update_traffic(uint64_t sent, uint64_t received) {
    if (gui_or_post([this, sent, received] { update_traffic(sent, received); }))
        return;
    sent_ += sent;
    received_ += received;
    show_traffic();
}

void vpn_panel_t::show_traffic() {
    const bool french = is_language_french(app_);
    constexpr base::byte_size_form_t two_decimals = base::byte_size_form_t::two_decimals;
    label_set_text(*received_label_,
                   translate(app_, "qx.vpn.rcvd") + base::string_t(" ") +
                       base::format_byte_size(received_, french, false, two_decimals));
    label_set_text(*sent_label_, translate(app_, "qx.vpn.sent") + base::string_t(" ") +
                                     base::format_byte_size(sent_, french, false, two_decimals));
}

void vpn_panel_t::update_addresses(const vexnet::ip_address_t& server,
                                   const vexnet::ip_address_t& client) {
    if (gui_or_post([this, server, client] { update_addresses(server, client); }))
        return;
    label_set_text(*client_label_,
                   translate(app_, "qx.vpn.client_ip") + base::string_t(" ") + client.to_string());
    label_set_text(*server_label_,
                   translate(app_, "qx.vpn.server_ip") + base::string_t(" ") + server.to_string());
}

void vpn_panel_t::permission_changed(uint32_t index, uint32_t state) {
    if (index != vpn_feature)
        return;
    if (gui_or_post([this, index, state] { permission_changed(index, state); }))
        return;
    // The current state told from inside the registration comes while the
    // session may hold its own locks, and applying it reads the session's
    // settings: it is applied once the registration has returned.
    if (registering_) {
        ui_dispatcher_post(
            dispatcher_, [this, index, state] { permission_changed(index, state); }, this);
        return;
    }
    allowed_ = (state & allowed_bit) != 0;
    supported_ = (state & supported_bit) != 0;
    apply_availability();
}

void vpn_panel_t::show_settings() {
    view_ = settings_view;
    if (!allowed_)
        return;
    gtk_widget_hide(widget_gtk(*message_box_));
    gtk_widget_hide(widget_gtk(*status_box_));
    set_shown(*settings_box_, true);
    const bool automatic = session_.vpn_auto_config();
    auto_check_->set_checked(automatic);
    const auto load = [this](uint32_t which) {
        addresses_[which] = session_.vpn_address(vpn_address_t(which));
        entries_[which]->set_text(addresses_[which].to_string());
    };
    set_shown(*rows_[::session::vpn_start_ip], automatic);
    set_shown(*rows_[::session::vpn_client_ip], !automatic);
    set_shown(*rows_[::session::vpn_server_ip], !automatic);
    if (automatic) {
        load(::session::vpn_start_ip);
    } else {
        load(::session::vpn_client_ip);
        load(::session::vpn_server_ip);
    }
    load(::session::vpn_netmask);
    gtk_widget_queue_draw(widget_gtk(*this));
}

void vpn_panel_t::show_status() {
    view_ = status_view;
    if (!allowed_)
        return;
    gtk_widget_hide(widget_gtk(*message_box_));
    gtk_widget_hide(widget_gtk(*settings_box_));
    set_shown(*status_box_, true);
    gtk_widget_queue_draw(widget_gtk(*this));
}

void vpn_panel_t::apply_availability() {
    if (allowed_ && supported_) {
        show_buttons();
        view_ == settings_view ? show_settings() : show_status();
        return;
    }
    label_set_text(
        *message_label_,
        translate(app_, !allowed_ && supported_ ? "qx.vpn.not_allowed" : "qx.vpn.not_supported"));
    hide_buttons();
    gtk_widget_hide(widget_gtk(*settings_box_));
    gtk_widget_hide(widget_gtk(*status_box_));
    set_shown(*message_box_, true);
    gtk_widget_queue_draw(widget_gtk(*this));
}

void vpn_panel_t::commit(uint32_t which) {
    vexnet::ip_address_t parsed;
    if (!vexnet::ip_address_t::try_parse(entries_[which]->text(), parsed)) {
        entries_[which]->set_text(addresses_[which].to_string());
        return;
    }
    addresses_[which] = parsed;
    session_.set_vpn_address(vpn_address_t(which), parsed);
}

void vpn_panel_t::auto_toggled() {
    session_.set_vpn_auto_config(auto_check_->checked());
    show_settings();
}

void vpn_panel_t::start() {
    for (uint32_t which : {::session::vpn_start_ip, ::session::vpn_client_ip,
                           ::session::vpn_server_ip, ::session::vpn_netmask})
        commit(which);
    session_.start_vpn();
}

void vpn_panel_t::stop() { session_.stop_vpn(); }

}  // namespace ui::panels
