#include "ui/session/clipboard_port.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "ui/executor.h"

namespace ui::session {

namespace {

clipboard::clipboard_port_t::window_t window_of(GdkWindow* window) {
    clipboard::clipboard_port_t::window_t out;
    if (!window)
        return out;
    out.present = true;
    out.x11 = GDK_IS_X11_WINDOW(window);
    if (out.x11)
        out.xid = gdk_x11_window_get_xid(window);
    return out;
}

// What a request carries to its GTK callback.
template <typename H>
struct request_t {
    std::weak_ptr<gtk_clipboard_port_t*> alive;
    H handler;
};

}  // namespace

gtk_clipboard_port_t::gtk_clipboard_port_t(ui::gui_context_t& gui)
    : gui_(gui),
      clipboard_(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)),
      alive_(std::make_shared<gtk_clipboard_port_t*>(this)) {}

gtk_clipboard_port_t::~gtk_clipboard_port_t() {
    alive_.reset();
    disconnect_owner_change();
}

bool gtk_clipboard_port_t::is_gui_thread() const { return gui_.is_gui_thread(); }

void gtk_clipboard_port_t::post(std::function<void()> work) {
    gui_.post(base::closure_t([work = std::move(work)] { work(); }));
}

void gtk_clipboard_port_t::invoke(std::function<void()> work) {
    gui_.invoke(base::closure_t([&work] { work(); }));
}

void gtk_clipboard_port_t::connect_owner_change(owner_handler_t handler) {
    disconnect_owner_change();
    owner_handler_ = std::move(handler);
    handler_id_ = g_signal_connect(clipboard_, "owner-change", G_CALLBACK(on_owner_change), this);
}

void gtk_clipboard_port_t::disconnect_owner_change() {
    if (handler_id_ != 0)
        g_signal_handler_disconnect(clipboard_, handler_id_);
    handler_id_ = 0;
    owner_handler_ = nullptr;
}

void gtk_clipboard_port_t::on_owner_change(GtkClipboard*, GdkEvent* event, void* self) {
    auto* port = static_cast<gtk_clipboard_port_t*>(self);
    if (!port->owner_handler_ || !event)
        return;
    port->owner_handler_(window_of(event->owner_change.owner));
}

std::optional<clipboard::clipboard_port_t::window_t> gtk_clipboard_port_t::own_window() const {
    GdkDisplay* display = gtk_clipboard_get_display(clipboard_);
    auto* widget =
        static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(display), "gtk-clipboard-widget"));
    if (!widget)
        return std::nullopt;
    return window_of(gtk_widget_get_window(widget));
}

void gtk_clipboard_port_t::request_targets(targets_handler_t handler) {
    using targets_request_t = request_t<targets_handler_t>;
    auto* request = new targets_request_t{alive_, std::move(handler)};
    gtk_clipboard_request_targets(
        clipboard_,
        [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
            std::unique_ptr<targets_request_t> r(static_cast<targets_request_t*>(data));
            if (r->alive.expired())
                return;
            if (!atoms || count < 0) {
                r->handler(nullptr);
                return;
            }
            std::vector<std::string> names;
            for (gint i = 0; i < count; ++i) {
                gchar* name = gdk_atom_name(atoms[i]);
                names.emplace_back(name ? name : "");
                g_free(name);
            }
            r->handler(&names);
        },
        request);
}

void gtk_clipboard_port_t::request_text(text_handler_t handler) {
    using text_request_t = request_t<text_handler_t>;
    auto* request = new text_request_t{alive_, std::move(handler)};
    gtk_clipboard_request_text(
        clipboard_,
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<text_request_t> r(static_cast<text_request_t*>(data));
            if (!r->alive.expired())
                r->handler(text);
        },
        request);
}

void gtk_clipboard_port_t::request_contents(const std::string& target, text_handler_t handler) {
    using text_request_t = request_t<text_handler_t>;
    auto* request = new text_request_t{alive_, std::move(handler)};
    gtk_clipboard_request_contents(
        clipboard_, gdk_atom_intern(target.c_str(), FALSE),
        [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
            std::unique_ptr<text_request_t> r(static_cast<text_request_t*>(user));
            if (r->alive.expired())
                return;
            const gint length = data ? gtk_selection_data_get_length(data) : -1;
            if (length < 0) {
                r->handler(nullptr);
                return;
            }
            // Up to the first NUL, as a text.
            const std::string bytes(
                reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), size_t(length));
            r->handler(bytes.c_str());
        },
        request);
}

void gtk_clipboard_port_t::set_text(const std::string& utf8) {
    gtk_clipboard_set_text(clipboard_, utf8.c_str(), gint(utf8.size()));
}

}  // namespace ui::session
