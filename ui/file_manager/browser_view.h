// ui/file_manager/browser_view.h: one pane of the file manager: a path bar
// (Back, Up, Home, Reload and an editable path) above the sorted list of
// one folder of a file system (this device or the peer). The pane never
// touches files: it asks its source and hears the answers, from any
// thread, through a counted forwarder that it detaches when it goes, so a
// late answer reaches nothing. Rows without an entry ("..") and folders
// stay on top. A failed listing shows a notice in place of the list.
// GUI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/config/config_binding.h"
#include "base/memory/ref_counted.h"
#include "session/file_transfer/file_system.h"
#include "ui/executor.h"
#include "ui/file_manager/dialog_frame.h"
#include "ui/file_manager/dialogs.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {
class gui_app_t;
}

namespace file_manager {

class file_browser_view_t;

class i_file_browser_owner_t {
public:
    virtual ~i_file_browser_owner_t();
    // The folder to open first; empty: the source's home.
    virtual std::string start_folder(file_browser_view_t& pane) = 0;
    virtual void folder_changed(file_browser_view_t& pane, const std::string& path) = 0;
};

class file_browser_view_t : public ui::container_t, public i_panel_close_listener_t {
public:
    // `local`: this device's side.
    file_browser_view_t(ui::gui_app_t& app, bool local, i_file_browser_owner_t* owner);
    ~file_browser_view_t() override;  // detaches from the source first

    void build();
    // The owner's start folder, else the source's home.
    void set_source(file_transfer::file_system_t* source);
    void set_source_at(file_transfer::file_system_t* source, const std::string& path);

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
    bool notice_shown() const { return notice_slot_ && notice_slot_->current() != nullptr; }
    GtkWidget* back_button() const { return back_; }
    GtkWidget* path_entry() const;
    GtkWidget* tree() const { return tree_; }
    // Closes the notice (its OK button does the same).
    void close() override;

private:
    class forwarder_t;
    void on_folder(int32_t code, const std::string& path);
    void on_listing(int32_t code, const file_transfer::entry_list_t& entries);
    void add_row(const file_transfer::file_entry_t* entry);
    void clear_rows();
    void show_error(int32_t code);
    static int compare_trampoline(GtkTreeModel* model, GtkTreeIter* a, GtkTreeIter* b,
                                  gpointer self);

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
    base::ref_ptr_t<forwarder_t> forwarder_;
    // Row data: the store holds indexes into this list (-1: "..").
    struct row_t;
    std::vector<std::unique_ptr<row_t>> rows_;
    GtkListStore* store_ = nullptr;
    GtkTreeModel* sorted_ = nullptr;
    GtkWidget* tree_ = nullptr;
    GtkWidget* scroller_ = nullptr;
    GtkWidget* bar_ = nullptr;
    GtkWidget* combo_ = nullptr;
    GtkWidget* back_ = nullptr;
    GtkWidget* content_ = nullptr;  // path bar and list, hidden under a notice
    std::unique_ptr<dialog_slot_t> notice_slot_;
};

}  // namespace file_manager
