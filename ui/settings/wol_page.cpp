#include "ui/settings/wol_page.h"

#include <gtk/gtk.h>

#include <cctype>
#include <string>

#include "base/errors/exception.h"
#include "ui/css.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/placeholder_page.h"
#include "ui/settings/settings_host.h"

namespace settings {

namespace {

constexpr const char* wol_help_link_key = "qx.cfg.wol.help_link.href";
constexpr int32_t wol_help_icon_side = 16;

// The link's text, or empty for a link the table cannot print.
base::string_t wol_help_text(const base::uri_t& uri) {
    try {
        return uri.to_string(base::string_t("/"));
    } catch (const base::exception_t&) {
        return base::string_t();
    }
}

}  // namespace

namespace {

const char* const mode_keys[3] = {"qx.cfg.wol.mode.off", "qx.cfg.wol.mode.on_auto",
                                  "qx.cfg.wol.mode.on_manual"};
const char* const mode_names[3] = {"wol_mode_off", "wol_mode_on_auto", "wol_mode_on_manual"};

base::string_t without_blanks(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p)))
            out += *p;
    return base::string_t(out.c_str());
}

std::string cell_text(GtkTreeModel* model, GtkTreeIter& iter) {
    char* text = nullptr;
    gtk_tree_model_get(model, &iter, 0, &text, -1);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

}  // namespace

bool parse_wol_id(const base::string_t& text, uint32_t& id) {
    // Read wide, so a number past 32 bits is refused instead of cut to
    // another client's ID.
    uint64_t value = 0;
    if (!base::string_to_u64(without_blanks(text.c_str()), value) || value > UINT32_MAX)
        return false;
    id = uint32_t(value);
    return true;
}

wol_page_t::wol_page_t(const page_context_t& context)
    : app_(*context.app),
      host_(context.host),
      group_(context.wol_group),
      read_only_(context.host && context.host->read_only()),
      dispatcher_(context.app->executor(), this),
      mode_(app_.config(), 6, base::string_t("qx.wol.mode"), [this] { refresh(); }),
      acl_list_(app_.config(), 0, base::string_t("qx.security.acl_list"), [this] { refresh(); }) {
    ui::ui_dispatcher_detach(dispatcher_);
}

wol_page_t::~wol_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    for (GtkWidget* w : {root_, tree_})
        if (w)
            g_signal_handlers_disconnect_by_data(w, this);
    for (GtkWidget* w : modes_)
        if (w)
            g_signal_handlers_disconnect_by_data(w, this);
    if (store_) {
        g_signal_handlers_disconnect_by_data(store_, this);
        g_object_unref(store_);
    }
    if (root_)
        g_object_unref(root_);
}

void wol_page_t::build_help_row() {
    // Outside the card, which a lock greys out: help stays at hand.
    const base::string_t tooltip = wol_help_text(ui::link_lookup(app_, wol_help_link_key));
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* icon_box = gtk_event_box_new();
    gtk_widget_set_name(icon_box, "wol_help_icon");
    ui::pixbuf_holder_t picture;
    GtkWidget* icon = ui::pixbuf_from_data(picture, ui::images::dialog_info, wol_help_icon_side,
                                           wol_help_icon_side)
                          ? gtk_image_new_from_pixbuf(ui::pixbuf_gdk(picture))
                          : gtk_image_new();
    gtk_container_add(GTK_CONTAINER(icon_box), icon);
    gtk_widget_set_tooltip_text(icon_box, tooltip.c_str());
    g_signal_connect_swapped(icon_box, "button-release-event",
                             G_CALLBACK(+[](gpointer self) -> gboolean {
                                 static_cast<wol_page_t*>(self)->on_help_clicked();
                                 return TRUE;
                             }),
                             this);
    help_link_ = gtk_button_new_with_label(ui::translate(app_, "qx.connect.webhelp").c_str());
    gtk_widget_set_name(help_link_, "wol_help_link");
    gtk_button_set_relief(GTK_BUTTON(help_link_), GTK_RELIEF_NONE);
    ui::apply_widget_css(help_link_,
                         "* { color: #7d7d7d; font-family: \"DejaVu Sans Light\"; font-size: 10pt;"
                         " text-decoration: underline; padding: 0; }");
    gtk_widget_set_tooltip_text(help_link_, tooltip.c_str());
    g_signal_connect_swapped(help_link_, "clicked", G_CALLBACK(+[](gpointer self) {
                                 static_cast<wol_page_t*>(self)->on_help_clicked();
                             }),
                             this);
    gtk_box_pack_start(GTK_BOX(row), icon_box, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), help_link_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root_), row, FALSE, FALSE, 8);
}

bool wol_page_t::on_help_clicked() {
    const base::string_t uri =
        wol_help_text(ui::tracked_link(ui::link_lookup(app_, wol_help_link_key), base::string_t()));
    if (uri.empty()) {
        log_.warning("no help address for Wake-on-LAN");
        return false;
    }
    return app_.launch_uri(uri);
}

void wol_page_t::build(ui::settings_page_holder_t& holder) {
    root_ = GTK_WIDGET(g_object_ref(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    gtk_container_set_border_width(GTK_CONTAINER(root_), 15);
    if (read_only_ && host_) {
        unlock_ = gtk_button_new();
        gtk_widget_set_name(unlock_, "wol_unlock");
        GtkWidget* text = gtk_label_new(nullptr);
        char* markup =
            g_markup_printf_escaped("<b>%s</b>", ui::translate(app_, "qx.cfg.wol.unlock").c_str());
        gtk_label_set_markup(GTK_LABEL(text), markup);
        g_free(markup);
        gtk_container_add(GTK_CONTAINER(unlock_), text);
        ui::apply_widget_css(unlock_, "* { background: rgb(236,28,36); color: #ffffff; }");
        gtk_widget_set_size_request(unlock_, 565, 50);
        gtk_widget_set_halign(unlock_, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(root_), unlock_, FALSE, FALSE, 8);
        g_signal_connect_swapped(unlock_, "clicked", G_CALLBACK(+[](gpointer self) {
                                     auto* page = static_cast<wol_page_t*>(self);
                                     if (page->host_)
                                         page->host_->unlock(page->page_id());
                                 }),
                                 this);
    }
    GtkWidget* column = section_card(root_, ui::translate(app_, "qx.cfg.wol.mode"));
    section_ = column;
    gtk_widget_set_size_request(column, 550, -1);
    GSList* group = nullptr;
    for (uint32_t mode = 0; mode < 3; ++mode) {
        modes_[mode] =
            gtk_radio_button_new_with_label(group, ui::translate(app_, mode_keys[mode]).c_str());
        group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(modes_[mode]));
        gtk_widget_set_name(modes_[mode], mode_names[mode]);
        gtk_box_pack_start(GTK_BOX(column), modes_[mode], FALSE, FALSE, 0);
    }

    list_row_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scrolled, -1, 150);
    store_ = gtk_list_store_new(1, G_TYPE_STRING);
    tree_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store_));
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(tree_), FALSE);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    g_object_set(cell, "editable", TRUE, nullptr);
    gtk_tree_view_append_column(GTK_TREE_VIEW(tree_), gtk_tree_view_column_new_with_attributes(
                                                          "", cell, "text", 0, nullptr));
    gtk_container_add(GTK_CONTAINER(scrolled), tree_);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_container_add(GTK_CONTAINER(frame), scrolled);
    gtk_box_pack_start(GTK_BOX(list_row_), frame, TRUE, TRUE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    GtkWidget* add = gtk_button_new_with_label("+");
    gtk_widget_set_name(add, "wol_add");
    GtkWidget* remove = gtk_button_new_with_label("\xC3\x97");  // ×
    gtk_widget_set_name(remove, "wol_remove");
    gtk_box_pack_start(GTK_BOX(buttons), add, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), remove, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(list_row_), buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), list_row_, FALSE, FALSE, 0);

    GtkWidget* hint = gtk_label_new(nullptr);
    char* markup = g_markup_printf_escaped(
        "<i>%s</i>", ui::translate(app_, "qx.cfg.wol.mode.on_manual.hint").c_str());
    gtk_label_set_markup(GTK_LABEL(hint), markup);
    g_free(markup);
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 50);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_box_pack_start(GTK_BOX(column), hint, FALSE, FALSE, 0);
    error_ = gtk_label_new("");
    gtk_widget_set_name(error_, "wol_error");
    gtk_label_set_xalign(GTK_LABEL(error_), 0);
    ui::apply_widget_css(error_, "* { color: #EC1C24; }");
    gtk_box_pack_start(GTK_BOX(column), error_, FALSE, FALSE, 0);

    // A locked system, or a mode from a locked layer, keeps the section
    // as it is.
    bool locked = read_only_;
    try {
        uint8_t layer_locked = 0;
        (void)mode_.load_u32(base::config_store_t::all_layers, &layer_locked);
        locked = locked || layer_locked != 0;
    } catch (const base::strconv_exception_t&) {
        // Logged by the read; refresh selects no row.
    }
    GtkWidget* card = gtk_widget_get_parent(gtk_widget_get_parent(column));
    gtk_widget_set_sensitive(card, !locked);

    build_help_row();

    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root_, TRUE, TRUE, 0);
    for (GtkWidget* w : modes_)
        g_signal_connect(w, "toggled", G_CALLBACK(&wol_page_t::toggled_trampoline), this);
    g_signal_connect(cell, "edited", G_CALLBACK(&wol_page_t::edited_trampoline), this);
    g_signal_connect_swapped(
        add, "clicked",
        G_CALLBACK(+[](gpointer self) { static_cast<wol_page_t*>(self)->add_row(); }), this);
    g_signal_connect_swapped(remove, "clicked", G_CALLBACK(+[](gpointer self) {
                                 static_cast<wol_page_t*>(self)->remove_selected();
                             }),
                             this);
    ui::ui_dispatcher_attach(dispatcher_);
    gtk_widget_show_all(root_);
    refresh();
}

void wol_page_t::refresh() {
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { refresh(); }, this);
        return;
    }
    if (!root_)
        return;
    uint32_t mode = 3;
    try {
        mode = *mode_.load_u32();
    } catch (const base::strconv_exception_t&) {
        // Logged by the read: no row is selected.
    }
    ++filling_;
    // Another value selects none: the row chosen before stays.
    if (mode < 3)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(modes_[mode]), TRUE);
    gtk_widget_set_sensitive(list_row_, mode == 2 && group_ != nullptr);
    gtk_list_store_clear(store_);
    if (group_)
        for (uint32_t id : group_->group_ids()) {
            GtkTreeIter iter;
            gtk_list_store_append(store_, &iter);
            gtk_list_store_set(store_, &iter, 0, base::string_t::format("%u", id).c_str(), -1);
        }
    --filling_;
}

void wol_page_t::choose_mode(uint32_t mode) { mode_.set_u32(mode); }

void wol_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<wol_page_t*>(self);
    if (page->filling_ || !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)))
        return;
    for (uint32_t mode = 0; mode < 3; ++mode)
        if (page->modes_[mode] == w)
            page->choose_mode(mode);
}

void wol_page_t::add_row() {
    if (!store_)
        return;
    gtk_label_set_text(GTK_LABEL(error_), "");
    // One empty row at most: an earlier one goes first.
    GtkTreeModel* model = GTK_TREE_MODEL(store_);
    GtkTreeIter iter;
    bool valid = gtk_tree_model_get_iter_first(model, &iter);
    while (valid)
        if (cell_text(model, iter).empty())
            valid = gtk_list_store_remove(store_, &iter);
        else
            valid = gtk_tree_model_iter_next(model, &iter);
    gtk_list_store_append(store_, &iter);
    gtk_list_store_set(store_, &iter, 0, "", -1);
    // The new row is edited at once. Started from the insertion itself,
    // the editor never opened: the row was not in the view yet.
    if (!gtk_widget_get_realized(tree_))
        return;
    GtkTreePath* path = gtk_tree_model_get_path(model, &iter);
    GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(tree_), 0);
    gtk_widget_grab_focus(tree_);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(tree_), path, column, TRUE);
    gtk_tree_path_free(path);
}

void wol_page_t::remove_row(GtkTreeIter& iter) {
    uint32_t id = 0;
    if (group_ && parse_wol_id(base::string_t(cell_text(GTK_TREE_MODEL(store_), iter).c_str()), id))
        group_->remove_group_id(id);
    gtk_list_store_remove(store_, &iter);
}

void wol_page_t::remove_selected() {
    if (!tree_)
        return;
    GtkTreeModel* model = nullptr;
    GtkTreeIter iter;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(tree_)), &model,
                                        &iter))
        remove_row(iter);
}

void wol_page_t::edited_trampoline(GtkWidget*, char* path, char* text, gpointer self) {
    static_cast<wol_page_t*>(self)->on_cell_edited(path, text);
}

void wol_page_t::show_error(const char* key) {
    gtk_label_set_text(GTK_LABEL(error_), ui::translate(app_, key).c_str());
}

void wol_page_t::on_cell_edited(const char* path, const char* text) {
    GtkTreeIter iter;
    if (!store_ || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(store_), &iter, path))
        return;
    const std::string old_text = cell_text(GTK_TREE_MODEL(store_), iter);
    if (old_text == text)
        return;
    gtk_label_set_text(GTK_LABEL(error_), "");
    uint32_t id = 0;
    if (group_ && parse_wol_id(base::string_t(text), id) && !group_->has_group_id(id)) {
        if (group_->group_ids().size() >= max_ids) {
            // The group keeps 25: refused here, not lost at the next save.
            // A listed row stays as it was; only a new empty one goes.
            show_error("qx.cfg.wol.list_full");
            if (old_text.empty())
                gtk_list_store_remove(store_, &iter);
            return;
        } else {
            group_->add_group_id(id);
            gtk_list_store_set(store_, &iter, 0, text, -1);
            return;
        }
    }
    remove_row(iter);
}

std::vector<std::string> wol_page_t::rows() const {
    std::vector<std::string> out;
    if (!store_)
        return out;
    GtkTreeModel* model = GTK_TREE_MODEL(store_);
    GtkTreeIter iter;
    for (bool valid = gtk_tree_model_get_iter_first(model, &iter); valid;
         valid = gtk_tree_model_iter_next(model, &iter))
        out.push_back(cell_text(model, iter));
    return out;
}

}  // namespace settings
