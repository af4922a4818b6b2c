// ui/session/session_panel.h: one page of the accept window: who connects,
// the request, Accept and Dismiss (then Disconnect, Close), the session's
// state and time. The backend's threads drive it through its incoming
// session record; every widget change runs on the GUI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "service/admission/permission_names.h"
#include "service/sessions/accept_item.h"
#include "ui/dialog_panel.h"
#include "ui/gtk_types.h"

namespace ui {
class gui_app_t;
class check_button_t;
class file_op_item_t;
class image_button_t;
class icon_widget_t;
class popup_menu_t;
class push_button_t;
class notebook_tab_t;
}  // namespace ui

namespace ui::session {

class panel_window_t;

// A panel host too: a dialog (the scam warning) takes the place of the
// panel's content until it is answered.
class session_panel_t : public panel_host_base_t, public service::accept_item_listener_t {
public:
    // Reads the request kind and scam flag of the session being added from
    // `window`. Both borrowed for the panel's life. GUI thread.
    session_panel_t(gui_app_t& app, panel_window_t& window);
    session_panel_t(const session_panel_t&) = delete;
    session_panel_t& operator=(const session_panel_t&) = delete;
    // Drops every closure still queued for the panel. GUI thread.
    ~session_panel_t() override;

    // Shows `item`'s session (a new one, or the same peer again on a reused
    // page). A session suspected as a scam first shows only the warning.
    // GUI thread.
    void attach(const base::ref_ptr_t<service::accept_item_t>& item);
    base::ref_ptr_t<service::accept_item_t> current() const;

    // The answers. Accept: the session is accepted and the window
    // iconified. Dismiss: a waiting request is rejected, an accepted one
    // ended as closed by the user, a gone one takes its page down.
    void accept();
    void dismiss_or_close();
    // The tab's close control.
    void close_page();

    // The dialog in the content's place; the warning's own answers and the
    // session's mark and minimise close it. GUI thread.
    bool overlay_shown() const { return shown_panel() != nullptr; }
    void close_overlay();

    // Recomputes the status line, buttons and request line from the
    // session. Any thread (posted).
    void refresh_status();

    // --- service::accept_item_listener_t, from the backend's threads.
    void on_switch_sides_changed(service::accept_item_t& item) override;
    void on_connection_kind_changed(service::accept_item_t& item) override;
    void on_session_time(service::accept_item_t& item) override;
    void on_state_changed(service::accept_item_t& item) override;
    void on_cipher_changed(service::accept_item_t& item) override;
    void on_chat_changed(service::accept_item_t& item, bool incoming) override;
    void on_transfer_added(service::accept_item_t& item, const prot::packet_ref_t& packet,
                           uint64_t value) override;
    void on_raise_1(service::accept_item_t& item) override;
    void on_minimise(service::accept_item_t& item) override;
    void on_raise_2(service::accept_item_t& item) override;
    void on_raise_3(service::accept_item_t& item) override;
    void on_session_mark(service::accept_item_t& item) override;
    uint64_t query_decision(service::accept_item_t& item) override;
    std::vector<uint64_t> list_own_windows(service::accept_item_t& item) override;
    void on_tab_mark(service::accept_item_t& item, bool on) override;
    void on_profiles_changed(service::accept_item_t& item, const std::vector<base::string_t>& ids,
                             const service::permission_profile_t& profile, const base::string_t& id,
                             const std::vector<uint32_t>& fixed_states) override;
    void on_permissions_changed(service::accept_item_t& item,
                                const service::permission_profile_t& profile,
                                const base::string_t& id,
                                const std::vector<uint32_t>& fixed_states) override;

    // --- Permissions: nine tiles in the grid and fifteen check buttons in
    // the "more..." pop-up, both switching the same permissions at once.
    enum tile_t : uint32_t {
        tile_control,
        tile_clipboard,
        tile_file_manager,
        tile_sound,
        tile_whiteboard,
        tile_privacy,
        tile_record,
        tile_tcp_tunnel,
        tile_vpn,
        tile_count,
    };
    static uint32_t tile_permission(tile_t tile);
    push_button_t& tile(tile_t which) { return *tiles_[which]; }
    // Null for the two permissions the panel does not offer (sas and
    // modify_forbidden_windows).
    check_button_t* permission_check(uint32_t index) const { return checks_[index].get(); }
    // Packed into the pop-up (the other rows are never shown).
    bool permission_row_packed(uint32_t index) const;
    GtkWidget* permission_grid() const { return grid_; }
    GtkWidget* more_link() const { return more_link_; }
    GtkWidget* more_popup() const { return more_popup_; }
    bool more_popup_shown() const;
    // Shows the pop-up beside the grid and starts its hide timer.
    void open_more_popup();
    bool popup_timer_pending() const { return popup_timer_ != 0; }

    // --- The right column: chat or transfers; the clipboard's file offer.
    void on_clipboard_files(service::accept_item_t& item, bool offered, uint64_t handle) override;
    void on_transfer_progress(service::accept_item_t& item, uint32_t value,
                              uint64_t handle) override;
    void show_chat_view();
    void show_transfer_view();
    bool transfer_view_shown() const;
    // Null under a system account.
    image_button_t* chat_button() const { return chat_button_.get(); }
    // Null when the file manager feature is off or under a system account.
    image_button_t* transfer_button() const { return transfer_button_.get(); }
    image_button_t& accept_files_button() { return *accept_files_; }
    // Fetches the pending offer's files; nothing without one.
    void accept_clipboard_files();
    uint64_t pending_clipboard_offer() const { return pending_offer_; }
    // The transfers listed, one operation row per transfer id (the peer's
    // operations, so a download of the peer shows as an upload here), and
    // the clipboard fetches with their progress.
    struct transfer_row_t {
        int32_t id = 0;
        uint64_t clipboard_handle = 0;  // non-zero for a clipboard fetch
        uint32_t progress = 0;
        base::ref_ptr_t<file_op_item_t> item;
    };
    const std::vector<transfer_row_t>& transfer_rows() const { return transfer_rows_; }

    // --- Who connects and what the session offers.
    // The avatar shown: the peer's picture at 100 x 100, or the default.
    GdkPixbuf* avatar() const;
    bool avatar_is_default() const { return avatar_default_; }
    image_button_t& switch_sides_button() { return *switch_sides_; }
    bool tab_marked() const { return tab_marked_; }

    // --- Profiles.
    image_button_t& profile_button() { return *profile_button_; }
    popup_menu_t& profile_menu() { return *profile_menu_; }
    // The menu's entry text: switches the session to its profile.
    void choose_profile(const base::string_t& text);

    GtkWidget* widget() const { return root_; }
    GtkWidget* tab_widget() const;
    bool file_transfer_request() const { return file_transfer_; }
    bool vpn_request() const { return vpn_; }
    bool scam_warning_wanted() const { return scam_; }

    // The chat view keeps this many lines (the whole log is the chat
    // model's).
    static constexpr uint32_t chat_view_lines = 2000;
    // Sends the input's text (nothing when empty) and clears the input.
    void send_chat_input();
    GtkWidget* chat_input() const { return chat_input_; }
    // Beside the input: sends it as Return does.
    icon_widget_t& send_control() { return *send_control_; }
    // The chat view's text.
    std::string chat_text() const;

    // What the widgets show, for tests and the demo.
    struct view_t {
        base::string_t name, sub, tab, request, status, time, dismiss_text;
        bool accept_visible = false;
        bool encryption_sensitive = false;
        base::string_t encryption_tooltip;
    };
    view_t view() const;
    push_button_t& accept_button() { return *accept_; }
    push_button_t& dismiss_button() { return *dismiss_; }

private:
    void on_gui(const base::closure_t& job);
    void show_time();
    void show_scam_warning();
    void sync_chat();
    void build_permission_grid();
    void build_permission_popup();
    void on_check_toggled(uint32_t index);
    void on_tile_clicked(tile_t which);
    void refresh_dependent_boxes();
    void apply_profile_to_controls(const service::permission_profile_t& profile);
    void apply_fixed_states(const std::vector<uint32_t>& fixed_states);
    void apply_session_profile(const service::permission_profile_t& profile,
                               const base::string_t& id, const std::vector<uint32_t>& fixed_states);
    void fill_profile_menu(const std::vector<base::string_t>& ids, const base::string_t& id);
    bool feature_permission_changeable(const service::permission_profile_t& profile,
                                       uint32_t index) const;
    // Shows the tile's state whether or not clicks toggle it.
    void set_tile_state(tile_t which, bool on);
    bool pointer_in_popup() const;
    void hide_more_popup();
    static int on_popup_timer(void* self);
    void set_accept_files_active(bool active);
    void show_avatar(const base::shared_buffer_t& picture);
    void set_tab_mark(bool on);
    transfer_row_t& add_transfer_row(int32_t type);

    gui_app_t& app_;
    panel_window_t& window_;
    bool file_transfer_ = false;
    bool vpn_ = false;
    bool scam_ = false;
    bool closed_by_user_ = false;
    // Feature switches read at construction.
    bool file_manager_feature_ = true;
    bool tcp_tunnel_feature_ = true;
    bool vpn_feature_ = true;
    mutable std::mutex current_lock_;
    base::ref_ptr_t<service::accept_item_t> current_;
    service::peer_identity_t identity_;

    GtkWidget* root_ = nullptr;
    GtkWidget* content_ = nullptr;
    GtkWidget* name_ = nullptr;
    GtkWidget* sub_ = nullptr;
    GtkWidget* request_ = nullptr;
    GtkWidget* time_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* encryption_ = nullptr;
    GtkWidget* connection_ = nullptr;
    GtkWidget* chat_view_ = nullptr;
    GtkWidget* chat_input_ = nullptr;
    // The chat model the view follows and how many of its entries it shows;
    // a reused page keeps the earlier session's lines above.
    const void* chat_model_ = nullptr;
    size_t chat_shown_ = 0;
    base::ref_ptr_t<push_button_t> accept_;
    base::ref_ptr_t<push_button_t> dismiss_;
    base::ref_ptr_t<notebook_tab_t> tab_;

    base::ref_ptr_t<image_button_t> profile_button_;
    std::unique_ptr<popup_menu_t> profile_menu_;
    GtkWidget* grid_ = nullptr;
    GtkWidget* more_link_ = nullptr;
    base::ref_ptr_t<push_button_t> tiles_[tile_count];
    // A tile the session fixes ignores clicks.
    bool tile_fixed_[tile_count] = {};
    base::ref_ptr_t<check_button_t> checks_[service::permission_count];
    std::vector<uint32_t> packed_rows_;
    GtkWidget* more_popup_ = nullptr;
    unsigned popup_timer_ = 0;
    bool pointer_inside_popup_ = false;

    GtkWidget* info_area_ = nullptr;
    GtkWidget* avatar_ = nullptr;
    bool avatar_default_ = true;
    base::ref_ptr_t<image_button_t> switch_sides_;
    GtkWidget* switch_spacer_ = nullptr;
    bool tab_marked_ = false;
    GtkWidget* chat_box_ = nullptr;
    GtkWidget* transfer_box_ = nullptr;
    GtkWidget* transfer_list_ = nullptr;
    base::ref_ptr_t<image_button_t> chat_button_;
    base::ref_ptr_t<icon_widget_t> send_control_;
    base::ref_ptr_t<image_button_t> transfer_button_;
    base::ref_ptr_t<image_button_t> accept_files_;
    uint64_t pending_offer_ = 0;
    std::vector<transfer_row_t> transfer_rows_;
};

}  // namespace ui::session
