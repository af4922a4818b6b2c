// ui/grid.h: grids: grid_t over a GtkGrid (spacing, children with margins,
// rows), and wrap_grid_t, which flows its items into rows by the widths
// they request whenever it gets a new width; plus the GtkNotebook page
// look-ups and a plain white background painter. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

typedef struct _GtkGrid GtkGrid;

namespace ui {

class grid_t : public container_t {
public:
    grid_t();
    ~grid_t() override;

    GtkGrid* gtk() const;
    void set_row_spacing(uint32_t pixels);
    void set_column_spacing(uint32_t pixels);
    uint32_t row_spacing() const;
    uint32_t column_spacing() const;
    // A margin of 0 keeps the child's own margins on those sides.
    void attach_child(widget_t& child, uint32_t left, uint32_t top, uint32_t width, uint32_t height,
                      uint32_t h_margin, uint32_t v_margin);
    void insert_row(uint32_t position);
    void remove_row(uint32_t position);
    // Removes row 0 until no child is left.
    void clear();
};

class wrap_grid_t : public grid_t {
public:
    using items_t = std::vector<base::ref_ptr_t<widget_t>>;

    // Column and row spacing 10.
    wrap_grid_t();
    ~wrap_grid_t() override;

    // Exchanges the item lists; the owner then relayouts.
    void swap_items(items_t& other);
    void clear_items();
    const items_t& items() const { return items_; }
    // Rows left to right: a column per 100 pixels of requested width (at
    // least one); the first item of a row always fits, later ones while
    // they are narrower than the room left less twice the spacing. Items
    // requesting no size are left out (a warning each).
    void relayout();

private:
    void on_allocate(GtkWidget*, GtkAllocation* allocation);

    base::logger_t log_{"wrap_grid"};
    items_t items_;
    // The width laid out last: the grid's own re-allocation after a
    // layout does not lay it out again.
    int laid_out_width_ = -1;
    bool laying_out_ = false;
};

// The index of `page` in the GtkNotebook `notebook` wraps; -1 when absent.
int32_t notebook_page_index(const widget_t& notebook, const widget_t& page);
bool notebook_has_page(const widget_t& notebook, const widget_t& page);
// Removes the page; its former index, -1 when absent.
int32_t notebook_remove_page(widget_t& notebook, const widget_t& page);
// A "draw" handler that fills the widget white and lets GTK draw on.
bool paint_white_background(GtkWidget* widget, cairo_t* cr);

}  // namespace ui
