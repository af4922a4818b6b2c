// ui/flow_list.h: containers that lay widgets out left to right and wrap
// them onto further lines. flow_box_t wraps a GtkFlowBox for grids of equal
// tiles; wrap_list_t is a scrolling stack of lines of widgets of varying
// width: each layout puts on each line as many items as fit its width (at
// least one, so an item wider than the list is alone on its line and the
// list scrolls). Items stay in the order they were added. The caller owns
// the items and removes them before destroying them (an item destroyed in
// the list leaves it). GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/widget.h"

namespace ui {

class flow_box_t : public container_t {
public:
    // Homogeneous, no selection, aligned to the start.
    flow_box_t();
    ~flow_box_t() override;
    // A widget inside one of the flow box's cells (the cell holds it).
    bool has_child(GtkWidget* child) const override;
    // Removes the widget's cell; nothing for a foreign widget.
    void remove_child(GtkWidget* child) override;
    void add(widget_t& child);
    void set_homogeneous(bool homogeneous);
    void set_selection_mode(int mode);
    int selection_mode() const;
    void set_min_children_per_line(uint32_t count);
    void set_max_children_per_line(uint32_t count);
    uint32_t min_children_per_line() const;
    uint32_t max_children_per_line() const;
};

// What the list's layout widget asks of its list while GTK measures and
// allocates it. The layout holds every item as its own child; the list
// says how they break into lines.
class wrap_line_host_t {
public:
    virtual ~wrap_line_host_t();
    // The widest item (the least the list can be) and every item on one
    // line.
    virtual void line_widths(int& minimum, int& natural) = 0;
    // The height of the lines at `width`.
    virtual int lines_height(int width) = 0;
    // Breaks the items into lines at the allocation's width and places them.
    virtual void place_lines(const GtkAllocation& allocation) = 0;
    // The items in display order.
    virtual const std::vector<GtkWidget*>& line_items() const = 0;
    // GTK took an item out of the layout (removed or destroyed).
    virtual void line_item_removed(GtkWidget* item) = 0;
};

// One line of a wrap list: a run of the list's items in display order,
// with where the last layout put it. Lines are records the list keeps; the
// items are children of one layout widget, so moving an item to another
// line only moves where it is drawn.
class wrap_line_t {
public:
    int32_t position() const { return position_; }
    uint32_t count() const { return count_; }
    GtkWidget* first() const { return count_ == 0 ? nullptr : (*list_items_)[begin_]; }
    // The allocated width of the first item; -1 when the line is empty.
    int first_width() const;
    std::span<GtkWidget* const> items() const {
        return {list_items_->data() + begin_, size_t(count_)};
    }
    // Top and height in the list's content at the last layout (the height
    // is at least 24 with a fixed height).
    int y() const { return y_; }
    int height() const { return height_; }

private:
    friend class wrap_list_t;
    wrap_line_t(const std::vector<GtkWidget*>* list_items, size_t begin, int32_t position)
        : list_items_(list_items), begin_(begin), position_(position) {}

    const std::vector<GtkWidget*>* list_items_;
    size_t begin_;  // in the list's items
    uint32_t count_ = 0;
    int32_t position_;
    int y_ = 0;
    int height_ = 0;
};

class wrap_list_t : public container_t, public wrap_line_host_t {
public:
    // `fixed_height` not negative: every line is at least 24 high.
    explicit wrap_list_t(int32_t fixed_height);
    ~wrap_list_t() override;

    void append(widget_t& widget);
    // Adds at the end (or the front) of the last line, on a new line when
    // asked or when there is none, until the next layout puts every item
    // on the line where it fits; the widget's place in the list's items.
    // UINT32_MAX for a null widget or one inside another container.
    uint32_t add(GtkWidget* widget, bool new_line, bool at_front);
    void remove(widget_t& widget);
    void remove(GtkWidget* widget);
    void clear();
    void show() override;
    void hide();
    bool is_visible() const { return visible_; }

    uint32_t line_count() const { return uint32_t(lines_.size()); }
    const wrap_line_t& line(uint32_t index) const { return lines_.at(index); }
    const std::vector<GtkWidget*>& items() const { return items_; }
    // The widget that holds the items (the lines' width is its width).
    GtkWidget* layout_gtk() const { return widget_gtk(layout_); }

    void line_widths(int& minimum, int& natural) override;
    int lines_height(int width) override;
    void place_lines(const GtkAllocation& allocation) override;
    const std::vector<GtkWidget*>& line_items() const override { return items_; }
    void line_item_removed(GtkWidget* item) override;

private:
    // Item sizes at their natural width (0 × 0 for a hidden item).
    void measure();
    // Breaks the measured items into lines at `width`; the total height.
    int break_lines(int width, std::vector<wrap_line_t>& lines) const;
    void renumber(size_t from);

    bool visible_ = false;
    int32_t fixed_height_;
    std::vector<wrap_line_t> lines_;
    bin_t scroller_;
    bin_t viewport_;
    adjustment_t hadjustment_, vadjustment_;
    container_t layout_;
    std::vector<GtkWidget*> items_;
    // Scratch of measure(), parallel to items_.
    std::vector<int> widths_, heights_;
    std::vector<wrap_line_t> scratch_lines_;
};

}  // namespace ui
