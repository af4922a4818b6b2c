// ui/panels/tunnel_dialog.h: the panel in which the user sets up the TCP
// tunnels of one remote client: the forward and backward rules, each in a
// rules grid over an editor of its own copy, and the script that runs for
// the client's tunnels where that feature is on. The dialog writes nothing
// itself: Save hands the edited lists to its owner, Cancel (Proceed in the
// resolve mode) the lists it was opened with. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/memory/ref_counted.h"
#include "session/tunnel/tcp_tunnel_rules.h"
#include "session/tunnel/tcp_tunnel_rules_editor.h"
#include "session/tunnel/tcp_tunnel_script.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/dialog_panel.h"
#include "ui/label.h"
#include "ui/panels/rules_grid.h"

namespace ui {
class gui_app_t;
}

namespace ui::panels {

// What opened the dialog. `accepted` 1 after Save, 0 after Cancel or
// Proceed; the lists and settings are lent for the call.
class i_tcp_tunnel_dialog_owner_t {
public:
    virtual ~i_tcp_tunnel_dialog_owner_t();
    virtual void tunnel_dialog_done(uint32_t accepted, const tunnel::tcp_tunnel_rules_t& forward,
                                    const tunnel::tcp_tunnel_rules_t& backward,
                                    const tunnel::tcp_tunnel_script_t& script) = 0;
};

class tcp_tunnel_dialog_t : public dialog_panel_t {
public:
    static constexpr uint32_t mode_setup = 0;
    static constexpr uint32_t mode_resolve = 1;
    // Bits of the validity and warning words.
    static constexpr uint32_t forward_bit = 1;
    static constexpr uint32_t backward_bit = 2;

    // Builds the whole panel over copies of the lists. `app` is borrowed
    // for the dialog's life, `owner` (may be null) until the answer. A mode
    // other than 0 and 1 reads "ERROR" in the heading and second button,
    // and its Save follows the validity of both grids.
    tcp_tunnel_dialog_t(gui_app_t& app, i_tcp_tunnel_dialog_owner_t* owner, uint32_t mode,
                        const tunnel::tcp_tunnel_rules_t& forward,
                        const tunnel::tcp_tunnel_rules_t& backward,
                        const tunnel::tcp_tunnel_script_t& script);
    ~tcp_tunnel_dialog_t() override;

    // The buttons' actions: each answers the owner once, then dismisses.
    void save();
    void cancel();

    uint32_t mode() const { return mode_; }
    uint32_t valid_bits() const { return valid_; }
    uint32_t empty_port_bits() const { return empty_ports_; }
    uint32_t duplicate_bits() const { return duplicates_; }
    bool script_feature() const { return script_feature_; }

    push_button_t& save_button() { return *save_; }
    image_button_t& second_button() { return *second_; }
    tcp_tunnel_rules_grid_t& grid(uint8_t direction) { return *grids_[direction == 0 ? 0 : 1]; }
    tunnel::tcp_tunnel_rules_editor_t& editor(uint8_t direction) {
        return *editors_[direction == 0 ? 0 : 1];
    }
    label_t& empty_ports_label() { return *empty_ports_label_; }
    label_t& duplicates_label() { return *duplicates_label_; }
    // Null unless the script feature is on.
    check_button_t* script_check() const { return script_check_.get(); }
    check_button_t* terminal_check() const { return terminal_check_.get(); }
    GtkWidget* script_view() const;

private:
    void set_valid(uint32_t bit, bool valid);
    void set_warnings(uint32_t bit, uint32_t bits);
    void update_warning_labels();
    void script_toggled();
    void shown(GObject*);
    base::string_t script_text() const;

    gui_app_t& app_;
    i_tcp_tunnel_dialog_owner_t* owner_;
    uint32_t mode_;
    const tunnel::tcp_tunnel_rules_t forward_;
    const tunnel::tcp_tunnel_rules_t backward_;
    const tunnel::tcp_tunnel_script_t script_;
    bool script_feature_ = false;
    bool answered_ = false;
    uint32_t valid_ = 0;
    uint32_t empty_ports_ = 0;
    uint32_t duplicates_ = 0;

    base::ref_ptr_t<push_button_t> save_;
    base::ref_ptr_t<image_button_t> second_;
    base::ref_ptr_t<container_t> scroller_;
    base::ref_ptr_t<box_t> column_;
    base::ref_ptr_t<label_t> empty_ports_label_;
    base::ref_ptr_t<label_t> duplicates_label_;
    std::unique_ptr<tunnel::tcp_tunnel_rules_editor_t> editors_[2];
    base::ref_ptr_t<tcp_tunnel_rules_grid_t> grids_[2];
    base::ref_ptr_t<check_button_t> script_check_;
    base::ref_ptr_t<container_t> script_view_;
    base::ref_ptr_t<check_button_t> terminal_check_;
};

}  // namespace ui::panels
