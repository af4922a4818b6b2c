// ui/main/main_bar.h: the strip across the top of the front end's main
// window: the address entry that starts sessions (or the title line of
// the panel shown), the relay and session status images, the connect
// buttons, the session tool buttons with their menus, and the history,
// address-book and main-menu buttons. Built once, packed by the main
// window above its notebook; GTK main thread only, except show_panel.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/config/config_store.h"
#include "base/errors/result.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "service/admission/feature_state.h"
#include "ui/boxes.h"
#include "ui/button.h"
#include "ui/executor.h"
#include "ui/flat_entry.h"
#include "ui/icon_widget.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/session_menus.h"
#include "ui/session/session_bar.h"

typedef struct _PangoLayout PangoLayout;

namespace ui {
class gui_app_t;
}

namespace ui::main {

// What the bar reaches; every pointer is borrowed, may be null (its calls
// are then skipped) and must outlive the bar.
struct main_bar_parts_t {
    i_active_session_t* session = nullptr;
    i_popup_observer_t* popups = nullptr;
    i_bar_delegate_t* delegate = nullptr;
    i_panel_switch_t* panels = nullptr;
    i_frontend_t* frontend = nullptr;
    roster_source_t* roster = nullptr;
    i_address_dropdown_t* dropdown = nullptr;
};

class main_bar_t : public event_box_layout_t, public ui::session::i_session_bar_t {
public:
    main_bar_t(gui_app_t& app, const main_bar_parts_t& parts);
    ~main_bar_t() override;

    // Creates and packs the widgets. `show_address_entry` packs the entry
    // even while "qx.features.connect" is false. Once.
    void build(bool show_address_entry);

    // The entry's text to the front end (kind 125, or 10 for a file
    // transfer); empty text never reaches it.
    void connect(bool file_transfer);
    // A second front-end process when a session tab exists, else the
    // entry shows `text` and connects.
    virtual void connect_to_address(const base::string_t& text);
    // As connect_to_address, the text going through set_entry_text.
    virtual void connect_to_entry(const base::string_t& text);
    void connect_vpn();
    virtual void show_address_book();
    // 0 connecting, 1 ready, 2 offline, 3 playback; others ignored.
    void set_relay_state_icon(uint32_t kind);
    void toggle_favourite();
    bool is_favourite() const;
    bool has_session_tab() const;
    void enable();
    void disable();
    // (client ID, online state) pairs for the dropdown; a failed look-up
    // changes nothing.
    void set_online_states(result_t result,
                           const std::vector<std::pair<uint32_t, uint8_t>>& states);

    // Session tool buttons.
    void refresh_feature_buttons();
    void refresh_recording_buttons();
    void refresh_session_buttons();
    void set_file_manager_mode(bool on);
    void set_vpn_mode(bool on);
    void remove_session_widget(GtkWidget* widget);
    // Entry 8 (the whiteboard) decides the whiteboard button; fewer than
    // nine entries throw base::invalid_argument_exception_t ("index").
    void set_session_features(const std::vector<service::feature_state_t>& features);
    void set_vpn_available(bool available);
    virtual void start_chat_blink();
    void set_chat_attention(bool on);
    void stop_chat_blink();
    // One step of the blink timer (every 800 ms); false ends the timer.
    // The timer calls it; tests call it to step without waiting.
    bool chat_blink_step();
    // The bar builds its five menus itself; `menu` is
    // borrowed until replaced or the bar goes; null unsets.
    void set_menu(bar_menu_t which, i_bar_menu_t* menu);
    // The suggestions under the entry, borrowed until replaced or the bar
    // goes; null unsets. One shown is hidden first.
    void set_dropdown(i_address_dropdown_t* dropdown);
    void popup_menu(bar_menu_t which);

    // The address-book header, shown for the address-book panel; the
    // address-book view drives it.
    void set_address_book_name(const base::string_t& text);
    // Equal text leaves the entry untouched (no "changed", no filtering).
    void set_filter_text(const base::string_t& text);
    base::string_t filter_text() const;
    void set_sort_ascending();
    void set_sort_descending();
    // 0 grid, 1 list, 2 columns; other values leave the picture.
    void set_view_icon(uint32_t view_type);
    void set_page_text(const base::string_t& text);
    // 0 first of several pages, 1 a middle one, 2 the last of several, 3
    // the only page; other values change nothing.
    void set_paging(uint32_t position);
    void set_header_sensitive(bool on);
    // Re-reads the two watched settings ("qx.abook.view_type",
    // "qx.abook.items_per_page"); a value that does not convert is logged
    // and leaves the picture or text as it was.
    void read_header_settings();
    uint32_t view_picture() const { return view_picture_; }
    base::string_t items_per_page_text() const { return items_.text(); }
    base::string_t page_text() const { return page_text_; }
    icon_widget_t* page_button(int which) { return page_buttons_[which % 4]; }
    GtkWidget* filter_entry() const { return widget_gtk(filter_); }
    image_button_t& add_entry_button() { return add_entry_; }
    image_button_t& chooser_button() { return chooser_; }
    image_button_t& sort_button() { return sort_; }
    image_button_t& view_button() { return view_; }
    image_button_t& items_button() { return items_; }

    // The panel switch: kind of the main window's panel and the settings
    // page. Any thread: off the GUI thread it is posted.
    void show_panel(uint32_t kind, uint32_t page);
    void set_playback_view(bool on);

    // i_session_bar_t.
    void reset_session_widgets() override;
    void add_session_widget(GtkWidget* widget) override;
    void set_entry_text(const base::string_t& text) override;
    void set_saved_address(const base::string_t& text) override;
    void set_session_view(int32_t view) override;
    void set_title_mode(bool on) override;
    // Names the entry's status icon "session_status_icon" for the widget
    // map (tests aim at it); once the window is built.
    void name_status_icon();
    void show_session_mode() override;
    void set_session_state(uint32_t state) override;
    void set_secure(bool on) override;
    void set_route(bool direct) override;
    // `fingerprint` holds raw bytes, shown as lower-case hexadecimal.
    void set_cipher(const base::string_t& name, const base::string_t& fingerprint) override;
    void set_privacy(bool on) override;
    void set_activity_first(bool on) override;
    void set_activity_second(bool on) override;
    void set_clipboard_files(bool present) override;
    void set_clipboard_progress(uint32_t percent) override;
    void set_clipboard_files_handler(const base::closure_t& handler) override;
    void set_session_time(const base::string_t& text) override;
    void set_whiteboard_closed() override;
    void set_session_delegate(::session::i_session_window_delegate_t* delegate) override;
    void set_session_status(const ::session::session_snapshot_t& snapshot,
                            const ::session::peer_info_t& peer,
                            ::session::session_state_t state) override;
    void set_sensitive(bool on) override;
    void set_tab_images(bool alternate) override;

    // For the main window's tests and the demo: the parts by role.
    GtkWidget* entry_field() const { return entry_.field(); }
    flat_image_entry_t& entry() { return entry_; }
    // The address in the field, else the panel title drawn over it.
    base::string_t entry_text() const;
    const base::string_t& saved_address() const { return saved_address_; }
    bool address_mode() const { return address_mode_; }
    bool session_mode() const { return session_mode_; }
    bool file_manager_mode() const { return file_manager_mode_; }
    uint32_t session_state() const { return session_state_; }
    uint32_t relay_state() const { return relay_state_; }
    uint32_t entry_picture() const { return entry_picture_; }
    // The font the entry shows in: "DejaVu Sans Light 12" while it is
    // empty (the placeholder), "DejaVu Sans 12" with an address or title.
    const char* entry_font_name() const;
    uint32_t security_picture() const { return security_picture_; }
    const base::string_t& security_tooltip() const { return security_tooltip_; }
    bool favourite_shown() const { return favourite_shown_; }
    bool badge_visible() const { return badge_visible_; }
    uint32_t chat_blink_counter() const { return chat_blink_counter_; }
    bool clipboard_progress_shown() const { return clipboard_progress_shown_; }

    enum class button_t : uint32_t {
        connect,
        vpn,
        file_transfer,
        session_file_manager,
        chat,
        actions,
        keyboard,
        display,
        permissions,
        whiteboard,
        record_start,
        record_stop,
        history,
        address_book,
        main_menu,
        count,
    };
    // Null for a button the feature switches left out.
    icon_widget_t* button(button_t which);
    // Visible and with every ancestor up to the bar visible.
    bool is_shown(GtkWidget* widget) const;
    bool button_shown(button_t which);
    GtkWidget* relay_image() const { return widget_gtk(relay_image_); }
    GtkWidget* security_image() const { return widget_gtk(security_image_); }
    GtkWidget* privacy_image() const { return widget_gtk(privacy_image_); }
    GtkWidget* activity_image(int which) const {
        return widget_gtk(which ? activity_second_ : activity_first_);
    }
    GtkWidget* clipboard_box() const { return widget_gtk(clipboard_box_); }
    GtkWidget* progress_bar() const { return widget_gtk(progress_bar_); }
    GtkWidget* favourite_button() { return widget_gtk(favourite_); }
    GtkWidget* connect_box() const { return widget_gtk(connect_box_); }
    GtkWidget* session_box() const { return widget_gtk(session_box_); }
    GtkWidget* per_session_box() const { return widget_gtk(per_session_box_); }
    GtkWidget* status_box() const { return widget_gtk(status_box_); }
    GtkWidget* header_box() const { return widget_gtk(header_box_); }
    GtkWidget* entry_group() const { return widget_gtk(entry_group_); }
    keyboard_menu_t& keyboard_menu() { return keyboard_menu_; }
    display_menu_t& display_menu() { return display_menu_; }
    actions_menu_t& actions_menu() { return actions_menu_; }
    permissions_menu_t& permissions_menu() { return permissions_menu_; }
    application_menu_t& application_menu() { return application_menu_; }

    // The rule the panel switch uses for the settings title.
    static base::string_t settings_title(const gui_app_t& app, uint32_t page);

private:
    bool feature(const char* key) const;
    void show_dropdown();
    bool on_entry_pressed(GtkWidget*, GdkEvent*);
    bool on_entry_focus_out(GtkWidget*, GdkEvent*);
    void on_entry_key(GtkWidget*, GdkEvent* event);
    bool on_entry_image_released(GtkWidget*, GdkEvent*);
    bool on_clipboard_pressed(GtkWidget*, GdkEvent* event);
    void on_chat_clicked();
    void on_whiteboard_clicked();
    static int chat_blink_tick(void* self);
    void show_panel_now(uint32_t kind, uint32_t page);
    void set_entry_picture(uint32_t picture);
    void refresh_security_image();
    void refresh_favourite();
    void make_button(button_t which, uint32_t picture, const char* tooltip);
    void set_button_visible(button_t which, bool visible);
    void set_status_images_visible(bool visible);
    void set_image(widget_t& image, uint32_t picture);

    gui_app_t& app_;
    main_bar_parts_t parts_;
    ui_dispatcher_t dispatcher_;
    bool built_ = false;

    bool address_mode_ = false;
    bool session_mode_ = false;
    bool playback_view_ = false;
    bool skip_next_entry_text_ = false;
    base::string_t saved_address_;
    bool file_manager_mode_ = false;
    bool vpn_mode_ = false;

    uint32_t session_state_ = 2;
    int32_t session_view_ = -1;
    uint32_t session_widget_count_ = 0;
    bool whiteboard_available_ = false;
    uint32_t chat_blink_counter_ = 0;
    uint32_t chat_blink_timer_ = 0;
    bool badge_visible_ = false;

    bool cipher_known_ = false;
    bool direct_ = false;
    base::string_t route_text_;
    base::string_t cipher_text_;
    base::string_t security_tooltip_;
    bool clipboard_progress_shown_ = false;
    base::closure_t clipboard_handler_;
    ::session::i_session_window_delegate_t* session_delegate_ = nullptr;

    uint32_t relay_state_ = 0xffffffffu;
    uint32_t entry_picture_ = 0xffffffffu;
    uint32_t security_picture_ = 0xffffffffu;
    bool favourite_shown_ = false;

    // Widgets, in packing order.
    box_t row_;
    plain_widget_t relay_image_;
    plain_widget_t security_image_;
    clickable_event_box_t entry_group_;
    box_t entry_row_;
    flat_image_entry_t entry_;
    event_box_layout_t status_box_;
    plain_widget_t privacy_image_;
    plain_widget_t activity_first_;
    plain_widget_t activity_second_;
    clickable_event_box_t clipboard_box_;
    plain_widget_t clipboard_image_;
    plain_widget_t progress_bar_;
    image_button_t favourite_;
    box_t per_session_box_;
    box_t connect_box_;
    box_t session_box_;
    box_t header_box_;
    box_t spacer_;
    box_t right_box_;
    event_box_layout_t line_;
    // Address-book header.
    struct header_watcher_t : base::config_watcher_t {
        main_bar_t* bar = nullptr;
        void on_key_changed(const base::string_t& key, int32_t layer) override;
    };
    void build_header();
    void make_entry_read_only();
    // A panel's title shows over the emptied, read-only field; an
    // address set in the field drops it.
    void show_title(const base::string_t& text);
    void drop_title();
    void name_field();
    bool draw_empty_field(GtkWidget* widget, cairo_t* cr);
    base::string_t title_;
    base::string_t title_laid_out_;        // the text title_layout_ holds
    PangoLayout* title_layout_ = nullptr;  // owned, made at the first draw
    base::string_t placeholder_;
    PangoLayout* placeholder_layout_ = nullptr;  // owned, made at the first draw
    draw_slot_t placeholder_draw_;
    // Shows or hides `widget` (null: nothing), through the visibility plan
    // of a panel switch while one runs.
    void show_widget(GtkWidget* widget, bool visible);
    GtkWidget* entry_image();
    class visibility_plan_t;
    std::vector<std::pair<GtkWidget*, bool>>* visibility_plan_ = nullptr;
    // Whether refresh_favourite has set the star's picture yet.
    bool favourite_picture_set_ = false;
    header_watcher_t header_watcher_;
    bool watching_ = false;
    image_button_t chooser_;
    event_box_layout_t header_line_;
    image_button_t add_entry_;
    plain_widget_t filter_;
    plain_slot_t filter_changed_;
    image_button_t sort_;
    image_button_t view_;
    std::array<icon_widget_t*, 4> page_buttons_{};
    plain_widget_t page_label_;
    image_button_t items_;
    base::string_t page_text_{"1/1"};
    uint32_t view_picture_ = 0xffffffffu;

    std::array<icon_widget_t*, size_t(button_t::count)> buttons_{};
    std::vector<base::ref_ptr_t<icon_widget_t>> owned_buttons_;
    std::array<GtkWidget*, size_t(bar_menu_t::count)> menu_anchors_{};
    std::array<i_bar_menu_t*, size_t(bar_menu_t::count)> menus_{};
    std::array<plain_slot_t, 2 * size_t(bar_menu_t::count)> menu_slots_;
    keyboard_menu_t keyboard_menu_;
    display_menu_t display_menu_;
    actions_menu_t actions_menu_;
    permissions_menu_t permissions_menu_;
    application_menu_t application_menu_;
};

}  // namespace ui::main
