// ui/widget.cpp: widget base, signal slots, containers, window base, tray
// icon holder.
#include "ui/widget.h"

// GtkStatusIcon is deprecated in GTK 3 but is still the tray icon on X11.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "base/log/log.h"
#include "base/system/own_focus.h"
#include "ui/css.h"

namespace ui {
namespace {

const base::logger_t& widget_log() {
    static const base::logger_t log("widget");
    return log;
}

bool is_gobject(const void* p) { return p != nullptr && G_IS_OBJECT(p); }

}  // namespace

// --- gobject_holder_t ------------------------------------------------------

gobject_holder_t::~gobject_holder_t() { reset(); }

void gobject_holder_t::adopt(void* object) {
    GObject* old = object_;
    object_ = static_cast<GObject*>(object);
    if (is_gobject(old))
        g_object_unref(old);
}

void gobject_holder_t::hold(void* object) {
    if (is_gobject(object))
        g_object_ref_sink(object);
    adopt(object);
}

// --- signal slots ----------------------------------------------------------

signal_slot_base_t::~signal_slot_base_t() = default;

bool signal_slot_base_t::is_connected() const {
    return has_handler() && instance_ != nullptr && handler_id_ != 0;
}

void signal_slot_base_t::connect_raw(void* instance, const char* signal, uint32_t flags) {
    instance_ = static_cast<GObject*>(instance);
    signal_ = signal;
    flags_ = flags;
    handler_id_ = is_gobject(instance)
                      ? g_signal_connect_data(instance, signal, G_CALLBACK(trampoline()), this,
                                              nullptr, GConnectFlags(flags))
                      : 0;
}

void signal_slot_base_t::disconnect() {
    if (is_connected() && g_signal_handler_is_connected(instance_, handler_id_))
        g_signal_handler_disconnect(instance_, handler_id_);
    instance_ = nullptr;
    handler_id_ = 0;
    drop_handler();
}

void signal_slot_base_t::move_to(void* object) {
    if (!is_gobject(object)) {
        disconnect();
        return;
    }
    if (!is_connected() || object == instance_)
        return;
    if (g_signal_handler_is_connected(instance_, handler_id_))
        g_signal_handler_disconnect(instance_, handler_id_);
    connect_raw(object, signal_, flags_);
}

namespace {

template <typename H>
const H& handler_of(void* slot) {
    return static_cast<const signal_slot_t<H>*>(static_cast<signal_slot_base_t*>(slot))->handler();
}

gboolean draw_trampoline(GtkWidget* w, cairo_t* cr, void* slot) {
    return handler_of<draw_handler_t>(slot).call_if_set(w, cr) ? TRUE : FALSE;
}
gboolean event_trampoline(GtkWidget* w, GdkEvent* e, void* slot) {
    return handler_of<event_handler_t>(slot).call_if_set(w, e) ? TRUE : FALSE;
}
void allocate_trampoline(GtkWidget* w, GdkRectangle* a, void* slot) {
    handler_of<allocate_handler_t>(slot).call_if_set(w, a);
}
void plain_trampoline(GObject* o, void* slot) {
    g_object_ref(o);  // the emitter lives through the call
    handler_of<plain_handler_t>(slot).call_if_set(o);
    g_object_unref(o);
}
void popup_trampoline(GtkStatusIcon* icon, guint button, guint time, void* slot) {
    handler_of<popup_handler_t>(slot).call_if_set(icon, button, time);
}

}  // namespace

void* slot_trampoline<draw_handler_t>::get() { return reinterpret_cast<void*>(&draw_trampoline); }
void* slot_trampoline<event_handler_t>::get() { return reinterpret_cast<void*>(&event_trampoline); }
void* slot_trampoline<allocate_handler_t>::get() {
    return reinterpret_cast<void*>(&allocate_trampoline);
}
void* slot_trampoline<plain_handler_t>::get() { return reinterpret_cast<void*>(&plain_trampoline); }
void* slot_trampoline<popup_handler_t>::get() { return reinterpret_cast<void*>(&popup_trampoline); }

lazy_slot_base_t::~lazy_slot_base_t() { delete slot_; }

// --- widget_t --------------------------------------------------------------

widget_t::widget_t(GtkWidget* widget, const base::string_t& name) { attach_own(widget, name); }

widget_t::~widget_t() {
    attach_own(nullptr, base::string_t());
    configure_slot.disconnect();
    focus_in_record_slot_.disconnect();
    focus_out_record_slot_.disconnect();
    css_provider_.reset();
}

void widget_t::attach_unnamed(GtkWidget* widget) { attach(widget, base::string_t()); }

void widget_t::attach(GtkWidget* widget, const base::string_t& name) { attach_own(widget, name); }

void widget_t::attach_own(GtkWidget* widget, const base::string_t& name) {
    lazy_slot_base_t* slots[] = {
        &draw_slot,           &draw_after_slot,   &size_allocate_slot, &button_press_slot,
        &button_release_slot, &enter_notify_slot, &leave_notify_slot,  &key_release_slot,
        &key_press_slot,      &focus_in_slot,     &focus_out_slot,     &destroy_slot,
        &scroll_slot,         &window_state_slot, &show_slot,          &hide_slot,
        &motion_notify_slot,  &delete_slot,       &realize_slot,       &map_slot,
        &configure_slot,
    };
    for (lazy_slot_base_t* slot : slots)
        slot->move_to(widget);
    focus_out_record_slot_.disconnect();
    focus_in_record_slot_.disconnect();

    if (style_context_ != nullptr && css_provider_.load()) {
        gtk_style_context_remove_provider(style_context_, css_provider_gtk(*css_provider_.load()));
        style_context_ = nullptr;
    }
    hold(widget);
    name_ = name;
    if (widget == nullptr || !GTK_IS_WIDGET(widget))
        return;

    // add_events also updates the GdkWindow of a widget that is realised
    // already (set_events refuses one).
    gtk_widget_add_events(widget, GDK_FOCUS_CHANGE_MASK);
    focus_out_record_slot_.connect(widget, "focus-out-event",
                                   event_handler_t(this, &widget_t::on_focus_out));
    focus_in_record_slot_.connect(widget, "focus-in-event",
                                  event_handler_t(this, &widget_t::on_focus_in));
    if (draw_slot.is_connected() || draw_after_slot.is_connected())
        gtk_widget_set_app_paintable(widget, TRUE);
}

namespace {

// The XID of the widget's window when it is an X11 window, else 0.
uint64_t x11_window_of(GtkWidget* widget) {
    GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
    if (window == nullptr || !GDK_IS_X11_WINDOW(window))
        return 0;
    return gdk_x11_window_get_xid(window);
}

}  // namespace

bool widget_t::on_focus_in(GtkWidget* widget, GdkEvent*) {
    if (uint64_t xid = x11_window_of(widget))
        base::own_focus_set(xid);
    return false;
}

bool widget_t::on_focus_out(GtkWidget* widget, GdkEvent*) {
    if (uint64_t xid = x11_window_of(widget))
        base::own_focus_clear_if(xid);
    return false;
}

void widget_t::show() {
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_show(w);
}

void widget_t::grab_focus() {
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_grab_focus(w);
}

void widget_t::on_configure(const event_handler_t& handler) {
    configure_slot.connect(widget_gtk(*this), "configure-event", handler);
}

void widget_t::clear_configure() { configure_slot.disconnect(); }

bool widget_t::has_configure() const { return configure_slot.is_connected(); }

void widget_t::set_visible(bool visible) {
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_set_visible(w, visible);
}

css_provider_t* widget_t::css_provider() const { return css_provider_.load().get(); }

GtkWidget* widget_gtk(const widget_t& widget) {
    GObject* o = widget.object();
    return o != nullptr && GTK_IS_WIDGET(o) ? GTK_WIDGET(o) : nullptr;
}

void widget_queue_draw(const widget_t& widget) {
    if (GtkWidget* w = widget_gtk(widget))
        gtk_widget_queue_draw(w);
}

uint64_t widget_x11_window(const widget_t& widget) {
    uint64_t xid = x11_window_of(widget_gtk(widget));
    if (xid == 0)
        widget_log().warning("widget %s has no X11 window (not realised)", widget.name().c_str());
    return xid;
}

void widget_apply_css(widget_t& widget) {
    if (!widget.css_provider_.load())
        widget.css_provider_.assign(css_provider_create().get());
    widget_apply_shared_css(widget, *widget.css_provider_.load());
}

void widget_apply_shared_css(widget_t& widget, css_provider_t& provider) {
    GtkWidget* w = widget_gtk(widget);
    const base::ref_ptr_t<css_provider_t> old = widget.css_provider_.load();
    if (old.get() == &provider && widget.style_context_ != nullptr)
        return;
    if (widget.style_context_ != nullptr && old)
        gtk_style_context_remove_provider(widget.style_context_, css_provider_gtk(*old));
    widget.css_provider_.assign(&provider);
    widget.style_context_ = nullptr;
    if (w == nullptr)
        return;
    if (!widget.name_.empty())
        gtk_widget_set_name(w, widget.name_.c_str());
    widget.style_context_ = gtk_widget_get_style_context(w);
    gtk_style_context_add_provider(widget.style_context_, css_provider_gtk(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void widget_track_hover(widget_t& widget, bool& hovered) {
    GtkWidget* w = widget_gtk(widget);
    bool* flag = &hovered;
    widget.enter_notify_slot.connect(w, "enter-notify-event",
                                     event_handler_t([flag](GtkWidget*, GdkEvent*) {
                                         *flag = true;
                                         return false;
                                     }));
    widget.leave_notify_slot.connect(w, "leave-notify-event",
                                     event_handler_t([flag](GtkWidget*, GdkEvent*) {
                                         *flag = false;
                                         return false;
                                     }));
}

void widget_set_cursor(widget_t& widget, int cursor_type) {
    GtkWidget* w = widget_gtk(widget);
    GdkWindow* window = w ? gtk_widget_get_window(w) : nullptr;
    if (window == nullptr)
        return;
    GdkCursor* cursor =
        gdk_cursor_new_for_display(gdk_display_get_default(), GdkCursorType(cursor_type));
    gdk_window_set_cursor(window, cursor);
    if (cursor)
        g_object_unref(cursor);
}

void widget_reset_cursor(widget_t& widget) {
    GtkWidget* w = widget_gtk(widget);
    if (GdkWindow* window = w ? gtk_widget_get_window(w) : nullptr)
        gdk_window_set_cursor(window, nullptr);
}

void widget_set_cursor_type(widget_t& widget, int cursor_type) {
    widget_set_cursor(widget, cursor_type);
}

// --- containers ------------------------------------------------------------

container_t::container_t(GtkWidget* widget, const base::string_t& name) : widget_t(widget, name) {}

container_t::~container_t() {
    if (object() != nullptr && GTK_IS_CONTAINER(object()))
        remove_all();
}

bool container_t::has_child(GtkWidget* child) const {
    GtkContainer* c = widget_container_gtk(*this);
    if (c == nullptr || child == nullptr)
        return false;
    GList* children = gtk_container_get_children(c);
    bool found = g_list_find(children, child) != nullptr;
    g_list_free(children);
    return found;
}

void container_t::remove_child(GtkWidget* child) {
    if (has_child(child))
        gtk_container_remove(widget_container_gtk(*this), child);
}

void container_t::remove_all() {
    GtkContainer* c = widget_container_gtk(*this);
    if (c == nullptr)
        return;
    GList* children = gtk_container_get_children(c);
    for (GList* l = children; l != nullptr; l = l->next)
        gtk_container_remove(c, GTK_WIDGET(l->data));
    g_list_free(children);
}

bin_t::~bin_t() = default;
orientable_t::~orientable_t() = default;
box_t::~box_t() = default;
plain_widget_t::~plain_widget_t() = default;
clickable_event_box_t::~clickable_event_box_t() { crossing_slot.disconnect(); }
configure_listener_t::~configure_listener_t() = default;

GtkContainer* widget_container_gtk(const widget_t& widget) {
    GObject* o = widget.object();
    return o != nullptr && GTK_IS_CONTAINER(o) ? GTK_CONTAINER(o) : nullptr;
}

uint32_t container_child_count(const widget_t& container) {
    GtkContainer* c = widget_container_gtk(container);
    if (c == nullptr)
        return 0;
    GList* children = gtk_container_get_children(c);
    uint32_t n = g_list_length(children);
    g_list_free(children);
    return n;
}

void container_add(widget_t& container, widget_t& child) {
    GtkContainer* c = widget_container_gtk(container);
    GtkWidget* w = widget_gtk(child);
    if (c != nullptr && w != nullptr)
        gtk_container_add(c, w);
}

void box_pack_start(box_t& box, widget_t& child, bool expand, bool fill, uint32_t padding) {
    GtkWidget* b = widget_gtk(box);
    GtkWidget* w = widget_gtk(child);
    if (b != nullptr && GTK_IS_BOX(b) && w != nullptr)
        gtk_box_pack_start(GTK_BOX(b), w, expand, fill, padding);
}

void box_pack_expand(box_t& box, widget_t& child) { box_pack_start(box, child, true, true, 0); }

void box_insert_at(box_t& box, widget_t& child, int32_t position, bool expand, bool fill,
                   uint32_t padding) {
    GtkWidget* b = widget_gtk(box);
    GtkWidget* w = widget_gtk(child);
    if (b == nullptr || !GTK_IS_BOX(b) || w == nullptr)
        return;
    gtk_box_pack_start(GTK_BOX(b), w, expand, fill, padding);
    gtk_box_reorder_child(GTK_BOX(b), w, position);
}

base::ref_ptr_t<clickable_event_box_t> bin_wrap(GtkWidget* bin) {
    return base::ref_ptr_t<clickable_event_box_t>(new clickable_event_box_t(bin));
}

base::ref_ptr_t<box_t> box_wrap(GtkWidget* box) { return base::ref_ptr_t<box_t>(new box_t(box)); }

base::ref_ptr_t<container_t> container_wrap(GtkWidget* widget) {
    return base::ref_ptr_t<container_t>(new container_t(widget));
}

// --- window_base_t ---------------------------------------------------------

window_base_t::window_base_t(GtkWidget* window) : bin_t(nullptr) { set_content(window); }

window_base_t::~window_base_t() {
    attach(nullptr, base::string_t());
    for (event_slot_t& slot : extra_slots)
        slot.disconnect();
}

void window_base_t::set_content(GtkWidget* window) {
    attach(window, base::string_t());
    if (window == nullptr || configure_slot.is_connected())
        return;
    configure_slot.connect(window, "configure-event",
                           event_handler_t(this, &window_base_t::on_window_configure));
}

void window_base_t::add_configure_listener(configure_listener_t* listener) {
    if (listener == nullptr)
        return;
    for (configure_listener_t* l : listeners_)
        if (l == listener)
            return;
    listeners_.append(listener);
}

void window_base_t::remove_configure_listener(configure_listener_t* listener) {
    for (uint32_t i = 0; i < listeners_.count(); ++i) {
        if (listeners_[i] == listener) {
            listeners_.remove_at(i);
            return;
        }
    }
}

bool window_base_t::on_window_configure(GtkWidget*, GdkEvent* event) {
    const GdkEventConfigure& c = event->configure;
    // A listener may remove itself: iterate over a copy.
    base::array_t<configure_listener_t*> listeners(listeners_);
    for (configure_listener_t* l : listeners)
        l->on_window_configure(c.x, c.y, c.width, c.height);
    return false;
}

// --- status_icon_t ---------------------------------------------------------

status_icon_t::status_icon_t() = default;

status_icon_t::~status_icon_t() {
    disconnect_activate();
    popup_slot_.disconnect();
    reset();
}

void status_icon_t::set_icon(GtkStatusIcon* icon) {
    disconnect_activate();
    popup_slot_.disconnect();
    adopt(icon);
}

void status_icon_t::on_popup(const popup_handler_t& handler) {
    popup_slot_.connect(object(), "popup-menu", handler, 0);
}

void status_icon_t::on_activate(const held_handler_t& handler) {
    disconnect_activate();
    activate_handler_ = handler;
    if (object() != nullptr && activate_handler_.is_set())
        activate_id_ = g_signal_connect_data(object(), "activate",
                                             G_CALLBACK(&status_icon_t::activate_trampoline), this,
                                             nullptr, G_CONNECT_AFTER);
}

void status_icon_t::activate_trampoline(GtkStatusIcon* icon, void* self) {
    gobject_holder_t held;
    held.hold(icon);
    static_cast<status_icon_t*>(self)->activate_handler_.call_if_set(held);
}

void status_icon_t::disconnect_activate() {
    if (activate_id_ != 0 && object() != nullptr &&
        g_signal_handler_is_connected(object(), activate_id_))
        g_signal_handler_disconnect(object(), activate_id_);
    activate_id_ = 0;
    activate_handler_.reset();
}

}  // namespace ui
