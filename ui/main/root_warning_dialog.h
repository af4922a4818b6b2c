// ui/main/root_warning_dialog.h: the small window a front end started by
// root shows instead of its main window. OK or closing the window ends
// the GTK main loop. GTK main thread.
#pragma once

#include "base/log/log.h"

typedef struct _GtkWidget GtkWidget;

namespace ui {
class gui_app_t;
}

namespace ui::main {

class root_warning_dialog_t {
public:
    explicit root_warning_dialog_t(gui_app_t& app);
    ~root_warning_dialog_t();
    root_warning_dialog_t(const root_warning_dialog_t&) = delete;
    root_warning_dialog_t& operator=(const root_warning_dialog_t&) = delete;

    // Builds and shows the window; returns at once (the main loop keeps it).
    void show();
    GtkWidget* window() const { return window_; }
    GtkWidget* ok_button() const { return ok_; }
    GtkWidget* label() const { return label_; }

private:
    base::logger_t logger_{"root_warning"};
    gui_app_t& app_;
    GtkWidget* window_ = nullptr;
    GtkWidget* ok_ = nullptr;
    GtkWidget* label_ = nullptr;
};

}  // namespace ui::main
