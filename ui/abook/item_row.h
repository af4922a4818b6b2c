// ui/abook/item_row.h: the list-row form of one address-book entry: its
// picture, online state, name, alias (or host) and client ID, the connect,
// browse-files and menu buttons, the entry's context menu and the rename in
// place. Used by the list view (in address book), the connect panel
// (session entries and plain items) and the address suggestions (plain
// look). GUI thread only.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "frontend/abook/view_entry.h"
#include "ui/abook/item_menu.h"
#include "ui/abook/item_widget.h"
#include "ui/bordered_box.h"
#include "ui/entry_filter.h"
#include "ui/icon_widget.h"
#include "ui/label.h"
#include "ui/selection_group.h"
#include "ui/widget.h"

namespace ui {

// The icon and tooltip key of an online state; false for a value above 3.
bool online_state_look(uint8_t state, const embedded_image_t** icon, const char** tooltip_key);

// Removes every ',' and ';': names are stored in lists split at them.
base::string_t strip_separators(const base::string_t& text);

class abook_item_row_t : public bordered_box_t, public selectable_t {
public:
    // Gets the connect address of the row's item.
    using address_handler_t = base::callback_t<void(const base::string_t&)>;

    // Byte 1 of `options` marks a session entry, byte 2 the plain look.
    // Built completely, shown, with the entry's online state; selected
    // (clearing the group) when byte 3 is set.
    abook_item_row_t(selection_group_t& group, const abook_widget_context_t& context,
                     i_abook_item_actions_t& host, const abook::abook_view_entry_t& entry,
                     item_options_t options);
    // From a plain item: no discovery record, state unknown.
    static base::ref_ptr_t<abook_item_row_t> from_item(selection_group_t& group,
                                                       const abook_widget_context_t& context,
                                                       i_abook_item_actions_t& host,
                                                       const abook::abook_item_t& item,
                                                       item_options_t options);
    ~abook_item_row_t() override;

    const abook::abook_item_t& item() const { return item_; }
    uint32_t client_id() const { return item_.client_id; }
    const abook::abook_view_entry_t& entry() const { return entry_; }

    // 0 unknown, 1 offline, 2 online, 3 not monitored; others change
    // nothing.
    void set_online_state(uint8_t state);
    uint8_t online_state() const { return state_; }
    // What the state icon's tooltip says for the current state.
    base::string_t state_tooltip() const;

    // The row shows `item` in place of its own, as built from it (state
    // not monitored, not selected, no rename open): suggestion lists
    // change their rows' items at every key instead of building rows.
    void show_item(const abook::abook_item_t& item);

    void on_select(const address_handler_t& handler) { on_select_ = handler; }
    void on_activate(const address_handler_t& handler) { on_activate_ = handler; }

    // The menu's own entries.
    void begin_rename();
    bool is_renaming() const { return renaming_; }
    void wake();

    // Parts, for hosts and tests.
    // Built on first use: most rows never open it.
    abook_item_menu_t& menu() {
        ensure_menu();
        return menu_;
    }
    label_t& name_label() { return name_label_; }
    GtkWidget* alias_label() const { return alias_label_; }
    GtkWidget* id_label() const { return id_label_; }
    GtkWidget* state_image() const { return state_image_; }
    GtkWidget* picture_box() const { return widget_gtk(picture_box_); }
    GtkWidget* content_box() const { return widget_gtk(content_); }
    GtkWidget* rename_field() const { return widget_gtk(rename_entry_); }
    icon_widget_t* connect_button() const { return connect_button_.get(); }
    icon_widget_t* browse_button() const { return browse_button_.get(); }
    icon_widget_t* menu_button() const { return menu_button_.get(); }
    GtkWidget* menu_button_box() const { return menu_box_; }
    bool picture_loaded() const { return picture_loaded_; }
    // The content's current background.
    const base::color_t& content_colour() const { return content_colour_; }

protected:
    void on_selection_changed(bool selected) override;

private:
    void build();
    void load_picture();
    void set_content_colour(uint8_t r, uint8_t g, uint8_t b);
    void ensure_menu();
    void prepare_menu();
    void menu_entry(item_menu_entry_t entry);
    void commit_rename();
    void end_rename();
    bool draw_picture(GtkWidget* widget, cairo_t* cr);
    void draw_state(GtkWidget* widget, cairo_t* cr) const;
    bool button_pressed(GtkWidget* widget, GdkEvent* event);
    bool button_released(GtkWidget* widget, GdkEvent* event);
    bool pointer_entered(GtkWidget* widget, GdkEvent* event);
    bool pointer_left(GtkWidget* widget, GdkEvent* event);
    bool rename_key(GtkWidget* widget, GdkEvent* event);
    bool rename_focus_out(GtkWidget* widget, GdkEvent* event);

    abook_widget_context_t context_;
    i_abook_item_actions_t* host_;
    abook::abook_view_entry_t entry_;
    abook::abook_item_t item_;
    item_features_t features_;
    bool session_entry_;
    bool plain_look_;
    bool in_address_book_;
    bool picture_loaded_ = false;
    bool renaming_ = false;
    bool woken_ = false;
    uint8_t state_ = 3;
    address_handler_t on_select_;
    address_handler_t on_activate_;

    pixbuf_holder_t picture_;
    clickable_event_box_t picture_box_;
    clickable_event_box_t content_;
    GtkWidget* name_column_ = nullptr;
    label_t name_label_;
    GtkWidget* alias_label_ = nullptr;
    GtkWidget* id_label_ = nullptr;
    GtkWidget* state_image_ = nullptr;
    GtkWidget* menu_box_ = nullptr;
    base::ref_ptr_t<icon_widget_t> connect_button_;
    base::ref_ptr_t<icon_widget_t> browse_button_;
    base::ref_ptr_t<icon_widget_t> menu_button_;
    entry_filter_t rename_entry_;
    base::color_t content_colour_ = base::color_t::make(240, 240, 240, 255);
    abook_item_menu_t menu_;
};

}  // namespace ui
