// ui/panels/recordings_panel.h: the main window's browser of the session
// recordings on this device: one file pane over the recordings folder
// (the default folder or "qx.recording.path", by "qx.recording.path_cfg"),
// listing folders and ".quenlix" files only. Opening a recording plays it
// through the host; a link leads to the recording settings and a button
// closes the tab.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/config/config_binding.h"
#include "base/memory/ref_counted.h"
#include "ui/boxes.h"
#include "ui/button.h"
#include "ui/executor.h"
#include "ui/file_manager/browser_view.h"
#include "ui/link_label.h"

namespace file_transfer {
class file_transfer_session_t;
}

namespace ui {
class gui_app_t;
}

namespace ui::panels {

// What the panel asks of its host. GUI thread.
struct recordings_actions_t {
    std::function<void(const std::string& path)> play;  // starts the player
    std::function<void()> close;                        // removes the tab
    std::function<void()> show_settings;                // the recording settings
};

// Whether a file name is one of a recording: it ends with ".quenlix" (a
// name only holding it, like "talk.quenlix.txt", is not).
bool is_recording_name(const std::string& name);

class recordings_panel_t : public event_box_layout_t,
                           public ::file_manager::i_file_browser_owner_t {
public:
    static constexpr uint32_t panel_id = 9;
    static constexpr int close_width = 120;

    // Builds the panel on the GUI thread. `app` is borrowed for the
    // panel's life; `default_folder` is the recordings folder of the user
    // (made when missing).
    recordings_panel_t(gui_app_t& app, recordings_actions_t actions, std::string default_folder);
    // Stops the pane's file source before any widget goes.
    ~recordings_panel_t() override;

    // The folder the keys choose now.
    std::string chosen_folder();
    // Runs on every change of either folder key, on any thread.
    void on_path_changed();

    ::file_manager::file_browser_view_t& pane() { return *pane_; }
    bool settings_link_packed() const { return link_packed_; }
    push_button_t& close_button() { return *close_; }
    link_label_t& settings_link() { return *link_; }

    // The pane's owner: only opening a file does anything.
    void transfer_selection(bool) override {}
    void delete_selection(bool) override {}
    void open_selection(bool local) override;
    std::string start_folder(::file_manager::file_browser_view_t&) override { return {}; }
    void folder_changed(::file_manager::file_browser_view_t&, const std::string&) override {}

private:
    gui_app_t& app_;
    recordings_actions_t actions_;
    const std::string default_folder_;
    ui_dispatcher_t dispatcher_;
    std::unique_ptr<file_transfer::file_transfer_session_t> source_;
    std::unique_ptr<::file_manager::file_browser_view_t> pane_;
    base::ref_ptr_t<push_button_t> close_;
    base::ref_ptr_t<link_label_t> link_;
    base::ref_ptr_t<box_t> boxes_[6];  // column, bar, spacers and fillers
    bool link_packed_ = false;
    bool built_ = false;
    // Last: they call back into what is above.
    base::config_binding_t path_cfg_;
    base::config_binding_t path_;
};

}  // namespace ui::panels
