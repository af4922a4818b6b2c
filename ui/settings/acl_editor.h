// ui/settings/acl_editor.h: the access-list section of the security page:
// the switch that restricts incoming sessions to the listed IDs and
// aliases, the editable list, and its add and remove buttons. Every
// accepted edit, removal and switch change is written at once; every edit
// (accepted or refused) flips qx.security.acl_trigger once, so that the
// page reloads the rows from the stored list. GUI thread only.
#pragma once

#include <cstdint>

#include "base/config/config_binding.h"
#include "ui/gtk_types.h"

namespace ui {
class gui_app_t;
}

namespace settings {

class acl_editor_t {
public:
    // `layer`: where the switch and the list are written (0: nowhere).
    acl_editor_t(ui::gui_app_t& app, int32_t layer, bool read_only);
    acl_editor_t(const acl_editor_t&) = delete;
    acl_editor_t& operator=(const acl_editor_t&) = delete;
    ~acl_editor_t();

    // Adds the section's rows to the vertical box `column`.
    void build(GtkWidget* column);
    // Rows from the stored list; switch, sensitivity and selection mode
    // from the keys and their locks.
    void reload();

    void on_switch_toggled();
    void on_add_clicked();
    void on_remove_clicked();
    // `path`: the row's tree path text; `text`: what was typed.
    void on_row_edited(const char* path, const char* text);

    GtkWidget* acl_switch() const { return switch_; }
    GtkWidget* view() const { return view_; }
    GtkWidget* add_button() const { return add_; }
    GtkWidget* remove_button() const { return remove_; }
    GtkListStore* rows() const { return rows_; }
    int32_t layer() const { return list_.layer(); }

private:
    static void on_toggled(GtkToggleButton*, gpointer self);
    static void on_clicked(GtkButton* button, gpointer self);
    static void on_edited(GtkCellRendererText*, gchar* path, gchar* text, gpointer self);
    static void on_inserted(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gpointer self);
    bool enabled_value(bool* locked) const;
    void flip_trigger();

    ui::gui_app_t& app_;
    bool read_only_;
    base::config_entry_t enabled_;
    base::config_entry_t trigger_;
    base::config_list_t list_;
    GtkWidget* switch_ = nullptr;
    GtkWidget* view_ = nullptr;
    GtkWidget* add_ = nullptr;
    GtkWidget* remove_ = nullptr;
    GtkListStore* rows_ = nullptr;
    GtkCellRenderer* renderer_ = nullptr;
    bool filling_ = false;
};

}  // namespace settings
