// ui/file_manager/dialog_frame.h: the in-place dialogs of the file manager.
// A dialog is a frame that fills its owner's area and keeps one content
// panel centred at its natural size; `dialog_slot_t` is the owner's side:
// at most one dialog, shown in place of the owner's content, which comes
// back when the dialog closes. Dialogs answer only through their
// listeners; nothing blocks. GUI thread only.
#pragma once

#include <memory>

#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace file_manager {

class dialog_frame_t : public ui::container_t {
public:
    dialog_frame_t();
    ~dialog_frame_t() override;

protected:
    // Once, after the derived dialog built its panel: the frame's boxes
    // with `content` centred in them.
    void layout(ui::widget_t& content);

private:
    ui::box_t top_, middle_, bottom_, left_, centre_, right_;
};

class dialog_slot_t {
public:
    // `box` is the owner's GtkBox, `content` its regular child.
    dialog_slot_t(GtkWidget* box, GtkWidget* content);
    dialog_slot_t(const dialog_slot_t&) = delete;
    dialog_slot_t& operator=(const dialog_slot_t&) = delete;
    ~dialog_slot_t();  // destroys a dialog still shown; nothing is answered

    // Closes the current dialog, then shows `dialog` in the content's place.
    void show(std::unique_ptr<dialog_frame_t> dialog);
    // Removes and destroys the dialog and shows the content again. Safe
    // from the dialog's own answer: the dialog dies after the call returns
    // to GTK.
    void close();
    dialog_frame_t* current() const { return current_.get(); }

private:
    GtkWidget* box_;
    GtkWidget* content_;
    std::unique_ptr<dialog_frame_t> current_;
};

}  // namespace file_manager
