// ui/flow_list.h: containers that lay widgets out left to right and wrap
// them onto further lines. flow_box_t wraps a GtkFlowBox for grids of equal
// tiles; wrap_list_t is a scrolling stack of lines that reflows itself:
// a line whose content grows wider than the line hands its last widget to
// the front of the next line, and pulls the next line's first widget up
// when it fits at its end. Items stay in the order they were added. The
// caller owns the items and removes them before destroying them. GUI
// thread only.
#pragma once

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

// What a line asks of its list.
class wrap_line_host_t {
public:
    virtual ~wrap_line_host_t();
    virtual void push_to_next_line(GtkWidget* widget, int32_t position) = 0;
    // Items of the next line; 0 when none follows.
    virtual uint32_t next_line_count(int32_t position) const = 0;
    // -1 when no line follows or it is empty.
    virtual int32_t next_line_first_width(int32_t position) const = 0;
    // Null when no line follows or it is empty; an emptied line goes.
    virtual GtkWidget* take_from_next_line(int32_t position) = 0;
    // Whether a line may still move a widget in this round of reflows.
    virtual bool may_move() = 0;
};

class wrap_line_t : public bin_t {
public:
    wrap_line_t(wrap_line_host_t* host, int32_t position, int32_t fixed_height);
    ~wrap_line_t() override;

    void add(GtkWidget* widget, bool at_front);
    // Whether the line held the widget.
    bool remove(GtkWidget* widget);
    void clear();
    uint32_t count() const { return uint32_t(items_.size()); }
    GtkWidget* first() const { return items_.empty() ? nullptr : items_.front(); }
    int32_t first_width() const;
    void clear_realized() { realized_ = false; }
    void set_position(int32_t position) { position_ = position; }
    int32_t position() const { return position_; }
    const std::vector<GtkWidget*>& items() const { return items_; }
    widget_t& row_box() { return row_box_; }

private:
    // `may_restructure`: a move may add or remove a line (not while GTK
    // lays the list out).
    void reflow(bool may_restructure);
    void update_policy();
    void schedule_reflow();

    wrap_line_host_t* host_;
    int32_t position_;
    int32_t fixed_height_;
    bool realized_ = false;
    double last_upper_ = 0.0;
    unsigned int reflow_source_ = 0;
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

    void push_to_next_line(GtkWidget* widget, int32_t position) override;
    uint32_t next_line_count(int32_t position) const override;
    int32_t next_line_first_width(int32_t position) const override;
    GtkWidget* take_from_next_line(int32_t position) override;
    bool may_move() override;

private:
    wrap_line_t* next_line(int32_t position) const;
    void erase_line(uint32_t index);
    void new_line();
    void on_allocate(GtkWidget*, GtkAllocation* allocation);

    bool visible_ = false;
    int32_t fixed_height_;
    std::vector<base::ref_ptr_t<wrap_line_t>> lines_;
    bin_t scroller_;
    bin_t viewport_;
    adjustment_t hadjustment_, vadjustment_;
    box_t line_box_;
    std::vector<GtkWidget*> items_;
    // Moves since the list last changed width or content: a round of
    // reflows makes at most two moves per item, so it always ends.
    uint32_t moves_ = 0;
    int last_width_ = -1;
};

}  // namespace ui
