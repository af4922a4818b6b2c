// ui/inapp_message.cpp: the in-app message view's stand-in.
#include "ui/standins/inapp_message.h"

#include <gtk/gtk.h>

namespace ui {

inapp_message_view_t::inapp_message_view_t(gui_app_t&, const message_source_t&, uint32_t mode)
    : mode_(mode) {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());
    label_create(title_, base::string_t());
    label_create(text_, base::string_t());
    label_set_wrap(text_, 0, true);
    box_pack_start(*this, title_, false, false, 0);
    box_pack_start(*this, text_, false, false, 0);
}

inapp_message_view_t::~inapp_message_view_t() { handler_.reset(); }

void inapp_message_view_t::set_message(const inapp_message_t& message) {
    message_ = message;
    flag_ = (message.display_flags & inapp_message_t::display_new) != 0;
    label_set_text(title_, message.title);
    label_set_text(text_, message.text);
    notify(notify_redraw);
}

void inapp_message_view_t::on_notify(const notify_handler_t& handler) {
    if (&handler != &handler_)
        handler_ = handler;
}

void inapp_message_view_t::notify(uint32_t code) {
    if (handler_.is_set()) {
        notify_handler_t call = handler_;  // the handler may replace itself
        call(code);
    }
}

}  // namespace ui
