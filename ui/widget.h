// ui/widget.h: the base of every widget wrapper. A widget_t holds one
// reference to its GtkWidget, owns every signal connection made on it (one
// slot per kind of connection, made when first connected), carries its name and its own CSS
// provider, and can move to another GtkWidget (attach) taking its
// connections along. Also the process's focus record (base/system/own_focus.h) and
// the tray icon holder. GUI thread only.
#pragma once

#include <cstdint>

#include "base/memory/array.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/gtk_types.h"

namespace ui {

class css_provider_t;

// Holds one reference to a GObject, dropped when the holder dies or holds
// another. A pointer that is not a GObject instance is never unreferenced.
class gobject_holder_t {
public:
    gobject_holder_t() = default;
    gobject_holder_t(const gobject_holder_t&) = delete;
    gobject_holder_t& operator=(const gobject_holder_t&) = delete;
    virtual ~gobject_holder_t();

    // Takes over a reference the caller owns (from a *_new of a
    // non-floating type); the previous object is released.
    void adopt(void* object);
    // Adds a reference of its own (sinking a floating one).
    void hold(void* object);
    void reset() { adopt(nullptr); }
    GObject* object() const { return object_; }

private:
    GObject* object_ = nullptr;
};

// Handler signatures of the connection kinds. Draw and event handlers
// return what GTK gets (true stops the emission).
using draw_handler_t = base::callback_t<bool(GtkWidget*, cairo_t*)>;
using event_handler_t = base::callback_t<bool(GtkWidget*, GdkEvent*)>;
using allocate_handler_t = base::callback_t<void(GtkWidget*, GtkAllocation*)>;
// The emitting object, referenced for the length of the call.
using plain_handler_t = base::callback_t<void(GObject*)>;
using popup_handler_t = base::callback_t<void(GtkStatusIcon*, uint32_t button, uint32_t time)>;
using held_handler_t = base::callback_t<void(gobject_holder_t&)>;

// One GLib signal connection: the handler, the object it is connected on
// (not referenced), the handler id, the flags and the signal name.
class signal_slot_base_t {
public:
    signal_slot_base_t() = default;
    signal_slot_base_t(const signal_slot_base_t&) = delete;
    signal_slot_base_t& operator=(const signal_slot_base_t&) = delete;
    virtual ~signal_slot_base_t();

    // Holds a handler, an instance and a handler id.
    bool is_connected() const;
    GObject* instance() const { return instance_; }
    const char* signal() const { return signal_; }
    // Disconnects (when GLib still has the connection) and destroys the
    // handler; the slot is empty afterwards.
    void disconnect();
    // Follows the widget to `object`: a connected slot reconnects there;
    // a null or non-GObject pointer disconnects it.
    void move_to(void* object);

protected:
    virtual bool has_handler() const = 0;
    virtual void drop_handler() = 0;
    virtual void* trampoline() const = 0;
    void connect_raw(void* instance, const char* signal, uint32_t flags);

private:
    GObject* instance_ = nullptr;
    unsigned long handler_id_ = 0;
    uint32_t flags_ = 0;
    const char* signal_ = nullptr;
};

template <typename H>
struct slot_trampoline;  // the C callback of each handler kind (widget.cpp)

template <typename H>
class signal_slot_t final : public signal_slot_base_t {
public:
    using handler_t = H;

    signal_slot_t() = default;
    ~signal_slot_t() override { disconnect(); }

    // Connects `handler` to `signal` of `instance` (1 in `flags`: after the
    // default handler). A slot keeps its first handler: while it holds one,
    // another engaged handler is ignored; disconnect first to replace it.
    void connect(void* instance, const char* signal, const H& handler, uint32_t flags = 0) {
        if (handler_.is_set() && handler.is_set())
            return;
        handler_ = handler;
        connect_raw(instance, signal, flags);
    }
    const H& handler() const { return handler_; }

private:
    bool has_handler() const override { return handler_.is_set(); }
    void drop_handler() override { handler_.reset(); }
    void* trampoline() const override { return slot_trampoline<H>::get(); }

    H handler_;
};

template <>
struct slot_trampoline<draw_handler_t> {
    static void* get();
};
template <>
struct slot_trampoline<event_handler_t> {
    static void* get();
};
template <>
struct slot_trampoline<allocate_handler_t> {
    static void* get();
};
template <>
struct slot_trampoline<plain_handler_t> {
    static void* get();
};
template <>
struct slot_trampoline<popup_handler_t> {
    static void* get();
};

using draw_slot_t = signal_slot_t<draw_handler_t>;
using event_slot_t = signal_slot_t<event_handler_t>;
using allocate_slot_t = signal_slot_t<allocate_handler_t>;
using plain_slot_t = signal_slot_t<plain_handler_t>;
using popup_slot_t = signal_slot_t<popup_handler_t>;

// Replaces the slot's handler: the old connection is disconnected and the
// new handler connected (flags 0); an empty handler leaves the slot empty.
template <typename H>
void signal_slot_connect(signal_slot_t<H>& slot, void* instance, const char* signal,
                         const H& handler) {
    slot.disconnect();
    if (handler.is_set())
        slot.connect(instance, signal, handler, 0);
}

// A slot made on its first connection: a widget offers every kind of
// connection, yet most widgets use one or two, so an unused kind costs one
// pointer. Empty until then (not connected, no instance, no handler).
class lazy_slot_base_t {
public:
    lazy_slot_base_t() = default;
    lazy_slot_base_t(const lazy_slot_base_t&) = delete;
    lazy_slot_base_t& operator=(const lazy_slot_base_t&) = delete;
    // Destroys the slot, which disconnects it.
    ~lazy_slot_base_t();

    bool is_connected() const { return slot_ && slot_->is_connected(); }
    GObject* instance() const { return slot_ ? slot_->instance() : nullptr; }
    const char* signal() const { return slot_ ? slot_->signal() : nullptr; }
    void disconnect() {
        if (slot_)
            slot_->disconnect();
    }
    void move_to(void* object) {
        if (slot_)
            slot_->move_to(object);
    }

protected:
    signal_slot_base_t* slot_ = nullptr;  // owned
};

template <typename H>
class lazy_slot_t final : public lazy_slot_base_t {
public:
    using handler_t = H;

    // As signal_slot_t::connect; the slot is made here the first time.
    void connect(void* instance, const char* signal, const H& handler, uint32_t flags = 0) {
        if (!slot_)
            slot_ = new signal_slot_t<H>();
        static_cast<signal_slot_t<H>*>(slot_)->connect(instance, signal, handler, flags);
    }
    const H& handler() const {
        static const H none;
        return slot_ ? static_cast<const signal_slot_t<H>*>(slot_)->handler() : none;
    }
};

template <typename H>
void signal_slot_connect(lazy_slot_t<H>& slot, void* instance, const char* signal,
                         const H& handler) {
    slot.disconnect();
    if (handler.is_set())
        slot.connect(instance, signal, handler, 0);
}

class widget_t : public base::ref_counted_t, public gobject_holder_t {
public:
    // Attaches `widget` (may be null) under `name`.
    explicit widget_t(GtkWidget* widget = nullptr, const base::string_t& name = base::string_t());
    // Attaches null, then destroys the slots and drops the CSS provider.
    ~widget_t() override;

    // attach with the empty name.
    virtual void attach_unnamed(GtkWidget* widget);
    // Moves every connection to `widget` (null disconnects them all), takes
    // a reference to it (a floating one becomes the wrapper's), drops the
    // old one and connects the focus-record handlers.
    virtual void attach(GtkWidget* widget, const base::string_t& name);
    virtual void show();
    virtual void grab_focus();
    // Installs a "configure-event" handler; the first one stays.
    virtual void on_configure(const event_handler_t& handler);
    virtual void clear_configure();
    virtual bool has_configure() const;
    virtual void set_visible(bool visible);
    void forward_visible(bool visible) { set_visible(visible); }

    const base::string_t& name() const { return name_; }
    GtkStyleContext* style_context() const { return style_context_; }
    // The own provider, null until first styled (widget_apply_css).
    css_provider_t* css_provider() const;

    // Connections, in the order attach moves them (configure last); each
    // is made on its first connect.
    lazy_slot_t<draw_handler_t> draw_slot;        // "draw"
    lazy_slot_t<draw_handler_t> draw_after_slot;  // "draw", after the default handler
    lazy_slot_t<allocate_handler_t> size_allocate_slot;
    lazy_slot_t<event_handler_t> button_press_slot;
    lazy_slot_t<event_handler_t> button_release_slot;
    lazy_slot_t<event_handler_t> enter_notify_slot;
    lazy_slot_t<event_handler_t> leave_notify_slot;
    lazy_slot_t<event_handler_t> key_release_slot;
    lazy_slot_t<event_handler_t> key_press_slot;
    lazy_slot_t<event_handler_t> focus_in_slot;
    lazy_slot_t<event_handler_t> focus_out_slot;
    lazy_slot_t<plain_handler_t> destroy_slot;
    lazy_slot_t<event_handler_t> scroll_slot;
    lazy_slot_t<event_handler_t> window_state_slot;
    lazy_slot_t<plain_handler_t> show_slot;
    lazy_slot_t<plain_handler_t> hide_slot;
    lazy_slot_t<event_handler_t> motion_notify_slot;
    lazy_slot_t<event_handler_t> delete_slot;
    lazy_slot_t<plain_handler_t> realize_slot;  // after the default handler
    lazy_slot_t<event_handler_t> map_slot;
    lazy_slot_t<event_handler_t> configure_slot;

private:
    friend void widget_apply_css(widget_t& widget);
    friend void widget_apply_shared_css(widget_t& widget, css_provider_t& provider);
    bool on_focus_in(GtkWidget* widget, GdkEvent* event);
    bool on_focus_out(GtkWidget* widget, GdkEvent* event);
    void attach_own(GtkWidget* widget, const base::string_t& name);

    event_slot_t focus_out_record_slot_;
    event_slot_t focus_in_record_slot_;
    GtkStyleContext* style_context_ = nullptr;
    base::string_t name_;
    base::locked_ref_ptr_t<css_provider_t> css_provider_;
};

// The wrapped GtkWidget (null when none).
GtkWidget* widget_gtk(const widget_t& widget);
void widget_queue_draw(const widget_t& widget);
// XID of the widget's GdkWindow; 0 and a warning line when not realised.
uint64_t widget_x11_window(const widget_t& widget);
// Gives the widget its own CSS provider (once) and adds it to the widget's
// style context at priority 600, setting the GTK widget name from the
// wrapper's name when that is not empty.
void widget_apply_css(widget_t& widget);
// Styles the widget with `provider` (css_shared_provider) in place of an
// own one; a provider it had before leaves its style context.
void widget_apply_shared_css(widget_t& widget, css_provider_t& provider);
// The widget's "enter-notify-event" and "leave-notify-event" set and clear
// `hovered` (a member of the widget's owner) and let the events go on.
void widget_track_hover(widget_t& widget, bool& hovered);
// A standard cursor (GdkCursorType) on the widget's GdkWindow.
void widget_set_cursor(widget_t& widget, int cursor_type);
void widget_set_cursor_type(widget_t& widget, int cursor_type);
// The inherited cursor again on the widget's GdkWindow.
void widget_reset_cursor(widget_t& widget);

// A wrapped GtkContainer. Destroying it removes its children first, so
// children wrapped elsewhere survive it.
class container_t : public widget_t {
public:
    explicit container_t(GtkWidget* widget = nullptr,
                         const base::string_t& name = base::string_t());
    ~container_t() override;

    // Removes `child` when it is a direct child; otherwise nothing.
    virtual void remove_child(GtkWidget* child);
    virtual bool has_child(GtkWidget* child) const;
    void remove_all();
};

class bin_t : public container_t {
public:
    using container_t::container_t;
    ~bin_t() override;
};

// Base of the orientable containers.
class orientable_t : public container_t {
public:
    using container_t::container_t;
    ~orientable_t() override;
};

class box_t : public orientable_t {
public:
    using orientable_t::orientable_t;
    ~box_t() override;
};

class plain_widget_t : public widget_t {
public:
    using widget_t::widget_t;
    ~plain_widget_t() override;
};

// An event box with one further connection of the crossing kind, for its
// owner; base of the clickable widgets.
class clickable_event_box_t : public bin_t {
public:
    using bin_t::bin_t;
    ~clickable_event_box_t() override;

    event_slot_t crossing_slot;
};

// Told of every move and resize of a window.
class configure_listener_t {
public:
    virtual ~configure_listener_t();
    virtual void on_window_configure(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
};

// Base of the top-level windows: "configure-event" goes to the registered
// listeners, in registration order. The generic configure operations do
// nothing on a window.
class window_base_t : public bin_t {
public:
    explicit window_base_t(GtkWidget* window = nullptr);
    ~window_base_t() override;

    // attach_unnamed: attaches and connects the window's configure handler.
    void set_content(GtkWidget* window);
    void attach_unnamed(GtkWidget* widget) override { set_content(widget); }
    void on_configure(const event_handler_t&) override {}
    void clear_configure() override {}
    bool has_configure() const override { return false; }

    // `listener` is borrowed until removed; added once.
    void add_configure_listener(configure_listener_t* listener);
    void remove_configure_listener(configure_listener_t* listener);

    event_slot_t extra_slots[3];

private:
    bool on_window_configure(GtkWidget* widget, GdkEvent* event);

    base::array_t<configure_listener_t*> listeners_;
};

// The tray icon: holds a GtkStatusIcon with its popup and activate
// connections, both disconnected on destruction.
class status_icon_t : public gobject_holder_t {
public:
    status_icon_t();
    ~status_icon_t() override;

    // Takes over the caller's reference to `icon`.
    void set_icon(GtkStatusIcon* icon);
    void on_popup(const popup_handler_t& handler);
    // Connected after the default handler; replaces the previous handler.
    void on_activate(const held_handler_t& handler);

private:
    static void activate_trampoline(GtkStatusIcon* icon, void* self);
    void disconnect_activate();

    popup_slot_t popup_slot_;
    held_handler_t activate_handler_;
    unsigned long activate_id_ = 0;
};

// gtk_container_add of the child's widget into the container's.
void container_add(widget_t& container, widget_t& child);
// gtk_box_pack_start of the child into the box.
void box_pack_start(box_t& box, widget_t& child, bool expand, bool fill, uint32_t padding);
// Packed at the start with expand and fill, padding 0.
void box_pack_expand(box_t& box, widget_t& child);
// Packed at the start with the given expand, fill and padding, then moved
// to `position` among the box's children (-1 or past the end: last).
void box_insert_at(box_t& box, widget_t& child, int32_t position, bool expand, bool fill,
                   uint32_t padding);
uint32_t container_child_count(const widget_t& container);
GtkContainer* widget_container_gtk(const widget_t& widget);

// Wrappers around existing containers with the empty name; a floating
// widget becomes the wrapper's.
base::ref_ptr_t<clickable_event_box_t> bin_wrap(GtkWidget* bin);
base::ref_ptr_t<box_t> box_wrap(GtkWidget* box);
base::ref_ptr_t<container_t> container_wrap(GtkWidget* widget);

// Arrays of counted pointers.
template <typename T>
using ref_array_t = base::array_t<base::locked_ref_ptr_t<T>>;

// The element at `index`; base::invalid_argument_exception_t ("index")
// when index >= count.
template <typename T>
base::locked_ref_ptr_t<T>& ref_array_at(ref_array_t<T>& array, uint32_t index) {
    return array.at(index);
}

// Keeps the first min(n, count) elements, releasing the rest; the storage
// becomes room for n elements (at least one).
template <typename T>
void ref_array_resize(ref_array_t<T>& array, uint32_t n) {
    ref_array_t<T> resized;
    resized.reserve(n == 0 ? 1 : n);
    const uint32_t keep = array.count() < n ? array.count() : n;
    for (uint32_t i = 0; i < keep; ++i)
        resized.append(array.at(i));
    array.swap(resized);
}

}  // namespace ui
