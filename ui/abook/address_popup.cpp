#include "ui/abook/address_popup.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "frontend/abook/roster_model.h"
#include "ui/css.h"
#include "ui/gui_app.h"

namespace ui {

i_address_popup_owner_t::~i_address_popup_owner_t() = default;
i_session_close_handler_t::~i_session_close_handler_t() = default;
i_discovered_peers_t::~i_discovered_peers_t() = default;

namespace {

// Blanks and line breaks typed or pasted into an address take no part.
base::string_t without_blanks(const base::string_t& text) {
    std::string out;
    for (const char* p = text.c_str(); *p != 0; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
            out.push_back(*p);
    return base::string_t(out.c_str());
}

// Whether the pointer is on `widget`: inside its allocation, the edges at
// the far side included.
bool pointer_inside_widget(GtkWidget* widget) {
    GdkWindow* window = widget != nullptr ? gtk_widget_get_window(widget) : nullptr;
    if (window == nullptr)
        return false;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    int x = 0, y = 0;
    gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    if (!gtk_widget_get_has_window(widget)) {
        x -= a.x;
        y -= a.y;
    }
    return x > 0 && y > 0 && x <= a.width && y <= a.height;
}

// abook_item_t::matches without its copies: the popup tests every recent
// session and discovered client at each key. `text` occurs in the client
// ID, in the alias, host or name lowered, or in the suffix. Texts with
// other than ASCII letters take matches' own way.
bool contains_lowered(const base::string_t& field, const char* text, size_t length) {
    const char* f = field.c_str();
    for (const char* p = f; *p != 0; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) {
            base::string_t lowered = field;
            lowered.to_lower();
            return lowered.find(base::string_t(text)) >= 0;
        }
    const size_t n = field.length();
    for (size_t i = 0; i + length <= n; ++i) {
        size_t k = 0;
        while (k < length && char(std::tolower(static_cast<unsigned char>(f[i + k]))) == text[k])
            ++k;
        if (k == length)
            return true;
    }
    return false;
}

bool suggests(const abook::abook_item_t& item, const base::string_t& text) {
    const char* t = text.c_str();
    const size_t length = text.length();
    char id[16];
    std::snprintf(id, sizeof id, "%u", item.client_id);
    return std::strstr(id, t) != nullptr || contains_lowered(item.alias, t, length) ||
           contains_lowered(item.host, t, length) || contains_lowered(item.name, t, length) ||
           std::strstr(item.suffix.c_str(), t) != nullptr;
}

}  // namespace

address_popup_t::address_popup_t(const abook_widget_context_t& context,
                                 i_address_popup_owner_t* owner, abook::roster_model_t* recent,
                                 const i_discovered_peers_t* discovered)
    : context_(context), owner_(owner), recent_(recent), discovered_(discovered) {}

address_popup_t::~address_popup_t() {
    anchor_leave_.disconnect();
    if (anchor_ != nullptr)
        g_object_unref(anchor_);
    drop_rows(0, true);
    retired_.clear();
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_destroy(w);
}

void address_popup_t::build(i_abook_item_actions_t* row_host) {
    if (widget_gtk(*this) != nullptr)
        return;
    row_host_ = row_host;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    set_content(window);
    content_ = bin_wrap(gtk_event_box_new());
    apply_widget_css(widget_gtk(*content_), "* { background-color: rgb(255, 255, 255); }");
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(widget_gtk(*content_)), inner);
    gtk_container_add(GTK_CONTAINER(window), widget_gtk(*content_));
    rows_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    fixed_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);

    if (feature_on(context_.app.config(), "qx.features.address_book", true)) {
        build_fixed_row(address_book_row_, "qx.abook.title", false);
        gtk_box_pack_start(GTK_BOX(fixed_box_), widget_gtk(*address_book_row_.box), FALSE, FALSE,
                           0);
    }
    build_fixed_row(close_row_, "qx.menu.close_session", true);
    GtkWidget* close = widget_gtk(*close_row_.box);
    gtk_widget_show_all(close);
    // Shown by a fill while a close handler is set, never by show_all.
    gtk_widget_set_no_show_all(close, TRUE);
    gtk_box_pack_start(GTK_BOX(fixed_box_), close, FALSE, FALSE, 0);

    gtk_widget_add_events(window, GDK_FOCUS_CHANGE_MASK | GDK_LEAVE_NOTIFY_MASK);
    focus_out_slot.connect(window, "focus-out-event",
                           event_handler_t([this](GtkWidget*, GdkEvent*) {
                               hide();
                               return false;
                           }));
    leave_notify_slot.connect(window, "leave-notify-event",
                              event_handler_t(this, &address_popup_t::window_left));
    gtk_box_pack_start(GTK_BOX(inner), rows_box_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), fixed_box_, FALSE, FALSE, 0);
}

void address_popup_t::build_fixed_row(fixed_row_t& row, const char* key, bool close) {
    row.box = bin_wrap(gtk_event_box_new());
    row.built = true;
    GtkWidget* box = widget_gtk(*row.box);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* text_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(text_box), 5);
    GtkWidget* label = gtk_label_new(translate(context_.app, key).c_str());
    gtk_box_pack_start(GTK_BOX(text_box), label, FALSE, FALSE, 0);
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(spacer, 20, -1);
    gtk_box_pack_start(GTK_BOX(inner), spacer, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), text_box, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(box), inner);
    set_row_colour(row, false);
    gtk_widget_add_events(box,
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
    row.box->enter_notify_slot.connect(box, "enter-notify-event",
                                       event_handler_t([this, &row](GtkWidget*, GdkEvent*) {
                                           set_row_colour(row, true);
                                           return false;
                                       }));
    row.box->leave_notify_slot.connect(box, "leave-notify-event",
                                       event_handler_t([this, &row](GtkWidget*, GdkEvent*) {
                                           set_row_colour(row, false);
                                           return false;
                                       }));
    row.box->button_release_slot.connect(
        box, "button-release-event", event_handler_t([this, &row, close](GtkWidget*, GdkEvent*) {
            if (close) {
                if (close_handler_ == nullptr)
                    return false;
                close_handler_->close_session();
                hide();
                return false;
            }
            if (owner_ != nullptr)
                owner_->open_address_book();
            set_row_colour(row, false);
            return false;
        }));
}

void address_popup_t::set_row_colour(fixed_row_t& row, bool hovered) {
    widget_apply_css(*row.box);
    if (row.box->css_provider() != nullptr)
        css_set_background_rgba(*row.box->css_provider(),
                                hovered ? base::color_t::make(125, 166, 237, 255)
                                        : base::color_t::make(255, 255, 255, 255));
}

GtkWidget* address_popup_t::address_book_row() const {
    return address_book_row_.built ? widget_gtk(*address_book_row_.box) : nullptr;
}

GtkWidget* address_popup_t::close_row() const {
    return close_row_.built ? widget_gtk(*close_row_.box) : nullptr;
}

bool address_popup_t::window_left(GtkWidget*, GdkEvent*) {
    if (!pointer_inside_widget(anchor_) && !pointer_inside_widget(widget_gtk(*this)))
        hide();
    return false;
}

void address_popup_t::hide() {
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_hide(w);
}

bool address_popup_t::is_shown() const {
    GtkWidget* w = widget_gtk(*this);
    return w != nullptr && gtk_widget_get_mapped(w);
}

void address_popup_t::show_below(GtkWidget* anchor, const base::string_t& text,
                                 bool include_discovered) {
    GtkWidget* window = widget_gtk(*this);
    if (window == nullptr || anchor == nullptr)
        return;
    if (gtk_widget_get_mapped(window)) {
        text_ = text;
        fill_rows();
        return;
    }
    if (anchor_ == nullptr) {
        anchor_ = GTK_WIDGET(g_object_ref(anchor));
        gtk_widget_add_events(anchor_, GDK_LEAVE_NOTIFY_MASK);
        anchor_leave_.connect(anchor_, "leave-notify-event",
                              event_handler_t(this, &address_popup_t::window_left));
    }
    gtk_window_set_attached_to(GTK_WINDOW(window), anchor_);
    GtkWidget* top = gtk_widget_get_toplevel(anchor_);
    if (top != nullptr && GTK_IS_WINDOW(top) && top != window)
        gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(top));
    GtkAllocation a;
    gtk_widget_get_allocation(anchor, &a);
    anchor_width_ = a.width;
    text_ = text;
    include_discovered_ = include_discovered;
    int x = 0, y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(anchor))
        gdk_window_get_origin(gdk, &x, &y);
    // An anchor without a window of its own sits at its allocation in
    // its parent's.
    if (!gtk_widget_get_has_window(anchor)) {
        x += a.x;
        y += a.y;
    }
    gtk_window_move(GTK_WINDOW(window), x, y + a.height);
    fill_rows();
    gtk_widget_show_all(window);
}

std::vector<abook::abook_item_t> address_popup_t::suggestions() const {
    std::vector<abook::abook_item_t> out;
    const base::string_t text = without_blanks(text_);
    if (text.empty())
        return out;
    if (recent_ != nullptr)
        for (const abook::abook_item_t& item : recent_->recent())
            if (suggests(item, text))
                out.push_back(item);
    if (out.size() > max_recent)
        out.erase(out.begin(), out.end() - max_recent);
    if (include_discovered_ && discovered_ != nullptr &&
        feature_on(context_.app.config(), "qx.features.discovery", true))
        for (const abook::abook_entry_t& peer : discovered_->discovered_peers()) {
            if (out.size() > max_recent)
                break;
            if (suggests(peer.item, text))
                out.push_back(peer.item);
        }
    return out;
}

void address_popup_t::drop_rows(size_t keep, bool all) {
    retired_.clear();
    if (all) {
        // Every row leaves the box, spare ones too.
        for (auto* list : {&rows_, &spare_})
            for (auto& row : *list) {
                if (gtk_widget_get_parent(widget_gtk(*row)) == rows_box_)
                    gtk_container_remove(GTK_CONTAINER(rows_box_), widget_gtk(*row));
                retired_.push_back(row);
            }
        rows_.clear();
        spare_.clear();
        return;
    }
    // Rows past `keep` stay in the box, hidden, in the same order.
    while (rows_.size() > keep) {
        gtk_widget_hide(widget_gtk(*rows_.back()));
        spare_.insert(spare_.begin(), rows_.back());
        rows_.pop_back();
    }
}

void address_popup_t::fill_rows() {
    const std::vector<abook::abook_item_t> items = suggestions();
    // Typing changes the suggestions at every key: the rows there are show
    // the new items in place, hidden ones come back; only missing ones are
    // built. A selected row is in its own handler (a choice that refills):
    // all are built anew.
    const bool chosen =
        std::any_of(rows_.begin(), rows_.end(), [](const auto& row) { return row->is_selected(); });
    drop_rows(items.size(), chosen);
    for (size_t i = 0; i < rows_.size(); ++i)
        if (!rows_[i]->item().equals(items[i]))
            rows_[i]->show_item(items[i]);
    for (size_t i = rows_.size(); i < items.size(); ++i) {
        if (!spare_.empty()) {
            base::ref_ptr_t<abook_item_row_t> row = spare_.front();
            spare_.erase(spare_.begin());
            row->show_item(items[i]);
            gtk_widget_show(widget_gtk(*row));
            rows_.push_back(row);
            continue;
        }
        base::ref_ptr_t<abook_item_row_t> row = abook_item_row_t::from_item(
            *this, context_, row_host_ != nullptr ? *row_host_ : host_or_none(nullptr), items[i],
            item_options_t::small_or_plain);
        row->on_select(abook_item_row_t::address_handler_t([this](const base::string_t& address) {
            hide();
            if (owner_ != nullptr)
                owner_->connect_to(address);
        }));
        gtk_box_pack_start(GTK_BOX(rows_box_), widget_gtk(*row), FALSE, FALSE, 0);
        // Shown and hidden by the fills alone, never by the window's
        // show_all.
        gtk_widget_set_no_show_all(widget_gtk(*row), TRUE);
        gtk_widget_show(widget_gtk(*row));
        rows_.push_back(row);
    }
    apply_online_states(states_);
    const int32_t rows = int32_t(rows_.size());
    GtkWidget* close = widget_gtk(*close_row_.box);
    if (close_handler_ != nullptr)
        gtk_widget_show(close);
    else
        gtk_widget_hide(close);
    const int32_t height = row_height * rows + (close_handler_ != nullptr ? 60 : 30);
    if (height != shown_height_ || anchor_width_ != shown_width_) {
        shown_height_ = height;
        shown_width_ = anchor_width_;
        gtk_window_resize(GTK_WINDOW(widget_gtk(*this)), anchor_width_, height);
    }
}

void address_popup_t::update_online_states(result_t result, const abook::online_states_t& states) {
    if (result.succeeded())
        apply_online_states(states);
}

void address_popup_t::apply_online_states(const abook::online_states_t& states) {
    if (&states != &states_)
        states_ = states;
    for (const ipc::online_state_t& s : states_)
        for (auto& row : rows_)
            if (row->client_id() == s.client_id)
                row->set_online_state(s.state);
}

}  // namespace ui
