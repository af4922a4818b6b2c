// ui/file_manager/dialogs.cpp
#include "ui/file_manager/dialogs.h"

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "base/time/time_format.h"
#include "session/file_transfer/transfer_record.h"
#include "ui/boxes.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/text_fill.h"

namespace file_manager {
namespace {

GtkWidget* dialogs_row(GtkWidget* child) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), child, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    return row;
}

}  // namespace

i_delete_confirm_listener_t::~i_delete_confirm_listener_t() = default;
i_folder_conflict_listener_t::~i_folder_conflict_listener_t() = default;
i_panel_close_listener_t::~i_panel_close_listener_t() = default;

question_base_t::question_base_t(ui::gui_app_t& app, int min_width, int min_height, int r, int g,
                                 int b, const ui::embedded_image_t& icon,
                                 const base::string_t& title)
    : app_(app) {
    panel_ = std::make_unique<ui::accent_box_t>(min_width, min_height, r, g, b, true);
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* icons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    ui::plain_widget_t picture(gtk_image_new());
    ui::image_set_from_data(picture, icon, -1, -1, 0);
    gtk_box_pack_start(GTK_BOX(icons), ui::widget_gtk(picture), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(icons), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_pack_start(GTK_BOX(outer), icons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), column_, TRUE, TRUE, 0);
    ui::label_create(title_, title);
    ui::apply_widget_css(ui::widget_gtk(title_),
                         "* { font: 14px \"DejaVu Sans\"; font-size: 14pt; }");
    gtk_box_pack_start(GTK_BOX(column_), dialogs_row(ui::widget_gtk(title_)), FALSE, FALSE, 0);
    add_gap(15);
    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(*panel_)), outer, TRUE, TRUE, 0);
    buttons_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(buttons_), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE,
                       0);
}

question_base_t::~question_base_t() {
    for (auto& b : button_list_)
        b->on_clicked(ui::click_handler_t());
}

ui::label_t& question_base_t::add_text_row(const base::string_t& text, bool wrap) {
    labels_.push_back(std::make_unique<ui::label_t>());
    ui::label_t& label = *labels_.back();
    ui::label_create(label, text);
    gtk_label_set_xalign(ui::label_gtk(label), 0);
    if (wrap) {
        ui::label_set_wrap(label, 2, true);
        gtk_label_set_max_width_chars(ui::label_gtk(label), 70);
        gtk_box_pack_start(GTK_BOX(column_), ui::widget_gtk(label), FALSE, FALSE, 0);
    } else {
        gtk_box_pack_start(GTK_BOX(column_), dialogs_row(ui::widget_gtk(label)), FALSE, FALSE, 0);
    }
    return label;
}

void question_base_t::add_gap(int height) {
    GtkWidget* gap = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(gap, -1, height);
    gtk_box_pack_start(GTK_BOX(column_), gap, FALSE, FALSE, 0);
}

ui::image_button_t& question_base_t::add_button(ui::image_button_t* button, const char* key) {
    button_list_.push_back(base::ref_ptr_t<ui::image_button_t>(button));
    button->set_text(ui::translate(app_, key));
    gtk_widget_set_size_request(ui::widget_gtk(*button), 120, 30);
    gtk_box_pack_start(GTK_BOX(buttons_), ui::widget_gtk(*button), FALSE, FALSE, 0);
    return *button;
}

void question_base_t::finish() {
    if (!button_list_.empty())
        gtk_box_pack_start(GTK_BOX(column_), buttons_, FALSE, FALSE, 0);
    else
        g_object_ref_sink(buttons_), g_object_unref(buttons_);
    layout(*panel_);
    gtk_widget_show_all(ui::widget_gtk(*this));
}

delete_confirm_dialog_t::delete_confirm_dialog_t(ui::gui_app_t& app,
                                                 i_delete_confirm_listener_t* listener,
                                                 const file_transfer::file_transfer_t& job)
    : question_base_t(app, 700, 235, 252, 194, 54, ui::images::fm_warning,
                      ui::translate(app, "qx.dlg.file.delete_confirm.title")),
      listener_(listener),
      job_id_(job.id()) {
    add_text_row(
        ui::fill_placeholders(ui::translate(app, "qx.dlg.file.delete_confirm.preamble").c_str(),
                              {std::to_string(job.files), std::to_string(job.folders)})
            .c_str(),
        false);
    add_text_row(ui::translate(app, "qx.dlg.file.delete_confirm.msg"), false);
    add_gap(10);
    const file_transfer::file_entry_t* entry = job.current_entry();
    entry_text_ = entry ? entry->name() : base::string_t("-");
    ui::label_t& path = add_text_row(entry_text_, true);
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", entry_text_.c_str());
    ui::label_set_markup(path, markup);
    g_free(markup);
    add_gap(10);
    repeat_ = std::make_unique<ui::check_button_t>(
        ui::translate(app, "qx.dlg.file.delete_confirm.repeat"), true);
    gtk_box_pack_start(GTK_BOX(column_), ui::widget_gtk(*repeat_), FALSE, FALSE, 0);
    add_gap(10);
    auto* del = new ui::push_button_t(251, 65, 55);
    add_button(del, "qx.dlg.file.delete_confirm.delete");
    del->set_text_colour("#FFFFFF");
    add_button(new ui::push_button_t(46, 151, 62), "qx.dlg.file.delete_confirm.keep");
    add_button(new ui::image_button_t(false), "qx.dlg.cancel");
    // Each answer reads what it passes first: the listener closes us.
    auto answer = [this](uint32_t action) {
        const int32_t id = job_id_;
        const bool repeat = repeat_->checked();
        if (listener_)
            listener_->confirm(id, action, repeat);
    };
    delete_button().on_clicked(ui::click_handler_t([answer] { answer(answer_apply); }));
    keep_button().on_clicked(ui::click_handler_t([answer] { answer(answer_keep); }));
    cancel_button().on_clicked(ui::click_handler_t([this] {
        const int32_t id = job_id_;
        if (listener_)
            listener_->cancel_delete(id);
    }));
    finish();
}

delete_confirm_dialog_t::~delete_confirm_dialog_t() = default;

folder_conflict_dialog_t::folder_conflict_dialog_t(ui::gui_app_t& app,
                                                   i_folder_conflict_listener_t* listener,
                                                   const file_transfer::file_transfer_t& job)
    : question_base_t(app, 650, 1, 252, 194, 54, ui::images::fm_document,
                      ui::translate(app, "qx.dlg.file.conflict.title")),
      listener_(listener),
      job_id_(job.id()),
      handle_(file_transfer::file_entry_t::no_handle) {
    const file_transfer::file_entry_t* a = job.current_entry();
    const file_transfer::file_entry_t* b = job.existing_entry();
    if (a)
        handle_ = a->handle_or_none();
    if (a && b) {
        message_ = ui::fill_placeholders(
                       ui::translate(app, "qx.dlg.file.conflict.dir.msg").c_str(),
                       {a->name().c_str(), a->name().c_str(),
                        base::format_local_time(a->modified()).c_str(), b->name().c_str(),
                        base::format_local_time(b->modified()).c_str()})
                       .c_str();
    } else {
        message_ = "-";  // the job named no pair: nothing to show, still answerable
    }
    add_text_row(message_, true);
    gtk_widget_set_size_request(ui::widget_gtk(*panel_), 650, -1);
    add_gap(10);
    repeat_ = std::make_unique<ui::check_button_t>(
        ui::translate(app, "qx.dlg.file.conflict.repeat"), true);
    gtk_box_pack_start(GTK_BOX(column_), ui::widget_gtk(*repeat_), FALSE, FALSE, 0);
    add_button(new ui::image_button_t(false), "qx.dlg.yes");
    add_button(new ui::image_button_t(false), "qx.dlg.no");
    add_button(new ui::image_button_t(false), "qx.dlg.cancel");
    auto answer = [this](uint32_t action) {
        const int32_t id = job_id_;
        const uint32_t handle = handle_;
        const bool repeat = repeat_->checked();
        if (listener_)
            listener_->resolve(id, handle, action, repeat);
    };
    yes_button().on_clicked(ui::click_handler_t([answer] { answer(answer_apply); }));
    no_button().on_clicked(ui::click_handler_t([answer] { answer(answer_keep); }));
    cancel_button().on_clicked(ui::click_handler_t([this] {
        const int32_t id = job_id_;
        if (listener_)
            listener_->cancel_conflict(id);
    }));
    finish();
}

folder_conflict_dialog_t::~folder_conflict_dialog_t() = default;

notice_dialog_t::notice_dialog_t(ui::gui_app_t& app, i_panel_close_listener_t* listener,
                                 const base::string_t& title, const base::string_t& message,
                                 const ui::embedded_image_t& icon, bool with_ok)
    : question_base_t(app, 400, 1, 95, 136, 207, icon, title), listener_(listener) {
    add_text_row(message, true);
    if (with_ok) {
        add_gap(10);
        add_button(new ui::image_button_t(false), "qx.dlg.ok")
            .on_clicked(ui::click_handler_t([this] {
                if (listener_)
                    listener_->close();
            }));
    }
    finish();
}

notice_dialog_t::~notice_dialog_t() = default;

}  // namespace file_manager
