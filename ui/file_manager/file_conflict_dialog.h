// ui/file_manager/file_conflict_dialog.h: the question when a copied file
// meets a file of the same name: two large rows (copy and replace, do not
// copy), each describing one of the files with "newer" and "larger"
// markers, a "for all" check box and Cancel. Answers once through its
// listener. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text/string.h"
#include "ui/check_button.h"
#include "ui/file_manager/dialogs.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace file_transfer {
class file_entry_t;
}

namespace file_manager {

class i_file_conflict_listener_t {
public:
    virtual ~i_file_conflict_listener_t();
    // action 2 replaces, 1 skips; `handle` as in the folder question.
    virtual void resolve_file(int32_t job_id, uint32_t handle, uint32_t action, bool repeat) = 0;
    virtual void cancel_file(int32_t job_id) = 0;
};

// A clickable row: icon, title and detail; a click is a press and a
// release while the pointer is over the row.
class option_row_t : public ui::clickable_event_box_t {
public:
    option_row_t(const ui::embedded_image_t& icon, const base::string_t& title,
                 const base::string_t& detail);
    ~option_row_t() override;

    void set_on_click(const ui::click_handler_t& handler) { click_ = handler; }
    bool hovered() const { return hovered_; }
    bool pressed() const { return pressed_; }
    const base::string_t& detail() const { return detail_text_; }
    // The background the row paints now, 0xRRGGBB.
    uint32_t fill_colour() const;

private:
    bool on_press(GtkWidget*, GdkEvent*);
    bool on_release(GtkWidget*, GdkEvent*);
    bool on_enter(GtkWidget*, GdkEvent*);
    bool on_leave(GtkWidget*, GdkEvent*);
    bool paint(GtkWidget* widget, cairo_t* cr);
    void set_text_colour(const char* colour);

    bool pressed_ = false;
    bool hovered_ = false;
    ui::click_handler_t click_;
    base::string_t detail_text_;
    ui::box_t inner_;
    ui::label_t title_, detail_;
};

// The description of file `x` beside the other file `y` (either may be
// null: "n/a"): name, folder, date and size, with the markers.
base::string_t conflict_description(ui::gui_app_t& app, const file_transfer::file_entry_t* x,
                                    const file_transfer::file_entry_t* y);

class file_conflict_dialog_t : public question_base_t {
public:
    file_conflict_dialog_t(ui::gui_app_t& app, i_file_conflict_listener_t* listener,
                           const file_transfer::file_transfer_t& job);
    ~file_conflict_dialog_t() override;

    option_row_t& replace_row() { return *replace_; }
    option_row_t& skip_row() { return *skip_; }
    ui::check_button_t& repeat() { return *repeat_; }
    ui::image_button_t& cancel_button() { return *button_list_[0]; }

private:
    void answer(uint32_t action);

    i_file_conflict_listener_t* listener_;
    int32_t job_id_;
    uint32_t handle_;
    base::ref_ptr_t<option_row_t> replace_, skip_;
    std::unique_ptr<ui::check_button_t> repeat_;
};

}  // namespace file_manager
