#include "ui/panels/recordings_panel.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include "base/errors/exception.h"
#include "session/file_transfer/session.h"
#include "ui/gui_app.h"

namespace ui::panels {

namespace {

constexpr const char recording_suffix[] = ".quenlix";

base::ref_ptr_t<box_t> recordings_box(GtkOrientation orientation) {
    return base::ref_ptr_t<box_t>(new box_t(gtk_box_new(orientation, 0)));
}

bool recording_flag(gui_app_t& app, const char* key) {
    base::config_binding_t binding(app.config(), 0, base::string_t(key));
    return binding.load_bool();
}

}  // namespace

bool is_recording_name(const std::string& name) {
    const size_t n = sizeof recording_suffix - 1;
    return name.size() > n && name.compare(name.size() - n, n, recording_suffix) == 0;
}

recordings_panel_t::recordings_panel_t(gui_app_t& app, recordings_actions_t actions,
                                       std::string default_folder)
    : event_box_layout_t(255, 255, 255, 0, false),
      app_(app),
      actions_(std::move(actions)),
      default_folder_(std::move(default_folder)),
      dispatcher_(app.executor(), this),
      path_cfg_(app.config(), 0, base::string_t("qx.recording.path_cfg"),
                [this] { on_path_changed(); }),
      path_(app.config(), 0, base::string_t("qx.recording.path"), [this] { on_path_changed(); }) {
    source_ = std::make_unique<file_transfer::file_transfer_session_t>();
    pane_ = std::make_unique<::file_manager::file_browser_view_t>(app_, true, this, false);
    pane_->set_name_suffix(recording_suffix);
    pane_->build();

    base::ref_ptr_t<box_t>& column = boxes_[0];
    base::ref_ptr_t<box_t>& bar = boxes_[1];
    column = recordings_box(GTK_ORIENTATION_VERTICAL);
    bar = recordings_box(GTK_ORIENTATION_HORIZONTAL);
    gtk_widget_set_size_request(widget_gtk(*bar), -1, 35);
    box_pack_start(*column, *pane_, true, true, 0);

    if (recording_flag(app_, "qx.features.sess_record") &&
        recording_flag(app_, "qx.ui.cfg_enable_recording") && actions_.show_settings) {
        link_ = new link_label_t();
        link_->set_text(translate(app_, "qx.playback_panel.settings"), base::string_t("#7d7d7d"),
                        true, false);
        link_->set_font(base::string_t("DejaVu Sans Light 10"));
        link_->on_click([this](GtkWidget*, GdkEvent*) {
            if (actions_.show_settings)
                actions_.show_settings();
            return true;
        });
        box_pack_start(*bar, *link_, false, false, 0);
        link_packed_ = true;
    }
    gtk_box_pack_start(GTK_BOX(widget_gtk(*bar)), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE,
                       TRUE, 0);
    close_ = new push_button_t(204, 208, 196);
    close_->set_text(translate(app_, "qx.about.close"), false);
    close_->set_text_colour(base::string_t("#000000"));
    gtk_widget_set_size_request(widget_gtk(*close_), close_width, -1);
    close_->on_clicked([this] {
        if (actions_.close)
            actions_.close();
    });
    box_pack_start(*bar, *close_, false, false, 0);

    boxes_[2] = recordings_box(GTK_ORIENTATION_HORIZONTAL);  // top spacer
    gtk_widget_set_size_request(widget_gtk(*boxes_[2]), -1, 10);
    boxes_[3] = recordings_box(GTK_ORIENTATION_HORIZONTAL);  // bottom spacer
    gtk_widget_set_size_request(widget_gtk(*boxes_[3]), -1, 15);
    box_pack_start(*column, *boxes_[2], false, false, 0);
    box_pack_start(*column, *bar, false, false, 0);
    box_pack_start(*column, *boxes_[3], false, false, 0);

    // The column between two fillers.
    boxes_[4] = recordings_box(GTK_ORIENTATION_HORIZONTAL);
    boxes_[5] = recordings_box(GTK_ORIENTATION_HORIZONTAL);
    pack_start(*boxes_[4], true, true, 0);
    pack_start(*column, true, true, 0);
    pack_start(*boxes_[5], true, true, 0);

    gtk_widget_show_all(widget_gtk(*this));
    pane_->set_source_at(source_.get(), chosen_folder());
    built_ = true;
    ui_dispatcher_attach(dispatcher_);
}

recordings_panel_t::~recordings_panel_t() {
    ui_dispatcher_detach(dispatcher_);
    pane_->drop_source();
    source_->stop_all();
    pane_.reset();
    source_.reset();
}

std::string recordings_panel_t::chosen_folder() {
    uint32_t choice = 0;
    try {
        choice = *path_cfg_.load_u32();
    } catch (const base::strconv_exception_t&) {
        // Logged by the read; the folder text is used.
    }
    if (choice == 1) {
        // The default folder is made when missing, so the pane opens it.
        (void)::mkdir(default_folder_.c_str(), 0700);
        return default_folder_;
    }
    return path_.load_string().c_str();
}

void recordings_panel_t::on_path_changed() {
    if (!app_.is_gui_thread()) {
        ui_dispatcher_post(
            dispatcher_, [this] { on_path_changed(); }, this);
        return;
    }
    if (!built_)
        return;
    pane_->navigate(chosen_folder());
}

void recordings_panel_t::open_selection(bool) {
    const base::ref_ptr_t<::file_manager::file_name_list_t> names = pane_->selected_names();
    if (!names || names->names.empty())
        return;
    const std::string name = names->names.front().c_str();
    // Only a recording plays: anything else in the folder is left alone.
    if (!is_recording_name(name) || !actions_.play)
        return;
    std::string path = pane_->current_path();
    if (path.empty() || path.back() != '/')
        path += '/';
    actions_.play(path + name);
}

}  // namespace ui::panels
