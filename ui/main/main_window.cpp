#include "ui/main/main_window.h"

#include <gtk/gtk.h>

#include <utility>

#include "base/config/config_store.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/label.h"
#include "ui/message_record.h"
#include "ui/message_source.h"
#include "ui/message_tile.h"

namespace ui::main {
namespace {

constexpr int32_t kind_connect = int32_t(panel_connect);
constexpr int32_t kind_session = int32_t(panel_session);

// The session's own pages that are no screen.
constexpr int32_t mode_file_manager = -2;
constexpr int32_t mode_vpn = -5;

// The strip comes back when the pointer is this close to the top edge and
// goes again this far below the strip.
constexpr double strip_show_edge = 2.0;
constexpr int strip_hide_margin = 20;

service::feature_state_t bits(uint32_t value) {
    service::feature_state_t state;
    state.assign_bits(value);
    return state;
}

gboolean on_delete_thunk(GtkWidget*, GdkEvent*, gpointer self) {
    return static_cast<main_window_t*>(self)->on_delete() ? TRUE : FALSE;
}
gboolean on_focus_in_thunk(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<main_window_t*>(self)->on_focus_in();
    return FALSE;
}
gboolean on_focus_out_thunk(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<main_window_t*>(self)->on_focus_out();
    return FALSE;
}
gboolean on_state_thunk(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<main_window_t*>(self)->on_window_state(uint32_t(event->new_window_state));
    return FALSE;
}
gboolean on_release_thunk(GtkWidget*, GdkEventButton* event, gpointer self) {
    GtkWidget* source = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
    return static_cast<main_window_t*>(self)->on_button_release(source, event->button,
                                                                int(event->x), int(event->y))
               ? TRUE
               : FALSE;
}
gboolean on_motion_thunk(GtkWidget*, GdkEventMotion* event, gpointer self) {
    static_cast<main_window_t*>(self)->on_pointer_moved(event->y);
    return FALSE;
}

bool is_popup_channel(uint32_t channel) {
    for (uint32_t c : main_window_t::message_popup_channels)
        if (c == channel)
            return true;
    return false;
}

// Margin of a corner pop-up from the window's edges.
constexpr int popup_margin = 20;

}  // namespace

// Hears the message source on its threads and carries the pop-up
// channels' news to the GUI thread.
class main_window_t::message_listener_t final : public channel_observer_t {
public:
    explicit message_listener_t(main_window_t& window) : window_(window) {}
    void on_message(const inapp_message_t& message) override {
        if (!is_popup_channel(message.channel))
            return;
        main_window_t* w = &window_;
        ui_dispatcher_post(w->dispatcher_,
                           base::closure_t([w, message] { w->show_message_popup(message); }), w);
    }
    void on_channel_disabled(uint32_t channel) override {
        if (!is_popup_channel(channel))
            return;
        main_window_t* w = &window_;
        ui_dispatcher_post(
            w->dispatcher_,
            base::closure_t([w, channel] { w->remove_message_popup(channel, nullptr); }), w);
    }

private:
    main_window_t& window_;
};

// A tab's content: the New Session page, a panel or the session's page,
// packed into the notebook's page box when the tab is first added.
class main_window_t::page_source_t final : public notebook_page_source_t {
public:
    page_source_t(int32_t id, std::function<void(GtkWidget*)> fill)
        : id_(id), fill_(std::move(fill)) {}
    void build(const base::ref_ptr_t<notebook_page_t>& page, void*,
               const base::string_t&) override {
        fill_(widget_gtk(*page));
    }
    int32_t page_id() const override { return id_; }
    void built() override {}

private:
    int32_t id_;
    std::function<void(GtkWidget*)> fill_;
};

main_window_t::main_window_t(gui_app_t& app, const main_window_parts_t& parts)
    : app_(app), parts_(parts), dispatcher_(app.executor(), this) {
    connect_feature_ = flag_setting("qx.features.connect", false);
    ui_dispatcher_attach(dispatcher_);
}

main_window_t::~main_window_t() {
    // The source may be calling the listener on its thread: removing it
    // waits for that call, whose post the detach below then drops.
    if (messages_listened_)
        parts_.messages->remove_observer(message_listener_.get());
    ui_dispatcher_detach(dispatcher_);
    close_dialog();
    while (!message_popups_.empty())
        remove_message_popup(message_popups_.begin()->first, nullptr);
    active_ = nullptr;
    {
        std::lock_guard lock(hosted_mutex_);
        hosted_.clear();
    }
    overlay_.reset();
    if (window_) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
    tabs_.reset();
    bar_.reset();
}

bool main_window_t::is_gui_thread() const { return app_.executor().is_gui_thread(); }

void main_window_t::on_gui(const std::function<void()>& job) {
    if (is_gui_thread()) {
        job();
        return;
    }
    ui_dispatcher_invoke(dispatcher_, base::closure_t([job] { job(); }), this);
}

bool main_window_t::flag_setting(const char* key, bool fallback) const {
    base::string_t text;
    bool on = fallback;
    if (!app_.config().get_from(base::config_store_t::all_layers, base::string_t(key), text,
                                nullptr, nullptr))
        return fallback;
    if (!base::string_to_bool(text, on)) {
        // A hand-edited file must not take the window down.
        logger_.warning("%s is not a flag (\"%s\"); %d is used", key, text.c_str(), fallback);
        return fallback;
    }
    return on;
}

// --- building -----------------------------------------------------------------

void main_window_t::build(const main_window_flags_t& flags) {
    if (built_)
        return;
    built_ = true;
    flags_ = flags;
    const bool any_flag = flags.for_settings || flags.for_playback_browser || flags.with_recording;

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    if (connect_feature_ || any_flag)
        gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 800);
    else
        gtk_window_set_default_size(GTK_WINDOW(window_), 500, 700);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    base::string_t title;
    if (!app_.config().get_from(base::config_store_t::all_layers,
                                base::string_t("qx.ui.window_title"), title, nullptr, nullptr) ||
        title.empty())
        title = base::string_t("Quenlix");
    gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    {
        plain_widget_t wrapper(window_);
        window_set_icon_from_data(wrapper, images::logo);
    }
    gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_FOCUS_CHANGE_MASK);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_thunk), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in_thunk), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out_thunk), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state_thunk), this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(on_motion_thunk), this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(on_release_thunk), this);

    root_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), root_box_);

    main_bar_parts_t bar_parts;
    bar_parts.session = this;
    bar_parts.popups = this;
    bar_parts.panels = this;
    bar_parts.frontend = parts_.frontend;
    bar_parts.roster = parts_.roster;
    bar_parts.delegate = parts_.bar_delegate;
    bar_ = std::make_unique<main_bar_t>(app_, bar_parts);
    bar_->build(connect_feature_ || flags.for_settings || flags.for_playback_browser);

    tabs_ = std::make_unique<notebook_t>(app_.executor(), static_cast<notebook_listener_t*>(this));
    tabs_->add_strip_end_widget(*bar_);
    content_overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(content_overlay_), widget_gtk(*tabs_));
    gtk_box_pack_start(GTK_BOX(root_box_), content_overlay_, TRUE, TRUE, 0);

    if (!new_session_page_) {
        placeholder_ = std::make_unique<plain_widget_t>(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
        new_session_page_ = placeholder_.get();
    }
    connect_source_ = std::make_unique<page_source_t>(kind_connect, [this](GtkWidget* box) {
        gtk_box_pack_start(GTK_BOX(box), widget_gtk(*new_session_page_), TRUE, TRUE, 0);
        gtk_widget_show_all(widget_gtk(*new_session_page_));
    });
    add_connect_tab();

    if (flags.for_settings || flags.for_playback_browser)
        show_deferred_ = true;
    else
        gtk_widget_show_all(window_);

    if (flags.for_settings)
        show_panel_now(panel_settings, 1);
    else if (flags.for_playback_browser)
        show_panel_now(panel_recordings, 0);
    else if (flag_setting("qx.ui.abook_on_startup", false) && connect_feature_)
        show_panel_now(panel_address_book, 0);
    // The bar shows the header of the tab the window opens on.
    int32_t opened = -1;
    bar_->show_panel(current_panel_kind(opened) && opened >= 0 ? uint32_t(opened) : panel_connect,
                     0);
    update_connection_status();
    listen_for_messages();
}

void main_window_t::add_connect_tab() {
    tabs_->add_page(translate(app_, "qx.menu.new_session"), images::screen, images::screen,
                    *connect_source_, nullptr, base::string_t("new_session"));
}

void main_window_t::present() {
    on_gui([this] {
        if (window_)
            gtk_window_present(GTK_WINDOW(window_));
    });
}

void main_window_t::hide() {
    on_gui([this] {
        if (window_)
            gtk_widget_hide(window_);
    });
}

void main_window_t::quit(bool destroy) {
    on_gui([this, destroy] {
        quit_requested_ = destroy;
        if (!destroy || !window_)
            return;
        close_dialog();
        while (!message_popups_.empty())
            remove_message_popup(message_popups_.begin()->first, nullptr);
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window_)))
            gtk_container_remove(GTK_CONTAINER(window_), child);
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
        window_ = nullptr;
        root_box_ = nullptr;
        content_overlay_ = nullptr;
    });
}

bool main_window_t::on_delete() {
    if (quit_requested_)
        return false;
    closing_ = true;
    // The session's page decides how it closes (it may ask for a comment).
    if (active_.load())
        request_session_close();
    gtk_widget_hide(window_);
    logger_.info("the main window was closed: the front end ends");
    if (parts_.window_closed)
        parts_.window_closed();
    // Kept alive (hidden) until the application's quit.
    return true;
}

void main_window_t::on_focus_in() {
    if (window_)
        gtk_widget_queue_draw(window_);
    if (auto* page = active_.load())
        page->set_window_focused(true);
}

void main_window_t::on_focus_out() {
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_seat_ungrab(gdk_display_get_default_seat(display));
    if (auto* page = active_.load())
        page->set_window_focused(false);
}

bool main_window_t::on_button_release(GtkWidget* source, uint32_t button, int x, int y) {
    if (button != 1 || !tabs_ || !window_ || !source)
        return false;
    // A click on the logo opens another, empty front end.
    GtkWidget* logo = widget_gtk(tabs_->brand());
    int lx = 0, ly = 0;
    if (!logo || !gtk_widget_get_mapped(logo) ||
        !gtk_widget_translate_coordinates(source, logo, x, y, &lx, &ly))
        return false;
    GtkAllocation a{};
    gtk_widget_get_allocation(logo, &a);
    if (lx < 0 || ly < 0 || lx >= a.width || ly >= a.height)
        return false;
    logger_.info("the logo was clicked: another front end");
    if (parts_.frontend)
        parts_.frontend->launch_frontend(base::string_t(), 0);
    return true;
}

void main_window_t::on_window_state(uint32_t new_state) {
    // Only a plain iconify: maximised-and-iconified is another state word.
    if (new_state != GDK_WINDOW_STATE_ICONIFIED)
        return;
    if (auto* page = active_.load())
        page->set_active(false);
}

// --- panels -------------------------------------------------------------------

void main_window_t::show_panel(uint32_t kind, uint32_t page) {
    on_gui([this, kind, page] { show_panel_now(kind, page); });
}

void main_window_t::show_panel_now(uint32_t kind, uint32_t page) {
    if (!tabs_)
        return;
    if (show_deferred_ && window_) {
        gtk_widget_show_all(window_);
        show_deferred_ = false;
    }
    const bool any_flag =
        flags_.for_settings || flags_.for_playback_browser || flags_.with_recording;
    switch (kind) {
    case panel_connect:
        if (tabs_->has_page(kind_connect))
            tabs_->close_id(kind_connect, false);
        add_connect_tab();
        app_.usage().log_event(usage_panel_shown, base::string_t(panel_usage_name(panel_connect)),
                               base::string_t());
        tabs_->select_id(kind_connect);
        if (tabs_->has_page(kind_session)) {
            tabs_->close_id(kind_session, true);
            bar_->set_entry_text(base::string_t());
        }
        break;
    case panel_settings:
        if (!connect_feature_ && !any_flag) {
            if (!parts_.start_settings || !parts_.start_settings(page))
                logger_.warning("the settings could not be opened");
            return;
        }
        add_panel_tab(kind);
        break;
    case panel_recordings:
        if (!connect_feature_ && !flags_.for_settings && !flags_.for_playback_browser) {
            if (!parts_.start_playback_browser || !parts_.start_playback_browser())
                logger_.warning("the recordings could not be opened");
            return;
        }
        add_panel_tab(kind);
        break;
    default: add_panel_tab(kind); break;
    }
    if (const main_panel_factory_t::entry_t* entry =
            parts_.panels ? parts_.panels->find(kind) : nullptr;
        entry && entry->shown)
        entry->shown(page);
    show_strip();
    if (window_)
        gtk_widget_queue_draw(window_);
    leave_fullscreen();
}

void main_window_t::add_panel_tab(uint32_t kind) {
    const main_panel_factory_t::entry_t* entry =
        parts_.panels ? parts_.panels->find(kind) : nullptr;
    if (!entry) {
        // Not built into this program: nothing changes.
        logger_.info("no panel of kind %u", kind);
        return;
    }
    if (!tabs_->has_page(int32_t(kind))) {
        auto& source = panel_sources_[kind];
        if (!source) {
            auto content = entry->make();
            widget_t* raw = content.get();
            source = std::make_unique<page_source_t>(int32_t(kind), [raw](GtkWidget* box) {
                if (raw) {
                    gtk_box_pack_start(GTK_BOX(box), widget_gtk(*raw), TRUE, TRUE, 0);
                    gtk_widget_show_all(widget_gtk(*raw));
                }
            });
            panel_widgets_[kind] = std::move(content);
        }
        tabs_->add_page(translate(app_, entry->title_key), entry->icon, entry->icon, *source,
                        nullptr, entry->title_key);
    }
    if (const char* name = panel_usage_name(kind))
        app_.usage().log_event(usage_panel_shown, base::string_t(name), base::string_t());
    tabs_->select_id(int32_t(kind));
}

void main_window_t::close_panel(uint32_t kind) {
    on_gui([this, kind] {
        logger_.info("panel %u closed", kind);
        if (tabs_)
            tabs_->close_id(int32_t(kind), false);
    });
}

bool main_window_t::has_session_tab() const { return tabs_ && tabs_->has_page(kind_session); }

bool main_window_t::current_panel_kind(int32_t& kind) const {
    if (!tabs_ || !tabs_->has_current())
        return false;
    return tabs_->page_id_at(tabs_->current_index(), kind);
}

bool main_window_t::is_session_tab_current() const {
    int32_t kind = -1;
    return current_panel_kind(kind) && kind == kind_session;
}

void main_window_t::current_changed() {
    // Leaving the session's tab stops its input; coming back starts it.
    int32_t kind = -1;
    const bool known = current_panel_kind(kind);
    if (auto* page = active_.load())
        page->set_active(known && kind == kind_session);
    if (!bar_)
        return;
    if (known && kind != kind_session) {
        bar_->show_panel(uint32_t(kind), 0);
        update_connection_status();
    } else if (known && active_.load()) {
        // Back from another tab (the recordings, the settings): the bar
        // shows the session's controls again, not the last panel's title.
        bar_->show_session_mode();
    }
}

void main_window_t::close_requested() { request_session_close(); }

void main_window_t::last_page_closed(int32_t page_id) {
    // The window never stands without a page.
    logger_.info("the last tab (%d) was closed", page_id);
    show_panel_now(panel_connect, 0);
}

void main_window_t::update_connection_status() {
    if (!bar_)
        return;
    base::string_t text;
    uint32_t state = 0;
    if (!app_.config().get_from(base::config_store_t::all_layers,
                                base::string_t("qx.vexnet.relay.state"), text, nullptr, nullptr) ||
        !base::string_to_u32(text, state))
        state = 0;
    switch (state) {
    case 0: bar_->set_relay_state_icon(2); break;
    case 1: bar_->set_relay_state_icon(0); break;
    case 2: bar_->set_relay_state_icon(1); break;
    default: break;
    }
}

// --- sessions -----------------------------------------------------------------

std::shared_ptr<ui::session::session_window_t> main_window_t::make_session_window(
    ::session::i_session_controller_t& controller) {
    ui::session::session_window_parts_t parts;
    parts.controller = &controller;
    parts.chrome = this;
    parts.state = this;
    parts.bar = bar_.get();
    parts.companions = parts_.companions;
    // The last holder may be a controller's thread (its teardown keeps the
    // page until it returns): the page's widgets and GLib sources still go
    // on the GUI thread.
    gui_context_t& gui = app_;
    std::shared_ptr<ui::session::session_window_t> window(
        new ui::session::session_window_t(app_, parts), [&gui](ui::session::session_window_t* w) {
            if (gui.is_gui_thread()) {
                delete w;
                return;
            }
            // The queued copy of the closure holds the last reference, let
            // go on the GUI thread after it ran (or wherever the queue is
            // dropped when the loop closed).
            std::shared_ptr<ui::session::session_window_t> page(w);
            (void)gui.post(base::closure_t([page] { (void)page; }));
        });
    hosted_t hosted;
    hosted.window = window;
    hosted.controller = &controller;
    if (parts_.session_controls) {
        session_controls_t made = parts_.session_controls(controller);
        hosted.controls = std::move(made.controls);
        hosted.address = made.address;
        hosted.status = std::move(made.status);
    }
    std::lock_guard lock(hosted_mutex_);
    hosted_.push_back(std::move(hosted));
    return window;
}

std::shared_ptr<::session::i_session_window_t> main_window_t::create_session_window(
    ::session::i_session_controller_t& controller) {
    std::shared_ptr<::session::i_session_window_t> made;
    on_gui([&] {
        if (bar_)
            made = make_session_window(controller);
    });
    return made;
}

ui::session::session_window_t* main_window_t::page_of(
    const ::session::i_session_controller_t& controller) const {
    std::lock_guard lock(hosted_mutex_);
    for (const hosted_t& h : hosted_)
        if (h.controller == &controller)
            return h.window.get();
    return nullptr;
}

main_window_t::hosted_t* main_window_t::hosted_for(const void* window) {
    for (hosted_t& h : hosted_)
        if (h.window.get() == window)
            return &h;
    return nullptr;
}

void main_window_t::add_page(::session::i_session_window_t& window, int32_t code,
                             const base::string_t& title) {
    auto* page = dynamic_cast<ui::session::session_window_t*>(&window);
    if (!page)
        return;
    on_gui([this, page, code, title] { add_session_tab(*page, code, title); });
}

void main_window_t::add_session_tab(ui::session::session_window_t& window, int32_t mode,
                                    const base::string_t& title) {
    if (!tabs_)
        return;
    ui::session::session_window_t* current = active_.load();
    // A reconnect's new session takes the tab of the one it replaces, in
    // this window: the old page would stay behind as a dead tab, and a
    // second session here goes to another front end.
    const bool replaces = current && &window != current && current->reconnecting();
    if (replaces)
        tabs_->close_id(kind_session, true);
    if ((tabs_->has_page(kind_connect) && !current) || replaces) {
        // The session's first page: its tab takes the New Session tab's place.
        active_ = &window;
        active_mode_ = mode;
        session_source_ = std::make_unique<page_source_t>(kind_session, [this](GtkWidget* box) {
            if (auto* page = active_.load())
                page->attach(box, page->title());
        });
        const base::string_t shown = window.title().empty() ? title : window.title();
        window.build_display_area(shown);
        tabs_->add_page(shown, images::screen, images::screen, *session_source_, nullptr,
                        base::string_t());
        if (mode == mode_file_manager)
            bar_->set_file_manager_mode(true);
        else if (mode == mode_vpn)
            bar_->set_vpn_mode(true);
        window.switch_view(mode);
        tabs_->close_id(kind_connect, false);
        tabs_->select_id(kind_session);
    } else if (&window != active_.load()) {
        // Another session: it runs in a front end of its own, with the
        // address it was started with (its title may be a display name).
        base::string_t address = title;
        ::session::i_session_controller_t* controller = nullptr;
        {
            std::lock_guard lock(hosted_mutex_);
            if (hosted_t* h = hosted_for(&window)) {
                if (!h->address.empty())
                    address = h->address;
                controller = h->controller;
            }
        }
        logger_.info("a second session goes to a new front end");
        if (parts_.frontend)
            parts_.frontend->launch_frontend(address, 0);
        // Not left running unseen in this process. Its page is not left
        // for New Session: that would close the running session's tab.
        if (controller)
            controller->close(false, true);
        return;
    } else {
        active_mode_ = mode;
        window.switch_view(mode);
        if (mode == mode_file_manager)
            bar_->set_file_manager_mode(true);
        else if (mode == mode_vpn)
            bar_->set_vpn_mode(true);
        if (!title.empty())
            tabs_->set_title_id(kind_session, title);
        if (window_)
            gtk_widget_queue_draw(window_);
    }
    if (fullscreen_)
        show_strip();
}

void main_window_t::release_session(ui::session::session_window_t* window) {
    logger_.info("session page released");
    if (window != nullptr && window == active_.load())
        active_ = nullptr;
}

void main_window_t::remove_session_window(::session::i_session_window_t& window) {
    const void* key = &window;
    auto drop = [this, key] {
        if (key == static_cast<const void*>(active_.load()))
            release_session(active_.load());
        std::shared_ptr<ui::session::session_window_t> last;
        {
            std::lock_guard lock(hosted_mutex_);
            for (auto it = hosted_.begin(); it != hosted_.end(); ++it)
                if (it->window.get() == key) {
                    last = std::move(it->window);
                    hosted_.erase(it);
                    break;
                }
        }
        // The page goes on the GUI thread, after its tab let go of it.
        last.reset();
    };
    if (is_gui_thread())
        drop();
    else
        ui_dispatcher_post(dispatcher_, base::closure_t(drop), this);
}

void main_window_t::request_session_close() {
    if (auto* page = active_.load())
        page->close_request(flag_setting("qx.ui.comment_session", false));
}

void main_window_t::select_session_view(int32_t view) {
    on_gui([this, view] {
        if (auto* page = active_.load(); page && view != -1)
            page->switch_view(view);
    });
}

::session::session_listener_t* main_window_t::session_listener(::session::i_session_controller_t&) {
    return this;
}

void main_window_t::show_panel(int32_t panel, ::session::i_session_controller_t&) {
    post_panel(uint32_t(panel));
}

void main_window_t::select_panel_entry(int32_t entry) { post_panel(uint32_t(entry)); }

void main_window_t::post_panel(uint32_t kind) {
    // The controller's teardown must not wait for a GUI thread that may be
    // waiting for the control thread.
    if (is_gui_thread())
        show_panel_now(kind, 0);
    else
        ui_dispatcher_post(dispatcher_, base::closure_t([this, kind] { show_panel_now(kind, 0); }),
                           this);
}

bool main_window_t::key_focus(int32_t& kind, int32_t& value) {
    std::atomic<bool> answered{false};
    on_gui([&] {
        int32_t k = -1;
        if (current_panel_kind(k)) {
            kind = k;
            value = active_mode_.load();
            answered = true;
        }
    });
    return answered;
}

void main_window_t::set_session(::session::i_session_controller_t*) {}

void main_window_t::refresh(::session::i_session_controller_t* controller) {
    // The pages read their status outside the lock: reading it may wait
    // for the session.
    std::vector<std::pair<std::shared_ptr<ui::session::session_window_t>,
                          std::shared_ptr<::session::session_status_t>>>
        told;
    {
        std::lock_guard lock(hosted_mutex_);
        for (const hosted_t& h : hosted_) {
            // A page that gave its tab to its reconnected session no
            // longer speaks for the bar.
            if (h.window.get() != active_.load() && h.window->reconnecting())
                continue;
            if (h.status && (controller == nullptr || h.controller == controller))
                told.emplace_back(h.window, h.status);
        }
    }
    for (const auto& [page, status] : told) {
        if (controller != nullptr)
            page->session_changed(status.get());
        else if (status->state() == ::session::session_ended)
            page->session_changed(nullptr);
    }
}

void main_window_t::tick(::session::i_session_controller_t& controller) {
    std::shared_ptr<ui::session::session_window_t> page;
    std::shared_ptr<::session::session_status_t> status;
    {
        std::lock_guard lock(hosted_mutex_);
        for (const hosted_t& h : hosted_)
            if (h.controller == &controller) {
                page = h.window;
                status = h.status;
            }
    }
    if (page && status)
        page->duration_changed(*status);
}

void main_window_t::on_privacy_state(bool on) {
    ui_dispatcher_post(dispatcher_, base::closure_t([this, on] {
                           if (bar_)
                               bar_->set_privacy(on);
                       }),
                       this);
}

void main_window_t::on_desktop_state(bool on) {
    logger_.info("the peer's desktop is %s", on ? "on" : "off");
}

void main_window_t::on_pause_state(bool on) {
    logger_.info("the peer's picture is %s", on ? "paused" : "running");
}

// --- full screen --------------------------------------------------------------

bool main_window_t::strip_visible() const { return tabs_ && tabs_->strip_visible(); }

void main_window_t::hide_strip() {
    if (tabs_)
        tabs_->show_strip(false);
}

void main_window_t::show_strip() {
    if (tabs_)
        tabs_->show_strip(true);
}

void main_window_t::enter_fullscreen() {
    if (!window_)
        return;
    gtk_window_fullscreen(GTK_WINDOW(window_));
    fullscreen_ = true;
    strip_hide_pending_ = true;
    show_strip();
}

void main_window_t::leave_fullscreen() {
    if (fullscreen_ && window_) {
        gtk_window_unfullscreen(GTK_WINDOW(window_));
        show_strip();
        fullscreen_ = false;
    }
    strip_hide_pending_ = false;
}

void main_window_t::toggle_fullscreen_now(bool force) {
    if (!active_.load() && !force)
        return;
    if (!fullscreen_)
        enter_fullscreen();
    else
        leave_fullscreen();
}

void main_window_t::toggle_fullscreen(bool force) {
    on_gui([this, force] { toggle_fullscreen_now(force); });
}

void main_window_t::set_fullscreen(bool on) {
    on_gui([this, on] {
        if (on)
            toggle_fullscreen_now(false);
        else
            leave_fullscreen();
    });
}

void main_window_t::force_fullscreen(bool on) {
    on_gui([this, on] {
        if (on) {
            fullscreen_ = false;
            enter_fullscreen();
        } else {
            leave_fullscreen();
        }
    });
}

void main_window_t::pointer_away() {
    on_gui([this] {
        if (!fullscreen_)
            return;
        hide_strip();
        strip_hide_pending_ = true;
    });
}

void main_window_t::release_tab_strip() {
    if (fullscreen_ && strip_hide_pending_) {
        hide_strip();
        strip_hide_pending_ = false;
    }
}

void main_window_t::pointer_at_edge() {
    on_gui([this] {
        if (fullscreen_)
            show_strip();
    });
}

void main_window_t::on_pointer_moved(double y) {
    if (!fullscreen_ || !active_.load() || !tabs_)
        return;
    if (active_mode_ == mode_file_manager) {
        // The file manager needs the strip's buttons.
        if (!strip_visible())
            show_strip();
        return;
    }
    const int strip = gtk_widget_get_allocated_height(widget_gtk(*tabs_)) -
                      gtk_widget_get_allocated_height(active_.load()->widget());
    if (strip_visible() && y >= double(strip + strip_hide_margin))
        hide_strip();
    else if (!strip_visible() && y <= strip_show_edge)
        show_strip();
}

// --- overlay and dialogs ------------------------------------------------------

void main_window_t::set_overlay(std::unique_ptr<widget_t> overlay) {
    remove_overlay();
    if (!overlay || !root_box_)
        return;
    overlay_ = std::move(overlay);
    GtkWidget* w = widget_gtk(*overlay_);
    gtk_box_pack_start(GTK_BOX(root_box_), w, FALSE, FALSE, 0);
    gtk_widget_show_all(w);
    gtk_widget_queue_draw(root_box_);
    overlay_->grab_focus();
}

void main_window_t::remove_overlay() {
    if (!overlay_)
        return;
    GtkWidget* w = widget_gtk(*overlay_);
    if (root_box_ && w && gtk_widget_get_parent(w) == root_box_)
        gtk_container_remove(GTK_CONTAINER(root_box_), w);
    overlay_.reset();
}

void main_window_t::present_dialog(GtkWidget* dialog) {
    close_dialog();
    dialog_ = dialog;
    g_object_ref_sink(dialog_);
    gtk_widget_show_all(dialog_);
}

void main_window_t::close_dialog() {
    if (!dialog_)
        return;
    GtkWidget* d = dialog_;
    dialog_ = nullptr;
    gtk_widget_destroy(d);
    g_object_unref(d);
}

// --- in-app message pop-ups -----------------------------------------------------

void main_window_t::listen_for_messages() {
    if (!parts_.messages || messages_listened_ || !flag_setting("qx.features.motd", true))
        return;
    message_listener_ = std::make_unique<message_listener_t>(*this);
    messages_listened_ = true;
    parts_.messages->add_observer(message_listener_.get());
    // What arrived before the window was built shows now.
    for (uint32_t channel : message_popup_channels) {
        inapp_message_t message;
        if (parts_.messages->find_message(channel, message))
            show_message_popup(message);
    }
}

message_popup_t* main_window_t::message_popup(uint32_t channel) const {
    auto it = message_popups_.find(channel);
    return it == message_popups_.end() ? nullptr : it->second.get();
}

void main_window_t::show_message_popup(const inapp_message_t& message) {
    if (!content_overlay_ || !parts_.messages)
        return;
    if (!message.is_complete() || !message.is_for_audience() || message.is_expired()) {
        logger_.debug("in-app message %s of channel %u is not shown", message.id.c_str(),
                      message.channel);
        return;
    }
    const uint32_t channel = message.channel;
    if (message_popup_t* shown = message_popup(channel)) {
        shown->set_message(message);
        gtk_widget_show(widget_gtk(*shown));
        return;
    }
    auto popup = std::make_unique<message_popup_t>(app_, *parts_.messages, message);
    const message_popup_t* key = popup.get();
    // The tile calls this from inside its own click handler: the pop-up
    // goes once that handler has returned.
    popup->set_on_close([this, channel, key](uint32_t) {
        ui_dispatcher_post(
            dispatcher_,
            base::closure_t([this, channel, key] { remove_message_popup(channel, key); }), this);
    });
    GtkWidget* w = widget_gtk(*popup);
    if (channel == 102) {
        gtk_widget_set_halign(w, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(w, GTK_ALIGN_CENTER);
    } else {
        gtk_widget_set_halign(w, GTK_ALIGN_END);
        gtk_widget_set_valign(w, GTK_ALIGN_END);
        gtk_widget_set_margin_end(w, popup_margin);
        gtk_widget_set_margin_bottom(w, popup_margin);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(content_overlay_), w);
    gtk_widget_show(w);
    message_popups_[channel] = std::move(popup);
    logger_.info("in-app message %s pops up (channel %u)", message.id.c_str(), channel);
}

void main_window_t::remove_message_popup(uint32_t channel, const message_popup_t* only) {
    auto it = message_popups_.find(channel);
    if (it == message_popups_.end() || (only && it->second.get() != only))
        return;
    std::unique_ptr<message_popup_t> popup = std::move(it->second);
    message_popups_.erase(it);
    GtkWidget* w = widget_gtk(*popup);
    if (w && content_overlay_ && gtk_widget_get_parent(w) == content_overlay_)
        gtk_container_remove(GTK_CONTAINER(content_overlay_), w);
}

void main_window_t::show_invalid_address() {
    ui_dispatcher_post(
        dispatcher_, base::closure_t([this] {
            GtkWidget* d = gtk_message_dialog_new(
                window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                GTK_BUTTONS_OK, "%s",
                translate(app_, "qx.dlg.closed.invalid_addr.message").c_str());
            gtk_window_set_title(GTK_WINDOW(d),
                                 translate(app_, "qx.dlg.closed.invalid_addr.title").c_str());
            g_signal_connect_swapped(d, "response", G_CALLBACK(+[](gpointer self) {
                                         static_cast<main_window_t*>(self)->close_dialog();
                                     }),
                                     this);
            present_dialog(d);
        }),
        this);
}

void main_window_t::show_in_app_message(const base::string_t& title, const base::string_t& text,
                                        const std::function<void()>& on_action) {
    ui_dispatcher_post(
        dispatcher_, base::closure_t([this, title, text, on_action] {
            if (bar_)
                bar_->set_sensitive(false);
            GtkWidget* d =
                gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_MODAL,
                                       GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", title.c_str());
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", text.c_str());
            if (on_action)
                gtk_dialog_add_button(GTK_DIALOG(d), translate(app_, "qx.dlg.ok").c_str(), 1);
            gtk_dialog_add_button(GTK_DIALOG(d), translate(app_, "qx.dlg.close").c_str(), 0);
            message_action_ = on_action;
            g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog*, gint answer, gpointer p) {
                                 auto* self = static_cast<main_window_t*>(p);
                                 std::function<void()> action = std::move(self->message_action_);
                                 self->message_action_ = nullptr;
                                 if (self->bar_)
                                     self->bar_->set_sensitive(true);
                                 self->close_dialog();
                                 if (answer == 1 && action)
                                     action();
                             }),
                             this);
            present_dialog(d);
        }),
        this);
}

void main_window_t::show_message(const base::string_t& message, uint32_t action) {
    logger_.info("in-app message of the session (action %u)", action);
    show_in_app_message(base::string_t("Quenlix"), message, nullptr);
}

// --- window state for the pages -----------------------------------------------

GdkWindow* main_window_t::gdk_window() {
    return window_ ? gtk_widget_get_window(window_) : nullptr;
}

bool main_window_t::is_active_window(GdkWindow* window) {
    return window != nullptr && window_ != nullptr && gtk_widget_get_window(window_) == window &&
           gtk_window_is_active(GTK_WINDOW(window_));
}

void main_window_t::set_urgency_hint() {
    ui_dispatcher_post(dispatcher_, base::closure_t([this] {
                           if (window_)
                               gtk_window_set_urgency_hint(GTK_WINDOW(window_), TRUE);
                       }),
                       this);
}

void main_window_t::update_feature_buttons() {
    if (!bar_)
        return;
    // The bar takes the session's states by feature kind.
    std::vector<service::feature_state_t> features(9);
    if (std::shared_ptr<i_active_session_t> c = controls())
        features[8] = c->whiteboard_state();
    bar_->set_session_features(features);
    bar_->refresh_session_buttons();
}

void main_window_t::popup_shown() { suspend_session_input(); }

void main_window_t::popup_hidden() { resume_session_input(); }

void main_window_t::suspend_session_input() {
    if (auto* page = active_.load())
        page->set_input_suspended(true);
}

void main_window_t::resume_session_input() {
    if (auto* page = active_.load())
        page->set_input_suspended(false);
}

// --- forwarding ---------------------------------------------------------------

std::shared_ptr<i_active_session_t> main_window_t::controls() const {
    ui::session::session_window_t* page = active_.load();
    // A page whose controller went away first answers as no session.
    if (!page || !page->delegate())
        return nullptr;
    std::lock_guard lock(hosted_mutex_);
    for (const hosted_t& h : hosted_)
        if (h.window.get() == page)
            return h.controls;
    return nullptr;
}

bool main_window_t::has_active_session() const { return controls() != nullptr; }

#define QX_FORWARD(call, fallback)                              \
    do {                                                        \
        if (std::shared_ptr<i_active_session_t> c = controls()) \
            return c->call;                                     \
        return fallback;                                        \
    } while (false)

void main_window_t::adapt_resolution() { QX_FORWARD(adapt_resolution(), void()); }
bool main_window_t::adaptive_quality() const { QX_FORWARD(adaptive_quality(), false); }
bool main_window_t::adaptive_quality_available() const {
    QX_FORWARD(adaptive_quality_available(), false);
}
void main_window_t::set_adaptive_quality(bool on) { QX_FORWARD(set_adaptive_quality(on), void()); }
service::feature_state_t main_window_t::audio_state() const { QX_FORWARD(audio_state(), bits(0)); }
void main_window_t::set_audio(bool on) { (void)set_audio_playback(on); }
bool main_window_t::set_audio_playback(bool on) {
    if (std::shared_ptr<i_active_session_t> c = controls()) {
        c->set_audio(on);
        return true;
    }
    return false;
}
service::feature_state_t main_window_t::block_input_state() const {
    QX_FORWARD(block_input_state(), bits(8));
}
void main_window_t::set_block_input(bool on) { QX_FORWARD(set_block_input(on), void()); }
service::feature_state_t main_window_t::clipboard_state() const {
    QX_FORWARD(clipboard_state(), bits(8));
}
service::feature_state_t main_window_t::clipboard_files_state() const {
    QX_FORWARD(clipboard_files_state(), bits(8));
}
bool main_window_t::clipboard_split() const { QX_FORWARD(clipboard_split(), false); }
void main_window_t::set_clipboard(bool on) { QX_FORWARD(set_clipboard(on), void()); }
void main_window_t::set_clipboard_files(bool on) { QX_FORWARD(set_clipboard_files(on), void()); }
service::feature_state_t main_window_t::input_state() const { QX_FORWARD(input_state(), bits(8)); }
void main_window_t::set_input(bool on) { QX_FORWARD(set_input(on), void()); }
service::feature_state_t main_window_t::lock_desk_state() const {
    QX_FORWARD(lock_desk_state(), bits(8));
}
void main_window_t::set_lock_desk(bool on) { QX_FORWARD(set_lock_desk(on), void()); }
service::feature_state_t main_window_t::privacy_state() const {
    QX_FORWARD(privacy_state(), bits(8));
}
void main_window_t::set_privacy(bool on) {
    std::shared_ptr<i_active_session_t> c = controls();
    if (!c)
        return;
    c->set_privacy(on);
    if (bar_)
        on_privacy_state(on);
}
service::feature_state_t main_window_t::sas_state() const { QX_FORWARD(sas_state(), bits(8)); }
service::feature_state_t main_window_t::restart_state() const {
    QX_FORWARD(restart_state(), bits(8));
}
service::feature_state_t main_window_t::tcp_tunnel_state() const {
    QX_FORWARD(tcp_tunnel_state(), bits(8));
}
bool main_window_t::follow_remote_cursor() const { QX_FORWARD(follow_remote_cursor(), false); }
bool main_window_t::follow_remote_focus() const { QX_FORWARD(follow_remote_focus(), false); }
bool main_window_t::follow_remote_focus_available() const {
    QX_FORWARD(follow_remote_focus_available(), false);
}
void main_window_t::set_follow_remote_cursor(bool on) {
    QX_FORWARD(set_follow_remote_cursor(on), void());
}
void main_window_t::set_follow_remote_focus(bool on) {
    QX_FORWARD(set_follow_remote_focus(on), void());
}
uint32_t main_window_t::remote_cursor_mode() const { QX_FORWARD(remote_cursor_mode(), 0u); }
void main_window_t::set_remote_cursor_mode(uint32_t mode) {
    QX_FORWARD(set_remote_cursor_mode(mode), void());
}
uint32_t main_window_t::keyboard_mode() const { QX_FORWARD(keyboard_mode(), 0u); }
void main_window_t::set_keyboard_mode(uint32_t mode) {
    QX_FORWARD(set_keyboard_mode(mode), void());
}
bool main_window_t::lossless() const { QX_FORWARD(lossless(), false); }
bool main_window_t::lossless_available() const { QX_FORWARD(lossless_available(), false); }
void main_window_t::set_lossless(bool on) { QX_FORWARD(set_lossless(on), void()); }
bool main_window_t::night_mode() const { QX_FORWARD(night_mode(), false); }
void main_window_t::set_night_mode(bool on) { QX_FORWARD(set_night_mode(on), void()); }
uint32_t main_window_t::quality_preset() const { QX_FORWARD(quality_preset(), 1u); }
void main_window_t::set_quality_preset(uint32_t preset) {
    QX_FORWARD(set_quality_preset(preset), void());
}
bool main_window_t::transmit_hotkeys() const { QX_FORWARD(transmit_hotkeys(), false); }
void main_window_t::set_transmit_hotkeys(bool on) { QX_FORWARD(set_transmit_hotkeys(on), void()); }
uint32_t main_window_t::view_mode() const {
    if (std::shared_ptr<i_active_session_t> c = controls())
        return c->view_mode();
    logger_.info("view mode asked without a session");
    return 1;
}
void main_window_t::set_view_mode(uint32_t mode) { QX_FORWARD(set_view_mode(mode), void()); }
uint32_t main_window_t::peer_os_kind() const { QX_FORWARD(peer_os_kind(), 0u); }
bool main_window_t::is_playback() const { QX_FORWARD(is_playback(), false); }
bool main_window_t::remote_restart_available() const {
    QX_FORWARD(remote_restart_available(), false);
}
bool main_window_t::request_elevation_available() const {
    QX_FORWARD(request_elevation_available(), false);
}
bool main_window_t::switch_sides_available() const { QX_FORWARD(switch_sides_available(), false); }
bool main_window_t::tcp_tunnel_available() const { QX_FORWARD(tcp_tunnel_available(), false); }
bool main_window_t::screenshot_available() const { QX_FORWARD(screenshot_available(), false); }
bool main_window_t::vpn_available() const { QX_FORWARD(vpn_available(), false); }
void main_window_t::send_ctrl_alt_del() { QX_FORWARD(send_ctrl_alt_del(), void()); }
void main_window_t::send_key(uint32_t code, bool pressed) {
    QX_FORWARD(send_key(code, pressed), void());
}
void main_window_t::send_key_stroke(uint16_t code) {
    std::shared_ptr<i_active_session_t> c = controls();
    if (!c)
        return;
    c->send_key(code, true);
    c->send_key(code, false);
}
void main_window_t::take_screenshot() { QX_FORWARD(take_screenshot(), void()); }
void main_window_t::open_vpn() { QX_FORWARD(open_vpn(), void()); }
void main_window_t::request_elevation() { QX_FORWARD(request_elevation(), void()); }
void main_window_t::switch_sides() { QX_FORWARD(switch_sides(), void()); }
void main_window_t::remote_restart() { QX_FORWARD(remote_restart(), void()); }
void main_window_t::open_tcp_tunnel() {
    on_gui([this] {
        if (auto* page = active_.load(); page && page->delegate())
            page->open_tcp_tunnel();
    });
}
bool main_window_t::has_unread_chat() const {
    if (ui::session::session_window_t* page = active_.load())
        if (ui::session::i_chat_panel_t* chat = page->chat_panel(); chat && chat->has_unread())
            return true;
    QX_FORWARD(has_unread_chat(), false);
}
void main_window_t::show_chat(int32_t x, int32_t y) {
    if (ui::session::session_window_t* page = active_.load())
        page->show_chat(x, y);
}
// The page's tool strip draws; closing it ends the stroke and erases.
void main_window_t::show_whiteboard() {
    if (ui::session::session_window_t* page = active_.load())
        page->show_whiteboard_toolbar();
    QX_FORWARD(show_whiteboard(), void());
}
void main_window_t::hide_whiteboard() {
    if (ui::session::session_window_t* page = active_.load())
        page->close();
    QX_FORWARD(hide_whiteboard(), void());
}
bool main_window_t::recording_supported() const { QX_FORWARD(recording_supported(), false); }
bool main_window_t::is_recording() const { QX_FORWARD(is_recording(), false); }
void main_window_t::toggle_recording() { QX_FORWARD(toggle_recording(), void()); }

#undef QX_FORWARD

void main_window_t::quit() {
    // The bar's Quit ends the front end as closing the window does.
    on_gui([this] {
        if (window_ && !closing_)
            (void)on_delete();
    });
}
void main_window_t::set_password() { show_panel(panel_settings, 3); }
void main_window_t::show_about() {
    app_.usage().log_event(usage_panel_shown, base::string_t("about_panel"),
                           base::string_t("detail=sp_about"));
    show_panel(panel_settings, 12);
}
void main_window_t::show_address_book() { show_panel(panel_address_book, 0); }
void main_window_t::show_session_recordings() { show_panel(panel_recordings, 0); }
void main_window_t::show_settings_page(uint32_t page) { show_panel(panel_settings, page); }

}  // namespace ui::main
