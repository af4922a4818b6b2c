#include "ui/session/session_window.h"

#include <cstring>

#include <algorithm>
#include <cmath>
#include <optional>

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "base/time/time_format.h"
#include "frontend/view/display_surface.h"
#include "ui/check_button.h"
#include "ui/gui_app.h"
#include "ui/message_dialog.h"
#include "ui/session/gl_functions.h"
#include "ui/session/gl_renderer.h"
#include "ui/session/state_dialogs.h"

namespace ui::session {

namespace {

// Button masks of the remote input: press, release.
bool button_masks(guint button, uint32_t& press, uint32_t& release) {
    switch (button) {
    case 1: press = 0x01, release = 0x02; return true;
    case 2: press = 0x10, release = 0x20; return true;
    case 3: press = 0x04, release = 0x08; return true;
    default: return false;
    }
}

// Pan position for a pointer at fraction f of the view: flat near the
// edges, steep in the middle.
float pan_position(float f) { return 1.0f / (1.0f + expf(-7.0f * (2.0f * f - 1.0f))); }

// The peer as titles and questions name it: the alias, else the client ID,
// "-" for none.
base::string_t session_peer_name(const ::session::peer_info_t& peer) {
    if (!peer.alias.empty())
        return peer.alias;
    if (peer.client_id == 0)
        return base::string_t("-");
    return base::string_t(std::to_string(peer.client_id).c_str());
}

// Marks the tab of the remote user's active monitor.
const char* const active_monitor_class = "qx-active-monitor";

}  // namespace

i_session_bar_t::~i_session_bar_t() = default;
i_session_panel_t::~i_session_panel_t() = default;
i_playback_controls_t::~i_playback_controls_t() = default;
i_chat_panel_t::~i_chat_panel_t() = default;
i_tcp_tunnel_dialog_listener_t::~i_tcp_tunnel_dialog_listener_t() = default;
i_whiteboard_toolbar_listener_t::~i_whiteboard_toolbar_listener_t() = default;
i_whiteboard_toolbar_t::~i_whiteboard_toolbar_t() = default;
i_main_window_chrome_t::~i_main_window_chrome_t() = default;
i_main_window_state_t::~i_main_window_state_t() = default;
i_embedded_page_t::~i_embedded_page_t() = default;

session_window_t::session_window_t(gui_app_t& app, const session_window_parts_t& parts)
    : logger_("session_window"),
      app_(app),
      controller_(parts.controller),
      chrome_(parts.chrome),
      state_(parts.state),
      bar_(parts.bar),
      companions_(parts.companions),
      view_(app) {
    if (!controller_)
        logger_.explode("A session page needs its session.");
    if (companions_ && companions_->whiteboard)
        whiteboard_ = companions_->whiteboard(*this);
    if (companions_ && companions_->chat_panel)
        chat_ = companions_->chat_panel(*controller_);
    if (chat_)
        chat_->start();
    if (bar_)
        bar_->set_clipboard_files_handler([this] {
            if (::session::i_session_window_delegate_t* d = delegate())
                d->start_clipboard_file_transfer();
        });
    ui_dispatcher_init(dispatcher_, app.executor(), this);
    ui_dispatcher_attach(dispatcher_);
}

session_window_t::~session_window_t() {
    // No closure of another thread, and no GL work a decode worker waits
    // for, may run against a page being taken apart.
    ui_dispatcher_detach(dispatcher_);
    view_.detach();
    // The bar outlives the page: it must not keep a handler or a delegate
    // of a page that is gone.
    if (bar_) {
        bar_->set_clipboard_files_handler(base::closure_t());
        bar_->set_session_delegate(nullptr);
    }
    // Taking the widgets down moves the focus: no handler may arm a timer
    // for a page that is going.
    closing_ = true;
    if (focus_timer_ != 0)
        g_source_remove(focus_timer_);
    focus_timer_ = 0;
    {
        std::lock_guard lock(frame_mutex_);
        frame_view_.reset();
    }
    release_grab();
    {
        std::lock_guard lock(input_mutex_);
        forwarder_.reset();
    }
    if (panel_) {
        panel_->release();
        panel_ = nullptr;
    }
    tunnel_dialog_ = nullptr;
    playback_.reset();
    chat_.reset();
    for (const session_tab_t& tab : tabs_) {
        gtk_widget_destroy(tab.button);
        g_object_unref(tab.button);
    }
    tabs_.clear();
    // The companions' widgets sit in the page's tree: each panel takes
    // its own down while they still stand.
    file_manager_.reset();
    vpn_panel_.reset();
    if (overlay_) {
        gtk_widget_destroy(overlay_);
        g_object_unref(overlay_);
    }
}

bool session_window_t::is_gui_thread() const { return app_.is_gui_thread(); }

void session_window_t::on_gui(const base::closure_t& job) {
    if (is_gui_thread()) {
        job();
        return;
    }
    ui_dispatcher_invoke(dispatcher_, job, this);
}

void session_window_t::post_gui(const base::closure_t& job) {
    if (is_gui_thread()) {
        job();
        return;
    }
    ui_dispatcher_post(dispatcher_, job, this);
}

std::shared_ptr<codec::display_surface_t> session_window_t::frame_view() const {
    std::lock_guard lock(frame_mutex_);
    return frame_view_;
}

void session_window_t::build_display_area(const base::string_t& title) {
    if (built_)
        return;
    title_ = title;
    overlay_ = gtk_overlay_new();
    g_object_ref_sink(overlay_);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_hexpand(content_, TRUE);
    gtk_widget_set_vexpand(content_, TRUE);
    gtk_container_add(GTK_CONTAINER(overlay_), content_);
    // Dims the display under a panel; never shown with the page.
    dimming_ = gtk_event_box_new();
    gtk_widget_set_halign(dimming_, GTK_ALIGN_FILL);
    gtk_widget_set_valign(dimming_, GTK_ALIGN_FILL);
    gtk_widget_set_no_show_all(dimming_, TRUE);
    g_signal_connect(dimming_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) {
                         if (static_cast<session_window_t*>(self)->dim_dark_)
                             cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
                         else
                             cairo_set_source_rgb(cr, 128 / 255.0, 128 / 255.0, 128 / 255.0);
                         cairo_paint(cr);
                         return FALSE;
                     }),
                     this);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), dimming_);
    tab_bar_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_box_pack_start(GTK_BOX(content_), tab_bar_, FALSE, FALSE, 0);

    area_ = gtk_drawing_area_new();
    view_.attach_drawing_area(area_);
    display_box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_box_pack_start(GTK_BOX(display_box_), area_, TRUE, TRUE, 0);
    if (whiteboard_) {
        // Shown only when the session asks for it.
        gtk_widget_set_no_show_all(whiteboard_->widget(), TRUE);
        gtk_box_pack_start(GTK_BOX(display_box_), whiteboard_->widget(), FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(content_), display_box_, TRUE, TRUE, 0);
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_set_can_focus(content_, FALSE);
    gtk_widget_add_events(area_, GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_FOCUS_CHANGE_MASK | GDK_SCROLL_MASK);
    view_.on_configure(event_handler_t(this, &session_window_t::on_view_configure));
    view_.on_button_events(event_handler_t(this, &session_window_t::on_button));
    view_.on_key_events(event_handler_t(this, &session_window_t::on_key));
    view_.motion_notify_slot.connect(area_, "motion-notify-event",
                                     event_handler_t(this, &session_window_t::on_motion));
    view_.scroll_slot.connect(area_, "scroll-event",
                              event_handler_t(this, &session_window_t::on_scroll));
    view_.focus_in_slot.connect(area_, "focus-in-event",
                                event_handler_t(this, &session_window_t::on_focus_in));
    view_.focus_out_slot.connect(area_, "focus-out-event",
                                 event_handler_t(this, &session_window_t::on_focus_out));
    view_.leave_notify_slot.connect(area_, "leave-notify-event",
                                    event_handler_t(this, &session_window_t::on_leave));
    gtk_widget_show_all(overlay_);
    if (bar_) {
        bar_->reset_session_widgets();
        bar_->set_entry_text(title);
        bar_->set_saved_address(title);
    }
    built_ = true;
}

void session_window_t::attach(GtkWidget* host_box, const base::string_t& title) {
    post_gui([this, host_box, title] {
        if (!built_)
            build_display_area(title);
        if (GtkWidget* parent = gtk_widget_get_parent(overlay_); parent && parent != host_box)
            gtk_container_remove(GTK_CONTAINER(parent), overlay_);
        if (!gtk_widget_get_parent(overlay_))
            gtk_box_pack_start(GTK_BOX(host_box), overlay_, TRUE, TRUE, 0);
        gtk_widget_show(host_box);
        if (view_id_ >= 0 && area_)
            gtk_widget_grab_focus(area_);
        set_active(true);
    });
}

GtkWidget* session_window_t::tab_button(int32_t index) const {
    for (const session_tab_t& tab : tabs_)
        if (tab.view == index)
            return tab.button;
    return nullptr;
}

// --- delegate, frame view, permissions ---------------------------------

void session_window_t::set_delegate(::session::i_session_window_delegate_t* delegate) {
    {
        std::lock_guard lock(delegate_mutex_);
        delegate_ = delegate;
    }
    if (chat_)
        post_gui([this] { chat_->set_delegate(this->delegate()); });
    std::unique_ptr<input::viewer_input_forwarder_t> old;
    {
        std::lock_guard lock(input_mutex_);
        old = std::move(forwarder_);
        if (delegate && delegate->input())
            forwarder_ = std::make_unique<input::viewer_input_forwarder_t>(delegate->input(), this,
                                                                           &keyboard_);
        // The old forwarder releases its held keys as it goes.
        old.reset();
    }
    if (!bar_ && !companions_)
        return;
    // A session that comes and goes quickly queues one update, which
    // passes on the delegate of the moment.
    if (bar_update_pending_.exchange(true))
        return;
    post_gui([this] {
        bar_update_pending_ = false;
        ::session::i_session_window_delegate_t* now = this->delegate();
        if (bar_)
            bar_->set_session_delegate(now);
        if (!now && file_manager_)
            file_manager_->session_gone();
    });
}

::session::i_session_window_delegate_t* session_window_t::delegate() {
    std::lock_guard lock(delegate_mutex_);
    return delegate_;
}

void session_window_t::set_frame_view(const std::shared_ptr<codec::display_surface_t>& view) {
    {
        std::lock_guard lock(frame_mutex_);
        frame_view_ = view;
    }
    if (!view)
        return;
    view_.set_render_mode(view->render_mode());
    view->set_cursor_flags(8, input_allowed_);
    post_gui([this] { update_display_activity(); });
}

void session_window_t::permission_changed(uint32_t index, uint32_t state) {
    if (index == 8 && !::session::feature_allowed(state)) {
        post_gui([this] { close(); });
        return;
    }
    if (index != 0)
        return;
    input_allowed_ = ::session::feature_allowed(state);
    if (const std::shared_ptr<codec::display_surface_t> view = frame_view())
        view->set_cursor_flags(8, input_allowed_);
}

bool session_window_t::map_point(base::int_pair_t& point, bool) {
    const std::shared_ptr<codec::display_surface_t> view = frame_view();
    if (!view)
        return false;
    // Events come in GTK's logical pixels, the surface counts device ones.
    const int scale = device_scale_;
    point.x *= scale;
    point.y *= scale;
    return view->map_point(point);
}

// --- panels ---------------------------------------------------------------

bool session_window_t::has_panel() const { return has_panel_; }
bool session_window_t::has_dialog() { return has_panel_; }

void session_window_t::present(dialog_panel_t* panel) {
    on_gui([this, panel] { present_panel(panel, false); });
}

void session_window_t::present_panel(dialog_panel_t* panel, bool dark) {
    if (!overlay_) {
        delete panel;
        return;
    }
    dismiss();
    dim_dark_ = dark;
    panel_ = panel;
    panel_->add_ref();
    has_panel_ = true;
    for (GtkWidget* w : {file_manager_widget(), vpn_widget()})
        if (w)
            gtk_widget_hide(w);
    release_grab();
    // Dark: the display shows through but takes no input; otherwise it
    // is covered.
    if (dim_dark_ && display_box_)
        gtk_widget_set_sensitive(display_box_, FALSE);
    gtk_widget_show(dimming_);
    gtk_widget_queue_draw(dimming_);
    GtkWidget* panel_widget = widget_gtk(*panel_);
    if (dim_dark_) {
        // Only the panel's own size, so the display shows around it.
        gtk_widget_set_halign(panel_widget, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(panel_widget, GTK_ALIGN_CENTER);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), panel_widget);
    gtk_widget_show_all(panel_widget);
    update_display_activity();
    if (::session::i_session_window_delegate_t* d = delegate())
        d->dialog_visibility_changed(true);
}

void session_window_t::dismiss() {
    on_gui([this] {
        dim_dark_ = false;
        if (!panel_)
            return;
        dialog_kind_ = 0;
        failure_kind_ = 0;
        dialog_panel_t* panel = panel_;
        panel_ = nullptr;
        has_panel_ = false;
        if (panel == tunnel_dialog_)
            tunnel_dialog_ = nullptr;
        if (GtkWidget* w = widget_gtk(*panel); w && overlay_)
            gtk_container_remove(GTK_CONTAINER(overlay_), w);
        gtk_widget_hide(dimming_);
        // The button whose handler dismissed the panel is still running.
        g_idle_add(
            [](void* p) -> gboolean {
                static_cast<dialog_panel_t*>(p)->release();
                return G_SOURCE_REMOVE;
            },
            panel);
        if (display_box_)
            gtk_widget_set_sensitive(display_box_, TRUE);
        show_view_panel(view_id_);
        update_display_activity();
        if (::session::i_session_window_delegate_t* d = delegate())
            d->dialog_visibility_changed(false);
    });
}

void session_window_t::dismiss_dialog() { dismiss(); }

message_dialog_t* session_window_t::shown_dialog() const {
    return dynamic_cast<message_dialog_t*>(panel_);
}

void session_window_t::dismiss_dialog_unless(const std::vector<int32_t>& kinds,
                                             const std::vector<uint32_t>& failures) {
    on_gui([&] {
        const bool keep =
            (!kinds.empty() &&
             std::find(kinds.begin(), kinds.end(), dialog_kind_) != kinds.end()) ||
            std::find(failures.begin(), failures.end(), failure_kind_) != failures.end();
        if (!keep)
            dismiss();
    });
}

void session_window_t::dismiss_dialog_and_close() {
    dismiss();
    controller_->close(true, true);
}

bool session_window_t::feature_on(const char* key) const {
    base::string_t text;
    bool on = false;
    return app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), text,
                                  nullptr, nullptr) &&
           base::string_to_bool(text, on) && on;
}

bool session_window_t::comments_enabled() const {
    return feature_on("qx.ui.comment_session") && session_id_ != 0;
}

message_dialog_t* session_window_t::present_dialog(const dialog_plan_t& plan, result_t result,
                                                   bool comment) {
    // Which dialog stands over the view, by its text keys: the log then
    // tells what the user was asked or told.
    logger_.info("dialog %s: %s", plan.title, plan.message);
    message_dialog_args_t args;
    args.kind = message_dialog_kind_t(plan.kind);
    args.title = translate(app_, plan.title);
    base::string_t message = translate(app_, plan.message);
    if (plan.formats_result)
        message = base::string_t::format(message.c_str(), result.to_name().c_str());
    args.message = message;
    args.comment = comment;
    args.retry = comment;
    auto* dialog = new message_dialog_t(app_, args);
    panel_present(dialog, *this);
    return dialog;
}

void session_window_t::closing_ok(message_dialog_t& dialog) {
    if (bar_)
        bar_->set_sensitive(true);
    if (dialog.has_comment()) {
        const base::string_t text = dialog.comment();
        if (!text.empty())
            controller_->submit_comment(session_id_, text);
        (void)app_.config().set_text(7, base::string_t("qx.ui.comment_session"),
                                     base::string_t(dialog.comment_setting() ? "true" : "false"));
    }
    controller_->close(true, true);
}

void session_window_t::show_closing_dialog(result_t result) {
    closing_features_t features;
    features.wake_on_lan = feature_on("qx.features.wol");
    features.wake_on_access = feature_on("qx.features.woa");
    features.comments = comments_enabled();
    std::optional<dialog_plan_t> plan = closing_dialog(result, features);
    if (!plan) {
        if (!features.comments)
            return;
        dialog_plan_t comment;
        comment.title = "qx.dlg.closed.comment.message";
        comment.kind = 1;
        comment.picture = dialog_picture_t::user_close;
        message_dialog_t* d = present_dialog(comment, result, true);
        d->on_ok([this](message_dialog_t& dlg) { closing_ok(dlg); });
        return;
    }
    message_dialog_t* d = present_dialog(*plan, result, plan->comment);
    auto close = [this](message_dialog_t&) { controller_->close(true, true); };
    auto reconnect = [this](message_dialog_t&) { controller_->reconnect(); };
    auto wake = [this](message_dialog_t&) { start_wake(); };
    switch (plan->kind) {
    case 9: d->on_cancel(close); break;
    case 10:
        d->on_ok(reconnect);
        d->on_cancel(close);
        d->on_wake(wake);
        break;
    case 11:
        d->on_cancel(close);
        d->on_wake(wake);
        break;
    case 13: d->on_cancel(close); break;
    default:
        d->on_ok([this](message_dialog_t& dlg) { closing_ok(dlg); });
        d->on_retry(reconnect);
        break;
    }
}

void session_window_t::start_wake() {
    std::shared_ptr<::session::i_wake_service_t> service = controller_->wake_service();
    if (!service || !companions_ || !companions_->wake_dialog) {
        controller_->wake_on_lan();
        return;
    }
    uint32_t client_id = 0;
    if (::session::i_session_window_delegate_t* d = delegate())
        client_id = d->peer_info().client_id;
    // Posted, never waited for: the service reports on its own thread,
    // which may hold what the GUI thread needs to take the dialog down.
    dialog_panel_t* dialog = companions_->wake_dialog(service, client_id, [this](uint32_t result) {
        post_gui([this, result] { wake_finished(result); });
    });
    if (!dialog) {
        controller_->wake_on_lan();
        return;
    }
    logger_.info("waking %u", client_id);
    panel_present(dialog, *this);
    dialog_kind_ = wake_dialog_kind;
}

void session_window_t::wake_finished(uint32_t result) {
    // The dialog already gave way to the session's next state.
    if (dialog_kind_ != wake_dialog_kind)
        return;
    logger_.info("waking ended: %u", result);
    if (result == 2) {
        controller_->close(true, true);
        return;
    }
    // Awake: the session's next state follows; failed: the service's
    // notice of the offline peer does.
    dismiss();
}

void session_window_t::show_state_dialog(int32_t kind, result_t result) {
    on_gui([this, kind, result] {
        if (keeps_state_dialog(dialog_kind_, kind, result))
            return;
        dismiss();
        if (kind == 4)
            return;
        if (kind == 6) {
            show_closing_dialog(result);
            dialog_kind_ = 6;
            return;
        }
        const std::optional<dialog_plan_t> plan = state_dialog(kind, result);
        if (!plan) {
            if (kind == 9)
                logger_.error("Connection state 9 has no dialog.");
            return;
        }
        message_dialog_t* d = present_dialog(*plan, result, false);
        dialog_kind_ = kind;
        if (kind == 7)
            d->on_cancel([this](message_dialog_t& dlg) { closing_ok(dlg); });
        else
            d->on_cancel([this](message_dialog_t&) { controller_->close(true, true); });
    });
}

void session_window_t::show_failure_dialog(uint32_t kind, uint32_t) {
    on_gui([this, kind] {
        dismiss();
        const std::optional<dialog_plan_t> plan = failure_dialog(kind);
        if (!plan) {
            logger_.error("Failure %u has no dialog.", kind);
            return;
        }
        message_dialog_t* d = present_dialog(*plan, result_t{}, false);
        failure_kind_ = kind;
        dialog_kind_ = 0;
        const bool closes = kind == 2 || kind == 4 || kind == 12 || kind == 13;
        const message_dialog_t::handler_t answer =
            closes ? message_dialog_t::handler_t([this](message_dialog_t& dlg) { closing_ok(dlg); })
                   : message_dialog_t::handler_t([this](message_dialog_t&) { dismiss(); });
        if (plan->kind == 3)
            d->on_cancel(answer);
        else
            d->on_ok(answer);
    });
}

void session_window_t::release_view() { reconnecting_ = true; }

void session_window_t::show_password_dialog(bool remember, uint32_t flags) {
    present_password_dialog(password_dialog(flags, false), remember);
}

void session_window_t::show_password_refused_dialog(bool remember, uint32_t flags) {
    present_password_dialog(password_dialog(flags, true), remember);
}

void session_window_t::present_password_dialog(const dialog_plan_t& plan, bool remember) {
    on_gui([this, plan, remember] {
        dismiss();
        message_dialog_t* d = present_dialog(plan, result_t{}, false);
        if (check_button_t* box = d->remember_box())
            box->set_checked(remember);
        d->on_ok([this](message_dialog_t& dlg) {
            controller_->submit_password(dlg.entry_text(), dlg.remember());
        });
        d->on_cancel([this](message_dialog_t&) { controller_->close(true, true); });
    });
}

void session_window_t::show_two_factor_dialog() {
    on_gui([this] {
        dismiss();
        dialog_plan_t plan;
        plan.title = "qx.dlg.two_factor_auth.title";
        plan.message = "qx.dlg.two_factor_auth.code";
        plan.kind = 12;
        plan.picture = dialog_picture_t::prompt;
        message_dialog_t* d = present_dialog(plan, result_t{}, false);
        d->on_ok([this](message_dialog_t& dlg) {
            controller_->submit_two_factor_code(dlg.entry_text());
        });
        d->on_cancel([this](message_dialog_t&) { controller_->close(true, true); });
    });
}

void session_window_t::show_elevation_dialog() {
    on_gui([this] {
        dismiss();
        message_dialog_args_t args;
        args.kind = message_dialog_kind_t::elevation_choice;
        args.title = translate(app_, "qx.dlg.elevation.request.title");
        message_dialog_t* d = present_args(args);
        d->on_ok([this](message_dialog_t& dlg) {
            ::session::i_session_window_delegate_t* del = delegate();
            const uint32_t choice = dlg.choice();
            if (del && choice == 1)
                del->request_elevation();
            else if (del && choice == 2)
                del->request_elevation_with(dlg.user_name(), dlg.user_password());
            dismiss();
        });
        d->on_cancel([this](message_dialog_t&) { dismiss(); });
    });
}

void session_window_t::show_switch_sides_dialog() {
    on_gui([this] {
        dismiss();
        ::session::i_session_window_delegate_t* del = delegate();
        base::string_t name = del ? session_peer_name(del->peer_info()) : base::string_t();
        if (name.empty())
            name = translate(app_, "qx.dlg.switch_sides.remote_user");
        message_dialog_args_t args;
        args.kind = message_dialog_kind_t::ok_cancel;
        args.title = translate(app_, "qx.dlg.switch_sides.title");
        args.message = base::string_t::format(translate(app_, "qx.dlg.switch_sides.msg").c_str(),
                                              name.c_str());
        message_dialog_t* d = present_args(args);
        // The question stays, without buttons, until the session answers
        // with its next state.
        d->on_ok([this](message_dialog_t& dlg) {
            ::session::i_session_window_delegate_t* now = delegate();
            if (!now)
                return;
            dlg.disable_ok();
            dlg.disable_cancel();
            now->request_switch_sides();
        });
        d->on_cancel([this](message_dialog_t& dlg) {
            dlg.disable_ok();
            dlg.disable_cancel();
            dismiss();
        });
    });
}

void session_window_t::show_restart_dialog() {
    on_gui([this] {
        dismiss();
        ::session::i_session_window_delegate_t* del = delegate();
        const base::string_t name = del ? session_peer_name(del->peer_info()) : base::string_t();
        message_dialog_args_t args;
        args.kind = message_dialog_kind_t::restart_choice;
        args.title = translate(app_, "qx.dlg.restart.title");
        args.heading = base::string_t::format(
            translate(app_, "qx.dlg.restart.warning_text").c_str(), name.c_str());
        args.message = translate(app_, "qx.dlg.restart.message_text");
        message_dialog_t* d = present_args(args);
        // A later "restarting" state keeps this dialog.
        dialog_kind_ = 7;
        d->on_ok([this](message_dialog_t& dlg) {
            ::session::i_session_window_delegate_t* now = delegate();
            const uint32_t choice = dlg.choice();
            if (now && choice != 0)
                now->restart_remote(choice);
        });
        d->on_cancel([this](message_dialog_t&) { dismiss(); });
    });
}

void session_window_t::show_terminal_dialog() {
    on_gui([this] {
        dismiss();
        message_dialog_args_t args;
        args.kind = message_dialog_kind_t::terminal_choice;
        args.title = translate(app_, "qx.dlg.terminal.title");
        args.message = translate(app_, "qx.dlg.terminal.users_logged_on");
        message_dialog_t* d = present_args(args);
        d->grab_focus();
        // The console is the empty choice; a user account is the typed
        // name, which the session splits into its path parts.
        d->on_ok([this](message_dialog_t& dlg) {
            ::session::i_session_window_delegate_t* now = delegate();
            if (!now)
                return;
            const base::string_t choice = dlg.choice() == 2 ? dlg.entry_text() : base::string_t();
            now->choose_terminal_session(choice, base::string_t());
        });
        d->on_cancel([this](message_dialog_t&) { controller_->close(true, true); });
    });
}

message_dialog_t* session_window_t::present_args(const message_dialog_args_t& args) {
    auto* dialog = new message_dialog_t(app_, args);
    panel_present(dialog, *this);
    return dialog;
}

void session_window_t::show_message(const base::string_t& message, uint32_t type, uint32_t action,
                                    bool in_main_window) {
    on_gui([this, message, type, action, in_main_window] {
        if (in_main_window) {
            if (chrome_)
                chrome_->show_message(message, action);
            return;
        }
        if (!companions_ || !companions_->message_panel) {
            companion_missing(32, "message panel");
            return;
        }
        // The bar waits for the answer.
        if (bar_)
            bar_->set_sensitive(false);
        dialog_panel_t* panel = companions_->message_panel(
            message, action, base::callback_t<void(uint32_t)>([this](uint32_t answer) {
                if (bar_)
                    bar_->set_sensitive(true);
                controller_->message_action(answer);
            }));
        if (!panel) {
            if (bar_)
                bar_->set_sensitive(true);
            return;
        }
        present_panel(panel, type == dim_dark_message_type);
    });
}

void session_window_t::close_request(bool comments_enabled) {
    if (has_panel_) {
        controller_->close(true, true);
        return;
    }
    {
        std::lock_guard lock(input_mutex_);
        if (forwarder_)
            forwarder_->release_all_keys();
    }
    release_grab();
    const bool ask = comments_enabled && session_id_ != 0;
    controller_->set_comment_pending(ask);
    controller_->close(!ask, !ask);
}

// --- views and tabs -------------------------------------------------------

void session_window_t::switch_view(int32_t view) {
    on_gui([this, view] { switch_view_here(view); });
}

void session_window_t::switch_view_here(int32_t view) {
    if (view == ::session::view_none)
        return;
    release_grab();
    if (chrome_ && state_ && state_->is_fullscreen() &&
        (view_id_ == -2 || view_id_ == -4 || view_id_ == -5))
        chrome_->pointer_away();
    view_id_ = view;
    if (const std::shared_ptr<codec::display_surface_t> fv = frame_view())
        fv->set_paused(true);
    if (bar_)
        bar_->set_session_view(view);
    if (view == ::session::view_file_manager || view == ::session::view_vpn) {
        show_view_panel(view);
    } else if (view >= 0 && !has_panel_) {
        show_view_panel(view);
        if (const std::shared_ptr<codec::display_surface_t> fv = frame_view()) {
            if (uint32_t(view) < fv->view_port_count())
                fv->switch_view_port(view);
            update_display_activity();
            if (::session::i_session_window_delegate_t* d = delegate())
                d->select_monitor(view);
            repaint(*fv);
        } else if (::session::i_session_window_delegate_t* d = delegate()) {
            d->select_monitor(view);
        }
        if (area_)
            gtk_widget_grab_focus(area_);
    }
    syncing_tabs_ = true;
    for (const session_tab_t& tab : tabs_)
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(tab.button), tab.view == view);
    syncing_tabs_ = false;
}

// What the view shows once no panel covers it: the remote screen, the file
// manager or the VPN panel; a playback view changes nothing.
void session_window_t::show_view_panel(int32_t view) {
    if (!built_ || has_panel_ || view == ::session::view_playback)
        return;
    GtkWidget* shown = nullptr;
    if (view == ::session::view_file_manager)
        shown = file_manager_widget();
    else if (view == ::session::view_vpn)
        shown = vpn_widget();
    else if (view >= 0)
        shown = display_box_;
    else
        return;
    for (GtkWidget* w : {display_box_, file_manager_widget(), vpn_widget()})
        if (w && w != shown)
            gtk_widget_hide(w);
    if (shown)
        gtk_widget_show(shown);
}

void session_window_t::show_file_manager(const ::session::session_status_t* status) {
    on_gui([this, status] { show_special_panel(::session::view_file_manager, status); });
}

void session_window_t::show_vpn_panel(const ::session::session_status_t* status) {
    on_gui([this, status] { show_special_panel(::session::view_vpn, status); });
}

void session_window_t::show_special_panel(int32_t view, const ::session::session_status_t* status) {
    if (!built_)
        return;
    const bool files = view == ::session::view_file_manager;
    i_session_panel_t* panel = files ? static_cast<i_session_panel_t*>(file_manager_.get())
                                     : static_cast<i_session_panel_t*>(vpn_panel_.get());
    if (!panel) {
        const bool can =
            companions_ && (files ? bool(companions_->file_manager) : bool(companions_->vpn_panel));
        if (!can) {
            companion_missing(files ? 1u : 2u, files ? "file manager" : "VPN panel");
            return;
        }
        if (files)
            panel = (file_manager_ = companions_->file_manager(status)).get();
        else
            panel = (vpn_panel_ = companions_->vpn_panel(status)).get();
        if (!panel || !panel->widget()) {
            file_manager_.reset(files ? nullptr : file_manager_.release());
            vpn_panel_.reset(files ? vpn_panel_.release() : nullptr);
            return;
        }
        // Shown only while its view is current.
        gtk_widget_set_no_show_all(panel->widget(), TRUE);
        gtk_box_pack_start(GTK_BOX(content_), panel->widget(), TRUE, TRUE, 0);
    }
    add_view_tab(view);
    view_id_ = view;
    show_view_panel(view);
}

void session_window_t::companion_missing(uint32_t bit, const char* what) {
    if (missing_logged_ & bit)
        return;
    missing_logged_ |= bit;
    logger_.info("This program has no %s; its session view stays empty.", what);
}

bool session_window_t::current_monitor(int32_t& out) {
    out = view_id_;
    return out >= 0;
}

void session_window_t::show_monitor(int32_t index) {
    post_gui([this, index] { switch_view_here(index); });
}

void session_window_t::remove_monitor_tabs() {
    post_gui([this] {
        std::erase_if(tabs_, [](const session_tab_t& tab) {
            if (tab.view < 0)
                return false;
            gtk_widget_destroy(tab.button);
            g_object_unref(tab.button);
            return true;
        });
    });
}

void session_window_t::add_monitor_tab(int32_t index, bool) {
    post_gui([this, index] { add_tab_here(index); });
}

void session_window_t::add_view_tab(int32_t view) {
    if (add_tab_here(view))
        switch_view_here(view);
}

GtkWidget* session_window_t::add_tab_here(int32_t view) {
    const bool tab_view = !::session::is_special_view(view) ||
                          view == ::session::view_file_manager || view == ::session::view_vpn;
    if (!built_ || !tab_view || tab_button(view))
        return nullptr;
    const char* label_key = view == ::session::view_file_manager ? "qx.main_bar.files_tab"
                            : view == ::session::view_vpn        ? "qx.main_bar.vpn_tab"
                                                                 : nullptr;
    const base::string_t label =
        label_key ? translate(app_, label_key) : base::string_t(std::to_string(view + 1).c_str());
    GtkWidget* button = gtk_toggle_button_new_with_label(label.c_str());
    g_object_ref_sink(button);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_size_request(button, 30, -1);
    g_object_set_data(G_OBJECT(button), "qx-view", GINT_TO_POINTER(view));
    g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer self) {
                         auto* window = static_cast<session_window_t*>(self);
                         const int32_t v =
                             GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "qx-view"));
                         // Setting the toggles clicks them too: only the
                         // user's click switches. A click on the current
                         // tab keeps it pressed.
                         if (!window->syncing_tabs_)
                             window->switch_view_here(v);
                     }),
                     this);
    tabs_.push_back(session_tab_t{view, button});
    // Numbered by how many tabs there are, whatever the view.
    const base::string_t tooltip = base::string_t::format(
        translate(app_, "qx.main_bar.monitor_tab").c_str(), int(tabs_.size()));
    gtk_widget_set_tooltip_markup(button, tooltip.c_str());
    if (bar_) {
        bar_->add_session_widget(button);
        if (view == ::session::view_file_manager)
            gtk_widget_set_tooltip_markup(
                button, translate(app_, "qx.abook.item.menu.file_manager").c_str());
        else if (view == ::session::view_vpn)
            gtk_widget_set_tooltip_markup(
                button, translate(app_, "qx.status.sess.remote.perm.vpn").c_str());
    } else {
        gtk_box_pack_start(GTK_BOX(tab_bar_), button, FALSE, FALSE, 0);
    }
    for (const session_tab_t& tab : tabs_)
        gtk_widget_show(tab.button);
    if (std::find(active_tabs_.begin(), active_tabs_.end(), view) != active_tabs_.end())
        gtk_style_context_add_class(gtk_widget_get_style_context(button), active_monitor_class);
    return button;
}

bool session_window_t::tab_marked_active(int32_t view) const {
    GtkWidget* button = tab_button(view);
    return button &&
           gtk_style_context_has_class(gtk_widget_get_style_context(button), active_monitor_class);
}

GtkWidget* session_window_t::whiteboard_widget() const {
    return whiteboard_ ? whiteboard_->widget() : nullptr;
}
GtkWidget* session_window_t::file_manager_widget() const {
    return file_manager_ ? file_manager_->widget() : nullptr;
}
GtkWidget* session_window_t::vpn_widget() const {
    return vpn_panel_ ? vpn_panel_->widget() : nullptr;
}

bool session_window_t::is_presented() { return view_id_ >= 0; }

// --- activity, focus and the keyboard grab --------------------------------

void session_window_t::set_active(bool on) {
    active_ = on;
    if (!on)
        release_grab();
    update_display_activity();
}

void session_window_t::update_display_activity() {
    const std::shared_ptr<codec::display_surface_t> fv = frame_view();
    if (!fv)
        return;
    const bool live = active_ && !::session::is_special_view(view_id_) && !has_panel_;
    fv->set_paused(!live);
}

void session_window_t::release_grab() {
    std::lock_guard lock(input_mutex_);
    held_keys_.clear();
    if (!grabbed_)
        return;
    grabbed_ = false;
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_seat_ungrab(gdk_display_get_default_seat(display));
}

void session_window_t::set_input_suspended(bool on) {
    input_suspended_ = on;
    if (on)
        release_grab();
}

void session_window_t::set_keyboard_grab_allowed(bool allowed) {
    grab_allowed_ = allowed;
    if (!allowed)
        on_gui([this] { release_grab(); });
}

void session_window_t::set_fullscreen(bool on) {
    fullscreen_requested_ = on;
    if (chrome_)
        on_gui([this, on] { chrome_->set_fullscreen(on); });
}

void session_window_t::show() {
    on_gui([this] {
        if (!built_)
            return;
        gtk_widget_show(content_);
        if (view_id_ != -3 && view_id_ != -2 && area_)
            gtk_widget_grab_focus(area_);
    });
}

void session_window_t::release_panels() {
    {
        std::lock_guard lock(frame_mutex_);
        frame_view_.reset();
    }
    // The VPN panel ends with its session; the page may stay for a dialog.
    on_gui([this] {
        if (!vpn_panel_)
            return;
        if (GtkWidget* w = vpn_panel_->widget();
            w && content_ && gtk_widget_get_parent(w) == content_)
            gtk_container_remove(GTK_CONTAINER(content_), w);
        vpn_panel_.reset();
    });
}

// --- the session's status, the main bar and the whiteboard ---------------

void session_window_t::with_bar(base::callback_t<void(i_session_bar_t&)> job) {
    if (!bar_)
        return;
    post_gui([this, job] { job(*bar_); });
}

void session_window_t::session_changed(const ::session::session_status_t* status) {
    ::session::session_snapshot_t snapshot;
    ::session::peer_info_t peer{0, base::string_t("-")};
    ::session::session_state_t state = ::session::session_ended;
    uint32_t route = 0;
    bool connecting = false;
    if (status) {
        snapshot = status->snapshot();
        peer = status->peer();
        state = status->state();
        route = status->route();
        connecting = status->connecting();
    }
    const bool have = status != nullptr;
    post_gui([=, this] { set_tab_status(have, snapshot, peer, state, route, connecting); });
}

void session_window_t::set_tab_status(bool have_status,
                                      const ::session::session_snapshot_t& snapshot,
                                      const ::session::peer_info_t& peer,
                                      ::session::session_state_t state, uint32_t route,
                                      bool connecting) {
    if (!have_status || state == ::session::session_ended) {
        fullscreen_requested_ = false;
        if (chrome_ && realized())
            chrome_->set_fullscreen(false);
    }
    if (connecting) {
        if (bar_) {
            bar_->set_title_mode(true);
            bar_->show_session_mode();
        }
    } else {
        const base::string_t name = session_peer_name(peer);
        if (name.length() > 1)
            title_ = name;
        if (bar_) {
            bar_->set_title_mode(false);
            switch (state) {
            case ::session::session_connecting: bar_->set_session_state(0); break;
            case ::session::session_established: bar_->set_session_state(1); break;
            case ::session::session_ended: bar_->set_session_state(2); break;
            }
            bar_->set_secure(state == ::session::session_established);
            bar_->set_activity_first(false);
            bar_->set_activity_second(false);
            bar_->set_clipboard_files(false);
            bar_->set_route(route == 1);
        }
        if (state_)
            state_->update_feature_buttons();
    }
    if (have_status && bar_)
        bar_->set_session_status(snapshot, peer, state);
}

bool session_window_t::realized() const { return content_ && gtk_widget_get_realized(content_); }

void session_window_t::duration_changed(const ::session::session_status_t& status) {
    const base::string_t text = base::format_duration(uint64_t(status.duration_us()), true);
    with_bar([text](i_session_bar_t& bar) { bar.set_session_time(text); });
}

void session_window_t::network_activity(const ::session::session_status_t& status) {
    const bool on = status.snapshot().network_activity;
    with_bar([on](i_session_bar_t& bar) { bar.set_activity_first(on); });
}

void session_window_t::disk_activity(const ::session::session_status_t& status) {
    const bool on = status.snapshot().disk_activity;
    with_bar([on](i_session_bar_t& bar) { bar.set_activity_second(on); });
}

void session_window_t::privacy_changed(const ::session::session_status_t& status) {
    const bool on = status.snapshot().privacy;
    with_bar([on](i_session_bar_t& bar) { bar.set_privacy(on); });
}

void session_window_t::cipher_changed(const ::session::session_status_t& status) {
    const ::session::session_snapshot_t s = status.snapshot();
    with_bar([s](i_session_bar_t& bar) { bar.set_cipher(s.cipher, s.fingerprint); });
}

void session_window_t::clipboard_files(const ::session::session_status_t& status) {
    const bool present = status.snapshot().clipboard_files.has_value();
    with_bar([present](i_session_bar_t& bar) { bar.set_clipboard_files(present); });
}

void session_window_t::transfer_progress(const ::session::session_status_t& status) {
    const uint32_t percent = status.snapshot().transfer_percent;
    with_bar([percent](i_session_bar_t& bar) { bar.set_clipboard_progress(percent); });
}

void session_window_t::active_monitor(const ::session::session_status_t& status) {
    const int32_t monitor = status.snapshot().active_monitor;
    post_gui([this, monitor] {
        active_tabs_.clear();
        if (monitor >= 0)
            active_tabs_.push_back(monitor);
        for (const session_tab_t& tab : tabs_) {
            GtkStyleContext* style = gtk_widget_get_style_context(tab.button);
            if (tab.view == monitor)
                gtk_style_context_add_class(style, active_monitor_class);
            else
                gtk_style_context_remove_class(style, active_monitor_class);
        }
    });
}

void session_window_t::show_chat(int32_t x, int32_t y) {
    if (!chat_) {
        companion_missing(64, "chat");
        return;
    }
    chat_->show_at(x, y);
}

void session_window_t::show_whiteboard_toolbar() {
    if (!whiteboard_) {
        companion_missing(4, "whiteboard");
        return;
    }
    gtk_widget_show(whiteboard_->widget());
    whiteboard_->send_current();
}

void session_window_t::select_whiteboard_tool_item(uint32_t tool) {
    if (whiteboard_)
        whiteboard_->select_tool_item(tool);
}

void session_window_t::close() {
    if (whiteboard_)
        gtk_widget_hide(whiteboard_->widget());
    if (bar_)
        bar_->set_whiteboard_closed();
    if (::session::i_session_window_delegate_t* d = delegate()) {
        // The session ends drawing, then clears the remote overlay.
        d->select_whiteboard_tool(10);
        d->select_whiteboard_tool(11);
    }
}

void session_window_t::select_tool(uint32_t tool) {
    if (::session::i_session_window_delegate_t* d = delegate())
        d->select_whiteboard_tool(tool);
}

void session_window_t::select_colour(uint32_t red, uint32_t green, uint32_t blue) {
    // The overlay is drawn half transparent whatever the colour.
    if (::session::i_session_window_delegate_t* d = delegate())
        d->set_whiteboard_colour(
            base::color_t::make(uint8_t(red), uint8_t(green & 0xFF), uint8_t(blue), 119));
}

// --- event handlers -------------------------------------------------------

void session_window_t::repaint(codec::display_surface_t& view) {
    // Called from GTK's signal handlers: nothing may unwind through GTK.
    try {
        (void)view.repaint();
    } catch (const std::exception& e) {
        logger_.warning("Display not repainted: %s", e.what());
    }
}

bool session_window_t::on_button(GtkWidget*, GdkEvent* event) {
    if (::session::is_special_view(view_id_))
        return false;
    const GdkEventButton& b = event->button;
    if (b.type == GDK_BUTTON_PRESS && area_)
        gtk_widget_grab_focus(area_);
    std::lock_guard lock(input_mutex_);
    if (!forwarder_)
        return false;
    if (b.type != GDK_BUTTON_PRESS && b.type != GDK_BUTTON_RELEASE)
        return true;  // double and triple clicks: the single ones were sent
    uint32_t press = 0, release = 0;
    if (!button_masks(b.button, press, release))
        return false;
    forwarder_->forward_pointer(b.type == GDK_BUTTON_PRESS ? press : release, 0, b.x, b.y);
    return true;
}

bool session_window_t::on_scroll(GtkWidget*, GdkEvent* event) {
    if (::session::is_special_view(view_id_))
        return false;
    const GdkEventScroll& s = event->scroll;
    std::lock_guard lock(input_mutex_);
    if (!forwarder_)
        return true;
    if (s.direction == GDK_SCROLL_UP)
        forwarder_->forward_pointer(0, 300, s.x, s.y);
    else if (s.direction == GDK_SCROLL_DOWN)
        forwarder_->forward_pointer(0, -300, s.x, s.y);
    else
        return false;
    return true;
}

bool session_window_t::on_motion(GtkWidget*, GdkEvent* event) {
    if (::session::is_special_view(view_id_))
        return false;
    const GdkEventMotion& m = event->motion;
    if (chrome_) {
        if (m.x > 10 && m.y > 20)
            chrome_->pointer_away();
        else
            chrome_->pointer_at_edge();
    }
    std::lock_guard lock(input_mutex_);
    if (!forwarder_)
        return false;
    if (const std::shared_ptr<codec::display_surface_t> fv = frame_view();
        fv && fv->view_mode() == codec::view_mode_actual) {
        GtkAllocation a{};
        gtk_widget_get_allocation(area_, &a);
        // A view of one pixel has no distance to pan over.
        if (a.width > 1 && a.height > 1) {
            const float fx = float(int32_t(m.x)) / float(a.width - 1);
            const float fy = float(int32_t(m.y)) / float(a.height - 1);
            if (fv->set_scroll_position(pan_position(fx), pan_position(fy)))
                repaint(*fv);
        }
    }
    forwarder_->forward_pointer(0, 0, m.x, m.y);
    return false;
}

bool session_window_t::on_key(GtkWidget*, GdkEvent* event) {
    if (::session::is_special_view(view_id_))
        return false;
    const GdkEventKey& k = event->key;
    std::lock_guard lock(input_mutex_);
    if (!forwarder_ || (k.type != GDK_KEY_PRESS && k.type != GDK_KEY_RELEASE))
        return true;
    const bool press = k.type == GDK_KEY_PRESS;
    // The grab lasts while a key is down. Auto-repeat sends many presses
    // and one release, so held keys are a set, not a count.
    if (state_) {
        if (press) {
            held_keys_.insert(k.hardware_keycode);
            ::session::i_session_window_delegate_t* d = delegate();
            if (!grabbed_ && grab_allowed_ && !input_suspended_ && d && d->keyboard_grab_wanted()) {
                GdkWindow* window = state_->gdk_window();
                GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
                if (window && gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_KEYBOARD, TRUE,
                                            nullptr, nullptr, nullptr, nullptr) == GDK_GRAB_SUCCESS)
                    grabbed_ = true;
            }
        } else {
            held_keys_.erase(k.hardware_keycode);
            if (held_keys_.empty() && grabbed_) {
                grabbed_ = false;
                gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
            }
        }
    }
    input::local_key_t key;
    key.has_text = k.string && k.string[0] != 0;
    key.first_char = key.has_text ? int32_t(int8_t(k.string[0])) : 0;
    key.keycode = k.hardware_keycode;
    key.keyval = k.keyval;
    key.is_modifier = k.is_modifier;
    key.group = k.group;
    key.pressed = press;
    key.state = uint8_t(k.state & 0xCF);
    keyboard_.set_group(k.group);
    forwarder_->forward_key(key);
    return true;
}

bool session_window_t::on_focus_out(GtkWidget*, GdkEvent*) {
    if (closing_ || ::session::is_special_view(view_id_))
        return false;
    if (delegate()) {
        if (focus_timer_ != 0)
            g_source_remove(focus_timer_);
        focus_timer_ = g_timeout_add(focus_grace_ms, &session_window_t::focus_timer_fired, this);
    }
    release_grab();
    return false;
}

int session_window_t::focus_timer_fired(void* self) {
    auto* window = static_cast<session_window_t*>(self);
    window->focus_timer_ = 0;
    {
        std::lock_guard lock(window->input_mutex_);
        if (window->forwarder_)
            window->forwarder_->release_all_keys();
    }
    if (::session::i_session_window_delegate_t* d = window->delegate())
        if (input::i_session_input* in = d->input())
            in->input_focus_lost();
    return G_SOURCE_REMOVE;
}

bool session_window_t::on_focus_in(GtkWidget*, GdkEvent*) {
    if (::session::is_special_view(view_id_))
        return false;
    if (focus_timer_ != 0)
        g_source_remove(focus_timer_);
    focus_timer_ = 0;
    return false;
}

bool session_window_t::on_leave(GtkWidget*, GdkEvent*) {
    if (::session::is_special_view(view_id_))
        return false;
    release_grab();
    return false;
}

bool session_window_t::on_view_configure(GtkWidget*, GdkEvent*) {
    device_scale_ = std::max(1, gtk_widget_get_scale_factor(area_));
    if (const std::shared_ptr<codec::display_surface_t> fv = frame_view()) {
        try {
            fv->layout();
        } catch (const std::exception& e) {
            logger_.warning("Display not laid out: %s", e.what());
        }
        repaint(*fv);
    }
    return false;
}

// --- tunnels, playback, VPN and the tab's images ------------------------------

void session_window_t::show_tcp_tunnel_dialog(const ::session::tcp_tunnel_set_t& rules) {
    on_gui([this, rules] { present_tunnel_dialog(1, rules); });
}

void session_window_t::open_tcp_tunnel() {
    on_gui([this] {
        ::session::peer_info_t peer;
        if (::session::i_session_window_delegate_t* d = delegate())
            peer = d->peer_info();
        else
            peer.alias = base::string_t("-");
        // Rules are kept per alias only for an account's alias (name@...).
        const bool account_alias = std::strchr(peer.alias.c_str(), '@') != nullptr;
        if (!companions_ || !companions_->load_tunnels) {
            companion_missing(8, "tunnel dialog");
            return;
        }
        const ::session::tcp_tunnel_set_t rules = companions_->load_tunnels(
            peer.client_id, account_alias ? peer.alias : base::string_t());
        present_tunnel_dialog(0, rules);
    });
}

void session_window_t::present_tunnel_dialog(uint32_t mode,
                                             const ::session::tcp_tunnel_set_t& rules) {
    if (!companions_ || !companions_->tunnel_dialog) {
        companion_missing(8, "tunnel dialog");
        return;
    }
    dialog_panel_t* dialog = companions_->tunnel_dialog(*this, mode, rules);
    if (!dialog)
        return;
    present(dialog);
    tunnel_dialog_ = dialog;
}

void session_window_t::finished(uint32_t answer, const ::session::tcp_tunnel_set_t& rules) {
    on_gui([this, answer, rules] {
        if (answer == 1 && companions_ && companions_->save_tunnels)
            companions_->save_tunnels(rules);
        tunnel_dialog_ = nullptr;
        controller_->apply_tcp_tunnels(rules);
        dismiss();
    });
}

void session_window_t::show_playback_controls(::session::i_playback_listener_t* listener) {
    post_gui([this, listener] {
        if (!companions_ || !companions_->playback_controls) {
            companion_missing(16, "playback controls");
            return;
        }
        if (playback_) {
            if (GtkWidget* w = playback_->widget(); w && content_ && gtk_widget_get_parent(w))
                gtk_container_remove(GTK_CONTAINER(content_), w);
            playback_.reset();
        }
        playback_ = companions_->playback_controls();
        if (!playback_ || !playback_->widget() || !content_) {
            playback_.reset();
            return;
        }
        gtk_box_pack_end(GTK_BOX(content_), playback_->widget(), FALSE, FALSE, 0);
        gtk_widget_show_all(playback_->widget());
        playback_->set_listener(listener);
    });
}

void session_window_t::playback_control(uint32_t kind, uint64_t value) {
    post_gui([this, kind, value] {
        if (!playback_)
            return;
        switch (kind) {
        case ::session::playback_position: playback_->set_position(value); break;
        case ::session::playback_duration: playback_->set_duration(value); break;
        case ::session::playback_buffered: playback_->set_buffered(value); break;
        case ::session::playback_playing: playback_->set_playing(value != 0); break;
        default: break;
        }
    });
}

void session_window_t::set_tab_alternate(bool on) {
    tab_alternate_ = on;
    post_gui([this] {
        if (bar_)
            bar_->set_tab_images(tab_alternate_);
    });
}

bool session_window_t::main_window_fullscreen() {
    bool on = false;
    on_gui([this, &on] { on = state_ && state_->is_fullscreen(); });
    return on;
}

void session_window_t::vpn_state(uint32_t state, uint32_t type, const base::string_t& detail) {
    post_gui([this, state, type, detail] {
        if (vpn_panel_)
            vpn_panel_->set_state(state, type, detail);
    });
}

void session_window_t::vpn_traffic(uint64_t sent, uint64_t received) {
    post_gui([this, sent, received] {
        if (vpn_panel_)
            vpn_panel_->set_traffic(sent, received);
    });
}

void session_window_t::vpn_addresses(const base::string_t& local, const base::string_t& peer) {
    post_gui([this, local, peer] {
        if (vpn_panel_)
            vpn_panel_->set_addresses(local, peer);
    });
}

GtkWidget* session_window_t::playback_widget() const {
    return playback_ ? playback_->widget() : nullptr;
}

}  // namespace ui::session
