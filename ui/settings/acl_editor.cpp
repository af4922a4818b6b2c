#include "ui/settings/acl_editor.h"

#include <gtk/gtk.h>

#include "base/log/log.h"
#include "ui/gui_app.h"
#include "ui/settings/acl_rules.h"

namespace settings {
namespace {

const base::logger_t& acl_editor_logger() {
    static const base::logger_t log("acl_editor");
    return log;
}

}  // namespace

acl_editor_t::acl_editor_t(ui::gui_app_t& app, int32_t layer, bool read_only)
    : app_(app),
      read_only_(read_only),
      enabled_(app.config(), layer, base::string_t("qx.security.acl_enabled")),
      trigger_(app.config(), layer, base::string_t("qx.security.acl_trigger")),
      list_(app.config(), layer, base::string_t("qx.security.acl_list")) {}

acl_editor_t::~acl_editor_t() {
    if (rows_) {
        g_signal_handlers_disconnect_by_data(rows_, this);
        g_object_unref(rows_);
    }
    for (GtkWidget* w : {switch_, add_, remove_, view_})
        if (w) {
            g_signal_handlers_disconnect_by_data(w, this);
            g_object_unref(w);
        }
    if (renderer_) {
        g_signal_handlers_disconnect_by_data(renderer_, this);
        g_object_unref(renderer_);
    }
}

void acl_editor_t::build(GtkWidget* column) {
    switch_ = gtk_check_button_new_with_label(
        ui::translate(app_, "qx.cfg.sec.acl.restrict_access").c_str());
    gtk_widget_set_name(switch_, "acl_switch");
    gtk_box_pack_start(GTK_BOX(column), switch_, FALSE, FALSE, 0);

    rows_ = gtk_list_store_new(1, G_TYPE_STRING);
    view_ = gtk_tree_view_new_with_model(GTK_TREE_MODEL(rows_));
    gtk_widget_set_name(view_, "acl_view");
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view_), FALSE);
    renderer_ = gtk_cell_renderer_text_new();
    g_object_set(renderer_, "editable", TRUE, nullptr);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view_), -1, "", renderer_, "text", 0,
                                                nullptr);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroller, -1, 120);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_container_add(GTK_CONTAINER(scroller), view_);
    gtk_box_pack_start(GTK_BOX(column), scroller, FALSE, FALSE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    add_ = gtk_button_new_with_label("+");
    gtk_widget_set_name(add_, "acl_add");
    remove_ = gtk_button_new_with_label("-");
    gtk_widget_set_name(remove_, "acl_remove");
    gtk_box_pack_start(GTK_BOX(buttons), add_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), remove_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    GtkWidget* hint = gtk_label_new(nullptr);
    char* markup =
        g_markup_printf_escaped("<i>%s</i>", ui::translate(app_, "qx.cfg.sec.acl.hint").c_str());
    gtk_label_set_markup(GTK_LABEL(hint), markup);
    g_free(markup);
    gtk_label_set_line_wrap(GTK_LABEL(hint), TRUE);
    gtk_label_set_xalign(GTK_LABEL(hint), 0);
    gtk_box_pack_start(GTK_BOX(column), hint, FALSE, FALSE, 0);

    // Kept alive until the editor goes, which may be after the window.
    for (GtkWidget* w : {switch_, add_, remove_, view_})
        g_object_ref(w);
    g_object_ref(renderer_);
    g_signal_connect(switch_, "toggled", G_CALLBACK(&acl_editor_t::on_toggled), this);
    g_signal_connect(add_, "clicked", G_CALLBACK(&acl_editor_t::on_clicked), this);
    g_signal_connect(remove_, "clicked", G_CALLBACK(&acl_editor_t::on_clicked), this);
    g_signal_connect(renderer_, "edited", G_CALLBACK(&acl_editor_t::on_edited), this);
    // The row's entry gets a name while it is open, so that tests (the
    // widget map) find it.
    g_signal_connect(renderer_, "editing-started",
                     G_CALLBACK(+[](GtkCellRenderer*, GtkCellEditable* editable, gchar*, gpointer) {
                         gtk_widget_set_name(GTK_WIDGET(editable), "acl_entry");
                     }),
                     nullptr);
    g_signal_connect(rows_, "row-inserted", G_CALLBACK(&acl_editor_t::on_inserted), this);
}

bool acl_editor_t::enabled_value(bool* locked) const {
    base::string_t text;
    uint8_t lock = 0;
    bool value = false;
    if (!app_.config().get_from(base::config_store_t::all_layers,
                                base::string_t("qx.security.acl_enabled"), text, &lock, nullptr) ||
        !base::string_to_bool(text, value)) {
        acl_editor_logger().error("qx.security.acl_enabled holds \"%s\", not a flag; shown off",
                                  text.c_str());
        value = false;
    }
    if (locked)
        *locked = lock != 0;
    return value;
}

void acl_editor_t::reload() {
    if (!rows_)
        return;
    filling_ = true;
    gtk_list_store_clear(rows_);
    for (const base::config_pair_t& pair : list_.entries()) {
        GtkTreeIter it;
        gtk_list_store_append(rows_, &it);
        gtk_list_store_set(rows_, &it, 0, pair.name.c_str(), -1);
    }
    bool enabled_locked = false;
    const bool e = enabled_value(&enabled_locked);
    const bool v = e && !enabled_locked && !read_only_;
    for (GtkWidget* w : {view_, add_, remove_})
        gtk_widget_set_sensitive(w, v);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(switch_), e && !enabled_locked);
    gtk_widget_set_sensitive(switch_, !read_only_);
    if (enabled_locked) {
        // Shows what binds this machine: a list locked off is not in force.
        gtk_widget_set_sensitive(switch_, FALSE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(switch_), e);
    }
    base::string_t text;
    uint8_t list_locked = 0;
    (void)app_.config().get_from(base::config_store_t::all_layers,
                                 base::string_t("qx.security.acl_list"), text, &list_locked,
                                 nullptr);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view_));
    if (list_locked) {
        for (GtkWidget* w : {view_, add_, remove_})
            gtk_widget_set_sensitive(w, FALSE);
        gtk_tree_selection_set_mode(selection, GTK_SELECTION_NONE);
    } else {
        gtk_tree_selection_set_mode(selection,
                                    read_only_ ? GTK_SELECTION_NONE : GTK_SELECTION_SINGLE);
    }
    filling_ = false;
}

void acl_editor_t::on_switch_toggled() {
    if (filling_)
        return;
    const bool checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(switch_));
    bool locked = false;
    (void)enabled_value(&locked);
    const bool v = checked && !locked;
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)),
                                checked ? GTK_SELECTION_SINGLE : GTK_SELECTION_NONE);
    for (GtkWidget* w : {view_, add_, remove_})
        gtk_widget_set_sensitive(w, v);
    enabled_.set_bool(v);
}

void acl_editor_t::on_add_clicked() {
    GtkTreeIter it;
    bool valid = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(rows_), &it);
    while (valid) {
        gchar* text = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(rows_), &it, 0, &text, -1);
        const bool empty = !text || !*text;
        g_free(text);
        valid = empty ? gtk_list_store_remove(rows_, &it)
                      : gtk_tree_model_iter_next(GTK_TREE_MODEL(rows_), &it);
    }
    // Appended without a value: the row-inserted handler opens it for
    // editing, and a value set after that would close the entry again.
    gtk_list_store_append(rows_, &it);
}

void acl_editor_t::on_remove_clicked() {
    GtkTreeIter it;
    GtkTreeModel* model = nullptr;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), &model,
                                         &it))
        return;
    gchar* text = nullptr;
    gtk_tree_model_get(model, &it, 0, &text, -1);
    list_.remove(base::string_t(text ? text : ""));
    g_free(text);
    gtk_list_store_remove(rows_, &it);
}

void acl_editor_t::on_row_edited(const char* path, const char* typed) {
    GtkTreeIter it;
    if (!path || !gtk_tree_model_get_iter_from_string(GTK_TREE_MODEL(rows_), &it, path))
        return;
    gchar* old_text = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(rows_), &it, 0, &old_text, -1);
    const base::string_t old_name(old_text ? old_text : "");
    g_free(old_text);
    switch (acl_apply_edit(list_, old_name, base::string_t(typed ? typed : ""))) {
    case acl_edit_t::unchanged: return;
    case acl_edit_t::accepted: gtk_list_store_set(rows_, &it, 0, typed, -1); break;
    case acl_edit_t::refused: gtk_list_store_remove(rows_, &it); break;
    }
    flip_trigger();
}

void acl_editor_t::flip_trigger() {
    base::string_t text;
    bool value = false;
    if (app_.config().get_from(base::config_store_t::all_layers,
                               base::string_t("qx.security.acl_trigger"), text, nullptr, nullptr))
        (void)base::string_to_bool(text, value);
    trigger_.set_bool(!value);
}

void acl_editor_t::on_toggled(GtkToggleButton*, gpointer self) {
    static_cast<acl_editor_t*>(self)->on_switch_toggled();
}

void acl_editor_t::on_clicked(GtkButton* button, gpointer self) {
    auto* editor = static_cast<acl_editor_t*>(self);
    if (GTK_WIDGET(button) == editor->add_)
        editor->on_add_clicked();
    else
        editor->on_remove_clicked();
}

void acl_editor_t::on_edited(GtkCellRendererText*, gchar* path, gchar* text, gpointer self) {
    static_cast<acl_editor_t*>(self)->on_row_edited(path, text);
}

void acl_editor_t::on_inserted(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gpointer self) {
    auto* editor = static_cast<acl_editor_t*>(self);
    // Rows the reload appends are not edited; a row the user adds is.
    if (editor->filling_ || !gtk_widget_get_realized(editor->view_))
        return;
    GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(editor->view_), 0);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(editor->view_), path, column, TRUE);
}

}  // namespace settings
