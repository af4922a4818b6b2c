// ui/file_manager/dialogs.h: the file manager's in-place questions and
// notices: delete one entry of a delete job (Delete, Keep, Cancel, "for
// all"), merge into an existing folder (Yes, No, Cancel, "for all"), and a
// notice with an optional OK. Each is built whole by its constructor and
// answers once through its listener, which then closes it. GUI thread
// only.
#pragma once

#include <cstdint>
#include <memory>

#include "base/text/string.h"
#include "ui/button.h"
#include "ui/check_button.h"
#include "ui/file_manager/dialog_frame.h"
#include "ui/image.h"
#include "ui/label.h"

namespace ui {
class gui_app_t;
class accent_box_t;
}  // namespace ui

namespace file_transfer {
class file_transfer_t;
}

namespace file_manager {

// Actions of the answers (the engine's decision codes).
inline constexpr uint32_t answer_keep = 1;   // delete: keep; folder: do not merge
inline constexpr uint32_t answer_apply = 2;  // delete: delete; folder: merge

class i_delete_confirm_listener_t {
public:
    virtual ~i_delete_confirm_listener_t();
    virtual void confirm(int32_t job_id, uint32_t action, bool repeat) = 0;
    virtual void cancel_delete(int32_t job_id) = 0;
};

class i_folder_conflict_listener_t {
public:
    virtual ~i_folder_conflict_listener_t();
    // `handle`: the engine's handle of the copied folder (no_handle when
    // the job named none).
    virtual void resolve(int32_t job_id, uint32_t handle, uint32_t action, bool repeat) = 0;
    virtual void cancel_conflict(int32_t job_id) = 0;
};

class i_panel_close_listener_t {
public:
    virtual ~i_panel_close_listener_t();
    virtual void close() = 0;
};

// What the dialogs share: the panel with its icon column and title.
class question_base_t : public dialog_frame_t {
public:
    ~question_base_t() override;

protected:
    question_base_t(ui::gui_app_t& app, int min_width, int min_height, int r, int g, int b,
                    const ui::embedded_image_t& icon, const base::string_t& title);
    // A row of `text` at the left (plain text; wrapped when `wrap`).
    ui::label_t& add_text_row(const base::string_t& text, bool wrap);
    void add_gap(int height);
    ui::image_button_t& add_button(ui::image_button_t* button, const char* key);
    void finish();  // lays the frame out and shows everything
    GtkWidget* column() const { return column_; }

    ui::gui_app_t& app_;
    std::unique_ptr<ui::accent_box_t> panel_;
    GtkWidget* column_ = nullptr;
    GtkWidget* buttons_ = nullptr;
    ui::label_t title_;
    std::vector<std::unique_ptr<ui::label_t>> labels_;
    std::vector<base::ref_ptr_t<ui::image_button_t>> button_list_;
};

class delete_confirm_dialog_t : public question_base_t {
public:
    delete_confirm_dialog_t(ui::gui_app_t& app, i_delete_confirm_listener_t* listener,
                            const file_transfer::file_transfer_t& job);
    ~delete_confirm_dialog_t() override;

    ui::check_button_t& repeat() { return *repeat_; }
    ui::image_button_t& delete_button() { return *button_list_[0]; }
    ui::image_button_t& keep_button() { return *button_list_[1]; }
    ui::image_button_t& cancel_button() { return *button_list_[2]; }
    const base::string_t& entry_text() const { return entry_text_; }

private:
    i_delete_confirm_listener_t* listener_;
    int32_t job_id_;
    base::string_t entry_text_;
    std::unique_ptr<ui::check_button_t> repeat_;
};

class folder_conflict_dialog_t : public question_base_t {
public:
    folder_conflict_dialog_t(ui::gui_app_t& app, i_folder_conflict_listener_t* listener,
                             const file_transfer::file_transfer_t& job);
    ~folder_conflict_dialog_t() override;

    ui::check_button_t& repeat() { return *repeat_; }
    ui::image_button_t& yes_button() { return *button_list_[0]; }
    ui::image_button_t& no_button() { return *button_list_[1]; }
    ui::image_button_t& cancel_button() { return *button_list_[2]; }
    const base::string_t& message() const { return message_; }

private:
    i_folder_conflict_listener_t* listener_;
    int32_t job_id_;
    uint32_t handle_;
    base::string_t message_;
    std::unique_ptr<ui::check_button_t> repeat_;
};

class notice_dialog_t : public question_base_t {
public:
    notice_dialog_t(ui::gui_app_t& app, i_panel_close_listener_t* listener,
                    const base::string_t& title, const base::string_t& message,
                    const ui::embedded_image_t& icon, bool with_ok);
    ~notice_dialog_t() override;

    // Null without the OK flag.
    ui::image_button_t* ok_button() {
        return button_list_.empty() ? nullptr : button_list_[0].get();
    }

private:
    i_panel_close_listener_t* listener_;
};

}  // namespace file_manager
