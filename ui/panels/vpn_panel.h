// ui/panels/vpn_panel.h: the session window's VPN panel: the peer's VPN
// settings (kept per remote client by the session), Start and Stop, the
// state, both addresses and the traffic of the running VPN, or a message
// while the VPN is not allowed or not supported. The session reports from
// its own threads; every report is carried to the GUI thread.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "frontend/session/session_window.h"
#include "frontend/session/vpn_control.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/dialog_panel.h"
#include "ui/entry.h"
#include "ui/executor.h"
#include "ui/label.h"
#include "vexnet/ip_address.h"

namespace ui {
class gui_app_t;
}

namespace ui::panels {

// The translation key of a VPN error; "" for code 0 and codes from 10 up.
const char* vpn_error_key(uint32_t code, bool local);

class vpn_panel_t : public dialog_panel_t, public ::session::i_permission_listener_t {
public:
    enum state_t : uint32_t { offline = 0, connecting = 1, connected = 2, error = 3 };
    enum view_t : uint32_t { settings_view = 0, status_view = 1 };
    // The feature number the panel follows, and the bits of its state word
    // (the session's feature_state_t).
    static constexpr uint32_t vpn_feature = 10;
    static constexpr uint32_t allowed_bit = 1;
    static constexpr uint32_t supported_bit = 8;

    // On the GUI thread. `app` and `session` are borrowed for the panel's
    // life; the panel listens to the session's feature reports until it
    // goes.
    vpn_panel_t(gui_app_t& app, ::session::i_vpn_control_t& session);
    ~vpn_panel_t() override;

    // Any thread: elsewhere the call is posted to the GUI thread.
    void update_status(uint32_t state, uint32_t error_code, bool local);
    // The counts of the latest interval, added to the totals.
    void update_traffic(uint64_t sent, uint64_t received);
    void update_addresses(const vexnet::ip_address_t& server, const vexnet::ip_address_t& client);
    // Feature 10 sets the allowed and supported flags; others are ignored.
    void permission_changed(uint32_t index, uint32_t state) override;

    // Start commits every address entry first.
    void start();
    void stop();

    uint32_t state() const { return state_; }
    uint32_t view() const { return view_; }
    bool allowed() const { return allowed_; }
    bool supported() const { return supported_; }
    label_t& status_label() { return *status_label_; }
    label_t& received_label() { return *received_label_; }
    label_t& sent_label() { return *sent_label_; }
    label_t& client_label() { return *client_label_; }
    label_t& server_label() { return *server_label_; }
    label_t& message_label() { return *message_label_; }
    box_t& status_box() { return *status_box_; }
    box_t& settings_box() { return *settings_box_; }
    box_t& message_box() { return *message_box_; }
    check_button_t& auto_check() { return *auto_check_; }
    image_button_t& start_button() { return *start_; }
    image_button_t& stop_button() { return *stop_; }
    // Rows and entries by vpn_address_t (start, client, server, netmask).
    box_t& row(uint32_t which) { return *rows_[which % 4]; }
    entry_t& entry(uint32_t which) { return *entries_[which % 4]; }
    label_t& caption(uint32_t which) { return *captions_[which % 4]; }

private:
    // Names the widgets a user works with, for the tests that drive the
    // panel from outside through the widget map.
    void name_widgets();
    void show_settings();
    void show_status();
    void apply_availability();
    void show_traffic();
    // Parses the entry into the kept copy and stores it, or shows the kept
    // address again.
    void commit(uint32_t which);
    void auto_toggled();
    bool gui_or_post(const base::closure_t& job);

    gui_app_t& app_;
    ::session::i_vpn_control_t& session_;
    ui_dispatcher_t dispatcher_;
    uint32_t state_ = offline;
    bool allowed_ = true;
    bool supported_ = true;
    uint32_t view_ = settings_view;
    uint64_t received_ = 0;
    uint64_t sent_ = 0;
    vexnet::ip_address_t addresses_[4];
    bool listening_ = false;
    // While the panel registers as the session's feature listener (GUI
    // thread only).
    bool registering_ = false;

    base::ref_ptr_t<label_t> status_label_;
    base::ref_ptr_t<box_t> status_box_, settings_box_, message_box_;
    base::ref_ptr_t<label_t> client_label_, server_label_, received_label_, sent_label_;
    base::ref_ptr_t<label_t> message_label_;
    base::ref_ptr_t<check_button_t> auto_check_;
    base::ref_ptr_t<box_t> rows_[4];
    base::ref_ptr_t<box_t> caption_columns_[4];
    base::ref_ptr_t<label_t> captions_[4];
    base::ref_ptr_t<entry_t> entries_[4];
    base::ref_ptr_t<image_button_t> start_, stop_;
};

}  // namespace ui::panels
