// ui/settings/file_transfer_page.h: the file transfer page (id 9): whether
// the file manager's browser panes list the parent folder "..". Writes
// user.conf at once and follows outside changes. GUI thread, except the
// change callback, which posts itself.
#pragma once

#include <cstdint>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

class file_transfer_page_t : public ui::settings_page_t {
public:
    explicit file_transfer_page_t(const page_context_t& context);
    ~file_transfer_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 9; }

    // Sets the check from the configuration; posts itself from another
    // thread. Nothing before build.
    void show_values();

    GtkWidget* parent_folder() const { return check_; }

private:
    static void toggled_trampoline(GtkWidget* w, gpointer self);

    ui::gui_app_t& app_;
    base::logger_t log_{"file_transfer_page"};
    ui::ui_dispatcher_t dispatcher_;
    base::config_entry_t parent_folder_;
    GtkWidget* check_ = nullptr;
    uint32_t filling_ = 0;
};

}  // namespace settings
