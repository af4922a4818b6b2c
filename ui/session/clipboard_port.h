// ui/session/clipboard_port.h: the desktop's CLIPBOARD over GTK for the
// clipboard monitor (session/clipboard): its owner-change signal, this
// process's own clipboard widget and its X window, requests of targets
// and text, and setting a text. GUI roles make one and hand it to their
// clipboard_t.
#pragma once

#include <memory>

#include "session/clipboard/clipboard.h"

typedef struct _GtkClipboard GtkClipboard;
typedef union _GdkEvent GdkEvent;

namespace ui {
class gui_context_t;
}  // namespace ui

namespace ui::session {

class gtk_clipboard_port_t final : public clipboard::clipboard_port_t {
public:
    // `gui` borrowed: the process's GUI context, which outlives the port.
    // Made and destroyed on the GUI thread.
    explicit gtk_clipboard_port_t(ui::gui_context_t& gui);
    gtk_clipboard_port_t(const gtk_clipboard_port_t&) = delete;
    gtk_clipboard_port_t& operator=(const gtk_clipboard_port_t&) = delete;
    // Disconnects a handler still connected; answers that come later are
    // dropped.
    ~gtk_clipboard_port_t() override;

    bool is_gui_thread() const override;
    void post(std::function<void()> work) override;
    void invoke(std::function<void()> work) override;
    void connect_owner_change(owner_handler_t handler) override;
    void disconnect_owner_change() override;
    std::optional<window_t> own_window() const override;
    void request_targets(targets_handler_t handler) override;
    void request_text(text_handler_t handler) override;
    void request_contents(const std::string& target, text_handler_t handler) override;
    void set_text(const std::string& utf8) override;

private:
    static void on_owner_change(GtkClipboard* clipboard, GdkEvent* event, void* self);

    ui::gui_context_t& gui_;
    GtkClipboard* clipboard_;
    unsigned long handler_id_ = 0;
    owner_handler_t owner_handler_;
    // Requests answered after the port went find it gone.
    std::shared_ptr<gtk_clipboard_port_t*> alive_;
};

}  // namespace ui::session
