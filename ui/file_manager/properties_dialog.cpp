// ui/file_manager/properties_dialog.cpp
#include "ui/file_manager/properties_dialog.h"

#include <gtk/gtk.h>

#include <string>

#include "base/time/time_format.h"
#include "session/file_transfer/error_text.h"
#include "ui/boxes.h"
#include "ui/button.h"
#include "ui/css.h"
#include "ui/file_icons.h"
#include "ui/gui_app.h"
#include "ui/text_fill.h"

namespace file_manager {
i_properties_sink_t::~i_properties_sink_t() = default;

// Handed to the file system; forwards to the dialog while it lives.
class file_properties_dialog_t::forwarder_t final : public file_transfer::properties_sink_t {
public:
    explicit forwarder_t(file_properties_dialog_t* dialog) : dialog_(dialog) {}
    void detach() {
        std::lock_guard lock(mutex_);
        dialog_ = nullptr;
    }
    void on_properties(int32_t code, const file_transfer::entry_list_t& entries) override {
        std::lock_guard lock(mutex_);
        if (dialog_ == nullptr)
            return;
        base::ref_ptr_t<forwarder_t> self(this);
        file_properties_dialog_t* dialog = dialog_;
        ui::ui_dispatcher_post(
            dialog->dispatcher_,
            [self, dialog, code, entries] {
                std::unique_lock again(self->mutex_);
                if (self->dialog_ != dialog)
                    return;
                again.unlock();
                dialog->on_properties(code, entries);
            },
            dialog);
    }

private:
    std::mutex mutex_;
    file_properties_dialog_t* dialog_;
};

file_properties_dialog_t::file_properties_dialog_t(ui::gui_app_t& app,
                                                   file_transfer::file_system_t& source,
                                                   i_panel_close_listener_t* close_listener,
                                                   const file_transfer::entry_list_t& selection)
    : app_(app), dispatcher_(app.executor(), this), close_listener_(close_listener) {
    ui::ui_dispatcher_attach(dispatcher_);
    const file_transfer::file_entry_t& first = selection.front();
    uint64_t total = 0;
    bool has_folder = false;
    for (const file_transfer::file_entry_t& e : selection) {
        total += e.size();
        if (e.is_folder()) {
            has_folder = true;
            break;
        }
    }
    const std::string first_name = ui::entry_base_name(first.name());
    const std::string more = selection.size() >= 2 ? ", ..." : "";
    const std::string title =
        ui::fill_placeholders(ui::translate(app, "qx.dlg.file.property.long_title").c_str(),
                              {first_name}) +
        more;
    std::string info, size, times[3];
    if (has_folder) {
        info = ui::translate(app, "qx.dlg.file.property.please_wait").c_str();
    } else {
        info = first_name + more;
        size = base::format_byte_size(total, ui::is_language_french(app), false).c_str();
        if (selection.size() == 1) {
            times[0] = base::format_local_time(first.created()).c_str();
            times[1] = base::format_local_time(first.modified()).c_str();
            times[2] = base::format_local_time(first.accessed()).c_str();
        }
    }

    panel_ = std::make_unique<ui::accent_box_t>(500, 1, 95, 136, 207, true);
    gtk_widget_set_size_request(ui::widget_gtk(*panel_), 500, -1);
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    ui::label_create(title_, title.c_str());
    ui::apply_widget_css(ui::widget_gtk(title_),
                         "* { font: 14px \"DejaVu Sans\"; font-size: 14pt; }");
    ui::label_set_wrap(title_, 2, true);
    gtk_widget_set_size_request(ui::widget_gtk(title_), 450, -1);
    gtk_label_set_xalign(ui::label_gtk(title_), 0);
    gtk_box_pack_start(GTK_BOX(column), row_of(ui::widget_gtk(title_), false), FALSE, FALSE, 0);
    GtkWidget* gap = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(gap, -1, 15);
    gtk_box_pack_start(GTK_BOX(column), gap, FALSE, FALSE, 0);

    GtkWidget* icon_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    // The header guesses from the name alone, a folder too.
    GdkPixbuf* pixbuf = ui::file_entry_icon(base::string_t(first_name.c_str()), false, 32);
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
    if (pixbuf)
        g_object_unref(pixbuf);
    gtk_box_pack_start(GTK_BOX(icon_row), image, FALSE, FALSE, 0);
    ui::label_create(info_, info.c_str());
    ui::label_set_wrap(info_, 2, true);
    gtk_widget_set_size_request(ui::widget_gtk(info_), 400, -1);
    gtk_label_set_xalign(ui::label_gtk(info_), 0);
    gtk_box_pack_start(GTK_BOX(icon_row), ui::widget_gtk(info_), TRUE, TRUE, 0);
    spinner_ = GTK_WIDGET(g_object_ref_sink(gtk_spinner_new()));
    gtk_box_pack_start(GTK_BOX(icon_row), spinner_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), icon_row, FALSE, FALSE, 0);
    gap = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(gap, -1, 10);
    gtk_box_pack_start(GTK_BOX(column), gap, FALSE, FALSE, 0);

    GtkWidget* grid = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    GtkWidget* captions = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    GtkWidget* values = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    const char* keys[4] = {"qx.dlg.file.property.size", "qx.dlg.file.property.ctime",
                           "qx.dlg.file.property.wtime", "qx.dlg.file.property.ltime"};
    ui::label_t* value_labels[4] = {&size_, &times_[0], &times_[1], &times_[2]};
    const std::string value_texts[4] = {size, times[0], times[1], times[2]};
    for (int i = 0; i < 4; ++i) {
        gtk_box_pack_start(GTK_BOX(captions),
                           row_of(gtk_label_new(ui::translate(app, keys[i]).c_str()), false), FALSE,
                           FALSE, 0);
        ui::label_create(*value_labels[i], value_texts[i].c_str());
        gtk_box_pack_start(GTK_BOX(values), row_of(ui::widget_gtk(*value_labels[i]), false), TRUE,
                           TRUE, 0);
    }
    gtk_box_pack_start(GTK_BOX(grid), captions, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(grid), values, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), grid, FALSE, FALSE, 0);
    gap = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(gap, -1, 15);
    gtk_box_pack_start(GTK_BOX(column), gap, FALSE, FALSE, 0);

    ok_ = new ui::image_button_t(false);
    ok_->set_text(ui::translate(app, "qx.dlg.ok"));
    gtk_widget_set_size_request(ui::widget_gtk(*ok_), 120, 30);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(buttons), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), ui::widget_gtk(*ok_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(*panel_)), column, TRUE, TRUE, 0);
    layout(*panel_);
    ok_->on_clicked(ui::click_handler_t([this] {
        if (close_listener_)
            close_listener_->close();
    }));
    gtk_widget_show_all(ui::widget_gtk(*this));

    if (has_folder) {
        gtk_spinner_start(GTK_SPINNER(spinner_));
        file_transfer::name_list_t names;
        for (const file_transfer::file_entry_t& e : selection)
            names.push_back(e.name());
        forwarder_ = new forwarder_t(this);
        source.request_properties(forwarder_, names);
    } else {
        gtk_widget_hide(spinner_);
    }
}

file_properties_dialog_t::~file_properties_dialog_t() {
    // The file system may answer later: cut the forwarder first, then drop
    // what it already queued.
    if (forwarder_)
        static_cast<forwarder_t*>(forwarder_.get())->detach();
    ui::ui_dispatcher_detach(dispatcher_);
    ok_->on_clicked(ui::click_handler_t());
    g_object_unref(spinner_);
}

GtkWidget* file_properties_dialog_t::row_of(GtkWidget* child, bool expand) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(row), child, expand, expand, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    return row;
}

void file_properties_dialog_t::on_properties(int32_t code,
                                             const file_transfer::entry_list_t& entries) {
    gtk_spinner_stop(GTK_SPINNER(spinner_));
    gtk_widget_hide(spinner_);
    if (code != 0) {
        ui::label_set_text(info_, file_transfer::file_manager_error_text(&app_.translator(), code));
        return;
    }
    if (entries.empty())
        return;
    uint32_t files = 0, folders = 0;
    uint64_t total = 0;
    for (const file_transfer::file_entry_t& e : entries) {
        if (e.is_folder()) {
            ++folders;
        } else {
            ++files;
            total += e.size();
        }
    }
    ui::label_set_text(title_, (ui::fill_placeholders(
                                    ui::translate(app_, "qx.dlg.file.property.long_title").c_str(),
                                    {entries.front().name().c_str()}) +
                                ", ...")
                                   .c_str());
    ui::label_set_text(
        info_,
        ui::fill_placeholders(ui::translate(app_, "qx.dlg.file.property.num_files_folders").c_str(),
                              {std::to_string(files), std::to_string(folders)})
            .c_str());
    ui::label_set_text(size_, base::format_byte_size(total, ui::is_language_french(app_), false));
}

std::string file_properties_dialog_t::title_text() const {
    return gtk_label_get_text(ui::label_gtk(title_));
}
std::string file_properties_dialog_t::info_text() const {
    return gtk_label_get_text(ui::label_gtk(info_));
}
std::string file_properties_dialog_t::size_text() const {
    return gtk_label_get_text(ui::label_gtk(size_));
}
std::string file_properties_dialog_t::time_text(int which) const {
    return gtk_label_get_text(ui::label_gtk(times_[which]));
}
bool file_properties_dialog_t::spinning() const {
    gboolean active = FALSE;
    g_object_get(spinner_, "active", &active, nullptr);
    return active && gtk_widget_get_visible(spinner_);
}
const base::ref_ptr_t<file_transfer::properties_sink_t>& file_properties_dialog_t::forwarder()
    const {
    return forwarder_;
}

}  // namespace file_manager
