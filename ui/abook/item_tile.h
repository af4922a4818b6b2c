// ui/abook/item_tile.h: the tile form of one address-book entry: its
// picture part (thumbnail or compact, big or small) with the name and the
// menu button, the entry's context menu, the rename in place and the
// wake request that lasts until the entry comes online. The menu and the
// rename field are made when first needed: a section shows hundreds of
// tiles that are mostly never opened or renamed. GUI thread only.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "base/memory/ref_counted.h"
#include "base/threads/callback.h"
#include "frontend/abook/view_entry.h"
#include "ui/abook/item_menu.h"
#include "ui/abook/item_widget.h"
#include "ui/abook/thumbnail_tile.h"
#include "ui/entry_filter.h"
#include "ui/icon_widget.h"
#include "ui/label.h"
#include "ui/selection_group.h"
#include "ui/widget.h"

namespace ui {

class abook_item_tile_t : public box_t, public selectable_t {
public:
    using address_handler_t = base::callback_t<void(const base::string_t&)>;

    // Byte 1 of `options`: compact picture part from the entry's peer
    // record; byte 2: small size. Selected (clearing the group) when
    // byte 3 is set.
    abook_item_tile_t(selection_group_t& group, const abook::abook_view_entry_t& entry,
                      const abook_widget_context_t& context, i_abook_item_actions_t& host,
                      item_options_t options);
    static base::ref_ptr_t<abook_item_tile_t> from_item(selection_group_t& group,
                                                        const abook::abook_item_t& item,
                                                        const abook_widget_context_t& context,
                                                        i_abook_item_actions_t& host,
                                                        item_options_t options);
    ~abook_item_tile_t() override;

    const abook::abook_item_t& item() const { return item_; }
    uint32_t client_id() const { return item_.client_id; }
    const abook::abook_view_entry_t& entry() const { return entry_; }

    void on_select(const address_handler_t& handler) { on_select_ = handler; }
    void on_activate(const address_handler_t& handler) { on_activate_ = handler; }

    // The picture part's state; 0 and 1 show the power-on entry, 2 hides
    // it and ends a wake request.
    void set_online_state(uint8_t state);
    void set_thumbnail(const base::string_t& path);

    void begin_rename();
    bool is_renaming() const { return renaming_; }
    void wake();
    bool is_waking() const { return waking_; }

    // Builds the menu on the first call.
    abook_item_menu_t& menu();
    bool has_menu() const { return menu_built_; }
    thumbnail_tile_t& picture() const { return *picture_.get(); }
    GtkWidget* event_box() const { return widget_gtk(event_box_); }
    GtkWidget* name_label() const { return name_label_; }
    GtkWidget* name_box() const { return widget_gtk(name_box_); }
    // Null until the first rename.
    GtkWidget* rename_field() const { return widget_gtk(rename_entry_); }
    icon_widget_t& menu_button() const { return *menu_button_.get(); }
    bool is_small() const { return small_; }

protected:
    void on_selection_changed(bool selected) override;

private:
    void build();
    void set_event_box_colour(uint8_t r, uint8_t g, uint8_t b);
    void prepare_menu();
    void set_wake_visible(bool visible);
    void menu_entry(item_menu_entry_t entry);
    GtkWidget* make_rename_field();
    void finish_rename(bool discard);
    bool draw_outline(GtkWidget* widget, cairo_t* cr);
    bool button_pressed(GtkWidget* widget, GdkEvent* event);
    bool button_released(GtkWidget* widget, GdkEvent* event);
    bool rename_key(GtkWidget* widget, GdkEvent* event);
    bool rename_focus_out(GtkWidget* widget, GdkEvent* event);
    void menu_button_clicked();

    abook_widget_context_t context_;
    i_abook_item_actions_t* host_;
    item_features_t features_;
    abook::abook_item_t item_;
    abook::abook_view_entry_t entry_;
    bool small_;
    bool renaming_ = false;
    bool waking_ = false;
    bool in_address_book_;
    bool session_entry_;
    bool menu_built_ = false;
    // The power-on entry's visibility as the online state last set it,
    // applied when the menu is built.
    bool wake_visible_ = true;
    address_handler_t on_select_;
    address_handler_t on_activate_;

    base::ref_ptr_t<thumbnail_tile_t> picture_;
    clickable_event_box_t event_box_;
    box_t name_row_;  // holds the name box: the content (small) or the bottom row
    box_t name_box_;  // held while the rename field takes its place
    GtkWidget* name_label_ = nullptr;
    base::ref_ptr_t<icon_widget_t> menu_button_;
    entry_filter_t rename_entry_;
    abook_item_menu_t menu_;
};

}  // namespace ui
