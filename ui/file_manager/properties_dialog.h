// ui/file_manager/properties_dialog.h: the properties of a pane's
// selection, in place of the pane's list: name, total size and, for one
// file, its three times at once; with a folder among the selection the
// file system counts everything below it while a spinner turns. The
// answer comes on the file system's thread through a counted forwarder
// that the dialog detaches when it goes, so a late answer reaches
// nothing. GUI thread only.
#pragma once

#include <memory>
#include <mutex>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "session/file_transfer/file_system.h"
#include "ui/executor.h"
#include "ui/file_manager/dialog_frame.h"
#include "ui/file_manager/dialogs.h"
#include "ui/label.h"

namespace ui {
class accent_box_t;
class image_button_t;
}  // namespace ui

namespace file_manager {

// The dialog's side of an answer, on the GUI thread.
class i_properties_sink_t {
public:
    virtual ~i_properties_sink_t();
    virtual void on_properties(int32_t code, const file_transfer::entry_list_t& entries) = 0;
};

class file_properties_dialog_t : public dialog_frame_t, public i_properties_sink_t {
public:
    // `selection` is not empty; `source` answers a folder count.
    file_properties_dialog_t(ui::gui_app_t& app, file_transfer::file_system_t& source,
                             i_panel_close_listener_t* close_listener,
                             const file_transfer::entry_list_t& selection);
    ~file_properties_dialog_t() override;

    void on_properties(int32_t code, const file_transfer::entry_list_t& entries) override;

    std::string title_text() const;
    std::string info_text() const;
    std::string size_text() const;
    std::string time_text(int which) const;  // 0 created, 1 modified, 2 accessed
    bool spinning() const;
    ui::image_button_t& ok_button() { return *ok_; }
    // What the file system was handed (tests answer through it late).
    const base::ref_ptr_t<file_transfer::properties_sink_t>& forwarder() const;

private:
    class forwarder_t;
    GtkWidget* row_of(GtkWidget* child, bool expand);

    ui::gui_app_t& app_;
    ui::ui_dispatcher_t dispatcher_;
    i_panel_close_listener_t* close_listener_;
    std::unique_ptr<ui::accent_box_t> panel_;
    ui::label_t title_, info_, size_, times_[3];
    GtkWidget* spinner_ = nullptr;
    base::ref_ptr_t<ui::image_button_t> ok_;
    base::ref_ptr_t<file_transfer::properties_sink_t> forwarder_;
};

}  // namespace file_manager
