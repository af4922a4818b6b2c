#include "ui/panels/tunnel_dialog.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "ui/boxes.h"
#include "ui/gui_app.h"
#include "ui/panels/panel_pictures.h"

namespace ui::panels {

namespace {

constexpr int button_width = 150;
constexpr int button_height = 30;

// A feature switch as the store holds it; a missing or malformed value is
// off, so a damaged setting never shows a feature.
bool flag_on(const base::config_store_t& store, const char* key) {
    base::string_t text;
    bool on = false;
    if (!store.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                        nullptr))
        return false;
    return base::string_to_bool(text, on) && on;
}

base::ref_ptr_t<label_t> warning_label(const base::string_t& text, const char* colour) {
    base::ref_ptr_t<label_t> label(new label_t());
    label_create(*label, text);
    label_set_foreground(*label, base::string_t(colour));
    gtk_label_set_xalign(label_gtk(*label), 1.0f);
    gtk_widget_set_no_show_all(widget_gtk(*label), TRUE);
    return label;
}

}  // namespace

i_tcp_tunnel_dialog_owner_t::~i_tcp_tunnel_dialog_owner_t() = default;

tcp_tunnel_dialog_t::tcp_tunnel_dialog_t(gui_app_t& app, i_tcp_tunnel_dialog_owner_t* owner,
                                         uint32_t mode, const tunnel::tcp_tunnel_rules_t& forward,
                                         const tunnel::tcp_tunnel_rules_t& backward,
                                         const tunnel::tcp_tunnel_script_t& script)
    : dialog_panel_t(panel_picture(panel_picture_t::tunnel_icon), base::string_t(), 92, 133, 204,
                     base::color_t::make(128, 128, 128, 255)),
      app_(app),
      owner_(owner),
      mode_(mode),
      forward_(forward),
      backward_(backward),
      script_(script) {
    gtk_widget_set_size_request(widget_gtk(body()), 800, -1);
    script_feature_ = flag_on(app_.config(), "qx.features.tcp_tun_script");

    const base::string_t error("ERROR");
    set_title(mode_ == mode_setup     ? translate(app_, "qx.tcp_tunnel.setup")
              : mode_ == mode_resolve ? translate(app_, "qx.tcp_tunnel.resolve")
                                      : error);

    save_ = new push_button_t(46, 151, 62);
    save_->set_text(translate(app_, "qx.tcp_tunnel.save"));
    gtk_widget_set_size_request(widget_gtk(*save_), button_width, button_height);
    save_->on_clicked([this] { save(); });
    gtk_widget_set_name(widget_gtk(*save_), "tunnel_save");
    second_ = new image_button_t(false);
    second_->set_text(mode_ == mode_setup     ? translate(app_, "qx.tcp_tunnel.cancel")
                      : mode_ == mode_resolve ? translate(app_, "qx.tcp_tunnel.proceed")
                                              : error);
    gtk_widget_set_size_request(widget_gtk(*second_), button_width, button_height);
    second_->on_clicked([this] { cancel(); });
    base::array_t<base::ref_ptr_t<widget_t>> buttons;
    buttons.append(base::ref_ptr_t<widget_t>(save_.get()));
    buttons.append(base::ref_ptr_t<widget_t>(second_.get()));
    set_buttons(buttons);

    // The rules scroll inside a fixed height; the column paints its own
    // light background so the grids read as one sheet.
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scrolled, -1, 318);
    scroller_ = new container_t(scrolled, base::string_t());
    box_pack_start(body(), *scroller_, false, false, 0);
    column_ = new painted_box_t(base::color_t::make(250, 250, 250, 255));
    column_->attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 10));
    gtk_container_add(GTK_CONTAINER(scrolled), widget_gtk(*column_));
    if (GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(scrolled)); GTK_IS_VIEWPORT(viewport))
        gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);

    empty_ports_label_ = warning_label(translate(app_, "qx.tcp_tunnel.empty_ports"), "#FFA500");
    duplicates_label_ = warning_label(translate(app_, "qx.tcp_tunnel.duplicates"), "#FB4137");

    const tunnel::tcp_tunnel_rules_t* lists[2] = {&forward_, &backward_};
    for (uint8_t direction = 0; direction < 2; ++direction) {
        const uint32_t bit = direction == 0 ? forward_bit : backward_bit;
        editors_[direction] =
            std::make_unique<tunnel::tcp_tunnel_rules_editor_t>(*lists[direction]);
        grids_[direction] = new tcp_tunnel_rules_grid_t(app_, *editors_[direction], direction);
        tcp_tunnel_rules_grid_t& grid = *grids_[direction];
        grid.on_valid([this, bit](bool valid) { set_valid(bit, valid); });
        grid.on_layout_changed([this] { gtk_widget_queue_draw(widget_gtk(*this)); });
        grid.on_warnings([this, bit](uint32_t bits) { set_warnings(bit, bits); });
        gtk_widget_set_halign(widget_gtk(grid), GTK_ALIGN_START);
        gtk_widget_set_valign(widget_gtk(grid), GTK_ALIGN_START);
        box_pack_start(*column_, grid, false, false, 0);
    }

    if (script_feature_) {
        script_check_ = new check_button_t(translate(app_, "qx.tcp_tunnel.enable_script"), true);
        script_check_->on_toggled([this] { script_toggled(); });
        box_pack_start(*column_, *script_check_, false, false, 0);

        GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
        const base::string_t text = script_.script();
        gtk_text_buffer_set_text(buffer, text.c_str(), int(text.length()));
        GtkWidget* view = gtk_text_view_new_with_buffer(buffer);
        g_object_unref(buffer);
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
        gtk_widget_set_size_request(view, -1, 100);
        gtk_container_set_border_width(GTK_CONTAINER(view), 2);
        gtk_widget_set_no_show_all(view, TRUE);
        script_view_ = new container_t(view, base::string_t());
        box_pack_start(*column_, *script_view_, false, false, 0);

        terminal_check_ =
            new check_button_t(translate(app_, "qx.tcp_tunnel.script_in_terminal"), true);
        gtk_widget_set_no_show_all(widget_gtk(*terminal_check_), TRUE);
        box_pack_start(*column_, *terminal_check_, false, false, 0);

        script_check_->set_checked(script_.enabled());
        terminal_check_->set_checked(script_.in_terminal());
        gtk_widget_set_visible(view, script_.enabled());
        terminal_check_->set_visible(script_.enabled());
    }

    box_pack_start(body(), *duplicates_label_, false, false, 0);
    box_pack_start(body(), *empty_ports_label_, false, false, 0);
    show_slot.connect(widget_gtk(*this), "show",
                      plain_handler_t(this, &tcp_tunnel_dialog_t::shown));

    gtk_widget_show_all(widget_gtk(*this));
    update_warning_labels();
    gtk_widget_queue_draw(widget_gtk(*this));
}

tcp_tunnel_dialog_t::~tcp_tunnel_dialog_t() {
    // The grids detach from their editors: they go first.
    for (auto& grid : grids_) {
        if (grid) {
            grid->on_valid(nullptr);
            grid->on_layout_changed(nullptr);
            grid->on_warnings(nullptr);
        }
        grid.reset();
    }
    for (auto& editor : editors_)
        editor.reset();
}

GtkWidget* tcp_tunnel_dialog_t::script_view() const {
    return script_view_ ? widget_gtk(*script_view_) : nullptr;
}

void tcp_tunnel_dialog_t::set_valid(uint32_t bit, bool valid) {
    valid_ = valid ? valid_ | bit : valid_ & ~bit;
    if (save_)
        save_->set_enabled(mode_ == mode_setup || valid_ == (forward_bit | backward_bit));
}

void tcp_tunnel_dialog_t::set_warnings(uint32_t bit, uint32_t bits) {
    const auto apply = [bit](uint32_t& word, bool on) { word = on ? word | bit : word & ~bit; };
    apply(empty_ports_, (bits & i_tcp_tunnel_rules_view_t::flag_invalid) != 0);
    apply(duplicates_, (bits & i_tcp_tunnel_rules_view_t::flag_conflict) != 0);
    update_warning_labels();
}

void tcp_tunnel_dialog_t::update_warning_labels() {
    if (empty_ports_label_)
        gtk_widget_set_visible(widget_gtk(*empty_ports_label_), empty_ports_ != 0);
    if (duplicates_label_)
        gtk_widget_set_visible(widget_gtk(*duplicates_label_), duplicates_ != 0);
}

void tcp_tunnel_dialog_t::script_toggled() {
    const bool on = script_check_->checked();
    gtk_widget_set_visible(script_view(), on);
    terminal_check_->set_visible(on);
}

void tcp_tunnel_dialog_t::shown(GObject*) {
    if (!script_feature_)
        return;
    gtk_widget_set_visible(script_view(), script_.enabled());
    terminal_check_->set_visible(script_.enabled());
}

base::string_t tcp_tunnel_dialog_t::script_text() const {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(script_view()));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    base::string_t out(text);
    g_free(text);
    return out;
}

void tcp_tunnel_dialog_t::save() {
    // A second click before the host has taken the panel down answers
    // nothing more.
    if (answered_)
        return;
    answered_ = true;
    if (owner_ != nullptr) {
        const tunnel::tcp_tunnel_rules_t& forward = editors_[0]->rules();
        const tunnel::tcp_tunnel_rules_t& backward = editors_[1]->rules();
        if (!script_feature_) {
            owner_->tunnel_dialog_done(1, forward, backward, script_);
        } else {
            const tunnel::tcp_tunnel_script_t edited(editors_[0]->client_id(), editors_[0]->alias(),
                                                     script_check_->checked(), script_text(),
                                                     terminal_check_->checked());
            owner_->tunnel_dialog_done(1, forward, backward, edited);
        }
    }
    dismiss();
}

void tcp_tunnel_dialog_t::cancel() {
    if (answered_)
        return;
    answered_ = true;
    if (owner_ != nullptr)
        owner_->tunnel_dialog_done(0, forward_, backward_, script_);
    dismiss();
}

}  // namespace ui::panels
