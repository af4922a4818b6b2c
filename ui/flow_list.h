// ui/flow_list.h: containers that lay widgets out left to right and wrap
// them onto further lines. flow_box_t wraps a GtkFlowBox for grids of equal
// tiles; wrap_list_t is a scrolling stack of lines that reflows itself:
// once per main-loop turn after its width or content changed, it puts on
// each line as many items as fit, in one step for the whole list (never
// while GTK lays it out). Items stay in the order they were added. The
// caller owns the items and removes them before destroying them. GUI
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/ref_counted.h"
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

// What a line tells its list.
class wrap_line_host_t {
public:
    virtual ~wrap_line_host_t();
    // The line's content or width changed: the list reflows soon.
    virtual void line_changed() = 0;
};

class wrap_line_t : public bin_t {
public:
    wrap_line_t(wrap_line_host_t* host, int32_t position, int32_t fixed_height);
    ~wrap_line_t() override;

    void add(GtkWidget* widget, bool at_front);
    // Whether the line held the widget.
    bool remove(GtkWidget* widget);
    // Keeps the items [first, first + count) and takes the others out of
    // the line, appending them to `taken` in order, each with a reference
    // the caller drops once it has packed it again.
    void keep_only(size_t first, size_t count, std::vector<GtkWidget*>& taken);
    void clear();
    uint32_t count() const { return uint32_t(items_.size()); }
    GtkWidget* first() const { return items_.empty() ? nullptr : items_.front(); }
    void set_position(int32_t position) { position_ = position; }
    int32_t position() const { return position_; }
    const std::vector<GtkWidget*>& items() const { return items_; }
    widget_t& row_box() { return row_box_; }

private:
    void update_policy();
    void unpack(GtkWidget* widget);

    wrap_line_host_t* host_;
    int32_t position_;
    bin_t viewport_;
    clickable_event_box_t background_;
    adjustment_t hadjustment_, vadjustment_;
    box_t row_box_;
    box_t filler_;
    std::vector<GtkWidget*> items_;
};

class wrap_list_t : public container_t, public wrap_line_host_t {
public:
    // `fixed_height` not negative: every line requests a height of 24.
    explicit wrap_list_t(int32_t fixed_height);
    ~wrap_list_t() override;

    void append(widget_t& widget);
    // Adds at the end of the last line (a new line when asked or when there
    // is none); the widget's place in the list's items.
    uint32_t add(GtkWidget* widget, bool new_line, bool at_front);
    void remove(widget_t& widget);
    void remove(GtkWidget* widget);
    void clear();
    void show() override;
    void hide();
    bool is_visible() const { return visible_; }

    uint32_t line_count() const { return uint32_t(lines_.size()); }
    wrap_line_t& line(uint32_t index) const { return *lines_.at(index); }
    const std::vector<GtkWidget*>& items() const { return items_; }
    // Whether a reflow waits for the next turn of the main loop.
    bool reflow_pending() const { return reflow_source_ != 0; }

    void line_changed() override;

private:
    void erase_line(uint32_t index);
    void new_line();
    void on_allocate(GtkWidget*, GtkAllocation* allocation);
    void schedule_reflow();
    void reflow();

    bool visible_ = false;
    int32_t fixed_height_;
    std::vector<base::ref_ptr_t<wrap_line_t>> lines_;
    // Emptied last lines, hidden after the shown ones for the next reflow
    // that needs a line: making and destroying lines was most of its cost.
    std::vector<base::ref_ptr_t<wrap_line_t>> spare_;
    bin_t scroller_;
    bin_t viewport_;
    adjustment_t hadjustment_, vadjustment_;
    box_t line_box_;
    std::vector<GtkWidget*> items_;
    unsigned int reflow_source_ = 0;
    // Moves since the list last changed width or content: each item moves
    // at most twice, so a reflow that would undo the last one (a scroll bar
    // coming and going) ends.
    uint32_t moves_ = 0;
    int last_width_ = -1;
};

}  // namespace ui
