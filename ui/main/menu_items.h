// ui/main/menu_items.h: the on/off and one-of-many entries of the session
// menus. Each shows its state as a check or radio picture before its text
// inside the entry (not a widget of its own that could take the click);
// the entry's "activate" flips or selects it before the menu's handler
// runs. GUI thread only.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/menu.h"
#include "ui/toggle_group.h"

namespace ui::main {

class check_menu_item_t : public menu_item_t {
public:
    explicit check_menu_item_t(GtkWidget* item = nullptr);
    ~check_menu_item_t() override;

    // A GtkMenuItem gets the picture and its own label as text; null (or
    // another widget) detaches and drops the "activate" connection.
    void attach_item(GtkWidget* item, const gui_app_t* app, uint32_t feature_state) override;
    // A new GtkMenuItem labelled `text`, attached.
    void populate(const base::string_t& text, const gui_app_t* app, uint32_t feature_state);
    void set_label(const base::string_t& text) override;
    base::string_t text() const override;
    // Flips the state; "activate" runs it.
    void activated() override;
    bool toggle();
    bool is_checked() const { return checked_; }
    void set_checked(bool checked);
    // "text (reason)" unless both flags are set or there is no app: the
    // reason is "qx.menu.disallowed" when not allowed, else
    // "qx.menu.unsupported".
    void set_text_gated(const base::string_t& text, const gui_app_t* app, bool allowed,
                        bool supported);

private:
    void update_picture();

    bool checked_ = false;
    base::string_t label_text_;
    plain_widget_t picture_;
    plain_widget_t label_;
};

// One entry of a radio group: selecting it deselects the group's others.
class radio_menu_item_t : public menu_item_t, public toggle_group_member_t {
public:
    explicit radio_menu_item_t(GtkWidget* item = nullptr,
                               const base::locked_ref_ptr_t<toggle_group_t>& group = {});
    ~radio_menu_item_t() override;

    void attach_item(GtkWidget* item, const gui_app_t* app, uint32_t feature_state) override;
    // Joins `group` (the first entry of an empty group starts selected).
    void attach_with_group(GtkWidget* item, const base::locked_ref_ptr_t<toggle_group_t>& group,
                           const gui_app_t* app, uint32_t feature_state);
    void set_label(const base::string_t& text) override;
    base::string_t text() const override;
    // Selects the entry; "activate" runs it.
    void activated() override;
    bool is_selected() const { return selected_; }
    void set_selected(bool selected);

    bool is_checked() const override { return selected_; }
    void set_checked(bool checked) override;

private:
    void update_picture();
    void leave_group();

    bool selected_ = false;
    base::string_t label_text_;
    base::locked_ref_ptr_t<toggle_group_t> group_;
    plain_widget_t picture_;
    plain_widget_t label_;
};

}  // namespace ui::main
