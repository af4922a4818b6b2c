// ui/panels/foss_panel.h: the main window's open-source notices panel: the
// licence notices of the libraries the program links, one read-only
// monospace text in a 775-pixel column under its title. The text is made
// at build time from the packages' Debian copyright files. GUI thread only.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {
class gui_app_t;
}

namespace ui::panels {

// The notices as built into the program (UTF-8, NUL-terminated).
const char* foss_notices_text();
uint32_t foss_notices_size();

class foss_panel_t : public bin_t {
public:
    static constexpr uint32_t panel_id = 6;
    static constexpr int column_width = 775;

    // Builds the whole panel. `app` is borrowed for the call.
    explicit foss_panel_t(gui_app_t& app);
    ~foss_panel_t() override;

    // Each time the tab is added again: back to the first line.
    void on_shown();

    label_t& title() { return *title_; }
    GtkWidget* text_view() const { return text_view_; }
    GtkAdjustment* vertical() const { return vertical_; }
    GtkWidget* column() const { return column_; }

private:
    base::ref_ptr_t<label_t> title_;
    GtkWidget* column_ = nullptr;
    GtkWidget* text_view_ = nullptr;
    GtkWidget* scrolled_ = nullptr;
    GtkAdjustment* vertical_ = nullptr;
};

}  // namespace ui::panels
