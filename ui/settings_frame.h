// ui/settings_frame.h: the frame of the settings window: the red header
// title and a navigation list of the pages on the left; the current page's
// red title over a thin rule and a vertically scrolling page area on the
// right. Each page gets a holder to build its widgets into, once. GUI
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "ui/boxes.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

struct embedded_image_t;

// One page's entry in the navigation list: icon and name, a red bar and
// red text while its page is the current one.
class settings_nav_item_t : public clickable_event_box_t {
public:
    using click_handler_t = base::callback_t<void(uint32_t)>;
    // A null selected icon shows the normal one in both states.
    settings_nav_item_t(GdkPixbuf* icon, GdkPixbuf* selected_icon);
    ~settings_nav_item_t() override;

    void set_selected(bool selected);
    bool selected() const { return selected_; }
    void set_index(uint32_t index) { index_ = index; }
    uint32_t index() const { return index_; }
    // Plain text.
    void set_text(const base::string_t& text);
    void set_icons(GdkPixbuf* icon, GdkPixbuf* selected_icon);
    void on_click(const click_handler_t& handler);
    label_t& label() { return label_; }
    widget_t& normal_icon() { return normal_icon_; }
    widget_t& selected_icon() { return selected_icon_; }

private:
    bool paint(GtkWidget* widget, cairo_t* cr);
    bool on_release(GtkWidget*, GdkEvent*);

    bool hovered_ = false;
    bool selected_ = false;
    uint32_t index_ = 0;
    box_t row_;
    box_t spacer_;
    box_t text_box_;
    label_t label_;
    plain_widget_t selected_icon_;
    plain_widget_t normal_icon_;
    click_handler_t on_click_;
};

// The container of one page (#F0F0F0, spacing 5): the page builds into
// inner().
class settings_page_holder_t : public event_box_layout_t {
public:
    settings_page_holder_t(const base::string_t& title, uint8_t id, GdkPixbuf* icon,
                           GdkPixbuf* selected_icon);
    ~settings_page_holder_t() override;

    uint8_t id() const { return id_; }
    const base::string_t& title() const { return title_; }
    settings_nav_item_t& nav_item() { return nav_item_; }

private:
    base::string_t title_;
    uint8_t id_;
    settings_nav_item_t nav_item_;
};

// Told after every selection (also of the current page again).
class settings_frame_owner_t {
public:
    virtual ~settings_frame_owner_t();
    virtual void on_page_changed() = 0;
};

class settings_frame_t : public container_t {
public:
    struct entry_t {
        base::ref_ptr_t<settings_page_holder_t> holder;
        base::ref_ptr_t<settings_page_t> page;
        bool built = false;
    };

    // `owner` may be null; borrowed.
    explicit settings_frame_t(settings_frame_owner_t* owner);
    ~settings_frame_t() override;

    // Up to 16 bytes on one line; longer titles break at their first blank
    // onto a second line.
    void set_title(const base::string_t& title);
    const base::string_t& title() const { return title_; }
    // With `later`, add_page leaves each page unbuilt until it is first
    // selected: a window opens with only the page it shows built. Before
    // the first add_page.
    void build_pages_when_selected(bool later) { build_when_selected_ = later; }
    // Builds the page into its new holder (unless built when selected);
    // the first page is selected.
    uint32_t add_page(const base::string_t& title, GdkPixbuf* icon, GdkPixbuf* selected_icon,
                      const base::ref_ptr_t<settings_page_t>& page, uint8_t id);
    uint32_t add_page_from_images(const base::string_t& title, const embedded_image_t& icon,
                                  const embedded_image_t& selected_icon,
                                  const base::ref_ptr_t<settings_page_t>& page, uint8_t id);
    // A gap of that size in the navigation list.
    void add_gap(int32_t width, int32_t height);
    // An index past the count ends the process (explode).
    void select_page(uint32_t index);
    // The first page with the low 8 bits of `id`; false when none.
    bool select_page_by_id(uint32_t id);
    // Throw base::invalid_argument_exception_t ("index") without pages.
    base::ref_ptr_t<settings_page_holder_t> current_holder() const;
    base::ref_ptr_t<settings_page_t> current_page() const;
    base::ref_ptr_t<settings_page_holder_t> find_holder(uint32_t id) const;
    base::ref_ptr_t<settings_page_t> find_page(uint32_t id) const;
    // An index past the count ends the process (explode).
    const entry_t& entry_at(uint32_t index) const;
    uint32_t page_count() const { return uint32_t(entries_.size()); }
    uint32_t current_index() const { return current_index_; }

    label_t& title_line1() { return title_line1_; }
    label_t& title_line2() { return title_line2_; }
    label_t& page_title() { return page_title_; }
    widget_t& viewport() { return viewport_; }
    widget_t& scroller() { return scroller_; }

private:
    const entry_t& checked_entry(uint32_t index) const;
    void build_entry(uint32_t index);
    void tell_owner();

    base::logger_t log_{"settings_frame"};
    base::string_t title_;
    settings_frame_owner_t* owner_;
    bool build_when_selected_ = false;
    std::vector<entry_t> entries_;
    bool page_shown_ = false;
    event_box_hlayout_t root_row_;
    event_box_layout_t left_column_;
    event_box_layout_t right_column_;
    event_box_layout_t vertical_rule_{203, 204, 201, 0};
    event_box_layout_t horizontal_rule_{203, 204, 201, 0};
    event_box_hlayout_t content_row_;
    event_box_layout_t content_column_;
    box_t header_spacer_, header_row_, header_titles_;
    label_t title_line1_, title_line2_, page_title_;
    event_box_hlayout_t page_title_bar_;
    box_t page_title_spacer_;
    event_box_layout_t nav_list_;
    gobject_holder_t h_adjustment_, v_adjustment_;
    bin_t scroller_;
    bin_t viewport_;
    uint32_t current_index_ = 0;
};

// gtk_widget_set_no_show_all on the widget's GtkWidget.
void widget_set_no_show_all(widget_t& widget, bool no_show_all);

}  // namespace ui
