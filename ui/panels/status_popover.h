// ui/panels/status_popover.h: the popup under the main bar's status icon
// for the active session: who the peer is (alias, client ID, version,
// whether its identity is verified), the session time, privacy mode, the
// permissions the peer granted and, below them, the peer's system
// information, asked for afresh each time the popup opens. It hides 300 ms
// after it loses the focus or the pointer, unless the pointer comes back
// first (crossing the gap from the icon does not make it flicker). It stays
// within the anchor's monitor on the right.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "frontend/session/system_info_seam.h"
#include "prot/controller_packets.h"
#include "ui/boxes.h"
#include "ui/executor.h"
#include "ui/info_row.h"
#include "ui/panels/system_info.h"
#include "ui/widget.h"

namespace ui {
class gui_app_t;
}

namespace ui::panels {

// The session's side of the popover (frontend_session_t implements the
// listener).
using ::session::i_status_popover_listener_t;
using ::session::i_system_info_receiver_t;

struct status_identity_t {
    bool verified = false;
    uint32_t client_id = 0;
    base::string_t alias;  // the peer's text, shown plain
};

class session_status_popover_t : public window_base_t, public i_system_info_receiver_t {
public:
    static constexpr int width = system_info_view_t::width;
    static constexpr int hide_delay_ms = 300;
    static constexpr const char* window_title = "Session status";
    // Without this capability the peer has no separate clipboard-files
    // permission: the row shows the clipboard's.
    static constexpr uint32_t clipboard_files_capability = 38;
    // The bits of a permission word (the session's feature state).
    static constexpr uint32_t allowed_bit = 1;
    static constexpr uint32_t supported_bit = 8;

    enum status_row_t : uint32_t {
        alias_row,
        client_id_row,
        version_row,
        identity_row,
        time_row,
        privacy_row,
        status_rows
    };
    // Column 2, then column 3.
    enum permission_row_t : uint32_t {
        input_row,
        clipboard_row,
        clipboard_files_row,
        file_manager_row,
        audio_row,
        tcp_tunnel_row,
        lock_desktop_row,
        record_row,
        whiteboard_row,
        vpn_row,
        privacy_permission_row,
        permission_rows
    };

    // GUI thread; `app` is borrowed for the popover's life.
    explicit session_status_popover_t(gui_app_t& app);
    ~session_status_popover_t() override;

    // Makes the window and its rows; once, before anything else.
    void build();
    // Under `anchor`, left edges aligned, above other windows; asks the
    // listener (if any) for the system information, whose section stays
    // empty until the answer.
    void show_below(GtkWidget* anchor);
    void hide() override;
    // The active session, or null; borrowed until replaced.
    void set_listener(i_status_popover_listener_t* listener);
    void set_remote_time(const base::string_t& text);
    void set_privacy(bool on);
    // False shows the unavailable form at the next answer and shrinks the
    // window at once.
    void set_system_info_supported(bool supported);
    // `permissions`: one state word per permission number (0 input, 1
    // audio, 2 clipboard, 5 file manager, 6 lock desktop, 7 record, 8
    // whiteboard, 9 TCP tunnel, 10 VPN, 11 privacy, 12 clipboard files).
    // An empty list leaves the rows as they are; a list too short for a
    // row stops there, with a warning.
    void set_identity(const status_identity_t& identity, const std::vector<uint32_t>& permissions);
    void update_system_info(const prot::sysinfo_record_t* record, uint32_t flags) override;

    bool is_shown() const;
    bool hide_pending() const { return hide_timer_ != 0; }
    info_row_t& status_row(uint32_t which) { return *status_rows_[which % status_rows]; }
    info_row_t& permission_row(uint32_t which) {
        return *permission_rows_[which % permission_rows];
    }
    bool permission_on(uint32_t which) const { return permission_on_[which % permission_rows]; }
    system_info_view_t& system_info() { return *system_info_; }

private:
    void fill_system_info(const prot::sysinfo_record_t* record, uint32_t flags);
    // Where the window's left edge goes below an anchor whose bottom left
    // corner is at root `x`, `y`, for a window `shown` wide (0: as wide as
    // it asks to be).
    int left_edge(int x, int y, int shown) const;
    bool configured(GtkWidget* widget, GdkEvent* event);
    void show_permission_state(uint32_t row, const base::string_t& name, uint32_t state);
    bool pointer_gone(GtkWidget* widget, GdkEvent* event);
    bool pointer_back(GtkWidget* widget, GdkEvent* event);
    void cancel_hide();
    static int hide_later(void* self);

    gui_app_t& app_;
    ui_dispatcher_t dispatcher_;
    i_status_popover_listener_t* listener_ = nullptr;
    bool system_info_supported_ = false;
    base::ref_ptr_t<info_row_t> status_rows_[status_rows];
    base::ref_ptr_t<info_row_t> permission_rows_[permission_rows];
    bool permission_on_[permission_rows] = {};
    base::ref_ptr_t<event_box_layout_t> content_;
    base::ref_ptr_t<box_t> columns_[4];  // the column row, then columns 1 to 3
    base::ref_ptr_t<system_info_view_t> system_info_;
    uint32_t hide_timer_ = 0;
    int anchor_x_ = 0, anchor_y_ = 0;  // the last anchor's bottom left, root coordinates
};

}  // namespace ui::panels
