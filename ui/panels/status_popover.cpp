#include "ui/panels/status_popover.h"

#include <algorithm>
#include <string>

#include <gtk/gtk.h>

#include "base/log/log.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/panels/panel_pictures.h"

namespace ui::panels {

namespace {

const base::logger_t& popover_log() {
    static const base::logger_t log("status_popover");
    return log;
}

const base::string_t verified_colour("#2E973E");
const base::string_t unverified_colour("#EC1C24");
const base::string_t caption_colour("#999999");

struct permission_source_t {
    const char* name_key;
    uint32_t index;
};

// By permission_row_t.
const permission_source_t permission_sources[session_status_popover_t::permission_rows] = {
    {"qx.status.sess.remote.perm.input", 0},
    {"qx.status.sess.remote.perm.clipboard", 2},
    {"qx.status.sess.remote.perm.clipboard_files", 12},
    {"qx.status.sess.remote.perm.file_manager", 5},
    {"qx.status.sess.remote.perm.audio", 1},
    {"qx.status.sess.remote.perm.tcp", 9},
    {"qx.status.sess.remote.perm.lock_account", 6},
    {"qx.status.sess.remote.perm.record_session", 7},
    {"qx.status.sess.remote.perm.whiteboard", 8},
    {"qx.status.sess.remote.perm.vpn", 10},
    {"qx.status.sess.remote.perm.privacy", 11},
};
constexpr uint32_t first_column_3_row = session_status_popover_t::lock_desktop_row;

// The table's text with the name in place of "%s"; a text is never used
// as a format, so a translation cannot make formatting read past its
// arguments.
base::string_t with_name(const base::string_t& text, const base::string_t& name) {
    base::string_t out = text;
    out.replace_all(base::string_t("%s"), name);
    return out;
}

}  // namespace

session_status_popover_t::session_status_popover_t(gui_app_t& app)
    : app_(app), dispatcher_(app.executor(), this) {
    const embedded_image_t& alias_icon = panel_picture(panel_picture_t::status_alias);
    const embedded_image_t& privacy_icon = panel_picture(panel_picture_t::status_privacy);
    for (uint32_t row = 0; row < status_rows; ++row) {
        if (row == alias_row)
            status_rows_[row] = new info_row_t(alias_icon, alias_icon);
        else if (row == privacy_row)
            status_rows_[row] = new info_row_t(privacy_icon, privacy_icon);
        else
            status_rows_[row] = new info_row_t();
    }
    const embedded_image_t& on = panel_picture(panel_picture_t::permission_on);
    const embedded_image_t& off = panel_picture(panel_picture_t::permission_off);
    for (auto& row : permission_rows_)
        row = new info_row_t(on, off);
    system_info_ = new system_info_view_t(app_);
    ui_dispatcher_attach(dispatcher_);
}

session_status_popover_t::~session_status_popover_t() {
    // A session thread waiting in update_system_info is released unserved.
    ui_dispatcher_detach(dispatcher_);
    cancel_hide();
    if (GtkWidget* window = widget_gtk(*this))
        gtk_widget_destroy(window);
}

void session_status_popover_t::build() {
    if (widget_gtk(*this) != nullptr)
        return;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    set_content(window);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    // Never on screen; names the window for tools that list windows.
    gtk_window_set_title(GTK_WINDOW(window), window_title);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), width, 10);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_NORMAL);
    gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);

    GtkWidget* events = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), events);
    GtkAdjustment* h = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    GtkAdjustment* v = gtk_adjustment_new(0, 0, 1, 1, 1, 1);
    GtkWidget* scrolled = gtk_scrolled_window_new(h, v);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(events), scrolled);
    GtkWidget* viewport = gtk_viewport_new(h, v);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    gtk_container_add(GTK_CONTAINER(scrolled), viewport);
    content_ = new event_box_layout_t(255, 255, 255, 5);
    gtk_container_add(GTK_CONTAINER(viewport), widget_gtk(*content_));

    columns_[0] = new box_t(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 20));
    for (uint32_t i = 1; i < 4; ++i)
        columns_[i] = new box_t(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5));

    struct status_look_t {
        const char* caption_key;  // label 1 for the first three, else label 0
        int lead, gap;            // spacer widths; -1: the row's default
    };
    static const status_look_t looks[status_rows] = {
        {"qx.sys_info.alias", 16, 10},          {"qx.sys_info.quenlix_id", 36, 10},
        {"qx.sys_info.version", 36, 10},        {nullptr, 36, -1},
        {"qx.status.sess.remote.time", 36, -1}, {"qx.status.tooltip.privacy_disabled", 16, -1},
    };
    for (uint32_t row = 0; row < status_rows; ++row) {
        info_row_t& r = *status_rows_[row];
        const status_look_t& look = looks[row];
        if (look.caption_key != nullptr) {
            const bool value_first = row <= version_row;
            r.set_text(value_first ? info_row_t::second : info_row_t::first,
                       translate(app_, look.caption_key));
            if (value_first)
                r.set_colour(info_row_t::second, caption_colour);
        }
        r.set_spacer_size(info_row_t::first, look.lead, -1);
        if (look.gap >= 0)
            r.set_spacer_size(info_row_t::second, look.gap, -1);
        box_pack_start(*columns_[1], r, false, false, 0);
    }
    status_rows_[privacy_row]->set_label_size(info_row_t::first, 210, -1);
    // The peer's alias and version, up to 256 characters without blanks,
    // wrap anywhere instead of widening the popup past the screen.
    for (const uint32_t row : {alias_row, version_row}) {
        GtkWidget* value = widget_gtk(status_rows_[row]->name());
        gtk_label_set_line_wrap(GTK_LABEL(value), TRUE);
        gtk_label_set_line_wrap_mode(GTK_LABEL(value), PANGO_WRAP_WORD_CHAR);
        gtk_label_set_max_width_chars(GTK_LABEL(value), 30);
    }

    for (uint32_t row = 0; row < permission_rows; ++row) {
        info_row_t& r = *permission_rows_[row];
        r.set_colour_on(base::string_t("#000000"));
        r.set_colour_off(caption_colour);
        r.set_spacer_size(info_row_t::first, 10, -1);
        r.set_text(info_row_t::first, translate(app_, permission_sources[row].name_key));
        r.set_state(false);
        box_pack_start(*columns_[row < first_column_3_row ? 2 : 3], r, false, false, 0);
    }
    for (uint32_t i = 1; i < 4; ++i)
        box_pack_start(*columns_[0], *columns_[i], false, false, 0);
    content_->pack_start(*columns_[0], false, false, 0);
    content_->pack_start(*system_info_, false, false, 0);

    gtk_widget_add_events(window,
                          GDK_FOCUS_CHANGE_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_ENTER_NOTIFY_MASK);
    focus_out_slot.connect(window, "focus-out-event",
                           event_handler_t(this, &session_status_popover_t::pointer_gone));
    leave_notify_slot.connect(window, "leave-notify-event",
                              event_handler_t(this, &session_status_popover_t::pointer_gone));
    enter_notify_slot.connect(window, "enter-notify-event",
                              event_handler_t(this, &session_status_popover_t::pointer_back));
    configure_slot.connect(window, "configure-event",
                           event_handler_t(this, &session_status_popover_t::configured));
    gtk_widget_show_all(events);
    // Shown only by an answer.
    gtk_widget_hide(widget_gtk(*system_info_));
}

int session_status_popover_t::left_edge(int x, int y, int shown) const {
    // Left-aligned with the anchor, unless that runs past the monitor's
    // right edge: an anchor near it would leave the permissions unseen.
    if (shown <= 0) {
        int least = 0, natural = 0;
        gtk_widget_get_preferred_width(widget_gtk(*this), &least, &natural);
        shown = std::max(width, least);
    }
    GdkMonitor* monitor =
        gdk_display_get_monitor_at_point(gtk_widget_get_display(widget_gtk(*this)), x, y);
    if (monitor == nullptr)
        return x;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    if (x + shown > area.x + area.width)
        x = std::max(area.x, area.x + area.width - shown);
    return x;
}

bool session_status_popover_t::configured(GtkWidget* widget, GdkEvent* event) {
    // Grown by its rows after it was placed: placed again with its real
    // width.
    if (anchor_y_ != 0 || anchor_x_ != 0) {
        const int x = left_edge(anchor_x_, anchor_y_, event->configure.width);
        if (x != event->configure.x)
            gtk_window_move(GTK_WINDOW(widget), x, anchor_y_);
    }
    return false;
}

void session_status_popover_t::show_below(GtkWidget* anchor) {
    GtkWidget* window = widget_gtk(*this);
    if (window == nullptr || anchor == nullptr)
        return;
    cancel_hide();
    gtk_window_set_attached_to(GTK_WINDOW(window), anchor);
    GtkWidget* top = gtk_widget_get_toplevel(anchor);
    if (GTK_IS_WINDOW(top) && top != window)
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(top));
    GtkAllocation a;
    gtk_widget_get_allocation(anchor, &a);
    int x = 0, y = 0;
    if (GdkWindow* w = gtk_widget_get_window(anchor))
        gdk_window_get_origin(w, &x, &y);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    // Emptied before asking, so an answer given at once is not wiped, and
    // before placing, so the last answer's width does not count.
    system_info_->remove_all();
    gtk_widget_hide(widget_gtk(*system_info_));
    anchor_x_ = x + a.x;
    anchor_y_ = y + a.y + a.height;
    gtk_window_move(GTK_WINDOW(window), left_edge(anchor_x_, anchor_y_, 0), anchor_y_);
    // The status and permission rows are in view while the answer is on
    // its way (the window would otherwise keep its last or first height).
    gtk_window_resize(GTK_WINDOW(window), width, system_info_view_t::unavailable_height);
    if (listener_ != nullptr)
        listener_->request_system_information(this);
    gtk_widget_show(window);
}

void session_status_popover_t::hide() {
    if (!app_.is_gui_thread()) {
        ui_dispatcher_post(
            dispatcher_, [this] { hide(); }, this);
        return;
    }
    cancel_hide();
    if (GtkWidget* window = widget_gtk(*this))
        gtk_widget_hide(window);
}

bool session_status_popover_t::is_shown() const {
    GtkWidget* window = widget_gtk(*this);
    return window != nullptr && gtk_widget_get_visible(window);
}

void session_status_popover_t::set_listener(i_status_popover_listener_t* listener) {
    listener_ = listener;
}

void session_status_popover_t::set_remote_time(const base::string_t& text) {
    status_rows_[time_row]->set_text(
        info_row_t::first,
        translate(app_, "qx.status.sess.remote.time") + base::string_t(": ") + text);
}

void session_status_popover_t::set_privacy(bool on) {
    info_row_t& row = *status_rows_[privacy_row];
    row.set_text(info_row_t::first, translate(app_, on ? "qx.status.tooltip.privacy"
                                                       : "qx.status.tooltip.privacy_disabled"));
    row.set_colour(info_row_t::first, base::string_t(on ? "#2E973E" : "#000000"));
    popover_log().debug("privacy mode %s", on ? "on" : "off");
}

void session_status_popover_t::set_system_info_supported(bool supported) {
    system_info_supported_ = supported;
    if (!supported)
        if (GtkWidget* window = widget_gtk(*this))
            gtk_window_resize(GTK_WINDOW(window), width, system_info_view_t::unavailable_height);
}

void session_status_popover_t::set_identity(const status_identity_t& identity,
                                            const std::vector<uint32_t>& permissions) {
    status_rows_[alias_row]->set_text(info_row_t::first, peer_text(identity.alias));
    status_rows_[client_id_row]->set_text(info_row_t::first,
                                          base::string_t::format("%u", identity.client_id));
    info_row_t& id_row = *status_rows_[identity_row];
    id_row.set_text(
        info_row_t::first,
        translate(app_, identity.verified ? "qx.status.sess.remote.identity_verified"
                                          : "qx.status.sess.remote.identity_not_verified"));
    const base::string_t& colour = identity.verified ? verified_colour : unverified_colour;
    id_row.set_colour(info_row_t::both, colour);
    status_rows_[time_row]->set_colour(info_row_t::both, colour);

    if (permissions.empty())
        return;
    const base::string_t allowed = translate(app_, "qx.status.sess.remote.perm.is_allowed");
    const base::string_t not_allowed = translate(app_, "qx.status.sess.remote.perm.is_not_allowed");
    // Peers without their own clipboard-files permission follow the
    // clipboard's.
    const bool files_own = listener_ == nullptr ||
                           ((listener_->capabilities() >> clipboard_files_capability) & 1) != 0;
    for (uint32_t row = 0; row < permission_rows; ++row) {
        uint32_t index = permission_sources[row].index;
        if (row == clipboard_files_row && !files_own)
            index = 2;
        if (index >= permissions.size()) {
            popover_log().warning("permission %u missing from a list of %zu", index,
                                  permissions.size());
            return;
        }
        const base::string_t name = translate(app_, permission_sources[row].name_key);
        const uint32_t state = permissions[index];
        const bool on = (state & supported_bit) != 0 && (state & allowed_bit) != 0;
        permission_rows_[row]->set_text(info_row_t::first,
                                        with_name(on ? allowed : not_allowed, name));
        permission_rows_[row]->set_state(on);
        permission_on_[row] = on;
    }
}

void session_status_popover_t::update_system_info(const prot::sysinfo_record_t* record,
                                                  uint32_t flags) {
    if (app_.is_gui_thread()) {
        fill_system_info(record, flags);
        return;
    }
    // The record is the caller's: it waits until the rows are built.
    ui_dispatcher_invoke(
        dispatcher_, [this, record, flags] { fill_system_info(record, flags); }, this);
}

void session_status_popover_t::fill_system_info(const prot::sysinfo_record_t* record,
                                                uint32_t flags) {
    if (listener_ == nullptr)
        return;
    const bool allowed = listener_->system_information_allowed();
    const bool shown = system_info_->fill(record, flags, system_info_supported_, allowed);
    status_rows_[version_row]->set_text(info_row_t::first, system_info_->version_text());
    if (!shown)
        gtk_widget_hide(widget_gtk(*system_info_));
    if (GtkWidget* window = widget_gtk(*this)) {
        gtk_window_resize(GTK_WINDOW(window), width, system_info_->height());
        // The rows may have made it wider than when it was placed.
        gtk_window_move(GTK_WINDOW(window), left_edge(anchor_x_, anchor_y_, 0), anchor_y_);
    }
    if (!shown) {
        popover_log().info("the peer's system information is not available (flags %u)", flags);
        return;
    }
    // The operating system's row, the first, names what was shown, then
    // each row's value; the peer's texts are kept to one line.
    const auto value = [this](uint32_t index) {
        std::string text = system_info_->row(index).value().text.c_str();
        for (char& c : text)
            if (uint8_t(c) < 0x20)
                c = ' ';
        return text;
    };
    const uint32_t rows = system_info_->row_count();
    popover_log().info("the peer's system information shown: %u rows, %s", rows,
                       rows ? value(0).c_str() : "");
    for (uint32_t i = 0; i < rows; ++i)
        popover_log().info("the peer's system information row %u: %s", i, value(i).c_str());
}

bool session_status_popover_t::pointer_gone(GtkWidget*, GdkEvent* event) {
    // Moving onto a child of the window is not leaving it.
    if (event->type == GDK_LEAVE_NOTIFY && event->crossing.detail == GDK_NOTIFY_INFERIOR)
        return false;
    if (hide_timer_ == 0)
        hide_timer_ = g_timeout_add(hide_delay_ms, &session_status_popover_t::hide_later, this);
    return false;
}

bool session_status_popover_t::pointer_back(GtkWidget*, GdkEvent*) {
    cancel_hide();
    return false;
}

void session_status_popover_t::cancel_hide() {
    if (hide_timer_ != 0)
        g_source_remove(hide_timer_);
    hide_timer_ = 0;
}

int session_status_popover_t::hide_later(void* self) {
    auto* popover = static_cast<session_status_popover_t*>(self);
    popover->hide_timer_ = 0;
    popover->hide();
    return G_SOURCE_REMOVE;
}

}  // namespace ui::panels
