// ui/settings/dialog_host.h: how a page shows one of its dialogs full-size
// in place of the settings frame, and ends it. GUI thread only.
#pragma once

namespace ui {
class widget_t;
}

namespace settings {

class dialog_host_t {
public:
    virtual ~dialog_host_t();
    // Hides the frame and shows `dialog` in its place; the dialog stays the
    // caller's and must outlive its showing (until close_dialog).
    virtual void show_dialog(ui::widget_t& dialog) = 0;
    // Removes the shown dialog, if any, and shows the frame again with the
    // same page selected.
    virtual void close_dialog() = 0;
    virtual void hide_frame() = 0;
};

// A page that carries out the set-password request (the security page).
class password_request_target_t {
public:
    virtual ~password_request_target_t();
    virtual void set_keep_password_dialog(bool keep) = 0;
    // Opens the set-password dialog, or, read-only, asks the host for the
    // machine's window at the set-password request.
    virtual void request_password_dialog() = 0;
};

}  // namespace settings
