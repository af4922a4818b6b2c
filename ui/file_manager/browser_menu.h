// ui/file_manager/browser_menu.h: the right-click menu of a file pane:
// rename, upload or download, delete, properties and new folder, each
// shown only when it fits the selection. The menu reaches its pane only
// through `i_file_browser_menu_target_t`. GUI thread only.
#pragma once

#include <cstddef>

#include "ui/menu.h"

namespace ui {
class gui_app_t;
}

typedef union _GdkEvent GdkEvent;

namespace file_manager {

class i_file_browser_menu_target_t {
public:
    virtual void begin_rename() = 0;
    virtual void request_transfer() = 0;
    virtual void request_delete() = 0;
    virtual void show_properties() = 0;
    virtual void begin_new_folder() = 0;
    // Selected rows, ".." and the new-folder row included.
    virtual size_t selected_count() const = 0;

protected:
    ~i_file_browser_menu_target_t() = default;
};

class file_browser_menu_t : public ui::menu_t {
public:
    // `local`: the transfer entry uploads, else it downloads. Without
    // `transfer_entries` the menu never offers a transfer or a deletion.
    file_browser_menu_t(ui::gui_app_t& app, i_file_browser_menu_target_t& target, bool local,
                        bool transfer_entries);
    ~file_browser_menu_t() override;

    void build();
    // Shows the entries that fit the selection, then pops up where the
    // right click `event` happened.
    void popup(const GdkEvent* event);
    // Shows the entries as `popup` would, without popping up.
    void fit_selection();
    void set_transfer_sensitive(bool sensitive);

    enum item_t : int { rename_item, transfer_item, delete_item, properties_item, new_folder_item };
    ui::image_menu_item_t& item(item_t which) { return items_[which]; }

private:
    ui::gui_app_t& app_;
    i_file_browser_menu_target_t& target_;
    bool local_;
    bool transfer_entries_;
    ui::image_menu_item_t items_[5];
};

}  // namespace file_manager
