// ui/settings/recording_page.h: the recording page (id 10): automatic
// recording of incoming and outgoing sessions and the folder recordings go
// to. Every change writes at once and every outside change of the four
// recording keys reloads the page.
//
// Two variants, fixed at construction: the user's (user.conf) whenever the
// page has a settings host or the process is not root; the machine's
// (qx.recording.auto_start.incoming.admin in system.conf, the machine's
// recordings folder shown as plain text) in the standalone window of a
// root process. Nothing is opened as root: the user variant's folder link
// refuses there. GUI thread, except the change callbacks, which post
// themselves.
#pragma once

#include <cstdint>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

class recording_page_t : public ui::settings_page_t {
public:
    explicit recording_page_t(const page_context_t& context);
    ~recording_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 10; }

    // Reloads the rows, the link and the checks; posts itself from another
    // thread. Nothing before build.
    void show_path();
    // Runs the folder chooser: "Open" writes qx.recording.path, anything
    // else gives up the custom folder (qx.recording.path_cfg back to 1).
    void choose_folder();

    bool admin_mode() const { return admin_mode_; }
    // Who the process runs as when the folder link is clicked (tests).
    void set_uid(uint32_t uid) { uid_ = uid; }
    // The folder the link shows.
    const base::string_t& shown_folder() const { return folder_; }

    GtkWidget* incoming() const { return incoming_; }
    GtkWidget* outgoing() const { return outgoing_; }
    GtkWidget* default_row() const { return default_row_; }
    GtkWidget* custom_row() const { return custom_row_; }
    GtkWidget* browse() const { return browse_; }
    GtkWidget* link() const { return link_; }
    GtkWidget* link_label() const { return link_label_; }
    GtkWidget* path_section() const { return path_section_; }
    GtkWidget* unlock_button() const { return unlock_; }

private:
    void show_auto_start();
    bool flag(const char* key) const;
    GtkWidget* keep(GtkWidget* w, const char* name);
    void on_toggled(GtkWidget* w);
    void open_link();

    static void toggled_trampoline(GtkWidget* w, gpointer self);
    static void clicked_trampoline(GtkWidget* w, gpointer self);
    static gboolean released_trampoline(GtkWidget* w, GdkEvent* event, gpointer self);
    static gboolean crossing_trampoline(GtkWidget* w, GdkEvent* event, gpointer self);

    ui::gui_app_t& app_;
    base::logger_t log_{"recording_page"};
    ui::ui_dispatcher_t dispatcher_;
    settings_host_t* host_;
    file_chooser_t& chooser_;
    settings_paths_t paths_;
    const bool admin_mode_;
    uint32_t uid_;
    base::config_watch_t path_cfg_;
    base::config_binding_t path_;
    base::config_watch_t incoming_key_;
    base::config_watch_t outgoing_key_;
    base::string_t folder_;
    GtkWidget* incoming_ = nullptr;
    GtkWidget* outgoing_ = nullptr;
    GtkWidget* default_row_ = nullptr;
    GtkWidget* custom_row_ = nullptr;
    GtkWidget* browse_ = nullptr;
    GtkWidget* link_ = nullptr;
    GtkWidget* link_label_ = nullptr;
    GtkWidget* path_section_ = nullptr;
    GtkWidget* unlock_ = nullptr;
    GtkWidget* kept_[9] = {};
    uint32_t kept_count_ = 0;
    uint32_t filling_ = 0;
};

}  // namespace settings
