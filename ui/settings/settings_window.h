// ui/settings/settings_window.h: the standalone settings window: one
// settings panel in a top-level window, in global mode (the machine's
// settings, run as root, no host) or in main-window mode (the user's
// settings, with the role's host). Closing it tells the role, which ends
// its main loop. GUI thread, except close.
#pragma once

#include <cstdint>

#include "base/threads/callback.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/settings/settings_panel.h"
#include "ui/settings_frame.h"

namespace settings {

class settings_window_t : public ui::settings_frame_owner_t {
public:
    // Everything borrowed outlives the window; `host` null in global mode.
    settings_window_t(ui::gui_app_t& app, bool global, settings_host_t* host,
                      ui::server_time_source_t* time, page_factory_t factory = nullptr);
    settings_window_t(const settings_window_t&) = delete;
    settings_window_t& operator=(const settings_window_t&) = delete;
    ~settings_window_t() override;

    // The picture (PNG or another format GdkPixbuf reads) of a custom
    // client's window icon; borrowed until show. Without one, or when it
    // does not decode, the window takes the built-in icon.
    void set_custom_icon(const uint8_t* data, uint32_t size) {
        icon_data_ = data;
        icon_size_ = size;
    }
    // Builds and shows the window at `page` (1: the first page; 3: the
    // security page with its set-password dialog). Once.
    void show(uint32_t page);
    // Any thread: destroys the window on the GUI thread.
    void close();
    // Called once when the window has gone (closed by the user or close).
    void on_closed(const base::closure_t& closed) { closed_ = closed; }

    void on_page_changed() override;

    settings_panel_t& panel() { return panel_; }
    GtkWidget* window() const { return window_; }

private:
    static void on_destroy(GtkWidget*, gpointer self);
    void set_icon();

    ui::gui_app_t& app_;
    ui::ui_dispatcher_t dispatcher_;
    bool global_;
    settings_panel_t panel_;
    GtkWidget* window_ = nullptr;
    base::closure_t closed_;
    const uint8_t* icon_data_ = nullptr;
    uint32_t icon_size_ = 0;
};

}  // namespace settings
