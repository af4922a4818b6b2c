// ui/main/main_bar.cpp
#include "ui/main/main_bar.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/main/bar_pictures.h"

namespace ui::main {
namespace {

constexpr uint32_t keyval_escape = 0xff1b;
constexpr uint32_t keyval_return = 0xff0d;
constexpr int field_width = 550;
constexpr int session_field_width = 300;
constexpr int filter_min_chars = 6;

const char* const entry_font = "DejaVu Sans 12";
const char* const placeholder_font = "DejaVu Sans Light 12";

uint32_t picture_id(bar_picture_t picture) { return uint32_t(picture); }

GtkWidget* new_box(bool vertical, int spacing) {
    return gtk_box_new(vertical ? GTK_ORIENTATION_VERTICAL : GTK_ORIENTATION_HORIZONTAL, spacing);
}

void pack(box_t& box, GtkWidget* child, bool expand, uint32_t padding) {
    gtk_box_pack_start(GTK_BOX(widget_gtk(box)), child, expand, expand, padding);
}

base::string_t lower_hex(const base::string_t& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.length(); ++i) {
        const uint8_t byte = uint8_t(bytes.c_str()[i]);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return base::string_t(text.c_str());
}

// %s in `format` replaced by `args` in turn; a missing argument leaves
// nothing.
base::string_t format_s(const base::string_t& format, std::initializer_list<base::string_t> args) {
    std::string out;
    auto next = args.begin();
    const std::string in = format.c_str();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 1 < in.size() && in[i + 1] == 's') {
            if (next != args.end())
                out += (next++)->c_str();
            ++i;
        } else {
            out.push_back(in[i]);
        }
    }
    return base::string_t(out.c_str());
}

struct settings_page_t {
    uint32_t page;
    const char* key;
};
constexpr settings_page_t settings_pages[] = {
    {1, "qx.cfg.ui.title"},    {4, "qx.cfg.priv.title"},       {5, "qx.cfg.video.title"},
    {6, "qx.cfg.audio.title"}, {7, "qx.cfg.connection.title"}, {8, "qx.cfg.capture.title"},
    {9, "qx.cfg.ft.title"},    {10, "qx.cfg.recording.title"}, {12, "qx.about.title"},
    {14, "qx.cfg.vpn.title"},  {15, "qx.cfg.wol.title"},       {17, "qx.cfg.sec.title"},
};

}  // namespace

main_bar_t::main_bar_t(gui_app_t& app, const main_bar_parts_t& parts)
    : event_box_layout_t(240, 240, 240, 5, true),
      app_(app),
      parts_(parts),
      status_box_(255, 255, 255, 0, false),
      line_(203, 204, 201, 0, false),
      header_line_(203, 204, 201, 0, false),
      keyboard_menu_(app, parts.session),
      display_menu_(app, parts.session),
      actions_menu_(app, parts.session),
      permissions_menu_(app, parts.session),
      application_menu_(app, parts.session) {
    ui_dispatcher_init(dispatcher_, app.executor(), this);
    ui_dispatcher_attach(dispatcher_);
}

main_bar_t::~main_bar_t() {
    ui_dispatcher_detach(dispatcher_);
    if (watching_)
        app_.config().unwatch_keys(&header_watcher_);
    clipboard_handler_.reset();
    if (chat_blink_timer_ != 0)
        g_source_remove(chat_blink_timer_);
    for (auto& slot : menu_slots_)
        slot.disconnect();
    placeholder_draw_.disconnect();
    for (PangoLayout* layout : {placeholder_layout_, title_layout_})
        if (layout != nullptr)
            g_object_unref(layout);
}

// Read at every use: the switches may change while the bar lives.
bool main_bar_t::feature(const char* key) const { return config_flag(app_, key); }

void main_bar_t::make_button(button_t which, uint32_t picture, const char* tooltip) {
    const embedded_image_t& image = bar_picture(bar_picture_t(picture));
    base::ref_ptr_t<icon_widget_t> button(new icon_widget_t(image, image, image, true));
    button->set_hover_colour(210, 210, 210);
    button->set_colour(210, 210, 210);
    gtk_widget_set_tooltip_text(widget_gtk(*button), translate(app_, tooltip).c_str());
    buttons_[size_t(which)] = button.get();
    owned_buttons_.push_back(button);
}

icon_widget_t* main_bar_t::button(button_t which) { return buttons_[size_t(which)]; }

bool main_bar_t::is_shown(GtkWidget* widget) const {
    GtkWidget* top = widget_gtk(*this);
    for (GtkWidget* w = widget; w != nullptr; w = gtk_widget_get_parent(w)) {
        if (!gtk_widget_get_visible(w))
            return false;
        if (w == top)
            return true;
    }
    return false;
}

bool main_bar_t::button_shown(button_t which) {
    icon_widget_t* b = button(which);
    return b != nullptr && is_shown(widget_gtk(*b));
}

void main_bar_t::set_button_visible(button_t which, bool visible) {
    if (icon_widget_t* b = button(which))
        show_widget(widget_gtk(*b), visible);
}

void main_bar_t::set_image(widget_t& image, uint32_t picture) {
    if (GdkPixbuf* pixbuf = bar_pixbuf(bar_picture_t(picture))) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(widget_gtk(image)), pixbuf);
        g_object_unref(pixbuf);
    }
}

void main_bar_t::build(bool show_address_entry) {
    if (built_)
        return;
    built_ = true;
    const bool connect_on = feature("qx.features.connect");
    const bool file_manager_on = feature("qx.features.file_manager");
    const bool vpn_on = feature("qx.features.vpn");
    const bool playback_on = feature("qx.features.sess_playback");
    const bool address_book_on = feature("qx.features.address_book");

    row_.attach(new_box(false, 0), base::string_t());
    add(row_);

    relay_image_.attach(gtk_image_new(), base::string_t());
    set_relay_state_icon(2);
    pack(row_, widget_gtk(relay_image_), false, 0);
    security_image_.attach(gtk_image_new(), base::string_t());
    refresh_security_image();
    pack(row_, widget_gtk(security_image_), false, 0);

    // The address entry group.
    entry_group_.attach(gtk_event_box_new(), base::string_t());
    gtk_container_set_border_width(GTK_CONTAINER(widget_gtk(entry_group_)), 2);
    entry_row_.attach(new_box(false, 0), base::string_t());
    container_add(entry_group_, entry_row_);
    pack(entry_row_, widget_gtk(entry_), false, 0);
    // The entry keeps one font: a panel's title and the placeholder in
    // its light font are drawn over the empty field (draw_empty_field).
    entry_.set_font(base::string_t(entry_font));
    placeholder_ = translate(app_, "qx.main_bar.enter_address");
    placeholder_draw_.connect(entry_.field(), "draw",
                              draw_handler_t(this, &main_bar_t::draw_empty_field), 1);
    name_field();
    gtk_widget_set_size_request(entry_.field(), field_width, -1);
    entry_.set_editable(false);
    entry_.set_image_data(bar_picture(bar_picture_t::wrench));
    entry_picture_ = picture_id(bar_picture_t::wrench);
    entry_.hide_image();
    entry_.set_image_no_show_all(true);

    privacy_image_.attach(gtk_image_new(), base::string_t());
    set_image(privacy_image_, picture_id(bar_picture_t::privacy));
    activity_first_.attach(gtk_image_new(), base::string_t());
    set_image(activity_first_, picture_id(bar_picture_t::activity));
    activity_second_.attach(gtk_image_new(), base::string_t());
    set_image(activity_second_, picture_id(bar_picture_t::activity));
    clipboard_box_.attach(gtk_event_box_new(), base::string_t());
    clipboard_image_.attach(gtk_image_new(), base::string_t());
    set_image(clipboard_image_, picture_id(bar_picture_t::clipboard));
    container_add(clipboard_box_, clipboard_image_);
    progress_bar_.attach(gtk_progress_bar_new(), base::string_t());
    gtk_orientable_set_orientation(GTK_ORIENTABLE(widget_gtk(progress_bar_)),
                                   GTK_ORIENTATION_VERTICAL);
    gtk_progress_bar_set_inverted(GTK_PROGRESS_BAR(widget_gtk(progress_bar_)), TRUE);
    gtk_widget_set_size_request(widget_gtk(progress_bar_), 16, 20);
    favourite_.set_text(base::string_t());
    favourite_.set_hover_colour(255, 255, 255);
    favourite_.set_active_colour(255, 255, 255);
    favourite_.set_border(false);
    favourite_.on_clicked(click_handler_t([this] { toggle_favourite(); }));
    refresh_favourite();
    for (widget_t* w : std::initializer_list<widget_t*>{
             &privacy_image_, &activity_first_, &activity_second_, &clipboard_box_, &progress_bar_})
        status_box_.pack_start(*w, false, false, 2);
    status_box_.pack_start(favourite_, false, false, 2);
    entry_.pack_start(status_box_);
    set_privacy(false);
    set_activity_first(false);
    set_activity_second(false);
    set_clipboard_files(false);
    if (connect_on || show_address_entry)
        pack(row_, widget_gtk(entry_group_), false, 3);

    per_session_box_.attach(new_box(false, 5), base::string_t());
    pack(row_, widget_gtk(per_session_box_), false, 0);

    // Connect box.
    connect_box_.attach(new_box(false, 5), base::string_t());
    make_button(button_t::connect, picture_id(bar_picture_t::connect),
                "qx.abook.item.menu.connect");
    button(button_t::connect)->on_clicked(icon_widget_t::click_handler_t([this] {
        connect(false);
    }));
    pack(connect_box_, widget_gtk(*button(button_t::connect)), false, 0);
    if (vpn_on) {
        make_button(button_t::vpn, picture_id(bar_picture_t::vpn), "qx.abook.item.menu.vpn");
        button(button_t::vpn)->on_clicked(icon_widget_t::click_handler_t([this] {
            connect_vpn();
        }));
        pack(connect_box_, widget_gtk(*button(button_t::vpn)), false, 0);
    }
    if (file_manager_on) {
        make_button(button_t::file_transfer, picture_id(bar_picture_t::file_transfer),
                    "qx.abook.item.menu.file_manager");
        button(button_t::file_transfer)->on_clicked(icon_widget_t::click_handler_t([this] {
            connect(true);
        }));
        pack(connect_box_, widget_gtk(*button(button_t::file_transfer)), false, 0);
        make_button(button_t::session_file_manager, picture_id(bar_picture_t::file_manager),
                    "qx.abook.item.menu.file_manager");
        button(button_t::session_file_manager)->on_clicked(icon_widget_t::click_handler_t([this] {
            if (parts_.delegate)
                parts_.delegate->open_session_file_manager();
            set_button_visible(button_t::session_file_manager, false);
            file_manager_mode_ = true;
        }));
        gtk_widget_set_name(widget_gtk(*button(button_t::session_file_manager)),
                            "bar_file_manager");
        pack(connect_box_, widget_gtk(*button(button_t::session_file_manager)), false, 0);
    }
    if (connect_on)
        pack(row_, widget_gtk(connect_box_), false, 0);

    // Session tool box: the four menu buttons sit in boxes of their own,
    // the anchors of their menus.
    session_box_.attach(new_box(false, 10), base::string_t());
    make_button(button_t::chat, picture_id(bar_picture_t::chat), "qx.chat.tooltip");
    button(button_t::chat)->set_badge(bar_picture(bar_picture_t::badge));
    button(button_t::chat)->on_clicked(icon_widget_t::click_handler_t([this] {
        on_chat_clicked();
    }));
    gtk_widget_set_name(widget_gtk(*button(button_t::chat)), "bar_chat");
    pack(session_box_, widget_gtk(*button(button_t::chat)), false, 0);
    struct menu_button_t {
        button_t which;
        bar_picture_t picture;
        const char* tooltip;
        bar_menu_t menu;
    };
    const menu_button_t menu_buttons[] = {
        {button_t::actions, bar_picture_t::actions, "qx.menu.action.tooltip", bar_menu_t::actions},
        {button_t::keyboard, bar_picture_t::keyboard, "qx.menu.keyboard.tooltip",
         bar_menu_t::keyboard},
        {button_t::display, bar_picture_t::display, "qx.menu.display.tooltip", bar_menu_t::display},
        {button_t::permissions, bar_picture_t::permissions, "qx.menu.permission.tooltip",
         bar_menu_t::permissions},
    };
    for (const menu_button_t& m : menu_buttons) {
        make_button(m.which, picture_id(m.picture), m.tooltip);
        if (m.which == button_t::actions)
            gtk_widget_set_name(widget_gtk(*button(m.which)), "bar_actions");
        GtkWidget* anchor = new_box(false, 0);
        gtk_box_pack_start(GTK_BOX(anchor), widget_gtk(*button(m.which)), FALSE, FALSE, 0);
        menu_anchors_[size_t(m.menu)] = anchor;
        const bar_menu_t menu = m.menu;
        button(m.which)->on_clicked(
            icon_widget_t::click_handler_t([this, menu] { popup_menu(menu); }));
        pack(session_box_, anchor, false, 0);
    }
    make_button(button_t::whiteboard, picture_id(bar_picture_t::whiteboard),
                "qx.menu.whiteboard.tooltip");
    button(button_t::whiteboard)->on_clicked(icon_widget_t::click_handler_t([this] {
        on_whiteboard_clicked();
    }));
    gtk_widget_set_name(widget_gtk(*button(button_t::whiteboard)), "bar_whiteboard");
    pack(session_box_, widget_gtk(*button(button_t::whiteboard)), false, 0);
    make_button(button_t::record_start, picture_id(bar_picture_t::record_start),
                "qx.main_bar.start_recording");
    make_button(button_t::record_stop, picture_id(bar_picture_t::record_stop),
                "qx.main_bar.stop_recording");
    for (button_t b : {button_t::record_start, button_t::record_stop}) {
        button(b)->on_clicked(icon_widget_t::click_handler_t([this] {
            if (parts_.session)
                parts_.session->toggle_recording();
            refresh_recording_buttons();
        }));
        pack(session_box_, widget_gtk(*button(b)), false, 0);
    }
    pack(row_, widget_gtk(session_box_), false, 0);

    header_box_.attach(new_box(false, 5), base::string_t());
    build_header();
    pack(row_, widget_gtk(header_box_), true, 0);
    spacer_.attach(new_box(false, 0), base::string_t());
    pack(row_, widget_gtk(spacer_), true, 0);

    right_box_.attach(new_box(false, 5), base::string_t());
    if (connect_on && playback_on) {
        make_button(button_t::history, picture_id(bar_picture_t::history), "qx.menu.history");
        button(button_t::history)->on_clicked(icon_widget_t::click_handler_t([this] {
            if (parts_.panels)
                parts_.panels->show_panel(panel_recordings, 0);
        }));
        pack(right_box_, widget_gtk(*button(button_t::history)), false, 0);
    }
    if (address_book_on && connect_on) {
        make_button(button_t::address_book, picture_id(bar_picture_t::address_book),
                    "qx.menu.address_book");
        button(button_t::address_book)->on_clicked(icon_widget_t::click_handler_t([this] {
            if (parts_.panels)
                parts_.panels->show_panel(panel_address_book, 0);
        }));
        pack(right_box_, widget_gtk(*button(button_t::address_book)), false, 0);
    }
    make_button(button_t::main_menu, picture_id(bar_picture_t::main_menu), "qx.menu.tooltip");
    gtk_widget_set_name(widget_gtk(*button(button_t::main_menu)), "bar_main_menu");
    button(button_t::main_menu)->set_hover_colour(221, 221, 221);
    GtkWidget* menu_anchor = new_box(false, 0);
    gtk_box_pack_start(GTK_BOX(menu_anchor), widget_gtk(*button(button_t::main_menu)), FALSE, FALSE,
                       0);
    menu_anchors_[size_t(bar_menu_t::application)] = menu_anchor;
    button(button_t::main_menu)->on_clicked(icon_widget_t::click_handler_t([this] {
        button(button_t::main_menu)->set_selected(true);
        popup_menu(bar_menu_t::application);
    }));
    pack(right_box_, menu_anchor, false, 0);
    pack(row_, widget_gtk(right_box_), false, 0);

    gtk_widget_set_size_request(widget_gtk(line_), -1, 1);
    add(line_);

    // Entry handlers.
    entry_.on_button_press(event_handler_t(this, &main_bar_t::on_entry_pressed));
    entry_.on_focus_out(event_handler_t(this, &main_bar_t::on_entry_focus_out));
    entry_.on_image_clicked(event_handler_t(this, &main_bar_t::on_entry_image_released));
    entry_.on_key_release(flat_image_entry_t::key_handler_t(this, &main_bar_t::on_entry_key));
    clipboard_box_.button_press_slot.connect(
        widget_gtk(clipboard_box_), "button-press-event",
        event_handler_t(this, &main_bar_t::on_clipboard_pressed));

    gtk_widget_show_all(widget_gtk(*this));
    show_widget(widget_gtk(progress_bar_), false);
    gtk_widget_set_no_show_all(widget_gtk(session_box_), TRUE);
    gtk_widget_set_no_show_all(header_box(), TRUE);
    gtk_widget_hide(header_box());
    if (icon_widget_t* b = button(button_t::session_file_manager))
        gtk_widget_set_no_show_all(widget_gtk(*b), TRUE);
    refresh_feature_buttons();

    keyboard_menu_.build();
    display_menu_.build();
    actions_menu_.build();
    permissions_menu_.build();
    application_menu_.build();
    set_menu(bar_menu_t::keyboard, &keyboard_menu_);
    set_menu(bar_menu_t::display, &display_menu_);
    set_menu(bar_menu_t::actions, &actions_menu_);
    set_menu(bar_menu_t::permissions, &permissions_menu_);
    set_menu(bar_menu_t::application, &application_menu_);
}

// ---- connecting ----

void main_bar_t::connect(bool file_transfer) {
    if (parts_.dropdown)
        parts_.dropdown->hide();
    if (feature("qx.features.connect") && (!file_transfer || feature("qx.features.file_manager"))) {
        const base::string_t text = entry_.text();
        if (!text.empty() && parts_.frontend)
            parts_.frontend->connect(
                text, file_transfer ? session_kind_file_transfer : session_kind_remote, nullptr, 0,
                {}, base::string_t(), base::string_t());
    }
    // The panel switch to the new session's tab sets the entry text next;
    // the typed text stays.
    if (parts_.frontend && parts_.frontend->has_session())
        skip_next_entry_text_ = true;
    file_manager_mode_ = file_transfer;
    refresh_session_buttons();
    if (!feature("qx.features.sess_record")) {
        set_button_visible(button_t::record_start, false);
        set_button_visible(button_t::record_stop, false);
    }
}

void main_bar_t::connect_vpn() {
    if (!feature("qx.features.connect") || !feature("qx.features.vpn") || !parts_.frontend ||
        !parts_.frontend->vpn_available())
        return;
    const base::string_t text = entry_.text();
    if (!text.empty())
        parts_.frontend->connect(text, session_kind_vpn, nullptr, 0, {}, base::string_t(),
                                 base::string_t());
}

void main_bar_t::connect_to_address(const base::string_t& text) {
    if (has_session_tab()) {
        if (parts_.frontend)
            parts_.frontend->launch_frontend(text, 0);
        return;
    }
    drop_title();
    entry_.set_text(text);
    connect(false);
}

void main_bar_t::connect_to_entry(const base::string_t& text) {
    if (has_session_tab()) {
        if (parts_.frontend)
            parts_.frontend->launch_frontend(text, 0);
        if (parts_.dropdown)
            parts_.dropdown->hide();
        return;
    }
    set_entry_text(text);
    connect(false);
}

void main_bar_t::set_entry_text(const base::string_t& text) {
    if (skip_next_entry_text_) {
        skip_next_entry_text_ = false;
        return;
    }
    drop_title();
    entry_.set_text(text);
}

void main_bar_t::show_title(const base::string_t& text) {
    if (skip_next_entry_text_) {
        skip_next_entry_text_ = false;
        return;
    }
    // Only an address in the field is taken out; the title goes round the
    // field's text (see draw_empty_field).
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_.field())) != 0)
        entry_.set_text(base::string_t());
    if (text == title_)
        return;
    title_ = text;
    name_field();
    gtk_widget_queue_draw(entry_.field());
}

void main_bar_t::drop_title() {
    if (title_.empty())
        return;
    title_.clear();
    name_field();
    gtk_widget_queue_draw(entry_.field());
}

// Neither the drawn title nor the drawn placeholder is the field's own:
// its accessible name carries the one shown, as GTK names a field by its
// placeholder.
void main_bar_t::name_field() {
    atk_object_set_name(gtk_widget_get_accessible(entry_.field()),
                        (title_.empty() ? placeholder_ : title_).c_str());
}

base::string_t main_bar_t::entry_text() const {
    base::string_t text = entry_.text();
    return text.empty() ? title_ : text;
}

// A font of its own for the empty entry changed the field's font at every
// switch between an empty entry and a title, and each change laid its
// text out again; so did each new title set as the field's text (with
// its signals, cursor and input-method updates, a third of a switch).
// The field keeps the regular font and, outside an address, no text: a
// panel's title and the light placeholder are drawn here as GTK draws
// text and its own placeholder: where the text would start, clipped to
// the text area; the placeholder ellipsized, in the theme's placeholder
// colour and only while the field is unfocused.
bool main_bar_t::draw_empty_field(GtkWidget* widget, cairo_t* cr) {
    GtkEntry* entry = GTK_ENTRY(widget);
    if (cr == nullptr || gtk_entry_get_text_length(entry) != 0)
        return false;
    const bool title = !title_.empty();
    if (!title && (placeholder_.empty() || gtk_widget_has_focus(widget)))
        return false;
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    GdkRectangle area;
    gtk_entry_get_text_area(entry, &area);
    PangoLayout* layout = nullptr;
    if (title) {
        if (title_layout_ == nullptr)
            title_layout_ = gtk_widget_create_pango_layout(widget, nullptr);
        layout = title_layout_;
        if (title_ != title_laid_out_) {
            pango_layout_set_text(layout, title_.c_str(), -1);
            title_laid_out_ = title_;
        }
    } else {
        if (placeholder_layout_ == nullptr) {
            placeholder_layout_ = gtk_widget_create_pango_layout(widget, placeholder_.c_str());
            PangoFontDescription* font = pango_font_description_from_string(placeholder_font);
            pango_layout_set_font_description(placeholder_layout_, font);
            pango_font_description_free(font);
            pango_layout_set_ellipsize(placeholder_layout_, PANGO_ELLIPSIZE_END);
        }
        layout = placeholder_layout_;
        GdkRGBA colour{128 / 255.0, 128 / 255.0, 128 / 255.0, 1.0};  // GTK's own, #808080
        gtk_style_context_lookup_color(context, "placeholder_text_color", &colour);
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_foreground_new(guint16(colour.red * 65535),
                                                                     guint16(colour.green * 65535),
                                                                     guint16(colour.blue * 65535)));
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
        pango_layout_set_width(layout, area.width * PANGO_SCALE);
    }
    int x = 0, y = 0;
    gtk_entry_get_layout_offsets(entry, &x, &y);
    cairo_save(cr);
    cairo_rectangle(cr, area.x, area.y, area.width, area.height);
    cairo_clip(cr);
    gtk_render_layout(context, cr, x, y, layout);
    cairo_restore(cr);
    return false;
}

const char* main_bar_t::entry_font_name() const {
    return entry_text().empty() ? placeholder_font : entry_font;
}

void main_bar_t::set_saved_address(const base::string_t& text) { saved_address_ = text; }

void main_bar_t::show_address_book() {
    if (parts_.dropdown)
        parts_.dropdown->hide();
    if (parts_.panels)
        parts_.panels->show_panel(panel_address_book, 0);
}

bool main_bar_t::has_session_tab() const {
    return parts_.panels != nullptr && parts_.panels->has_session_tab();
}

void main_bar_t::set_online_states(result_t result,
                                   const std::vector<std::pair<uint32_t, uint8_t>>& states) {
    if (result.succeeded() && parts_.dropdown)
        parts_.dropdown->set_online_states(states);
}

void main_bar_t::enable() { gtk_widget_set_sensitive(widget_gtk(*this), TRUE); }
void main_bar_t::disable() { gtk_widget_set_sensitive(widget_gtk(*this), FALSE); }
void main_bar_t::set_sensitive(bool on) { on ? enable() : disable(); }

void main_bar_t::set_relay_state_icon(uint32_t kind) {
    static constexpr bar_picture_t pictures[] = {bar_picture_t::connecting, bar_picture_t::ready,
                                                 bar_picture_t::offline, bar_picture_t::playback};
    if (kind > 3)
        return;
    relay_state_ = kind;
    set_image(relay_image_, picture_id(pictures[kind]));
}

bool main_bar_t::is_favourite() const {
    if (!parts_.roster)
        return false;
    const abook::abook_item_t item = parts_.roster->find(entry_.text());
    return item.has_address() && parts_.roster->is_favourite(item);
}

void main_bar_t::toggle_favourite() {
    if (parts_.roster) {
        const abook::abook_item_t item = parts_.roster->find(entry_.text());
        if (item.has_address())
            parts_.roster->toggle_favourite(item);
    }
    refresh_favourite();
}

void main_bar_t::refresh_favourite() {
    const bool favourite = is_favourite();
    // Each session switch asks again; the picture changes only with it.
    if (favourite == favourite_shown_ && favourite_picture_set_)
        return;
    favourite_shown_ = favourite;
    favourite_picture_set_ = true;
    const embedded_image_t& star =
        bar_picture(favourite_shown_ ? bar_picture_t::star_filled : bar_picture_t::star_outline);
    favourite_.set_image(star, star);
}

// ---- the address entry ----

void main_bar_t::set_dropdown(i_address_dropdown_t* dropdown) {
    if (parts_.dropdown != nullptr && parts_.dropdown != dropdown)
        parts_.dropdown->hide();
    parts_.dropdown = dropdown;
}

void main_bar_t::show_dropdown() {
    if (parts_.dropdown)
        parts_.dropdown->show_or_update(widget_gtk(entry_group_), entry_.text(), 1, session_mode_);
}

bool main_bar_t::on_entry_pressed(GtkWidget*, GdkEvent*) {
    if (address_mode_) {
        entry_.set_editable(true);
        show_dropdown();
    }
    return false;
}

bool main_bar_t::on_entry_focus_out(GtkWidget*, GdkEvent*) {
    if (address_mode_) {
        if (parts_.dropdown)
            parts_.dropdown->hide();
        make_entry_read_only();
    }
    return false;
}

void main_bar_t::on_entry_key(GtkWidget* widget, GdkEvent* event) {
    if (!address_mode_ || event == nullptr || event->type != GDK_KEY_RELEASE)
        return;
    const uint32_t key = event->key.keyval;
    if (key == keyval_escape) {
        if (parts_.dropdown && parts_.dropdown->is_mapped()) {
            parts_.dropdown->hide();
        } else {
            entry_.set_text(base::string_t());
            if (GtkWidget* top = gtk_widget_get_toplevel(widget); GTK_IS_WINDOW(top))
                gtk_window_set_focus(GTK_WINDOW(top), nullptr);
        }
    } else if ((key & ~0x80u) == keyval_return) {
        // Keypad Enter (0xff8d) differs from Return only in bit 7.
        if (parts_.dropdown && parts_.dropdown->is_mapped())
            parts_.dropdown->hide();
        if (!entry_.text().empty())
            connect(false);
    } else {
        show_dropdown();
    }
}

bool main_bar_t::on_entry_image_released(GtkWidget*, GdkEvent*) {
    if (session_mode_ && parts_.delegate)
        parts_.delegate->attach_session_to_popover();
    return false;
}

// ---- session tool buttons ----

void main_bar_t::set_session_state(uint32_t state) {
    const bool ends = state == 2 && session_state_ != 2;
    session_state_ = state;
    if (ends && parts_.delegate)
        parts_.delegate->close_session_popovers();
    switch (state) {
    case 0: set_entry_picture(picture_id(bar_picture_t::connecting)); break;
    case 1: set_entry_picture(picture_id(bar_picture_t::ready)); break;
    case 2: set_entry_picture(picture_id(bar_picture_t::offline)); break;
    case 3: set_entry_picture(picture_id(bar_picture_t::playback)); return;
    default: return;
    }
    if (!built_)
        return;
    display_menu_.set_restricted(state == 0);
    refresh_feature_buttons();
}

void main_bar_t::set_entry_picture(uint32_t picture) {
    if (picture == entry_picture_)
        return;
    entry_picture_ = picture;
    entry_.set_image_data(bar_picture(bar_picture_t(picture)));
}

void main_bar_t::refresh_feature_buttons() {
    const bool not_connecting = session_state_ != 0;
    for (button_t b : {button_t::file_transfer, button_t::session_file_manager})
        if (icon_widget_t* w = button(b))
            gtk_widget_set_sensitive(widget_gtk(*w), not_connecting);
    if (icon_widget_t* chat = button(button_t::chat))
        gtk_widget_set_sensitive(widget_gtk(*chat), TRUE);
    if (icon_widget_t* board = button(button_t::whiteboard))
        gtk_widget_set_sensitive(widget_gtk(*board), session_state_ == 1);
    refresh_recording_buttons();
}

void main_bar_t::refresh_recording_buttons() {
    bool start = false, stop = false;
    if (session_view_ != -5 && session_view_ != -2 && parts_.session &&
        parts_.session->has_active_session() && parts_.session->recording_supported()) {
        stop = parts_.session->is_recording();
        start = !stop;
    }
    if (!feature("qx.features.sess_record"))
        start = stop = false;
    set_button_visible(button_t::record_start, start);
    set_button_visible(button_t::record_stop, stop);
}

void main_bar_t::set_status_images_visible(bool visible) {
    for (GtkWidget* w : {privacy_image(), activity_image(0), activity_image(1), clipboard_box()})
        show_widget(w, visible);
}

void main_bar_t::refresh_session_buttons() {
    if (!built_)
        return;
    if (session_view_ == -5 || session_view_ == -2) {
        if (file_manager_mode_ && session_widget_count_ == 1) {
            set_button_visible(button_t::session_file_manager, false);
            set_status_images_visible(false);
        } else if (!file_manager_mode_ && vpn_mode_ && session_widget_count_ == 1) {
            set_status_images_visible(false);
        }
        for (button_t b : {button_t::keyboard, button_t::display, button_t::permissions,
                           button_t::whiteboard, button_t::record_start, button_t::record_stop})
            set_button_visible(b, false);
        return;
    }
    for (button_t b : {button_t::keyboard, button_t::display, button_t::permissions})
        set_button_visible(b, true);
    set_button_visible(button_t::whiteboard, whiteboard_available_);
    set_status_images_visible(true);
    refresh_recording_buttons();
}

void main_bar_t::set_session_view(int32_t view) {
    if (view == session_view_)
        return;
    session_view_ = view;
    refresh_session_buttons();
}

void main_bar_t::set_file_manager_mode(bool on) {
    file_manager_mode_ = on;
    refresh_session_buttons();
}

void main_bar_t::set_vpn_mode(bool on) {
    vpn_mode_ = on;
    refresh_session_buttons();
}

void main_bar_t::add_session_widget(GtkWidget* widget) {
    if (widget == nullptr)
        return;
    pack(per_session_box_, widget, false, 0);
    gtk_widget_show(widget_gtk(per_session_box_));
    ++session_widget_count_;
    refresh_session_buttons();
}

void main_bar_t::remove_session_widget(GtkWidget* widget) {
    if (per_session_box_.has_child(widget))
        per_session_box_.remove_child(widget);
    if (session_widget_count_ > 0)
        --session_widget_count_;
}

void main_bar_t::reset_session_widgets() {
    per_session_box_.remove_all();
    session_widget_count_ = 0;
    file_manager_mode_ = false;
    vpn_mode_ = false;
}

void main_bar_t::set_session_features(const std::vector<service::feature_state_t>& features) {
    if (features.size() < 9)
        throw base::invalid_argument_exception_t(base::string_t("index"), 8);
    const bool available = features[8].is_supported() && features[8].is_allowed();
    if (available == whiteboard_available_)
        return;
    whiteboard_available_ = available;
    refresh_session_buttons();
}

void main_bar_t::set_vpn_available(bool available) {
    icon_widget_t* vpn = button(button_t::vpn);
    if (vpn == nullptr || !feature("qx.features.vpn"))
        return;
    gtk_widget_set_tooltip_text(
        widget_gtk(*vpn),
        translate(app_, available ? "qx.abook.item.menu.vpn" : "qx.vpn.linux.hint").c_str());
    const uint8_t c = available ? 210 : 240;
    vpn->set_hover_colour(c, c, c);
    vpn->set_colour(c, c, c);
}

void main_bar_t::set_chat_attention(bool on) {
    badge_visible_ = on;
    if (icon_widget_t* chat = button(button_t::chat))
        chat->set_badge_visible(on);
}

void main_bar_t::start_chat_blink() {
    if (chat_blink_timer_ != 0)
        g_source_remove(chat_blink_timer_);
    set_chat_attention(false);
    chat_blink_counter_ = 1;
    set_chat_attention(true);
    chat_blink_timer_ = g_timeout_add(800, &main_bar_t::chat_blink_tick, this);
}

int main_bar_t::chat_blink_tick(void* self) {
    auto* bar = static_cast<main_bar_t*>(self);
    if (bar->chat_blink_step())
        return G_SOURCE_CONTINUE;
    bar->chat_blink_timer_ = 0;
    return G_SOURCE_REMOVE;
}

bool main_bar_t::chat_blink_step() {
    const uint32_t c = chat_blink_counter_;
    chat_blink_counter_ = c + 1;
    if (c > 4) {
        chat_blink_counter_ = 0;
        return false;
    }
    set_chat_attention((c + 1) % 2 == 1);
    return true;
}

void main_bar_t::stop_chat_blink() {
    if (chat_blink_timer_ != 0)
        g_source_remove(chat_blink_timer_);
    chat_blink_timer_ = 0;
    chat_blink_counter_ = 0;
    set_chat_attention(false);
}

void main_bar_t::on_chat_clicked() {
    if (parts_.session && parts_.session->is_playback())
        return;
    set_chat_attention(false);
    if (chat_blink_counter_ != 0)
        chat_blink_counter_ = 10;
    if (!parts_.session)
        return;
    // The popup opens under the button, where the eye already is.
    int32_t x = 0, y = 0;
    if (icon_widget_t* chat = button(button_t::chat)) {
        GtkWidget* widget = widget_gtk(*chat);
        GtkAllocation box;
        gtk_widget_get_allocation(widget, &box);
        if (GdkWindow* window = gtk_widget_get_window(widget)) {
            gint left = 0, top = 0;
            gdk_window_get_origin(window, &left, &top);
            // A windowed button's allocation is its own; else the parent's.
            const bool own = gtk_widget_get_has_window(widget);
            x = left + (own ? 0 : box.x);
            y = top + (own ? 0 : box.y) + box.height;
        }
    }
    parts_.session->show_chat(x, y);
}

void main_bar_t::on_whiteboard_clicked() {
    icon_widget_t* board = button(button_t::whiteboard);
    if (board == nullptr || !parts_.session)
        return;
    if (board->is_selected()) {
        parts_.session->hide_whiteboard();
    } else {
        board->set_selected(true);
        parts_.session->show_whiteboard();
    }
}

void main_bar_t::set_whiteboard_closed() {
    if (icon_widget_t* board = button(button_t::whiteboard))
        board->set_selected(false);
}

void main_bar_t::set_menu(bar_menu_t which, i_bar_menu_t* menu) {
    const size_t i = size_t(which);
    menu_slots_[2 * i].disconnect();
    menu_slots_[2 * i + 1].disconnect();
    menus_[i] = menu;
    if (menu == nullptr || menu->menu_widget() == nullptr)
        return;
    static constexpr button_t owners[] = {button_t::actions, button_t::keyboard, button_t::display,
                                          button_t::permissions, button_t::main_menu};
    const button_t owner = owners[i];
    menu_slots_[2 * i].connect(menu->menu_widget(), "show",
                               plain_handler_t([this, owner](GObject*) {
                                   if (icon_widget_t* b = button(owner))
                                       b->set_selected(true);
                                   if (parts_.popups)
                                       parts_.popups->popup_shown();
                               }));
    menu_slots_[2 * i + 1].connect(menu->menu_widget(), "hide",
                                   plain_handler_t([this, owner](GObject*) {
                                       if (icon_widget_t* b = button(owner))
                                           b->set_selected(false);
                                       if (parts_.popups)
                                           parts_.popups->popup_hidden();
                                   }));
}

void main_bar_t::popup_menu(bar_menu_t which) {
    i_bar_menu_t* menu = menus_[size_t(which)];
    GtkWidget* anchor = menu_anchors_[size_t(which)];
    if (menu != nullptr && anchor != nullptr)
        menu->popup(anchor);
}

// ---- address-book header ----

void main_bar_t::build_header() {
    GtkWidget* spacer = new_box(false, 0);
    gtk_widget_set_size_request(spacer, 15, -1);
    pack(header_box_, spacer, false, 0);

    auto flat = [](image_button_t& b) {
        b.set_plain_colour(240, 240, 240);
        b.set_idle_colour(240, 240, 240);
        b.set_hover_colour(240, 240, 240);
        b.set_active_colour(240, 240, 240);
        b.set_border(false);
    };
    chooser_.set_images(bar_picture(bar_picture_t::address_book),
                        bar_picture(bar_picture_t::address_book));
    chooser_.set_text(translate(app_, "qx.abook.combo.tooltip"));
    chooser_.set_text_xalign(0.0f);
    chooser_.set_ellipsize(PANGO_ELLIPSIZE_END);
    chooser_.set_label_size(182, -1);
    gtk_widget_set_size_request(widget_gtk(chooser_), 240, -1);
    flat(chooser_);
    // The address-book popup belongs to the address-book window; until it
    // is built here the chooser has nothing to open.
    pack(header_box_, widget_gtk(chooser_), false, 0);
    gtk_widget_set_size_request(widget_gtk(header_line_), 1, -1);
    pack(header_box_, widget_gtk(header_line_), false, 0);

    add_entry_.set_images(bar_picture(bar_picture_t::add_contact),
                          bar_picture(bar_picture_t::add_contact));
    add_entry_.set_text(translate(app_, "qx.abook.menu.add_item"));
    // The header shares the strip with the tabs: on a narrow screen the
    // button's text gives way (ellipsized) before the window outgrows it.
    add_entry_.set_ellipsize(PANGO_ELLIPSIZE_END);
    flat(add_entry_);
    add_entry_.on_clicked(click_handler_t([this] {
        if (parts_.delegate)
            parts_.delegate->add_address_book_entry();
    }));
    pack(header_box_, widget_gtk(add_entry_), false, 0);

    filter_.attach(gtk_entry_new(), base::string_t());
    // It expands into what is left; its own minimum stays small.
    gtk_entry_set_width_chars(GTK_ENTRY(widget_gtk(filter_)), filter_min_chars);
    filter_changed_.connect(widget_gtk(filter_), "changed", plain_handler_t([this](GObject*) {
                                if (parts_.delegate)
                                    parts_.delegate->set_address_book_filter(filter_text());
                            }));
    pack(header_box_, widget_gtk(filter_), true, 0);

    sort_.set_images(bar_picture(bar_picture_t::sort_ascending),
                     bar_picture(bar_picture_t::sort_ascending));
    flat(sort_);
    view_.set_images(bar_picture(bar_picture_t::view_grid), bar_picture(bar_picture_t::view_grid));
    flat(view_);
    for (image_button_t* b : {&sort_, &view_}) {
        GtkWidget* box = new_box(false, 0);
        gtk_box_pack_start(GTK_BOX(box), widget_gtk(*b), FALSE, FALSE, 0);
        pack(header_box_, box, false, 0);
    }

    const struct {
        bar_picture_t picture;
        void (i_bar_delegate_t::*call)();
    } pages[] = {{bar_picture_t::first_page, &i_bar_delegate_t::first_page},
                 {bar_picture_t::previous_page, &i_bar_delegate_t::previous_page},
                 {bar_picture_t::next_page, &i_bar_delegate_t::next_page},
                 {bar_picture_t::last_page, &i_bar_delegate_t::last_page}};
    page_label_.attach(gtk_label_new(page_text_.c_str()), base::string_t());
    gtk_widget_set_name(widget_gtk(page_label_), "abook_page");
    for (size_t i = 0; i < 4; ++i) {
        const embedded_image_t& image = bar_picture(pages[i].picture);
        base::ref_ptr_t<icon_widget_t> button(new icon_widget_t(image, image, image, true));
        button->set_hover_colour(210, 210, 210);
        button->set_colour(210, 210, 210);
        const auto call = pages[i].call;
        button->on_clicked(icon_widget_t::click_handler_t([this, call] {
            if (parts_.delegate)
                (parts_.delegate->*call)();
        }));
        page_buttons_[i] = button.get();
        owned_buttons_.push_back(button);
        pack(header_box_, widget_gtk(*button), false, 0);
        if (i == 1)
            pack(header_box_, widget_gtk(page_label_), false, 0);
    }

    items_.set_images(bar_picture(bar_picture_t::arrow_down),
                      bar_picture(bar_picture_t::arrow_down));
    items_.set_label_size(28, -1);
    items_.set_border_width(5);
    gtk_widget_set_size_request(widget_gtk(items_), 55, -1);
    flat(items_);
    GtkWidget* items_box = new_box(false, 0);
    gtk_box_pack_start(GTK_BOX(items_box), widget_gtk(items_), FALSE, FALSE, 0);
    pack(header_box_, items_box, false, 0);

    read_header_settings();
    header_watcher_.bar = this;
    watching_ = app_.config().watch_keys(base::string_t("qx.abook.view_type"), &header_watcher_);
    watching_ =
        app_.config().watch_keys(base::string_t("qx.abook.items_per_page"), &header_watcher_) ||
        watching_;
}

void main_bar_t::header_watcher_t::on_key_changed(const base::string_t&, int32_t) {
    main_bar_t* self = bar;
    // Told on the thread that made the change; the widgets are the GUI
    // thread's.
    if (self->app_.is_gui_thread())
        self->read_header_settings();
    else
        ui_dispatcher_post(self->dispatcher_,
                           base::closure_t([self] { self->read_header_settings(); }), self);
}

void main_bar_t::read_header_settings() {
    // A value that does not convert is logged by the reader; caught here
    // so that it never leaves through GLib's or the store's callback.
    try {
        base::config_value_t view(app_.config(), base::string_t("qx.abook.view_type"));
        set_view_icon(*view.load_u16());
    } catch (const base::strconv_exception_t&) {}
    try {
        base::config_value_t items(app_.config(), base::string_t("qx.abook.items_per_page"));
        items_.set_text(base::string_t::format("%u", *items.load_u32()));
    } catch (const base::strconv_exception_t&) {}
}

void main_bar_t::set_address_book_name(const base::string_t& text) { chooser_.set_text(text); }

void main_bar_t::set_filter_text(const base::string_t& text) {
    if (text != filter_text())
        gtk_entry_set_text(GTK_ENTRY(widget_gtk(filter_)), text.c_str());
}

base::string_t main_bar_t::filter_text() const {
    return base::string_t(gtk_entry_get_text(GTK_ENTRY(widget_gtk(filter_))));
}

void main_bar_t::set_sort_ascending() {
    sort_.set_images(bar_picture(bar_picture_t::sort_ascending),
                     bar_picture(bar_picture_t::sort_ascending));
}

void main_bar_t::set_sort_descending() {
    sort_.set_images(bar_picture(bar_picture_t::sort_descending),
                     bar_picture(bar_picture_t::sort_descending));
}

void main_bar_t::set_view_icon(uint32_t view_type) {
    static constexpr bar_picture_t pictures[] = {bar_picture_t::view_grid, bar_picture_t::view_list,
                                                 bar_picture_t::view_columns};
    if (view_type > 2)
        return;
    view_picture_ = picture_id(pictures[view_type]);
    view_.set_images(bar_picture(pictures[view_type]), bar_picture(pictures[view_type]));
}

void main_bar_t::set_page_text(const base::string_t& text) {
    page_text_ = text;
    gtk_label_set_text(GTK_LABEL(widget_gtk(page_label_)), text.c_str());
}

void main_bar_t::set_paging(uint32_t position) {
    static constexpr bool states[4][4] = {{false, false, true, true},
                                          {true, true, true, true},
                                          {true, true, false, false},
                                          {false, false, false, false}};
    if (position > 3)
        return;
    for (size_t i = 0; i < 4; ++i)
        gtk_widget_set_sensitive(widget_gtk(*page_buttons_[i]), states[position][i]);
}

void main_bar_t::set_header_sensitive(bool on) { gtk_widget_set_sensitive(header_box(), on); }

// ---- panel titles and status images ----

base::string_t main_bar_t::settings_title(const gui_app_t& app, uint32_t page) {
    base::string_t title = translate(app, "qx.cfg.title");
    for (const settings_page_t& p : settings_pages)
        if (p.page == page)
            return base::string_t(
                (std::string(title.c_str()) + "/" + translate(app, p.key).c_str()).c_str());
    return title;
}

void main_bar_t::show_panel(uint32_t kind, uint32_t page) {
    if (!app_.is_gui_thread()) {
        ui_dispatcher_post(
            dispatcher_, base::closure_t([this, kind, page] { show_panel_now(kind, page); }), this);
        return;
    }
    show_panel_now(kind, page);
}

void main_bar_t::set_playback_view(bool on) { playback_view_ = on; }

void main_bar_t::make_entry_read_only() {
    // Each change reloads the entry's style sheet and restyles the bar: a
    // panel switch that finds it read-only already leaves it alone.
    if (entry_.is_editable() || gtk_editable_get_editable(GTK_EDITABLE(entry_.field())))
        entry_.set_editable(false);
}

void main_bar_t::show_widget(GtkWidget* widget, bool visible) {
    if (widget == nullptr)
        return;
    if (visibility_plan_ == nullptr) {
        gtk_widget_set_visible(widget, visible);
        return;
    }
    for (auto& [planned, shown] : *visibility_plan_)
        if (planned == widget) {
            shown = visible;
            return;
        }
    visibility_plan_->emplace_back(widget, visible);
}

// A panel switch first puts the bar in its common state, then shows what
// the panel needs: many widgets went hidden and shown again within one
// switch, each time queueing a new size for the bar. The plan keeps the
// last word for each widget and applies only that.
class main_bar_t::visibility_plan_t {
public:
    explicit visibility_plan_t(main_bar_t& bar) : bar_(bar) { bar_.visibility_plan_ = &plan_; }
    ~visibility_plan_t() {
        bar_.visibility_plan_ = nullptr;
        for (const auto& [widget, shown] : plan_)
            gtk_widget_set_visible(widget, shown);
    }
    visibility_plan_t(const visibility_plan_t&) = delete;
    visibility_plan_t& operator=(const visibility_plan_t&) = delete;

private:
    main_bar_t& bar_;
    std::vector<std::pair<GtkWidget*, bool>> plan_;
};

GtkWidget* main_bar_t::entry_image() {
    GtkWidget* holder = widget_gtk(entry_.image_holder());
    return holder != nullptr ? gtk_bin_get_child(GTK_BIN(holder)) : nullptr;
}

void main_bar_t::show_panel_now(uint32_t kind, uint32_t page) {
    if (!built_)
        return;
    const visibility_plan_t plan(*this);
    if (kind != panel_connect) {
        if (parts_.dropdown)
            parts_.dropdown->hide();
        make_entry_read_only();
    }
    if (parts_.dropdown)
        parts_.dropdown->set_session(nullptr);
    show_widget(relay_image(), true);
    show_widget(security_image(), false);
    show_widget(widget_gtk(entry_), true);
    show_widget(entry_group(), true);
    show_widget(entry_image(), false);
    for (GtkWidget* w : {status_box(), session_box(), per_session_box(), header_box()})
        show_widget(w, false);
    show_widget(widget_gtk(spacer_), true);
    // In session mode the status images and a dozen tool buttons share
    // the row: a narrower address field keeps them on a 1200-pixel screen.
    gtk_widget_set_size_request(entry_.field(),
                                kind == panel_session ? session_field_width : field_width, -1);
    if (address_mode_)
        saved_address_ = entry_.text();
    address_mode_ = false;
    session_mode_ = false;

    auto title = [&](const base::string_t& text, bar_picture_t picture) {
        show_widget(connect_box(), false);
        show_title(text);
        set_entry_picture(picture_id(picture));
        show_widget(entry_image(), true);
    };
    switch (kind) {
    case panel_connect:
        for (button_t b : {button_t::connect, button_t::vpn, button_t::file_transfer})
            set_button_visible(b, true);
        set_button_visible(button_t::session_file_manager, false);
        show_widget(connect_box(), true);
        set_entry_text(saved_address_);
        make_entry_read_only();
        address_mode_ = true;
        break;
    case panel_welcome: title(translate(app_, "qx.welcome.longtitle"), bar_picture_t::ready); break;
    case panel_alias: title(translate(app_, "qx.alias.title"), bar_picture_t::ready); break;
    case panel_notices: title(translate(app_, "qx.foss.title"), bar_picture_t::permissions); break;
    case panel_recordings:
        title(translate(app_, "qx.playback_panel.short_title"), bar_picture_t::playback);
        break;
    case panel_settings: title(settings_title(app_, page), bar_picture_t::wrench); break;
    case panel_address_book:
        show_widget(widget_gtk(spacer_), false);
        gtk_widget_set_sensitive(header_box(), TRUE);
        show_widget(connect_box(), false);
        show_widget(relay_image(), false);
        show_widget(widget_gtk(entry_), false);
        show_widget(entry_group(), false);
        show_widget(header_box(), true);
        break;
    case panel_session:
        if (playback_view_) {
            title(base::string_t(), bar_picture_t::playback);
            return;
        }
        set_privacy(false);
        set_activity_first(false);
        set_activity_second(false);
        show_widget(relay_image(), false);
        show_widget(security_image(), true);
        show_widget(entry_image(), true);
        show_widget(status_box(), true);
        show_widget(session_box(), true);
        for (button_t b : {button_t::chat, button_t::actions, button_t::keyboard, button_t::display,
                           button_t::permissions, button_t::whiteboard, button_t::record_start})
            set_button_visible(b, true);
        for (bar_menu_t m : {bar_menu_t::actions, bar_menu_t::keyboard, bar_menu_t::display,
                             bar_menu_t::permissions})
            show_widget(menu_anchors_[size_t(m)], true);
        refresh_recording_buttons();
        set_status_images_visible(true);
        if (parts_.session && parts_.session->has_unread_chat())
            set_chat_attention(true);
        for (button_t b : {button_t::connect, button_t::vpn, button_t::file_transfer})
            set_button_visible(b, false);
        set_button_visible(button_t::session_file_manager, true);
        show_widget(connect_box(), true);
        show_widget(per_session_box(), true);
        set_session_state(session_state_);
        set_entry_text(saved_address_);
        refresh_favourite();
        address_mode_ = true;
        session_mode_ = true;
        break;
    default: break;
    }
    if (!feature("qx.features.sess_record")) {
        set_button_visible(button_t::record_start, false);
        set_button_visible(button_t::record_stop, false);
    }
}

void main_bar_t::set_title_mode(bool on) {
    // A connecting session shows its address as a title the user cannot
    // edit; the address returns with the established state.
    if (on)
        entry_.set_editable(false);
}

void main_bar_t::name_status_icon() {
    if (GtkWidget* icon = widget_gtk(entry_.image_holder()))
        gtk_widget_set_name(icon, "session_status_icon");
}

void main_bar_t::show_session_mode() { show_panel(panel_session, 0); }

void main_bar_t::set_privacy(bool on) {
    gtk_widget_set_sensitive(privacy_image(), on);
    gtk_widget_set_tooltip_markup(
        privacy_image(),
        translate(app_, on ? "qx.status.tooltip.privacy" : "qx.status.tooltip.privacy_disabled")
            .c_str());
}

void main_bar_t::set_activity_first(bool on) { gtk_widget_set_sensitive(activity_image(0), on); }
void main_bar_t::set_activity_second(bool on) { gtk_widget_set_sensitive(activity_image(1), on); }

void main_bar_t::set_clipboard_files(bool present) {
    gtk_widget_set_sensitive(clipboard_box(), present);
    gtk_widget_set_tooltip_markup(clipboard_box(),
                                  translate(app_, present ? "qx.status.tooltip.clipboard_files"
                                                          : "qx.accept.file_transfer.text")
                                      .c_str());
}

void main_bar_t::set_clipboard_progress(uint32_t percent) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_bar()), double(percent * 0.01f));
    if (percent == 100) {
        clipboard_progress_shown_ = false;
        show_widget(progress_bar(), false);
        show_widget(clipboard_box(), true);
    } else if (!clipboard_progress_shown_) {
        show_widget(progress_bar(), true);
        show_widget(clipboard_box(), false);
        clipboard_progress_shown_ = true;
    }
}

void main_bar_t::set_clipboard_files_handler(const base::closure_t& handler) {
    if (&handler != &clipboard_handler_)
        clipboard_handler_ = handler;
}

bool main_bar_t::on_clipboard_pressed(GtkWidget*, GdkEvent* event) {
    if (event == nullptr || event->type != GDK_2BUTTON_PRESS)
        return false;
    base::closure_t handler = clipboard_handler_;  // the handler may replace itself
    handler.call_if_set();
    return true;
}

void main_bar_t::set_secure(bool on) {
    cipher_known_ = on;
    refresh_security_image();
}

void main_bar_t::set_route(bool direct) {
    direct_ = direct;
    route_text_ =
        translate(app_, direct ? "qx.status.tooltip.direct_conn" : "qx.status.tooltip.tunnel_conn");
    refresh_security_image();
}

void main_bar_t::set_cipher(const base::string_t& name, const base::string_t& fingerprint) {
    cipher_text_ =
        format_s(translate(app_, "qx.status.tooltip.cipher"),
                 {translate(app_, "qx.status.tooltip.cipher.secure"),
                  translate(app_, "qx.status.tooltip.cipher.encryption"), name,
                  translate(app_, "qx.status.tooltip.cipher.fingerprint"), lower_hex(fingerprint)});
    cipher_known_ = true;
    refresh_security_image();
}

void main_bar_t::refresh_security_image() {
    const bar_picture_t picture = !cipher_known_ ? bar_picture_t::ready
                                  : direct_      ? bar_picture_t::lock
                                                 : bar_picture_t::relayed;
    security_picture_ = picture_id(picture);
    if (widget_gtk(security_image_) != nullptr)
        set_image(security_image_, security_picture_);
    base::string_t tooltip;
    if (!route_text_.empty() && !cipher_text_.empty())
        tooltip = base::string_t(
            (std::string(route_text_.c_str()) + "\r\r" + cipher_text_.c_str()).c_str());
    else if (!route_text_.empty())
        tooltip = route_text_;
    else if (!cipher_text_.empty())
        tooltip = cipher_text_;
    else
        return;
    security_tooltip_ = tooltip;
    if (widget_gtk(security_image_) != nullptr)
        gtk_widget_set_tooltip_text(widget_gtk(security_image_), tooltip.c_str());
}

void main_bar_t::set_session_time(const base::string_t&) {
    // Shown by the status popover, which is not built into this program
    // yet.
}

void main_bar_t::set_session_delegate(::session::i_session_window_delegate_t* delegate) {
    session_delegate_ = delegate;
}

void main_bar_t::set_session_status(const ::session::session_snapshot_t&,
                                    const ::session::peer_info_t&, ::session::session_state_t) {}

void main_bar_t::set_tab_images(bool) {}

}  // namespace ui::main
