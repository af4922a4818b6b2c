#include "ui/session/session_panel.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cinttypes>
#include <cstdio>

#include "ui/button.h"
#include "ui/gui_app.h"
#include "ui/message_dialog.h"
#include "ui/notebook.h"
#include "ui/session/accept_window.h"
#include "ui/session/chat_model.h"

namespace ui::session {
namespace {

// The peer's own texts are shown as plain text only (labels without
// markup), whatever they hold.
GtkWidget* plain_label(const char* font_css_class) {
    GtkWidget* label = gtk_label_new("");
    gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    if (font_css_class)
        gtk_style_context_add_class(gtk_widget_get_style_context(label), font_css_class);
    return label;
}

std::string text_of(GtkWidget* label) { return gtk_label_get_text(GTK_LABEL(label)); }

// "%s" of a translated format filled with `value` (the format is ours, the
// value the peer's).
base::string_t fill_format(const base::string_t& format, const base::string_t& value) {
    std::string out(format.c_str());
    const size_t at = out.find("%s");
    if (at != std::string::npos)
        out.replace(at, 2, value.c_str());
    return base::string_t(out.c_str());
}

}  // namespace

session_panel_t::session_panel_t(gui_app_t& app, panel_window_t& window)
    : panel_host_base_t(app.executor()), app_(app), window_(window) {
    const uint32_t channels = window.session_channels();
    file_transfer_ = (channels & service::request_channels_file_transfer) ==
                     service::request_channels_file_transfer;
    vpn_ = (channels & service::request_channels_vpn) == service::request_channels_vpn;
    scam_ = window.scam_warning_flag();

    root_ = gtk_event_box_new();
    g_object_ref_sink(root_);
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(root_), outer);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_box_pack_start(GTK_BOX(outer), content_, TRUE, TRUE, 0);
    GtkWidget* inner = content_;

    GtkWidget* info = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
    gtk_widget_set_size_request(info, 330, -1);
    gtk_widget_set_margin_top(info, 25);
    name_ = plain_label(nullptr);
    PangoAttrList* big = pango_attr_list_new();
    pango_attr_list_insert(
        big, pango_attr_font_desc_new(pango_font_description_from_string("DejaVu Sans Light 16")));
    gtk_label_set_attributes(GTK_LABEL(name_), big);
    pango_attr_list_unref(big);
    sub_ = plain_label(nullptr);
    request_ = plain_label(nullptr);
    time_ = plain_label(nullptr);
    for (GtkWidget* w : {name_, sub_, request_, time_})
        gtk_box_pack_start(GTK_BOX(info), w, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), info, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    accept_ = new push_button_t(46, 151, 62);
    accept_->set_text(translate(app_, "qx.accept.btn.accept"));
    gtk_widget_set_size_request(widget_gtk(*accept_), 1, 45);
    accept_->on_clicked(click_handler_t([this] { accept(); }));
    dismiss_ = new push_button_t(236, 28, 36);
    dismiss_->set_text(translate(app_, "qx.accept.btn.dismiss"));
    gtk_widget_set_size_request(widget_gtk(*dismiss_), 1, 45);
    dismiss_->on_clicked(click_handler_t([this] { dismiss_or_close(); }));
    gtk_box_pack_start(GTK_BOX(buttons), widget_gtk(*accept_), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), widget_gtk(*dismiss_), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(inner), buttons, FALSE, FALSE, 0);

    // Chat: the transcript above, the input below; Return sends, Ctrl+Return
    // breaks the line.
    chat_view_ = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(chat_view_), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(chat_view_), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(chat_view_), GTK_WRAP_WORD_CHAR);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroller, -1, 80);
    gtk_container_add(GTK_CONTAINER(scroller), chat_view_);
    gtk_box_pack_start(GTK_BOX(inner), scroller, TRUE, TRUE, 0);
    chat_input_ = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(chat_input_), GTK_WRAP_WORD_CHAR);
    gtk_widget_set_size_request(chat_input_, -1, 60);
    g_signal_connect(chat_input_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                         auto* panel = static_cast<session_panel_t*>(self);
                         const bool ctrl = (key->state & GDK_CONTROL_MASK) != 0;
                         if (key->keyval == GDK_KEY_Return && ctrl) {
                             gtk_text_buffer_insert_at_cursor(
                                 gtk_text_view_get_buffer(GTK_TEXT_VIEW(panel->chat_input_)), "\n",
                                 1);
                             return TRUE;
                         }
                         if (key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter) {
                             panel->send_chat_input();
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
    gtk_box_pack_start(GTK_BOX(inner), chat_input_, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(inner), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                       0);
    GtkWidget* status_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    status_ = plain_label(nullptr);
    gtk_box_pack_start(GTK_BOX(status_bar), status_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(status_bar), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5), TRUE, TRUE,
                       0);
    connection_ = gtk_image_new_from_icon_name("network-wired", GTK_ICON_SIZE_SMALL_TOOLBAR);
    encryption_ = gtk_image_new_from_icon_name("channel-secure", GTK_ICON_SIZE_SMALL_TOOLBAR);
    for (GtkWidget* icon : {connection_, encryption_}) {
        gtk_widget_set_sensitive(icon, FALSE);
        gtk_box_pack_start(GTK_BOX(status_bar), icon, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(inner), status_bar, FALSE, FALSE, 0);

    tab_ = new notebook_tab_t(nullptr, nullptr, true);
    tab_->set_on_close(notebook_tab_t::index_callback_t([this](uint32_t) { close_page(); }));
    gtk_widget_show_all(root_);
    host_attach(outer, content_);
}

session_panel_t::~session_panel_t() {
    // Queued closures name this panel: none may run from now on.
    ui_dispatcher_detach(dispatcher_);
    dismiss();
    if (root_) {
        gtk_widget_destroy(root_);
        g_object_unref(root_);
    }
}

GtkWidget* session_panel_t::tab_widget() const { return widget_gtk(*tab_); }

void session_panel_t::on_gui(const base::closure_t& job) {
    if (app_.executor().is_gui_thread()) {
        job();
        return;
    }
    ui_dispatcher_post(dispatcher_, job, this);
}

base::ref_ptr_t<service::accept_item_t> session_panel_t::current() const {
    std::lock_guard lock(current_lock_);
    return current_;
}

void session_panel_t::attach(const base::ref_ptr_t<service::accept_item_t>& item) {
    {
        std::lock_guard lock(current_lock_);
        current_ = item;
    }
    closed_by_user_ = false;
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session) {
        refresh_status();
        return;
    }
    identity_ = session->peer_identity();
    base::string_t shown = identity_.address;
    if (shown.empty())
        shown = identity_.client_id ? base::string_t(std::to_string(identity_.client_id).c_str())
                                    : base::string_t("-");
    gtk_label_set_text(GTK_LABEL(name_), identity_.user_name.c_str());
    gtk_label_set_text(GTK_LABEL(sub_), ("(" + std::string(shown.c_str()) + ")").c_str());
    tab_->set_text(shown);
    refresh_status();
    sync_chat();
    if (scam_)
        show_scam_warning();
}

void session_panel_t::show_scam_warning() {
    message_dialog_args_t args;
    args.kind = message_dialog_kind_t::warning_accept;
    args.title = translate(app_, "qx.accept.warn.title");
    args.message = translate(app_, "qx.accept.warn.scam.msg");
    auto* warning = new message_dialog_t(app_, args);
    // Agreeing only lifts the warning: the request still waits for the
    // panel's own Accept.
    warning->on_ok([this](message_dialog_t&) { close_overlay(); });
    warning->on_cancel([this](message_dialog_t&) { close_page(); });
    gtk_widget_set_size_request(widget_gtk(*warning), 700, 500);
    panel_present(warning, *this);
}

void session_panel_t::close_overlay() {
    on_gui([this] {
        if (!overlay_shown())
            return;
        dismiss();
        refresh_status();
    });
}

void session_panel_t::refresh_status() {
    on_gui([this] {
        if (closed_by_user_ || overlay_shown())
            return;
        const base::ref_ptr_t<service::accept_item_t> item = current();
        if (!item) {
            gtk_widget_hide(connection_);
            gtk_widget_hide(encryption_);
            gtk_label_set_text(GTK_LABEL(status_), "");
            return;
        }
        // An alias is shown with its numeric ID.
        std::string peer(identity_.address.c_str());
        if (peer.find('@') != std::string::npos)
            peer += " (" + std::to_string(identity_.client_id) + ")";
        const int32_t state = item->state();
        const bool verified = identity_.verified != 0;
        const char* key = nullptr;
        switch (state) {
        case service::accept_state_requested:
            key = verified ? "qx.status.sess.connecting_verified" : "qx.status.sess.connecting";
            break;
        case service::accept_state_running:
            key = verified ? "qx.status.sess.connected_verified" : "qx.status.sess.connected";
            break;
        case service::accept_state_closed: key = "qx.status.sess.disconnected"; break;
        default: break;
        }
        const base::string_t status =
            key ? fill_format(translate(app_, key), base::string_t(peer.c_str()))
                : base::string_t("?");
        gtk_label_set_text(GTK_LABEL(status_), status.c_str());

        // The cipher texts are the peer's: a plain tooltip, never markup.
        gtk_widget_set_sensitive(encryption_, state == service::accept_state_running);
        const std::string tooltip =
            "Secure connection.\nEncryption: " + std::string(item->name().c_str()) +
            "\nFingerprint: " + std::string(item->second_name().c_str());
        gtk_widget_set_tooltip_text(encryption_, tooltip.c_str());
        gtk_widget_set_sensitive(connection_, item->value() == 1);
        gtk_widget_set_tooltip_text(connection_, item->value() == 1
                                                     ? "Direct connection established."
                                                     : "No direct connection.\nUsing the server "
                                                       "network.");

        switch (state) {
        case service::accept_state_requested:
            gtk_widget_show(widget_gtk(*accept_));
            dismiss_->set_text(translate(app_, "qx.accept.btn.dismiss"));
            gtk_label_set_text(GTK_LABEL(request_),
                               translate(app_, file_transfer_ ? "qx.accept.connecting.filetransfer"
                                               : vpn_         ? "qx.accept.connecting.vpn"
                                                              : "qx.accept.connecting")
                                   .c_str());
            break;
        case service::accept_state_running:
            gtk_widget_hide(widget_gtk(*accept_));
            dismiss_->set_text(translate(app_, "qx.accept.btn.disconnect"));
            gtk_label_set_text(GTK_LABEL(request_), translate(app_, "qx.accept.connected").c_str());
            break;
        case service::accept_state_closed:
            gtk_widget_hide(widget_gtk(*accept_));
            dismiss_->set_text(translate(app_, "qx.accept.btn.close"));
            gtk_label_set_text(GTK_LABEL(request_),
                               translate(app_, "qx.accept.disconnected").c_str());
            break;
        default: break;
        }
    });
}

void session_panel_t::show_time() {
    on_gui([this] {
        const base::ref_ptr_t<service::accept_item_t> item = current();
        if (!item || closed_by_user_)
            return;
        // Microseconds; the hours are not wrapped at a day.
        const uint64_t seconds = item->elapsed() / 1000000;
        char text[48];
        std::snprintf(text, sizeof text, "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64, seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
        gtk_label_set_text(GTK_LABEL(time_), text);
    });
}

void session_panel_t::accept() {
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session)
        return;
    session->accept_request();
    window_.iconify();
}

void session_panel_t::dismiss_or_close() {
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session) {
        // The session is over: Close takes the page down.
        close_page();
        return;
    }
    const int32_t acceptance = session->acceptance_state();
    if (acceptance == service::acceptance_awaiting)
        session->end_session(desk_rt_rejected);
    else if (acceptance == 1 || acceptance == 2)
        session->end_session(desk_rt_user_close);
}

void session_panel_t::close_page() {
    closed_by_user_ = true;
    window_.remove_panel(*this);
}

void session_panel_t::send_chat_input() {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_input_));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* raw = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    const std::string text = raw ? raw : "";
    g_free(raw);
    if (text.empty())
        return;
    const base::ref_ptr_t<service::accept_item_t> item = current();
    service::backend_session_t* session = item ? item->session() : nullptr;
    if (!session)
        return;  // kept in the input: nobody to send it to
    session->send_chat(base::string_t(text.c_str()));
    item->chat_sent(base::string_t(text.c_str()));
    gtk_text_buffer_set_text(buffer, "", 0);
}

void session_panel_t::sync_chat() {
    on_gui([this] {
        const base::ref_ptr_t<service::accept_item_t> item = current();
        auto* model = item ? dynamic_cast<chat_model_t*>(&item->chat()) : nullptr;
        if (!model)
            return;
        if (model != chat_model_) {
            chat_model_ = model;
            chat_shown_ = 0;
        }
        const std::vector<chat_model_t::entry_t> entries = model->entries();
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_view_));
        for (; chat_shown_ < entries.size(); ++chat_shown_) {
            const chat_model_t::entry_t& e = entries[chat_shown_];
            if (e.kind == chat_model_t::kind_t::status)
                continue;
            // The peer's text goes in as text: a buffer has no markup.
            const std::string line = std::string(e.own ? "> " : "< ") + e.text.c_str() + "\n";
            GtkTextIter end;
            gtk_text_buffer_get_end_iter(buffer, &end);
            gtk_text_buffer_insert(buffer, &end, line.c_str(), int(line.size()));
        }
        // A peer that floods the chat does not grow the view without end.
        const int lines = gtk_text_buffer_get_line_count(buffer) - 1;
        if (lines > int(chat_view_lines)) {
            GtkTextIter start, cut;
            gtk_text_buffer_get_start_iter(buffer, &start);
            gtk_text_buffer_get_iter_at_line(buffer, &cut, lines - int(chat_view_lines));
            gtk_text_buffer_delete(buffer, &start, &cut);
        }
    });
}

std::string session_panel_t::chat_text() const {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(chat_view_));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* raw = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string text = raw ? raw : "";
    g_free(raw);
    return text;
}

void session_panel_t::flag_changed(service::accept_item_t&) { refresh_status(); }
void session_panel_t::value_changed(service::accept_item_t&) { refresh_status(); }
void session_panel_t::time_changed(service::accept_item_t&) { show_time(); }
void session_panel_t::state_changed(service::accept_item_t&) { refresh_status(); }
void session_panel_t::names_changed(service::accept_item_t&) { refresh_status(); }
void session_panel_t::chat_message(service::accept_item_t&, bool) { sync_chat(); }
void session_panel_t::packet_received(service::accept_item_t&, const prot::packet_ref_t&,
                                      uint64_t) {}

void session_panel_t::notification(service::accept_item_t&, uint32_t which) {
    switch (which) {
    case 1:
        // Minimised by the session: the warning goes without an answer.
        on_gui([this] {
            if (scam_)
                close_overlay();
            window_.iconify();
        });
        break;
    case 4:
        close_overlay();
        refresh_status();
        break;
    default: on_gui([this] { window_.present(); }); break;
    }
}

uint64_t session_panel_t::query(service::accept_item_t&) { return 0; }

std::vector<uint64_t> session_panel_t::query_list(service::accept_item_t&) {
    // The window's own X11 windows, which remote input must not reach.
    // Realised widgets only: an unmapped page has none yet.
    std::vector<uint64_t> ids;
    const auto collect = [this, &ids] {
        if (GtkWidget* top = root_ ? gtk_widget_get_toplevel(root_) : nullptr;
            top && gtk_widget_get_realized(top)) {
            GdkWindow* window = gtk_widget_get_window(top);
            if (window && GDK_IS_X11_WINDOW(window))
                ids.push_back(gdk_x11_window_get_xid(window));
        }
    };
    if (app_.executor().is_gui_thread())
        collect();
    else
        ui_dispatcher_invoke(dispatcher_, collect, this);
    return ids;
}

void session_panel_t::toggled(service::accept_item_t&, bool) {}

session_panel_t::view_t session_panel_t::view() const {
    view_t v;
    v.name = base::string_t(text_of(name_).c_str());
    v.sub = base::string_t(text_of(sub_).c_str());
    v.tab = tab_->label().text;
    v.request = base::string_t(text_of(request_).c_str());
    v.status = base::string_t(text_of(status_).c_str());
    v.time = base::string_t(text_of(time_).c_str());
    v.dismiss_text = dismiss_->text();
    v.accept_visible = gtk_widget_get_visible(widget_gtk(*accept_));
    v.encryption_sensitive = gtk_widget_get_sensitive(encryption_);
    if (gchar* tip = gtk_widget_get_tooltip_text(encryption_)) {
        v.encryption_tooltip = base::string_t(tip);
        g_free(tip);
    }
    return v;
}

}  // namespace ui::session
