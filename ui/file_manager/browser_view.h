// ui/file_manager/browser_view.h: one pane of the file manager: a path bar
// (Back, Up, Home, Reload and an editable path) above the sorted list of
// one folder of a file system (this device or the peer). The pane never
// touches files: it asks its source and hears the answers, from any
// thread, through a counted forwarder that it detaches when it goes, so a
// late answer reaches nothing. Rows without an entry ("..", the new
// folder being named) and folders stay on top. A failed listing shows a
// notice in place of the list. The pane watches the folder it shows and
// follows its changes; a right click opens its menu; names are edited in
// place (rename, new folder) and checked before they reach the source.
// GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/config/config_binding.h"
#include "base/memory/ref_counted.h"
#include "session/file_transfer/file_system.h"
#include "ui/executor.h"
#include "ui/file_manager/browser_menu.h"
#include "ui/file_manager/dialog_frame.h"
#include "ui/file_manager/dialogs.h"
#include "ui/file_manager/file_names.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {
class gui_app_t;
}

typedef struct _GtkTreeViewColumn GtkTreeViewColumn;
typedef struct _GdkEventButton GdkEventButton;
typedef struct _GdkEventKey GdkEventKey;

namespace file_manager {

class file_browser_view_t;

// The names of a pane's selection as its source gave them.
struct file_name_list_t : base::ref_counted_t {
    file_transfer::name_list_t names;
};

class i_file_browser_owner_t {
public:
    virtual ~i_file_browser_owner_t();
    // The menu's upload or download entry (`local`: the pane's side).
    virtual void transfer_selection(bool local) = 0;
    virtual void delete_selection(bool local) = 0;
    // A double click that opened no folder.
    virtual void open_selection(bool local) = 0;
    // The folder to open first; empty: the source's home.
    virtual std::string start_folder(file_browser_view_t& pane) = 0;
    virtual void folder_changed(file_browser_view_t& pane, const std::string& path) = 0;
};

class file_browser_view_t : public ui::container_t,
                            public i_panel_close_listener_t,
                            public i_file_browser_menu_target_t {
public:
    // `local`: this device's side. Without `transfer_entries` the menu
    // offers neither transfers nor deletion.
    file_browser_view_t(ui::gui_app_t& app, bool local, i_file_browser_owner_t* owner,
                        bool transfer_entries = true);
    ~file_browser_view_t() override;  // detaches from the source first

    void build();
    // Lists only folders and the files whose names end with `suffix`
    // (empty: every file); from the next listing on.
    void set_name_suffix(const std::string& suffix) { name_suffix_ = suffix; }
    // The owner's start folder, else the source's home.
    void set_source(file_transfer::file_system_t* source);
    void set_source_at(file_transfer::file_system_t* source, const std::string& path);

    // Stops every request and the watch, and asks the source nothing more
    // (its session ended).
    void drop_source();

    void go_back();
    void go_up();
    void go_home();
    void reload();
    // As typed into the path bar.
    void navigate(const std::string& path);

    const std::string& current_path() const { return current_; }
    bool local() const { return local_; }
    // The rows in the order shown (names; ".." included).
    std::vector<std::string> shown_names() const;
    // Listings applied so far (tests wait for the next one).
    uint32_t listings() const { return listings_; }
    // As a click on the column's header does (`column`: a sort_column_t).
    void sort_by(int column, bool ascending);
    bool notice_shown() const { return notice() != nullptr; }
    // The notice shown in place of the list; null when none.
    dialog_frame_t* notice() const { return notice_slot_ ? notice_slot_->current() : nullptr; }
    GtkWidget* back_button() const { return back_; }
    GtkWidget* path_entry() const;
    GtkWidget* tree() const { return tree_; }
    // Closes the notice (its OK button does the same).
    void close() override;

    // The selection's entries, in the list's order (".." and the new
    // folder's row left out).
    base::ref_ptr_t<file_name_list_t> selected_names() const;
    void enable_transfer_entry(bool enabled) { menu_->set_transfer_sensitive(enabled); }
    file_browser_menu_t& menu() { return *menu_; }
    // Opens the one selected folder (or the parent for a row without an
    // entry); false when nothing was opened.
    bool activate_selection();
    // The list's mouse and key handling; true when the event stops here.
    bool on_button_press(const GdkEventButton& event);
    bool on_key_press(const GdkEventKey& event);
    // The end of an in-place edit of the row at `path` (the shown order's
    // path text): a rename, or the new folder's name.
    void on_name_edited(const std::string& path, const std::string& text);
    void cancel_new_folder();
    bool naming_new_folder() const { return new_folder_; }

    // Menu entries.
    void begin_rename() override;
    void request_transfer() override;
    void request_delete() override;
    void show_properties() override;
    void begin_new_folder() override;
    size_t selected_count() const override;

private:
    class forwarder_t;
    void on_folder(int32_t code, const std::string& path);
    void on_listing(int32_t code, const file_transfer::entry_list_t& entries);
    void on_result(int32_t code);
    void on_changes(const file_transfer::entry_list_t& added,
                    const file_transfer::entry_list_t& removed,
                    const file_transfer::entry_list_t& changed);
    void apply_changes(const file_transfer::entry_list_t& added,
                       const file_transfer::entry_list_t& removed,
                       const file_transfer::entry_list_t& changed);
    struct row_t;
    struct change_t;
    struct row_look_t;
    static GtkListStore* new_store();
    // Negative when `a` is shown above `b` in the current order.
    int shown_compare(const sort_key_t& a, const sort_key_t& b) const;
    // A new row in `rows_` (not yet in a store); its index.
    int make_row(const file_transfer::file_entry_t* entry, bool placeholder, row_look_t& look);
    void put_row(GtkListStore* store, int index, int position, const row_look_t& look);
    // Where `row` goes in the shown store.
    int insert_position(const row_t& row) const;
    // Inserts a row at its place in the order; its position.
    int add_row(const file_transfer::file_entry_t* entry, bool placeholder = false);
    void show_sort_indicator();
    // Fills the row's entry and sort key; the texts and icon to show.
    row_look_t describe(row_t& row, const file_transfer::file_entry_t& entry,
                        bool folder_size) const;
    // The row showing `name` with an entry; false when none.
    bool find_entry_row(const std::string& name, int* index) const;
    void remove_placeholder();
    std::vector<const row_t*> selected_rows() const;
    void start_editing(GtkTreePath* path);
    void show_error(int32_t code);

    ui::gui_app_t& app_;
    bool local_;
    i_file_browser_owner_t* owner_;
    file_transfer::file_system_t* source_ = nullptr;
    ui::ui_dispatcher_t dispatcher_;
    base::config_watch_t parent_key_;
    std::string current_;
    std::vector<std::string> history_;
    bool going_back_ = false;
    uint32_t listings_ = 0;
    // Listings asked for and not answered yet, and the changes heard
    // meanwhile: a peer may send a change ahead of a listing taken before
    // it, so they are applied again over each listing that lands.
    uint32_t pending_listings_ = 0;
    std::vector<change_t> late_changes_;
    // Changes heard while a name is edited: GTK ends an edit when any row
    // goes, so they wait for the edit's end.
    std::vector<change_t> held_changes_;
    bool editing() const;
    void apply_held_changes();
    void after_edit();
    base::ref_ptr_t<forwarder_t> forwarder_;
    bool watching_ = false;
    bool new_folder_ = false;
    std::string name_suffix_;
    bool listed(const file_transfer::file_entry_t& entry) const;
    // Row data: the store holds indexes into this list; removed rows leave
    // an empty slot until the next listing.
    std::vector<std::unique_ptr<row_t>> rows_;
    std::unique_ptr<file_browser_menu_t> menu_;
    // The shown rows, in the shown order (the pane sorts them itself).
    GtkListStore* store_ = nullptr;
    int sort_column_ = sort_by_name;
    bool sort_ascending_ = true;
    GtkTreeViewColumn* sort_columns_[3] = {nullptr, nullptr, nullptr};  // name, size, date
    GtkWidget* tree_ = nullptr;
    GtkTreeViewColumn* name_column_ = nullptr;
    GtkCellRenderer* name_renderer_ = nullptr;
    GtkWidget* scroller_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* combo_ = nullptr;
    GtkWidget* back_ = nullptr;
    GtkWidget* content_ = nullptr;  // path bar and list, hidden under a notice
    std::unique_ptr<dialog_slot_t> notice_slot_;
};

}  // namespace file_manager
