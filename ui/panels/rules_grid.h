// ui/panels/rules_grid.h: the tunnel rules of one direction of one remote
// client as a grid the user edits: the view of the tunnel subsystem's
// tcp_tunnel_rules_editor_t. The editor owns the rules and checks every
// keystroke; the grid shows what it is told. Group 0 (rules of the alias)
// stands above group 1 (rules of the client ID), each with a caption and a
// header row while it has rules; group 2 (every client) is not shown. The
// add button stays below the last rule. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "session/tunnel/tcp_tunnel_rules_editor.h"
#include "ui/button.h"
#include "ui/entry.h"
#include "ui/grid.h"
#include "ui/icon_widget.h"
#include "ui/label.h"

namespace ui {
class gui_app_t;
}

namespace ui::panels {

// The view interface the editor drives.
using i_tcp_tunnel_rules_view_t = tunnel::tcp_tunnel_rules_view_t;

class tcp_tunnel_rules_grid_t;

// One rule: source port, host and target port entries, the arrow from the
// listening port to the target and the remove icon.
class tcp_tunnel_rule_row_t {
public:
    // Entry border colours of the two looks.
    static constexpr uint8_t normal_rgb[3] = {122, 122, 122};
    static constexpr uint8_t error_rgb[3] = {251, 65, 55};

    // Attaches its widgets to `grid` at `grid_row`. `editor` is borrowed
    // for the row's life.
    tcp_tunnel_rule_row_t(tcp_tunnel_rules_grid_t& grid, tunnel::tcp_tunnel_rules_editor_t& editor,
                          uint32_t group, uint32_t index, uint8_t direction, uint32_t grid_row,
                          const base::string_t& source_port, const base::string_t& host,
                          const base::string_t& target_port);
    tcp_tunnel_rule_row_t(const tcp_tunnel_rule_row_t&) = delete;
    tcp_tunnel_rule_row_t& operator=(const tcp_tunnel_rule_row_t&) = delete;
    ~tcp_tunnel_rule_row_t();

    // The texts as the editor gave them: the editor is not asked again.
    void set_texts(const base::string_t& source_port, const base::string_t& host,
                   const base::string_t& target_port);
    void set_error_look(bool error);
    bool error_look() const { return error_; }
    void set_index(uint32_t index) { index_ = index; }
    uint32_t index() const { return index_; }

    entry_t& source_port() { return *source_port_; }
    entry_t& host() { return *host_; }
    entry_t& target_port() { return *target_port_; }
    widget_t& arrow() { return *arrow_; }
    icon_widget_t& remove_icon() { return *remove_; }
    // The widgets in grid column order (columns 0 to 4).
    std::vector<widget_t*> columns() const;

private:
    void suspend_filters(bool suspended);

    tunnel::tcp_tunnel_rules_editor_t& editor_;
    uint32_t group_;
    uint32_t index_;
    uint8_t direction_;
    bool error_ = false;
    base::ref_ptr_t<entry_t> source_port_, host_, target_port_;
    base::ref_ptr_t<plain_widget_t> arrow_;
    base::ref_ptr_t<icon_widget_t> remove_;
};

class tcp_tunnel_rules_grid_t : public grid_t, public i_tcp_tunnel_rules_view_t {
public:
    using valid_handler_t = base::callback_t<void(bool)>;
    using layout_handler_t = base::callback_t<void()>;
    using warnings_handler_t = base::callback_t<void(uint32_t)>;

    // Builds captions, headers and the add button, then attaches itself to
    // `editor`, which shows every rule. `app` and `editor` are borrowed for
    // the grid's life. Direction 0 forward, 1 backward.
    tcp_tunnel_rules_grid_t(gui_app_t& app, tunnel::tcp_tunnel_rules_editor_t& editor,
                            uint8_t direction);
    ~tcp_tunnel_rules_grid_t() override;

    // Each replaces the previous handler. The validity one hears the
    // editor's current validity at once, the warnings one the last bits.
    void on_valid(const valid_handler_t& handler);
    void on_layout_changed(const layout_handler_t& handler);
    void on_warnings(const warnings_handler_t& handler);

    // The view operations; group 2 and rows outside a group are ignored
    // (set_row_state throws base::invalid_argument_exception_t "index").
    void set_row_texts(uint32_t group, uint32_t index, const base::string_t& source_port,
                       const base::string_t& host, const base::string_t& target_port) override;
    void remove_row(uint32_t group, uint32_t index) override;
    void clear() override;
    void add_row(uint32_t group, const base::string_t& source_port, const base::string_t& host,
                 const base::string_t& target_port) override;
    void set_row_state(uint32_t group, uint32_t index, uint32_t state) override;
    void set_flags(uint32_t bits) override;
    void set_all_valid(bool valid) override;

    uint8_t direction() const { return direction_; }
    uint32_t warnings() const { return warnings_; }
    uint32_t row_count(uint32_t group) const;
    tcp_tunnel_rule_row_t& row(uint32_t group, uint32_t index);
    label_t& caption(uint32_t group) { return *captions_[group % 2]; }
    label_t& header(uint32_t group, uint32_t column) { return *headers_[group % 2][column % 3]; }
    image_button_t& add_button() { return *add_button_; }
    // The grid row a group's caption stands in.
    uint32_t first_row(uint32_t group) const;

private:
    void build_labels();
    void attach_add_button();
    void layout_changed();
    // Keeps a removed row until the main loop is idle again.
    void retire(std::unique_ptr<tcp_tunnel_rule_row_t> row);
    static int sweep(void* self);

    gui_app_t& app_;
    tunnel::tcp_tunnel_rules_editor_t& editor_;
    uint8_t direction_;
    base::ref_ptr_t<label_t> captions_[2];
    base::ref_ptr_t<label_t> headers_[2][3];
    base::ref_ptr_t<image_button_t> add_button_;
    std::vector<std::unique_ptr<tcp_tunnel_rule_row_t>> rows_[2];
    // Removed rows wait here: a row goes when its own remove icon is
    // clicked, and the icon's handler still runs.
    std::vector<std::unique_ptr<tcp_tunnel_rule_row_t>> retired_;
    unsigned int sweep_source_ = 0;
    uint32_t warnings_ = 0;
    valid_handler_t valid_handler_;
    layout_handler_t layout_handler_;
    warnings_handler_t warnings_handler_;
};

}  // namespace ui::panels
