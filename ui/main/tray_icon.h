// ui/main/tray_icon.h: the tray role's icon in the desktop's notification
// area, with its menu New Session / Quit. Its picture, title and tooltip
// are set once; the role only shows or hides it.
#pragma once

#include <memory>

#include "base/memory/shared_buffer.h"
#include "ui/gtk_types.h"

namespace ui {
class gui_app_t;
}

namespace ui::main {

// What the icon's commands reach. GTK main thread.
class i_tray_listener_t {
public:
    virtual ~i_tray_listener_t();
    virtual void on_quit() = 0;
    // The New Session entry, or the icon itself activated (left click).
    virtual void on_new_session() = 0;
};

// Everything on the GTK main thread.
class tray_icon_t {
public:
    // Both borrowed for the icon's life; `listener` may be null (the
    // commands then do nothing). No GTK object yet.
    tray_icon_t(gui_app_t& app, i_tray_listener_t* listener);
    tray_icon_t(const tray_icon_t&) = delete;
    tray_icon_t& operator=(const tray_icon_t&) = delete;
    ~tray_icon_t();

    // Creates the status icon and its menu, once. `custom_icon`: the
    // picture bytes of a custom client's "custom_icon" entry, shown in
    // place of the built-in icon (a picture that does not decode leaves
    // the icon without one); empty for the built-in icon. The title is
    // "qx.ui.window_title" as it reads now.
    void build(const base::shared_buffer_t& custom_icon);
    void show();
    void hide();

    GtkStatusIcon* status_icon() const;
    GtkWidget* menu() const;
    // The icon's picture (null before build or when none decoded).
    GdkPixbuf* pixbuf() const;
    // What "popup-menu" and "activate" do, for the role's tests.
    void popup_menu();
    void activate();

private:
    struct parts_t;  // GTK objects, in tray_icon.cpp
    gui_app_t& app_;
    i_tray_listener_t* listener_;
    std::unique_ptr<parts_t> parts_;
};

}  // namespace ui::main
