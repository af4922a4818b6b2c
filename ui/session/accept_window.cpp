#include "ui/session/accept_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

#include "base/config/config_store.h"
#include "service/admission/permission_profile.h"
#include "ui/gui_app.h"
#include "ui/message_dialog.h"
#include "ui/session/chat_model.h"
#include "ui/session/session_panel.h"

namespace ui::session {
namespace {

// The record's listener while its page lives: the backend's threads may
// still report after the page is gone, so the record keeps this forwarder
// and the page unhooks itself from it.
//
// An item may be made before its page (the backend's threads never wait for
// the GUI thread): the profile and permission reports that came meanwhile
// are kept and handed to the page when it hooks itself in, in their order.
class listener_relay_t : public service::accept_item_listener_t {
public:
    void set(service::accept_item_listener_t* target) {
        std::lock_guard lock(mutex_);
        target_ = target;
        if (!target_)
            return;
        for (const report_t* report : ordered_reports())
            if (report->profiles)
                target_->on_profiles_changed(*report->item, report->ids, report->profile,
                                             report->id, report->fixed);
            else
                target_->on_permissions_changed(*report->item, report->profile, report->id,
                                                report->fixed);
    }

#define QX_RELAY(call)            \
    std::lock_guard lock(mutex_); \
    if (target_)                  \
        call;
    void on_switch_sides_changed(service::accept_item_t& i) override {
        QX_RELAY(target_->on_switch_sides_changed(i))
    }
    void on_connection_kind_changed(service::accept_item_t& i) override {
        QX_RELAY(target_->on_connection_kind_changed(i))
    }
    void on_session_time(service::accept_item_t& i) override {
        QX_RELAY(target_->on_session_time(i))
    }
    void on_state_changed(service::accept_item_t& i) override {
        QX_RELAY(target_->on_state_changed(i))
    }
    void on_cipher_changed(service::accept_item_t& i) override {
        QX_RELAY(target_->on_cipher_changed(i))
    }
    void on_chat_changed(service::accept_item_t& i, bool in) override {
        QX_RELAY(target_->on_chat_changed(i, in))
    }
    void on_transfer_added(service::accept_item_t& i, const prot::packet_ref_t& p,
                           uint64_t v) override {
        QX_RELAY(target_->on_transfer_added(i, p, v))
    }
    void on_raise_1(service::accept_item_t& i) override { QX_RELAY(target_->on_raise_1(i)) }
    void on_minimise(service::accept_item_t& i) override { QX_RELAY(target_->on_minimise(i)) }
    void on_raise_2(service::accept_item_t& i) override { QX_RELAY(target_->on_raise_2(i)) }
    void on_raise_3(service::accept_item_t& i) override { QX_RELAY(target_->on_raise_3(i)) }
    void on_session_mark(service::accept_item_t& i) override {
        QX_RELAY(target_->on_session_mark(i))
    }
    void on_tab_mark(service::accept_item_t& i, bool on) override {
        QX_RELAY(target_->on_tab_mark(i, on))
    }
    void on_profiles_changed(service::accept_item_t& i, const std::vector<base::string_t>& ids,
                             const service::permission_profile_t& profile, const base::string_t& id,
                             const std::vector<uint32_t>& fixed) override {
        std::lock_guard lock(mutex_);
        keep(profiles_, true, i, &ids, profile, id, fixed);
        if (target_)
            target_->on_profiles_changed(i, ids, profile, id, fixed);
    }
    void on_permissions_changed(service::accept_item_t& i,
                                const service::permission_profile_t& profile,
                                const base::string_t& id,
                                const std::vector<uint32_t>& fixed) override {
        std::lock_guard lock(mutex_);
        keep(permissions_, false, i, nullptr, profile, id, fixed);
        if (target_)
            target_->on_permissions_changed(i, profile, id, fixed);
    }
    void on_clipboard_files(service::accept_item_t& i, bool offered, uint64_t handle) override {
        QX_RELAY(target_->on_clipboard_files(i, offered, handle))
    }
    void on_transfer_progress(service::accept_item_t& i, uint32_t value, uint64_t handle) override{
        QX_RELAY(target_->on_transfer_progress(i, value, handle))}
#undef QX_RELAY
    uint64_t query_decision(service::accept_item_t& i) override {
        std::lock_guard lock(mutex_);
        return target_ ? target_->query_decision(i) : 0;
    }
    std::vector<uint64_t> list_own_windows(service::accept_item_t& i) override {
        // Not under the lock: the page answers on the GUI thread, which may
        // be unhooking it meanwhile.
        service::accept_item_listener_t* target;
        {
            std::lock_guard lock(mutex_);
            target = target_;
        }
        return target ? target->list_own_windows(i) : std::vector<uint64_t>();
    }

private:
    struct report_t {
        bool held = false;
        bool profiles = false;
        uint64_t order = 0;
        service::accept_item_t* item = nullptr;
        std::vector<base::string_t> ids;
        service::permission_profile_t profile;
        base::string_t id;
        std::vector<uint32_t> fixed;
    };
    void keep(report_t& report, bool profiles, service::accept_item_t& item,
              const std::vector<base::string_t>* ids, const service::permission_profile_t& profile,
              const base::string_t& id, const std::vector<uint32_t>& fixed) {
        report.held = true;
        report.profiles = profiles;
        report.order = ++reports_;
        report.item = &item;
        if (ids)
            report.ids = *ids;
        report.profile = profile;
        report.id = id;
        report.fixed = fixed;
    }
    std::vector<const report_t*> ordered_reports() const {
        std::vector<const report_t*> held;
        for (const report_t* report : {&profiles_, &permissions_})
            if (report->held)
                held.push_back(report);
        std::sort(held.begin(), held.end(),
                  [](const report_t* a, const report_t* b) { return a->order < b->order; });
        return held;
    }

    std::mutex mutex_;
    service::accept_item_listener_t* target_ = nullptr;
    report_t profiles_, permissions_;
    uint64_t reports_ = 0;
};

// What an item borrows for its life lives in the item itself.
struct item_parts_t {
    // The record sends the local user's lines itself (no sender here).
    explicit item_parts_t(gui_app_t& app) : chat_log(app, nullptr) {}
    chat_model_t chat_log;
    listener_relay_t relay;
};

class incoming_item_t : private item_parts_t, public service::accept_item_t {
public:
    incoming_item_t(gui_app_t& app, service::backend_session_t& session)
        : item_parts_t(app), service::accept_item_t(app.config(), &session, chat_log, &relay) {}
    listener_relay_t& listener() { return relay; }
};

// Colours of the drawn title bar.
constexpr double title_rgb[3] = {130 / 255.0, 168 / 255.0, 214 / 255.0};
constexpr double border_rgb[3] = {78 / 255.0, 118 / 255.0, 168 / 255.0};
constexpr double hover_rgb[3] = {113 / 255.0, 154 / 255.0, 203 / 255.0};
constexpr double glyph_grey = 128 / 255.0;

}  // namespace

i_backend_app_t::~i_backend_app_t() = default;
panel_window_t::~panel_window_t() = default;

struct accept_window_t::record_t {
    base::ref_ptr_t<incoming_item_t> item;
    uint32_t client_id = 0;
    bool file_transfer = false;
    bool vpn = false;
    bool scam = false;
    session_panel_t* panel = nullptr;
};

struct accept_window_t::title_state_t {
    bool dragging = false;
    double last_x = 0, last_y = 0;
    bool minimise_hover = false, minimise_pressed = false;
    bool close_hover = false, close_pressed = false;
};

accept_window_t::accept_window_t(gui_app_t& app, i_backend_app_t& backend, uint32_t uid)
    : panel_host_base_t(app.executor()),
      app_(app),
      backend_(backend),
      uid_(uid),
      title_(std::make_unique<title_state_t>()) {}

accept_window_t::~accept_window_t() {
    ui_dispatcher_detach(dispatcher_);
    for (auto& record : records_)
        record->item->listener().set(nullptr);
    panels_.clear();
    retired_.clear();
    records_.clear();
    if (window_)
        gtk_widget_destroy(window_);
}

void accept_window_t::run_on_gui(const base::closure_t& job, bool wait) {
    if (app_.executor().is_gui_thread()) {
        job();
        return;
    }
    if (!built_)
        return;
    if (wait)
        ui_dispatcher_invoke(dispatcher_, job, this);
    else
        ui_dispatcher_post(dispatcher_, job, this);
}

void accept_window_t::create() {
    if (!app_.executor().is_gui_thread()) {
        app_.executor().invoke([this] { create(); });
        return;
    }
    if (built_)
        return;
    // The window sits on the desktop the sessions capture: every frame of
    // a style transition (a new page's buttons fading into the unfocused
    // look, some 20 of them) would be grabbed, encoded and sent to each
    // viewer, and would hold up the GUI thread that starts the sessions.
    // The process shows nothing else, so its transitions jump to the end.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Kept centred while its pages fill it (they grow after it maps, and
    // without a window manager it would grow from its first, tiny place
    // past the screen's edge), until the user drags it.
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ALWAYS);
    // A peer may already be typing into the desktop it sees: the window
    // comes up above it without taking the keyboard away (a click does).
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    base::string_t title;
    if (!app_.config().get_from(base::config_store_t::all_layers,
                                base::string_t("qx.ui.window_title"), title, nullptr, nullptr))
        logger_.warning("no window title is configured");
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    notebook_ = gtk_notebook_new();
    gtk_notebook_set_scrollable(GTK_NOTEBOOK(notebook_), TRUE);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    if (uid_ >= 1 && uid_ <= last_system_uid)
        build_title_bar();
    gtk_box_pack_start(GTK_BOX(content_), notebook_, TRUE, TRUE, 0);
    // The window manager's close asks first; GTK never destroys the window.
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         static_cast<accept_window_t*>(self)->close_request();
                         return TRUE;
                     }),
                     this);
    host_attach(content_, notebook_);
    // Shown by the first page's present, at that page's size.
    gtk_widget_show_all(content_);
    built_ = true;
}

// --- the drawn title bar ------------------------------------------------------

bool accept_window_t::in_close_box(int32_t width, double x, double y) {
    return x >= width - 29 && x <= width - 5 && y >= 3 && y <= 27;
}

bool accept_window_t::in_minimise_box(int32_t width, double x, double y) {
    return x >= width - 55 && x <= width - 31 && y >= 3 && y <= 27;
}

void accept_window_t::build_title_bar() {
    title_bar_ = gtk_event_box_new();
    gtk_widget_set_size_request(title_bar_, -1, 30);
    gtk_widget_set_app_paintable(title_bar_, TRUE);
    gtk_widget_add_events(title_bar_, GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK |
                                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                          GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                          GDK_FOCUS_CHANGE_MASK);
    gtk_box_pack_start(GTK_BOX(content_), title_bar_, FALSE, FALSE, 0);
    g_signal_connect(title_bar_, "draw",
                     G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                         static_cast<accept_window_t*>(self)->title_draw(cr);
                         return TRUE;
                     }),
                     this);
    const auto button = +[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
        return static_cast<accept_window_t*>(self)->title_button(
            e->type == GDK_BUTTON_PRESS, e->button, e->x, e->y, e->x_root, e->y_root);
    };
    g_signal_connect(title_bar_, "button-press-event", G_CALLBACK(button), this);
    g_signal_connect(title_bar_, "button-release-event", G_CALLBACK(button), this);
    g_signal_connect(title_bar_, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                         static_cast<accept_window_t*>(self)->title_motion(e->x, e->y, e->x_root,
                                                                           e->y_root);
                         return FALSE;
                     }),
                     this);
    g_signal_connect(title_bar_, "leave-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer self) -> gboolean {
                         static_cast<accept_window_t*>(self)->title_leave();
                         return FALSE;
                     }),
                     this);
}

void accept_window_t::title_draw(cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(title_bar_);
    const int h = gtk_widget_get_allocated_height(title_bar_);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 1, 1, w - 1, h - 1);
    cairo_set_source_rgb(cr, title_rgb[0], title_rgb[1], title_rgb[2]);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, border_rgb[0], border_rgb[1], border_rgb[2]);
    cairo_stroke(cr);
    const auto box = [&](double x, bool hover, bool pressed) {
        cairo_set_line_width(cr, 1);
        cairo_rectangle(cr, x, 3, 24, 24);
        if (hover) {
            const double* c = pressed ? border_rgb : hover_rgb;
            cairo_set_source_rgb(cr, c[0], c[1], c[2]);
            cairo_fill_preserve(cr);
        }
        cairo_set_source_rgb(cr, border_rgb[0], border_rgb[1], border_rgb[2]);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 2);
        cairo_set_source_rgb(cr, glyph_grey, glyph_grey, glyph_grey);
    };
    box(w - 29, title_->close_hover, title_->close_pressed);
    cairo_move_to(cr, w - 27, 5);
    cairo_line_to(cr, w - 7, 25);
    cairo_move_to(cr, w - 27, 25);
    cairo_line_to(cr, w - 7, 5);
    cairo_stroke(cr);
    box(w - 55, title_->minimise_hover, title_->minimise_pressed);
    cairo_move_to(cr, w - 53, 24);
    cairo_line_to(cr, w - 33, 24);
    cairo_stroke(cr);
}

bool accept_window_t::title_button(bool press, uint32_t button, double x, double y, double root_x,
                                   double root_y) {
    if (button != 1)
        return false;
    const int w = gtk_widget_get_allocated_width(title_bar_);
    title_state_t& t = *title_;
    if (press) {
        if (in_close_box(w, x, y)) {
            t.close_hover = t.close_pressed = true;
        } else if (in_minimise_box(w, x, y)) {
            t.minimise_hover = t.minimise_pressed = true;
        } else {
            t.dragging = true;
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
            t.last_x = root_x;
            t.last_y = root_y;
        }
        gtk_widget_queue_draw(title_bar_);
        return true;
    }
    t.dragging = false;
    const bool was_close = t.close_pressed, was_minimise = t.minimise_pressed;
    t.close_pressed = t.minimise_pressed = false;
    gtk_widget_queue_draw(title_bar_);
    // A press carried out of its box does nothing.
    if (was_close && in_close_box(w, x, y)) {
        // The drawn close box is the user's own: no question.
        backend_.close_backend();
        return true;
    }
    if (was_minimise && in_minimise_box(w, x, y)) {
        hide();
        return true;
    }
    return false;
}

void accept_window_t::title_motion(double x, double y, double root_x, double root_y) {
    title_state_t& t = *title_;
    if (t.dragging) {
        int wx = 0, wy = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &wx, &wy);
        wx += int(root_x - t.last_x);
        wy += int(root_y - t.last_y);
        t.last_x = root_x;
        t.last_y = root_y;
        gtk_window_move(GTK_WINDOW(window_), wx, wy);
        return;
    }
    const int w = gtk_widget_get_allocated_width(title_bar_);
    const bool close = in_close_box(w, x, y), minimise = in_minimise_box(w, x, y);
    if (close != t.close_hover || minimise != t.minimise_hover) {
        t.close_hover = close;
        t.minimise_hover = minimise;
        gtk_widget_queue_draw(title_bar_);
    }
}

void accept_window_t::title_leave() {
    title_->close_hover = title_->minimise_hover = false;
    gtk_widget_queue_draw(title_bar_);
}

// --- sessions and pages -------------------------------------------------------

base::ref_ptr_t<service::accept_item_t> accept_window_t::make_item(
    gui_app_t& app, service::backend_session_t& session) {
    return base::ref_ptr_t<service::accept_item_t>(new incoming_item_t(app, session));
}

base::ref_ptr_t<service::accept_item_t> accept_window_t::add_session(
    service::backend_session_t& session) {
    base::ref_ptr_t<service::accept_item_t> result;
    if (!app_.executor().is_gui_thread()) {
        run_on_gui([&] { result = add_session(session); }, true);
        return result;
    }
    if (!built_)
        return result;
    result = make_item(app_, session);
    if (!show_item(result))
        result = nullptr;
    return result;
}

bool accept_window_t::show_item(const base::ref_ptr_t<service::accept_item_t>& made) {
    auto* item = dynamic_cast<incoming_item_t*>(made.get());
    if (!built_ || !item) {
        logger_.error("an item the window did not make, or no window yet: no page");
        return false;
    }
    service::backend_session_t* found = item->session();
    if (!found) {
        logger_.info("the session ended before its page was shown");
        return false;
    }
    service::backend_session_t& session = *found;
    last_channels_ = session.request_channels();
    last_scam_ = session.scam_suspected();
    const uint32_t client_id = session.peer_identity().client_id;
    const bool file_transfer = (last_channels_ & service::request_channels_file_transfer) ==
                               service::request_channels_file_transfer;
    const bool vpn =
        (last_channels_ & service::request_channels_vpn) == service::request_channels_vpn;

    // The ended session of the same peer gives its page back. IP peers all
    // have client ID 0: they never share a page (or a transcript).
    auto reused = records_.end();
    if (client_id != 0)
        reused = std::find_if(records_.begin(), records_.end(), [&](const auto& r) {
            return !r->item->session() && r->client_id == client_id &&
                   r->file_transfer == file_transfer && r->vpn == vpn && r->scam == last_scam_;
        });
    session_panel_t* panel = nullptr;
    if (reused != records_.end()) {
        panel = (*reused)->panel;
        if (!panel)
            return false;
        (*reused)->item->listener().set(nullptr);
        records_.erase(reused);
    } else {
        panels_.push_back(std::make_unique<session_panel_t>(app_, *this));
        panel = panels_.back().get();
        gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), panel->widget(), panel->tab_widget());
        gtk_widget_show_all(panel->tab_widget());
    }
    const auto at = std::find_if(panels_.begin(), panels_.end(),
                                 [&](const auto& p) { return p.get() == panel; });
    gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), int(at - panels_.begin()));

    auto record = std::make_unique<record_t>();
    record->item = item;
    record->item->listener().set(panel);
    record->client_id = client_id;
    record->file_transfer = file_transfer;
    record->vpn = vpn;
    record->scam = last_scam_;
    record->panel = panel;
    records_.push_back(std::move(record));
    panel->attach(made);
    present();
    return true;
}

void accept_window_t::remove_session(service::backend_session_t& session) {
    if (!app_.executor().is_gui_thread()) {
        run_on_gui([this, &session] { remove_session(session); }, true);
        return;
    }
    const auto it = std::find_if(records_.begin(), records_.end(),
                                 [&](const auto& r) { return r->item->belongs_to(&session); });
    if (it == records_.end())
        return;
    // Its page stays until the user closes it.
    (*it)->item->listener().set(nullptr);
    records_.erase(it);
}

void accept_window_t::remove_panel(session_panel_t& panel) {
    const auto record = std::find_if(records_.begin(), records_.end(),
                                     [&](const auto& r) { return r->panel == &panel; });
    if (record != records_.end()) {
        if (service::backend_session_t* session = (*record)->item->session())
            session->end_session(desk_rt_user_close);
        (*record)->item->listener().set(nullptr);
        records_.erase(record);
    }
    const auto at = std::find_if(panels_.begin(), panels_.end(),
                                 [&](const auto& p) { return p.get() == &panel; });
    if (at != panels_.end()) {
        gtk_notebook_remove_page(GTK_NOTEBOOK(notebook_), int(at - panels_.begin()));
        // The tab's own close handler is still on the stack.
        retired_.push_back(std::move(*at));
        panels_.erase(at);
        ui_dispatcher_post(
            dispatcher_, [this] { retired_.clear(); }, this);
    }
    if (records_.empty())
        backend_.close_backend();
}

session_panel_t* accept_window_t::panel(size_t index) const {
    return index < panels_.size() ? panels_[index].get() : nullptr;
}

int32_t accept_window_t::current_page() const {
    return notebook_ ? gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_)) : -1;
}

// --- showing ------------------------------------------------------------------

void accept_window_t::show() {
    run_on_gui(
        [this] {
            if (built_)
                gtk_widget_show(window_);
        },
        false);
}

void accept_window_t::hide() {
    run_on_gui(
        [this] {
            if (built_)
                gtk_widget_hide(window_);
        },
        false);
}

void accept_window_t::present() {
    run_on_gui(
        [this] {
            if (!built_)
                return;
            gtk_widget_show(window_);
            gtk_window_deiconify(GTK_WINDOW(window_));
            if (GdkWindow* window = gtk_widget_get_window(window_))
                gdk_window_raise(window);
        },
        false);
}

void accept_window_t::iconify() {
    run_on_gui(
        [this] {
            if (built_)
                gtk_window_iconify(GTK_WINDOW(window_));
        },
        false);
}

unsigned long accept_window_t::xid() const {
    GdkWindow* window = window_ ? gtk_widget_get_window(window_) : nullptr;
    return window && GDK_IS_X11_WINDOW(window) ? gdk_x11_window_get_xid(window) : 0;
}

void accept_window_t::close_request() {
    if (overlay_shown()) {
        confirmed_close(false);
        return;
    }
    message_dialog_args_t args;
    args.kind = message_dialog_kind_t::ok_cancel;
    args.title = translate(app_, "qx.accept.confirm_close.title");
    args.message = translate(app_, "qx.accept.confirm_close.msg");
    auto* dialog = new message_dialog_t(app_, args);
    dialog->on_ok([this](message_dialog_t&) { confirmed_close(true); });
    dialog->on_cancel([this](message_dialog_t&) { confirmed_close(false); });
    panel_present(dialog, *this);
    // While asking, remote pointer input must not answer for the user.
    if (const unsigned long id = xid())
        backend_.protect_window(id);
    else
        logger_.warning("the window has no X11 window to protect");
}

void accept_window_t::confirmed_close(bool close) {
    if (const unsigned long id = xid())
        backend_.unprotect_window(id);
    dismiss();
    if (close)
        backend_.close_backend();
}

}  // namespace ui::session
