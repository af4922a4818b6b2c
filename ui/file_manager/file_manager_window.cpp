// ui/file_manager/file_manager_window.cpp
#include "ui/file_manager/file_manager_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

#include "session/file_transfer/transfer_record.h"
#include "ui/file_manager/file_op_state.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/label.h"
#include "ui/text_fill.h"

namespace file_manager {

i_file_feature_listener_t::~i_file_feature_listener_t() = default;
i_file_manager_session_t::~i_file_manager_session_t() = default;

namespace {

// Job events that may leave a question waiting.
constexpr int event_conflict = 5;
constexpr int event_delete_started = 6;
constexpr int event_delete_confirm = 9;
// After an answer: any waiting question may open.
constexpr int any_question = -1;

bool asks_delete(int code) {
    return code == event_delete_started || code == event_delete_confirm || code == any_question;
}
bool asks_conflict(int code) { return code == event_conflict || code == any_question; }

// Events that only move a job's progress.
constexpr uint32_t progress_events =
    (1u << file_transfer::event_changed) | (1u << file_transfer::event_delete_changed);
constexpr int64_t progress_interval_us = 100000;

GtkWidget* icon_button(const char* icon, const char* name) {
    GtkWidget* w = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_LARGE_TOOLBAR);
    gtk_button_set_relief(GTK_BUTTON(w), GTK_RELIEF_NONE);
    gtk_widget_set_name(w, name);
    return w;
}

GdkPixbuf* decode_picture(const std::string& bytes) {
    if (bytes.empty())
        return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* out = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader))
            out = GDK_PIXBUF(g_object_ref(p));
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return out;
}

}  // namespace

file_manager_window_t::file_manager_window_t(ui::gui_app_t& app, i_file_manager_session_t* session)
    : app_(app), session_(session), logger_("file manager"), dispatcher_(app.executor(), this) {
    local_pane_ = std::make_unique<file_browser_view_t>(app, true, this);
    remote_pane_ = std::make_unique<file_browser_view_t>(app, false, this);

    attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5));
    GtkWidget* self = ui::widget_gtk(*this);
    content_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(self), content_, TRUE, TRUE, 0);
    GtkWidget* panes = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_widget_set_hexpand(panes, TRUE);
    gtk_box_pack_start(GTK_BOX(content_), panes, TRUE, TRUE, 0);
    GtkWidget* columns[2];
    for (int side = 0; side < 2; ++side) {
        columns[side] = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
        gtk_box_set_homogeneous(GTK_BOX(panes), TRUE);
        gtk_box_pack_start(GTK_BOX(panes), columns[side], TRUE, TRUE, 0);
    }
    right_column_ = columns[1];
    for (bool local : {true, false}) {
        build_side(local);
        GtkWidget* column = columns[local ? 0 : 1];
        gtk_box_pack_start(GTK_BOX(column), headers_[local ? 0 : 1], FALSE, FALSE, 0);
        file_browser_view_t& pane = local ? *local_pane_ : *remote_pane_;
        pane.build();
        gtk_box_pack_start(GTK_BOX(column), ui::widget_gtk(pane), TRUE, TRUE, 0);
    }

    // The transfer panel: one row per job, newest last.
    GtkWidget* panel = gtk_frame_new(nullptr);
    gtk_widget_set_size_request(panel, 250, -1);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    transfer_list_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_widget_set_name(transfer_list_, "transfers");
    gtk_container_set_border_width(GTK_CONTAINER(transfer_list_), 5);
    gtk_container_add(GTK_CONTAINER(scroller), transfer_list_);
    gtk_container_add(GTK_CONTAINER(panel), scroller);
    gtk_box_pack_start(GTK_BOX(content_), panel, FALSE, FALSE, 0);
    gtk_widget_show_all(self);

    local_source_ = session_->local_file_source();
    remote_source_ = session_->remote_file_source();
    local_pane_->set_source(local_source_);
    if (local_source_)
        local_source_->add_listener(this);
    fill_header(true);
    fill_header(false);
    ui::ui_dispatcher_attach(dispatcher_);
    // At the start only the allowed bit decides.
    const uint32_t state = session_->feature_state(file_transfer_feature);
    set_availability((state & 0x1u) == 0, true);
    session_->add_feature_listener(this);
}

file_manager_window_t::~file_manager_window_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    if (progress_timer_)
        g_source_remove(progress_timer_);
    progress_timer_ = 0;
    // A question still shown is dropped unanswered.
    question_.reset();
    pending_ = pending_none;
    detach_session();
    side_notice_.reset();
    items_.clear();
    local_pane_.reset();
    remote_pane_.reset();
}

void file_manager_window_t::detach_session() {
    if (!session_)
        return;
    if (local_source_)
        local_source_->remove_listener(this);
    if (remote_source_ && remote_attached_)
        remote_source_->remove_listener(this);
    session_->remove_feature_listener(this);
    session_ = nullptr;
    // The panes keep what they show; nothing reaches a file system that
    // may be gone.
    local_pane_->drop_source();
    remote_pane_->drop_source();
    local_source_ = nullptr;
    remote_source_ = nullptr;
}

void file_manager_window_t::build_side(bool local) {
    const int i = local ? 0 : 1;
    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    headers_[i] = header;
    pictures_[i] = gtk_image_new();
    gtk_widget_set_size_request(pictures_[i], 64, 64);
    GtkWidget* names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    names_[i] = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(names_[i]), PANGO_ELLIPSIZE_END);
    GtkWidget* device = gtk_label_new(
        ui::translate(app_, local ? "qx.file_manager.this_device" : "qx.file_manager.remote_device")
            .c_str());
    for (GtkWidget* label : {names_[i], device})
        gtk_label_set_xalign(GTK_LABEL(label), local ? 0.0f : 1.0f);
    gtk_widget_set_valign(names, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(names), names_[i], FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(names), device, FALSE, FALSE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
    GtkWidget* remove = icon_button("edit-delete", local ? "local-delete" : "remote-delete");
    GtkWidget* folder = icon_button("folder-new", local ? "local-new-folder" : "remote-new-folder");
    GtkWidget* copy = gtk_button_new_with_label(
        ui::translate(app_, local ? "qx.file_manager.upload" : "qx.file_manager.download").c_str());
    gtk_button_set_image(GTK_BUTTON(copy), gtk_image_new_from_icon_name(local ? "go-up" : "go-down",
                                                                        GTK_ICON_SIZE_BUTTON));
    gtk_button_set_always_show_image(GTK_BUTTON(copy), TRUE);
    gtk_button_set_image_position(GTK_BUTTON(copy), local ? GTK_POS_RIGHT : GTK_POS_LEFT);
    gtk_widget_set_size_request(copy, 150, 30);
    (local ? upload_ : download_) = copy;

    struct action_t {
        GtkWidget* widget;
        void (file_manager_window_t::*run)(bool);
    };
    for (const action_t& a : {action_t{copy, &file_manager_window_t::transfer_selection},
                              action_t{remove, &file_manager_window_t::delete_selection},
                              action_t{folder, &file_manager_window_t::new_folder}}) {
        g_object_set_data(G_OBJECT(a.widget), "qx-local", GINT_TO_POINTER(local));
        // One trampoline per action: the method cannot ride in a gpointer.
        GCallback callback =
            a.run == &file_manager_window_t::transfer_selection
                ? G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                      static_cast<file_manager_window_t*>(self)->transfer_selection(
                          g_object_get_data(G_OBJECT(w), "qx-local") != nullptr);
                  })
            : a.run == &file_manager_window_t::delete_selection
                ? G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                      static_cast<file_manager_window_t*>(self)->delete_selection(
                          g_object_get_data(G_OBJECT(w), "qx-local") != nullptr);
                  })
                : G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                      static_cast<file_manager_window_t*>(self)->new_folder(
                          g_object_get_data(G_OBJECT(w), "qx-local") != nullptr);
                  });
        g_signal_connect(a.widget, "clicked", callback, this);
    }
    // Mirrored on the peer's side.
    GtkWidget* order[3] = {remove, folder, copy};
    if (!local)
        std::swap(order[0], order[2]);
    for (GtkWidget* w : order)
        gtk_box_pack_start(GTK_BOX(buttons), w, FALSE, FALSE, 0);

    GtkWidget* row[3] = {pictures_[i], names, buttons};
    if (!local)
        std::swap(row[0], row[2]);
    for (GtkWidget* w : row)
        gtk_box_pack_start(GTK_BOX(header), w, w == names, w == names, 0);
}

std::string file_manager_window_t::party_text(bool local) const {
    return gtk_label_get_text(GTK_LABEL(names_[local ? 0 : 1]));
}

void file_manager_window_t::fill_header(bool local) {
    const int i = local ? 0 : 1;
    const party_t party = local ? session_->local_party() : session_->remote_party();
    GdkPixbuf* picture = decode_picture(party.picture);
    if (!picture)
        picture = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), "avatar-default", 64,
                                           GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
    if (picture) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, 64, 64, GDK_INTERP_BILINEAR);
        gtk_image_set_from_pixbuf(GTK_IMAGE(pictures_[i]), scaled);
        g_object_unref(scaled);
        g_object_unref(picture);
    }
    std::string id = party.alias.c_str();
    if (id.empty())
        id = party.client_id ? std::to_string(party.client_id) : "-";
    const std::string text = std::string(party.display_name.c_str()) + " (" + id + ")";
    // Names come from the peer: escaped before they become markup.
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    const std::string markup =
        std::string("<span foreground=\"#22AA22\"><b>") + escaped + "</b></span>";
    g_free(escaped);
    gtk_label_set_markup(GTK_LABEL(names_[i]), markup.c_str());
}

// --- selection actions ----------------------------------------------------------

void file_manager_window_t::transfer_selection(bool local) {
    if (!local_source_ || !remote_source_)
        return;
    const base::ref_ptr_t<file_name_list_t> names =
        (local ? local_pane_ : remote_pane_)->selected_names();
    if (names->names.empty())
        return;
    // The destination runs the copy; the source keeps where the names are,
    // so the copy finds them even if the pane moves on meanwhile.
    file_transfer::file_system_t& from = local ? *local_source_ : *remote_source_;
    file_transfer::file_system_t& to = local ? *remote_source_ : *local_source_;
    const std::string folder = (local ? local_pane_ : remote_pane_)->current_path();
    if (!folder.empty())
        from.remember_folder(base::string_t(folder.c_str()), names->names);
    to.copy_from(from, names->names);
}

void file_manager_window_t::delete_selection(bool local) {
    file_transfer::file_system_t* source = local ? local_source_ : remote_source_;
    if (!source)
        return;
    const base::ref_ptr_t<file_name_list_t> names =
        (local ? local_pane_ : remote_pane_)->selected_names();
    if (!names->names.empty())
        source->delete_names(names->names);
}

void file_manager_window_t::open_selection(bool) {}

void file_manager_window_t::new_folder(bool local) {
    (local ? local_pane_ : remote_pane_)->begin_new_folder();
}

std::string file_manager_window_t::start_folder(file_browser_view_t& pane) {
    return session_ ? session_->browser_start_path(&pane == remote_pane_.get()) : std::string();
}

void file_manager_window_t::folder_changed(file_browser_view_t& pane, const std::string& path) {
    if (session_)
        session_->store_browser_path(&pane == remote_pane_.get(), path);
}

// --- jobs and questions ---------------------------------------------------------

void file_manager_window_t::on_event(uint8_t event, file_transfer::file_transfer_t&) {
    // Under the registry's lock: only post, and only once until the
    // refresh runs (a burst of events costs one refresh).
    const uint32_t bit = event < 32 ? 1u << event : 0u;
    if (posted_events_.fetch_or(bit | 0x80000000u) == 0)
        ui::ui_dispatcher_post(
            dispatcher_, [this] { flush_events(); }, this);
}

void file_manager_window_t::flush_events() {
    const uint32_t mask = posted_events_.exchange(0) & 0x7fffffffu;
    const int64_t now = g_get_monotonic_time();
    if ((mask & ~progress_events) == 0 && now - last_refresh_us_ < progress_interval_us) {
        // Progress only, and the rows are fresh: they follow a little
        // later, also when no further event comes.
        deferred_events_ |= mask;
        if (!progress_timer_)
            progress_timer_ = g_timeout_add(
                guint((progress_interval_us - (now - last_refresh_us_)) / 1000 + 1),
                +[](gpointer self) -> gboolean {
                    auto* window = static_cast<file_manager_window_t*>(self);
                    window->progress_timer_ = 0;
                    window->refresh_events(0);
                    return G_SOURCE_REMOVE;
                },
                this);
        return;
    }
    refresh_events(mask);
}

void file_manager_window_t::refresh_events(uint32_t mask) {
    mask |= std::exchange(deferred_events_, 0u);
    if (progress_timer_) {
        g_source_remove(progress_timer_);
        progress_timer_ = 0;
    }
    last_refresh_us_ = g_get_monotonic_time();
    const bool conflict = mask & (1u << event_conflict);
    const bool deletion = mask & ((1u << event_delete_started) | (1u << event_delete_confirm));
    refresh(conflict && deletion ? any_question
            : conflict           ? event_conflict
            : deletion           ? event_delete_confirm
                                 : int(file_transfer::event_changed));
}

void file_manager_window_t::refresh(int code) {
    scan(code, local_source_, true, -1);
    scan(code, remote_source_ && remote_attached_ ? remote_source_ : nullptr, false, -1);
}

void file_manager_window_t::scan(int code, file_transfer::file_system_t* source, bool local,
                                 int32_t skip_id) {
    if (!source)
        return;
    for (const file_transfer::record_ref_t& job : source->lists()) {
        const int32_t id = job->id();
        if (std::find(dismissed_.begin(), dismissed_.end(), id) != dismissed_.end())
            continue;
        add_or_update_item(*job);
        if (pending_ != pending_none || id == skip_id ||
            job->state() != file_transfer::state_on_entry || !job->current_entry())
            continue;
        if (job->kind() == file_transfer::job_delete) {
            if (asks_delete(code))
                show_question(std::make_unique<delete_confirm_dialog_t>(app_, this, *job), local);
        } else if (asks_conflict(code)) {
            // A record without the entry already there shows "n/a" for it.
            const file_transfer::file_entry_t* existing = job->existing_entry();
            if (existing && existing->is_folder())
                show_question(std::make_unique<folder_conflict_dialog_t>(app_, this, *job), local);
            else
                show_question(std::make_unique<file_conflict_dialog_t>(app_, this, *job), local);
        }
    }
}

void file_manager_window_t::add_or_update_item(const file_transfer::file_transfer_t& job) {
    const ui::file_op_state_t state = file_op_state_of(job);
    for (const std::unique_ptr<ui::file_op_item_t>& item : items_) {
        if (item->transfer_id() == job.id()) {
            item->update(state);
            return;
        }
    }
    auto item = std::make_unique<ui::file_op_item_t>(app_, job.kind(), this, false, true, nullptr);
    gtk_box_pack_start(GTK_BOX(transfer_list_), ui::widget_gtk(*item), FALSE, FALSE, 0);
    gtk_widget_show_all(ui::widget_gtk(*item));
    item->update(state);
    items_.push_back(std::move(item));
}

void file_manager_window_t::on_close_clicked(ui::file_op_item_t& item) {
    auto it = std::find_if(
        items_.begin(), items_.end(),
        [&](const std::unique_ptr<ui::file_op_item_t>& p) { return p.get() == &item; });
    if (it == items_.end())
        return;
    const int32_t id = item.transfer_id();
    gtk_container_remove(GTK_CONTAINER(transfer_list_), ui::widget_gtk(item));
    // The row's own click is still running: it goes once that returns.
    std::shared_ptr<ui::file_op_item_t> gone(std::move(*it));
    items_.erase(it);
    ui::ui_dispatcher_post(
        dispatcher_, [gone] {}, this);
    if (std::find(dismissed_.begin(), dismissed_.end(), id) == dismissed_.end())
        dismissed_.push_back(id);
    // Also for a job that ended: the source forgets it.
    file_transfer::file_system_t* source =
        id < file_transfer::peer_job_offset ? local_source_ : remote_source_;
    if (source)
        source->cancel_job(id);
}

void file_manager_window_t::show_question(std::unique_ptr<dialog_frame_t> dialog, bool local) {
    close_question();
    question_ = std::move(dialog);
    pending_ = local ? pending_local : pending_remote;
    GtkWidget* self = ui::widget_gtk(*this);
    gtk_box_pack_start(GTK_BOX(self), ui::widget_gtk(*question_), TRUE, TRUE, 0);
    gtk_widget_hide(content_);
    gtk_widget_show_all(ui::widget_gtk(*question_));
}

void file_manager_window_t::close_question() {
    if (!question_)
        return;
    GtkWidget* w = ui::widget_gtk(*question_);
    if (gtk_widget_get_parent(w) == ui::widget_gtk(*this))
        gtk_container_remove(GTK_CONTAINER(ui::widget_gtk(*this)), w);
    // The answer comes from the dialog's own button: it goes once that
    // handler returns.
    std::shared_ptr<dialog_frame_t> gone(std::move(question_));
    ui::ui_dispatcher_post(
        dispatcher_, [gone] {}, this);
    gtk_widget_show(content_);
}

file_transfer::file_system_t* file_manager_window_t::answered(int32_t) {
    close_question();
    const pending_t pending = pending_;
    pending_ = pending_none;
    switch (pending) {
    case pending_local: return local_source_;
    case pending_remote: return remote_source_;
    default: logger_.error("An answer came without a question waiting."); return nullptr;
    }
}

void file_manager_window_t::after_answer(int32_t job_id) {
    // A question waiting in either source opens now, not at some later
    // event.
    scan(any_question, local_source_, true, job_id);
    scan(any_question, remote_source_ && remote_attached_ ? remote_source_ : nullptr, false,
         job_id);
}

void file_manager_window_t::confirm(int32_t job_id, uint32_t action, bool repeat) {
    if (file_transfer::file_system_t* source = answered(job_id))
        source->delete_decision(job_id, action, repeat);
    after_answer(job_id);
}

void file_manager_window_t::resolve(int32_t job_id, uint32_t handle, uint32_t action, bool repeat) {
    if (file_transfer::file_system_t* source = answered(job_id))
        source->conflict_decision(job_id, handle, action, repeat);
    after_answer(job_id);
}

void file_manager_window_t::resolve_file(int32_t job_id, uint32_t handle, uint32_t action,
                                         bool repeat) {
    resolve(job_id, handle, action, repeat);
}

void file_manager_window_t::cancel_delete(int32_t job_id) {
    if (file_transfer::file_system_t* source = answered(job_id))
        source->cancel_job(job_id);
    after_answer(job_id);
}

void file_manager_window_t::cancel_conflict(int32_t job_id) { cancel_delete(job_id); }
void file_manager_window_t::cancel_file(int32_t job_id) { cancel_delete(job_id); }

// --- availability -----------------------------------------------------------------

void file_manager_window_t::on_feature_changed(uint32_t feature, uint32_t state) {
    if (feature != file_transfer_feature)
        return;
    ui::ui_dispatcher_post(
        dispatcher_, [this, state] { update_availability(state); }, this);
}

void file_manager_window_t::update_availability(uint32_t state) {
    const bool allowed = (state & 0x1u) != 0;
    const bool supported = (state & 0x8u) != 0;
    set_availability(!allowed || !supported, !allowed);
}

void file_manager_window_t::set_availability(bool unavailable, bool denied) {
    if (!unavailable) {
        if (!remote_attached_ && remote_source_) {
            remote_pane_->set_source(remote_source_);
            remote_source_->add_listener(this);
            remote_attached_ = true;
        }
        close_side_notice();
        return;
    }
    close_side_notice();
    const std::string suffix =
        denied ? " (" +
                     std::string(
                         ui::translate(app_, "qx.dlg.availability.disallowed_remotely").c_str()) +
                     ")"
               : std::string();
    const std::string message =
        ui::fill_placeholders(ui::translate(app_, "qx.dlg.availability.message").c_str(),
                              {ui::translate(app_, "qx.common.file_transfer").c_str(), suffix});
    side_notice_ = std::make_unique<notice_dialog_t>(
        app_, nullptr, ui::translate(app_, "qx.dlg.availability.title"),
        base::string_t(message.c_str()), denied ? ui::images::fm_warning : ui::images::fm_document,
        false);
    gtk_box_pack_start(GTK_BOX(right_column_), ui::widget_gtk(*side_notice_), TRUE, TRUE, 0);
    gtk_widget_show_all(ui::widget_gtk(*side_notice_));
    gtk_widget_hide(ui::widget_gtk(*remote_pane_));
    gtk_widget_hide(headers_[1]);
    gtk_widget_set_sensitive(upload_, FALSE);
    local_pane_->enable_transfer_entry(false);
}

void file_manager_window_t::close_side_notice() {
    if (!side_notice_)
        return;
    GtkWidget* w = ui::widget_gtk(*side_notice_);
    if (gtk_widget_get_parent(w) == right_column_)
        gtk_container_remove(GTK_CONTAINER(right_column_), w);
    side_notice_.reset();
    gtk_widget_show(ui::widget_gtk(*remote_pane_));
    gtk_widget_show(headers_[1]);
    gtk_widget_set_sensitive(upload_, TRUE);
    local_pane_->enable_transfer_entry(true);
}

}  // namespace file_manager
