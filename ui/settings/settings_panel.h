// ui/settings/settings_panel.h: the settings panel: a header, the list of
// pages on the left and the shown page on the right, inside one widget
// that the settings window (or the front end's main window) hosts. Main-
// window mode holds the user's pages, global mode only those with settings
// of the whole machine; the list is fixed when the panel is built. A page
// may show a dialog full-size in the frame's place. GUI thread only.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/boxes.h"
#include "ui/gtk_types.h"
#include "ui/settings/dialog_host.h"
#include "ui/settings_frame.h"

namespace ui {
class gui_app_t;
class server_time_source_t;
}  // namespace ui

namespace settings {

class file_chooser_t;
class settings_host_t;
class i_wol_group_t;

// The files and folders the pages show or open, filled by the role that
// hosts the panel (ui/ does not know the installation's layout). Empty
// texts: the page offers nothing for that path.
struct settings_paths_t {
    base::string_t user_dir;               // the user's data folder
    base::string_t connection_trace;       // the global connection_trace.txt
    base::string_t recordings_dir;         // the user's recordings
    base::string_t global_recordings_dir;  // the machine's recordings
    base::string_t screenshot_dir;         // the default screenshot folder
    base::string_t chat_dir;               // the default chat-log folder
    base::string_t account_picture;        // the desktop account's picture
    base::string_t user_picture;           // user.png in the user's data folder
};

// What a page may be handed; every pointer is borrowed and outlives the
// panel.
struct page_context_t {
    settings_paths_t paths;
    ui::gui_app_t* app = nullptr;
    settings_host_t* host = nullptr;           // null in the machine's window
    dialog_host_t* dialogs = nullptr;          // the panel
    ui::server_time_source_t* time = nullptr;  // null: the local clock
    file_chooser_t* chooser = nullptr;         // null: file_chooser_t::standard()
    // The main window's show_panel (4: the alias set-up); empty where no
    // main window exists (the settings process).
    base::callback_t<void(uint32_t)> show_panel;
    bool installed = false;  // the installed (global) copy, not a portable one
    // The clients allowed to wake this machine; null where no account
    // keeps them (the page then offers no list).
    i_wol_group_t* wol_group = nullptr;
    // The desktop's own wallpaper file; empty: none known.
    base::callback_t<base::string_t()> wallpaper_path;
};

// Makes the page of an id; null leaves the page out of the list.
using page_factory_t =
    base::callback_t<base::ref_ptr_t<ui::settings_page_t>(uint32_t, const page_context_t&)>;
// The security page, and a titled placeholder for every page whose
// content is not built in yet.
base::ref_ptr_t<ui::settings_page_t> default_page(uint32_t id, const page_context_t& context);

class settings_panel_t : public dialog_host_t {
public:
    // `view_host` (may be null) is told after every selection. An empty
    // factory means default_page.
    settings_panel_t(ui::gui_app_t& app, settings_host_t* host, ui::server_time_source_t* time,
                     ui::settings_frame_owner_t* view_host, page_factory_t factory = nullptr);
    settings_panel_t(const settings_panel_t&) = delete;
    settings_panel_t& operator=(const settings_panel_t&) = delete;
    ~settings_panel_t() override;

    // Makes every page of the mode once (the switches are read now) and
    // returns the outer widget; a page's widgets are built when it is
    // first selected. A second call changes nothing.
    ui::widget_t& build_pages(bool global);
    // Main-window mode, packed into `box` with expand and fill.
    void build(GtkBox* box);
    static constexpr uint32_t panel_id = 5;

    // Runs the current page's on_show; nothing on an empty panel.
    void on_show();
    // The current page's id; 0 on an empty panel.
    uint32_t current_page_id() const;
    // Selects the page that holds `id` (command-line ids included); 3 also
    // carries out the set-password request. False, nothing changed, when no
    // page holds it.
    bool select_page(uint32_t id);
    void request_password_dialog(bool request) { password_request_ = request; }
    // Before build_pages.
    void set_paths(const settings_paths_t& paths) { context_.paths = paths; }
    // Before build_pages; borrowed.
    void set_chooser(file_chooser_t* chooser) { context_.chooser = chooser; }
    void set_show_panel(const base::callback_t<void(uint32_t)>& show) {
        context_.show_panel = show;
    }
    void set_installed(bool installed) { context_.installed = installed; }
    // Borrowed for the panel's life.
    void set_wol_group(i_wol_group_t* group) { context_.wol_group = group; }
    void set_wallpaper_path(const base::callback_t<base::string_t()>& lookup) {
        context_.wallpaper_path = lookup;
    }

    void show_dialog(ui::widget_t& dialog) override;
    void close_dialog() override;
    void hide_frame() override;

    ui::settings_frame_t& frame() { return frame_; }
    ui::widget_t& outer() { return outer_; }
    ui::widget_t* dialog() const { return dialog_; }
    bool global() const { return global_; }

private:
    base::logger_t log_{"settings_panel"};
    page_context_t context_;
    page_factory_t factory_;
    ui::event_box_layout_t outer_;
    ui::settings_frame_t frame_;
    ui::widget_t* dialog_ = nullptr;
    bool password_request_ = false;
    bool built_ = false;
    bool global_ = false;
};

}  // namespace settings
