// ui/file_manager/file_conflict_dialog.cpp
#include "ui/file_manager/file_conflict_dialog.h"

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

const char* const conflict_small_font = "* { font: 10px \"DejaVu Sans\"; font-size: 10pt; }";

}  // namespace

i_file_conflict_listener_t::~i_file_conflict_listener_t() = default;

option_row_t::option_row_t(const ui::embedded_image_t& icon, const base::string_t& title,
                           const base::string_t& detail)
    : detail_text_(detail) {
    attach_unnamed(gtk_event_box_new());
    inner_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_container_set_border_width(GTK_CONTAINER(ui::widget_gtk(inner_)), 5);
    gtk_container_add(GTK_CONTAINER(ui::widget_gtk(*this)), ui::widget_gtk(inner_));
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    GtkWidget* icons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    ui::plain_widget_t picture(gtk_image_new());
    ui::image_set_from_data(picture, icon, -1, -1, 0);
    gtk_box_pack_start(GTK_BOX(icons), ui::widget_gtk(picture), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(icons), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    GtkWidget* texts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    ui::label_create(title_, title);
    GtkWidget* title_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(title_row), ui::widget_gtk(title_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(title_row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE,
                       0);
    ui::label_create(detail_, detail);
    ui::label_set_wrap(detail_, 0, true);
    gtk_label_set_xalign(ui::label_gtk(detail_), 0);
    ui::apply_widget_css(ui::widget_gtk(detail_), conflict_small_font);
    gtk_box_pack_start(GTK_BOX(texts), title_row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(texts), ui::widget_gtk(detail_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), icons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), texts, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(inner_)), row, FALSE, FALSE, 0);
    GtkWidget* box = ui::widget_gtk(*this);
    button_press_slot.connect(box, "button-press-event",
                              ui::event_handler_t(this, &option_row_t::on_press));
    button_release_slot.connect(box, "button-release-event",
                                ui::event_handler_t(this, &option_row_t::on_release));
    enter_notify_slot.connect(box, "enter-notify-event",
                              ui::event_handler_t(this, &option_row_t::on_enter));
    leave_notify_slot.connect(box, "leave-notify-event",
                              ui::event_handler_t(this, &option_row_t::on_leave));
    gtk_widget_set_app_paintable(ui::widget_gtk(inner_), TRUE);
    inner_.draw_slot.connect(ui::widget_gtk(inner_), "draw",
                             ui::draw_handler_t(this, &option_row_t::paint));
    gtk_widget_show_all(box);
}

option_row_t::~option_row_t() { click_.reset(); }

bool option_row_t::on_press(GtkWidget*, GdkEvent*) {
    pressed_ = true;
    ui::widget_queue_draw(inner_);
    return false;
}

bool option_row_t::on_release(GtkWidget*, GdkEvent*) {
    const bool was_pressed = pressed_;
    pressed_ = false;
    if (!hovered_)
        return false;
    ui::widget_queue_draw(inner_);
    // The handler may close the dialog: copy it first.
    ui::click_handler_t handler = click_;
    if (was_pressed && handler.is_set())
        handler();
    return false;
}

bool option_row_t::on_enter(GtkWidget*, GdkEvent*) {
    set_text_colour("#FFFFFF");
    hovered_ = true;
    ui::widget_queue_draw(inner_);
    return false;
}

bool option_row_t::on_leave(GtkWidget*, GdkEvent* event) {
    // GTK reports a leave into a child of the row too; only a real exit
    // counts.
    if (event && event->crossing.detail == GDK_NOTIFY_INFERIOR)
        return false;
    set_text_colour("#000000");
    hovered_ = false;
    ui::widget_queue_draw(inner_);
    return false;
}

void option_row_t::set_text_colour(const char* colour) {
    ui::label_set_foreground(title_, colour);
    ui::label_set_foreground(detail_, colour);
}

uint32_t option_row_t::fill_colour() const {
    if (!hovered_)
        return 0xFFFFFF;
    return pressed_ ? 0x5F88CF : 0x7DA6ED;
}

bool option_row_t::paint(GtkWidget* widget, cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    const uint32_t c = fill_colour();
    cairo_set_line_width(cr, 1);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_source_rgb(cr, (c >> 16) / 255.0, ((c >> 8) & 0xff) / 255.0, (c & 0xff) / 255.0);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    if (!hovered_) {
        cairo_set_source_rgb(cr, 200 / 255.0, 200 / 255.0, 200 / 255.0);
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, w, 1);
        cairo_line_to(cr, w, h);
        cairo_line_to(cr, 1, h);
        cairo_line_to(cr, 1, 2);
        cairo_line_to(cr, w - 1, 2);
        cairo_line_to(cr, w - 1, h - 1);
        cairo_line_to(cr, 2, h - 1);
        cairo_line_to(cr, 2, 2);
        cairo_stroke(cr);
    }
    return false;
}

base::string_t conflict_description(ui::gui_app_t& app, const file_transfer::file_entry_t* x,
                                    const file_transfer::file_entry_t* y) {
    const std::string none = "n/a";
    std::string name = none, folder = none, date = none, size = none, size_marker, date_marker;
    if (x) {
        name = x->display_name().c_str();
        // The part before the last '/'; a bare name has no folder.
        const std::string path = x->name().c_str();
        const size_t cut = path.rfind('/');
        folder = cut == std::string::npos ? "" : path.substr(0, cut);
        date = base::format_local_time(x->modified()).c_str();
        // One unit set in every language, as the peers compare them.
        size = base::format_byte_size(x->size(), false, false).c_str();
        if (y && y->size() < x->size())
            size_marker =
                " (" + std::string(ui::translate(app, "qx.dlg.file.conflict.larger").c_str()) + ")";
        if (y && y->modified() < x->modified())
            date_marker =
                " (" + std::string(ui::translate(app, "qx.dlg.file.conflict.newer").c_str()) + ")";
    }
    return ui::fill_placeholders(ui::translate(app, "qx.dlg.file.conflict.format").c_str(),
                                 {name, folder, date, date_marker, size, size_marker})
        .c_str();
}

file_conflict_dialog_t::file_conflict_dialog_t(ui::gui_app_t& app,
                                               i_file_conflict_listener_t* listener,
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
    gtk_widget_set_size_request(ui::widget_gtk(*panel_), 650, -1);
    add_text_row(ui::translate(app, "qx.dlg.file.conflict.file.title"), false);
    ui::label_t& message = add_text_row(ui::translate(app, "qx.dlg.file.conflict.file.msg"), false);
    ui::apply_widget_css(ui::widget_gtk(message), conflict_small_font);
    add_gap(5);
    const std::string replace_detail =
        std::string(ui::translate(app, "qx.dlg.file.conflict.file.copy_replace.msg").c_str()) +
        "\n\n" + conflict_description(app, a, b).c_str();
    replace_ = new option_row_t(ui::images::fm_copy,
                                ui::translate(app, "qx.dlg.file.conflict.file.copy_replace.title"),
                                replace_detail.c_str());
    gtk_box_pack_start(GTK_BOX(column_), ui::widget_gtk(*replace_), FALSE, FALSE, 0);
    add_gap(5);
    const std::string skip_detail =
        std::string(ui::translate(app, "qx.dlg.file.conflict.file.copy_cancel.msg").c_str()) +
        "\n\n" + conflict_description(app, b, a).c_str();
    skip_ = new option_row_t(ui::images::fm_skip,
                             ui::translate(app, "qx.dlg.file.conflict.file.copy_cancel.title"),
                             skip_detail.c_str());
    gtk_box_pack_start(GTK_BOX(column_), ui::widget_gtk(*skip_), FALSE, FALSE, 0);
    add_gap(5);
    repeat_ = std::make_unique<ui::check_button_t>(
        ui::translate(app, "qx.dlg.file.conflict.repeat"), true);
    gtk_box_pack_start(GTK_BOX(column_), ui::widget_gtk(*repeat_), FALSE, FALSE, 0);
    add_button(new ui::image_button_t(false), "qx.dlg.cancel")
        .on_clicked(ui::click_handler_t([this] {
            const int32_t id = job_id_;
            if (listener_)
                listener_->cancel_file(id);
        }));
    replace_->set_on_click(ui::click_handler_t([this] { answer(answer_apply); }));
    skip_->set_on_click(ui::click_handler_t([this] { answer(answer_keep); }));
    finish();
}

file_conflict_dialog_t::~file_conflict_dialog_t() = default;

void file_conflict_dialog_t::answer(uint32_t action) {
    // Read first: the listener closes the dialog.
    const int32_t id = job_id_;
    const uint32_t handle = handle_;
    const bool repeat = repeat_->checked();
    if (listener_)
        listener_->resolve_file(id, handle, action, repeat);
}

}  // namespace file_manager
