#include "ui/panels/rules_grid.h"

#include <gtk/gtk.h>

#include "base/errors/exception.h"
#include "base/text/text_format.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/panels/panel_pictures.h"

namespace ui::panels {

namespace {

constexpr int port_width = 160;
constexpr int host_width = 260;
constexpr int entry_height = 26;
constexpr uint32_t caption_columns = 5;

// Where a row's widgets stand. Forward: source port, arrow, host, target
// port; backward: host, target port, arrow, source port. The remove icon
// is column 4 in both.
struct columns_t {
    uint32_t source_port, arrow, host, target_port;
};
constexpr columns_t forward_columns{0, 1, 2, 3};
constexpr columns_t backward_columns{3, 2, 0, 1};
constexpr uint32_t remove_column = 4;

const columns_t& columns_of(uint8_t direction) {
    return direction == 0 ? forward_columns : backward_columns;
}

// The three header texts and their columns, entries left to right.
struct header_t {
    const char* key;
    uint32_t column;
    int width;
};
constexpr header_t forward_headers[3] = {{"qx.tcp_tunnel.local_port", 0, port_width},
                                         {"qx.tcp_tunnel.remote_host", 2, host_width},
                                         {"qx.tcp_tunnel.remote_port", 3, port_width}};
constexpr header_t backward_headers[3] = {{"qx.tcp_tunnel.local_host", 0, host_width},
                                          {"qx.tcp_tunnel.local_port", 1, port_width},
                                          {"qx.tcp_tunnel.remote_port", 3, port_width}};

const header_t* headers_of(uint8_t direction) {
    return direction == 0 ? forward_headers : backward_headers;
}

base::ref_ptr_t<entry_t> make_entry(int width, const base::string_t& text) {
    base::ref_ptr_t<entry_t> entry(new entry_t());
    gtk_widget_set_size_request(widget_gtk(*entry), width, entry_height);
    entry->set_text(text);
    return entry;
}

base::ref_ptr_t<label_t> make_label(const base::string_t& text) {
    base::ref_ptr_t<label_t> label(new label_t());
    label_create(*label, text);
    gtk_label_set_xalign(label_gtk(*label), 0.0f);
    gtk_widget_set_halign(widget_gtk(*label), GTK_ALIGN_START);
    return label;
}

const embedded_image_t& arrow_picture(uint8_t direction, bool error) {
    if (direction == 0)
        return panel_picture(error ? panel_picture_t::arrow_right_error
                                   : panel_picture_t::arrow_right);
    return panel_picture(error ? panel_picture_t::arrow_left_error : panel_picture_t::arrow_left);
}

// The caption format has one "%s"; the alias is the user's text, so it is
// put in by replacement, never used as a format.
base::string_t caption_text(gui_app_t& app, uint8_t direction, const base::string_t& value) {
    base::string_t text = translate(
        app, direction == 0 ? "qx.tcp_tunnel.rules_for_fwd" : "qx.tcp_tunnel.rules_for_bwd");
    text.replace_all(base::string_t("%s"), value);
    return text;
}

}  // namespace

tcp_tunnel_rule_row_t::tcp_tunnel_rule_row_t(tcp_tunnel_rules_grid_t& grid,
                                             tunnel::tcp_tunnel_rules_editor_t& editor,
                                             uint32_t group, uint32_t index, uint8_t direction,
                                             uint32_t grid_row, const base::string_t& source_port,
                                             const base::string_t& host,
                                             const base::string_t& target_port)
    : editor_(editor), group_(group), index_(index), direction_(direction) {
    source_port_ = make_entry(port_width, source_port);
    host_ = make_entry(host_width, host);
    target_port_ = make_entry(port_width, target_port);
    // Names for the widget map, which tests aim their keys with.
    const char* side = direction_ == 0 ? "fwd" : "bwd";
    gtk_widget_set_name(source_port_->field(),
                        base::string_t::format("tunnel_%s_listen_port", side).c_str());
    gtk_widget_set_name(host_->field(), base::string_t::format("tunnel_%s_host", side).c_str());
    gtk_widget_set_name(target_port_->field(),
                        base::string_t::format("tunnel_%s_target_port", side).c_str());

    arrow_ = new plain_widget_t(gtk_image_new(), base::string_t());

    const embedded_image_t& cross = images::op_cross_red;
    remove_ = new icon_widget_t(cross, cross, cross, 255, 255, 255, true);
    remove_->on_clicked([this] { editor_.delete_row(group_, index_); });

    // Every change is offered to the editor as the text it would leave;
    // the editor stores what it accepts, and only that reaches the entry.
    source_port_->set_validator([this](const base::string_t& candidate) {
        return editor_.edit_listen_port(group_, index_, candidate);
    });
    host_->set_validator([this](const base::string_t& candidate) {
        return editor_.edit_target_host(group_, index_, candidate);
    });
    target_port_->set_validator([this](const base::string_t& candidate) {
        return editor_.edit_target_port(group_, index_, candidate);
    });
    set_error_look(false);

    const std::vector<widget_t*> widgets = columns();
    for (uint32_t column = 0; column < widgets.size(); ++column) {
        grid.attach_child(*widgets[column], column, grid_row, 1, 1, 0, 0);
        gtk_widget_show_all(widget_gtk(*widgets[column]));
    }
}

tcp_tunnel_rule_row_t::~tcp_tunnel_rule_row_t() {
    for (widget_t* widget : columns()) {
        GtkWidget* gtk = widget_gtk(*widget);
        if (GtkWidget* parent = gtk_widget_get_parent(gtk))
            gtk_container_remove(GTK_CONTAINER(parent), gtk);
    }
}

std::vector<widget_t*> tcp_tunnel_rule_row_t::columns() const {
    const columns_t& at = columns_of(direction_);
    std::vector<widget_t*> out(5, nullptr);
    out[at.source_port] = source_port_.get();
    out[at.arrow] = arrow_.get();
    out[at.host] = host_.get();
    out[at.target_port] = target_port_.get();
    out[remove_column] = remove_.get();
    return out;
}

void tcp_tunnel_rule_row_t::suspend_filters(bool suspended) {
    for (entry_t* entry : {source_port_.get(), host_.get(), target_port_.get()})
        entry->enable_validator(!suspended);
}

void tcp_tunnel_rule_row_t::set_texts(const base::string_t& source_port, const base::string_t& host,
                                      const base::string_t& target_port) {
    suspend_filters(true);
    source_port_->set_text(source_port);
    host_->set_text(host);
    target_port_->set_text(target_port);
    suspend_filters(false);
}

void tcp_tunnel_rule_row_t::set_error_look(bool error) {
    error_ = error;
    const uint8_t* rgb = error ? error_rgb : normal_rgb;
    const base::color_t border = base::color_t::make(rgb[0], rgb[1], rgb[2], 255);
    for (entry_t* entry : {source_port_.get(), host_.get(), target_port_.get()})
        entry->set_border_colour(border);
    // At its natural size (16 pixels) the picture is decoded once for the
    // process, not once per row.
    image_set_from_data(*arrow_, arrow_picture(direction_, error), -1, -1, 0);
}

tcp_tunnel_rules_grid_t::tcp_tunnel_rules_grid_t(gui_app_t& app,
                                                 tunnel::tcp_tunnel_rules_editor_t& editor,
                                                 uint8_t direction)
    : app_(app), editor_(editor), direction_(direction == 0 ? 0 : 1) {
    attach(gtk_grid_new(), base::string_t());
    gtk_grid_set_row_homogeneous(gtk(), FALSE);
    gtk_grid_set_column_homogeneous(gtk(), FALSE);
    set_column_spacing(4);
    set_row_spacing(5);
    build_labels();

    add_button_ = new image_button_t(false);
    add_button_->set_text(
        translate(app_, direction_ == 0 ? "qx.tcp_tunnel.add_fwd" : "qx.tcp_tunnel.add_bwd"));
    gtk_widget_set_size_request(widget_gtk(*add_button_), 300, 30);
    gtk_widget_set_halign(widget_gtk(*add_button_), GTK_ALIGN_END);
    gtk_widget_set_valign(widget_gtk(*add_button_), GTK_ALIGN_START);
    add_button_->on_clicked([this] { editor_.add_row(); });
    gtk_widget_set_name(widget_gtk(*add_button_),
                        direction_ == 0 ? "tunnel_fwd_add" : "tunnel_bwd_add");
    attach_add_button();

    gtk_widget_show_all(widget_gtk(*this));
    editor_.attach(this);
}

tcp_tunnel_rules_grid_t::~tcp_tunnel_rules_grid_t() {
    valid_handler_.reset();
    layout_handler_.reset();
    warnings_handler_.reset();
    editor_.attach(nullptr);
    if (sweep_source_ != 0)
        g_source_remove(sweep_source_);
    for (auto& rows : rows_)
        rows.clear();
    retired_.clear();
}

void tcp_tunnel_rules_grid_t::retire(std::unique_ptr<tcp_tunnel_rule_row_t> row) {
    retired_.push_back(std::move(row));
    if (sweep_source_ == 0)
        sweep_source_ = g_idle_add(&tcp_tunnel_rules_grid_t::sweep, this);
}

int tcp_tunnel_rules_grid_t::sweep(void* self) {
    auto* grid = static_cast<tcp_tunnel_rules_grid_t*>(self);
    grid->sweep_source_ = 0;
    grid->retired_.clear();
    return G_SOURCE_REMOVE;
}

void tcp_tunnel_rules_grid_t::build_labels() {
    captions_[0] = make_label(caption_text(app_, direction_, editor_.alias()));
    captions_[1] =
        make_label(caption_text(app_, direction_, base::format_thousands(editor_.client_id())));
    for (uint32_t group = 0; group < 2; ++group)
        for (uint32_t i = 0; i < 3; ++i) {
            const header_t& header = headers_of(direction_)[i];
            base::ref_ptr_t<label_t> label = make_label(translate(app_, header.key));
            label_set_foreground(*label, base::string_t("#818181"));
            widget_apply_css(*label);
            (void)css_set_font(*label->css_provider(), base::string_t("DejaVu Sans 9"));
            gtk_widget_set_size_request(widget_gtk(*label), header.width, -1);
            headers_[group][i] = label;
        }
}

uint32_t tcp_tunnel_rules_grid_t::first_row(uint32_t group) const {
    if (group == 0 || rows_[0].empty())
        return 0;
    return uint32_t(rows_[0].size()) + 2;
}

uint32_t tcp_tunnel_rules_grid_t::row_count(uint32_t group) const {
    return group < 2 ? uint32_t(rows_[group].size()) : 0;
}

tcp_tunnel_rule_row_t& tcp_tunnel_rules_grid_t::row(uint32_t group, uint32_t index) {
    if (group >= 2 || index >= rows_[group].size())
        throw base::invalid_argument_exception_t(base::string_t("index"), index);
    return *rows_[group][index];
}

void tcp_tunnel_rules_grid_t::attach_add_button() {
    uint32_t below = 0;
    for (uint32_t group = 0; group < 2; ++group)
        if (!rows_[group].empty())
            below = first_row(group) + 2 + uint32_t(rows_[group].size());
    attach_child(*add_button_, 0, below, 4, 1, 0, 0);
}

void tcp_tunnel_rules_grid_t::layout_changed() {
    gtk_widget_show(widget_gtk(*this));
    if (layout_handler_.is_set()) {
        layout_handler_t handler = layout_handler_;
        handler();
    }
}

void tcp_tunnel_rules_grid_t::on_valid(const valid_handler_t& handler) {
    valid_handler_ = handler;
    if (valid_handler_.is_set()) {
        valid_handler_t call = valid_handler_;
        call(editor_.all_valid());
    }
}

void tcp_tunnel_rules_grid_t::on_layout_changed(const layout_handler_t& handler) {
    layout_handler_ = handler;
}

void tcp_tunnel_rules_grid_t::on_warnings(const warnings_handler_t& handler) {
    warnings_handler_ = handler;
    if (warnings_handler_.is_set()) {
        warnings_handler_t call = warnings_handler_;
        call(warnings_);
    }
}

void tcp_tunnel_rules_grid_t::set_row_texts(uint32_t group, uint32_t index,
                                            const base::string_t& source_port,
                                            const base::string_t& host,
                                            const base::string_t& target_port) {
    if (group >= 2 || index >= rows_[group].size())
        return;
    rows_[group][index]->set_texts(source_port, host, target_port);
}

void tcp_tunnel_rules_grid_t::add_row(uint32_t group, const base::string_t& source_port,
                                      const base::string_t& host,
                                      const base::string_t& target_port) {
    if (group >= 2)
        return;
    const uint32_t first = first_row(group);
    std::vector<std::unique_ptr<tcp_tunnel_rule_row_t>>& rows = rows_[group];
    if (rows.empty()) {
        insert_row(first);
        insert_row(first);
        attach_child(*captions_[group], 0, first, caption_columns, 1, 0, 0);
        gtk_widget_show_all(widget_gtk(*captions_[group]));
        for (uint32_t i = 0; i < 3; ++i) {
            attach_child(*headers_[group][i], headers_of(direction_)[i].column, first + 1, 1, 1, 0,
                         0);
            gtk_widget_show_all(widget_gtk(*headers_[group][i]));
        }
    }
    const uint32_t grid_row = first + 2 + uint32_t(rows.size());
    insert_row(grid_row);
    // The row shows its own widgets: showing the whole grid for each row
    // walked every row before it again.
    rows.push_back(std::make_unique<tcp_tunnel_rule_row_t>(
        *this, editor_, group, uint32_t(rows.size()), direction_, grid_row, source_port, host,
        target_port));
    layout_changed();
}

void tcp_tunnel_rules_grid_t::remove_row(uint32_t group, uint32_t index) {
    if (group >= 2)
        return;
    std::vector<std::unique_ptr<tcp_tunnel_rule_row_t>>& rows = rows_[group];
    if (index < rows.size()) {
        const uint32_t first = first_row(group);
        retire(std::move(rows[index]));
        rows.erase(rows.begin() + index);
        grid_t::remove_row(first + 2 + index);
        if (rows.empty()) {
            grid_t::remove_row(first + 1);
            grid_t::remove_row(first);
        }
        for (uint32_t i = index; i < rows.size(); ++i)
            rows[i]->set_index(i);
    }
    layout_changed();
}

void tcp_tunnel_rules_grid_t::clear() {
    // Every child goes, the add button included; the rows' wrappers keep
    // their widgets until the rows are destroyed. Taken out directly, not
    // row by row: removing row 0 renumbers every child left, which made a
    // grid of 200 rules spend longer going than being built.
    remove_all();
    for (auto& rows : rows_)
        for (auto& row : rows)
            retire(std::move(row));
    for (auto& rows : rows_)
        rows.clear();
    // The add button stays usable: a grid shown again gets its rows anew.
    attach_add_button();
    layout_changed();
}

void tcp_tunnel_rules_grid_t::set_row_state(uint32_t group, uint32_t index, uint32_t state) {
    if (group >= 2)
        return;
    tcp_tunnel_rule_row_t& target = row(group, index);
    if (state == i_tcp_tunnel_rules_view_t::row_normal ||
        state == i_tcp_tunnel_rules_view_t::row_invalid)
        target.set_error_look(false);
    else if (state == i_tcp_tunnel_rules_view_t::row_conflict)
        target.set_error_look(true);
}

void tcp_tunnel_rules_grid_t::set_flags(uint32_t bits) {
    warnings_ = bits;
    if (warnings_handler_.is_set()) {
        warnings_handler_t call = warnings_handler_;
        call(bits);
    }
}

void tcp_tunnel_rules_grid_t::set_all_valid(bool valid) {
    if (valid_handler_.is_set()) {
        valid_handler_t call = valid_handler_;
        call(valid);
    }
}

}  // namespace ui::panels
