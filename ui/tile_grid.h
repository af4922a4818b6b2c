// ui/tile_grid.h: tile_grid_t, a GtkGrid (row and column spacing 10) that
// lays a list of tiles out in rows at whatever width it is given: the
// narrowest shown tile is one column, a wider tile spans as many columns as
// its width needs (a 434-pixel tile beside 212-pixel ones takes two), and
// the tiles keep their order, a tile that does not fit the rest of a row
// starting the next one. Every allocation lays the tiles out again, so the
// page grows and shrinks with its window; the grid asks for no more width
// than its widest tile. tile_grid_places is that layout on its own. GUI
// thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ui/gtk_types.h"
#include "ui/widget.h"

typedef struct _GtkGrid GtkGrid;

namespace ui {

// Where one tile goes: its first column, its row and the columns it spans.
struct tile_place_t {
    int column = 0;
    int row = 0;
    int span = 1;
    bool operator==(const tile_place_t&) const = default;
};

// The places of tiles of the given widths (pixels, in order) in `width`
// pixels with `spacing` between columns; `columns` receives the column
// count used. Widths below 1 count as 1; a width under the widest tile's
// is laid out as if it were that wide.
std::vector<tile_place_t> tile_grid_places(std::span<const int> widths, int width, int spacing,
                                           int* columns = nullptr);

class tile_grid_t : public container_t {
public:
    using items_t = std::vector<GtkWidget*>;

    tile_grid_t();
    tile_grid_t(const tile_grid_t&) = delete;
    tile_grid_t& operator=(const tile_grid_t&) = delete;
    ~tile_grid_t() override;

    GtkGrid* gtk() const;
    // Replaces the list (the grid holds a reference to each widget while it
    // lists it); a widget listed twice is kept once. Nothing moves until
    // reflow.
    void set_items(items_t items);
    const items_t& items() const { return items_; }
    // Makes the grid's children the listed items (taking them out of any
    // other parent, removing children no longer listed) and lays them out
    // at the grid's current width; a later allocation lays them out again.
    void reflow();
    // The columns of the last layout; 0 before the first one.
    int columns() const { return columns_; }

    // For the grid's GTK type: the widths it asks for and the height of
    // the rows at `width`.
    void measure_width(int& minimum, int& natural) const;
    int rows_height(int width) const;
    // Moves the shown items to their places at `width`.
    void place(int width);
    // Places the shown items and gives each its cell of `allocation`.
    void allocate(const GtkAllocation& allocation);

private:
    struct shown_t {
        std::vector<GtkWidget*> widgets;
        std::vector<int> widths;
        std::vector<int> heights;
    };
    shown_t shown() const;
    std::vector<tile_place_t> place(const shown_t& tiles, int width);

    items_t items_;
    int columns_ = 0;
};

}  // namespace ui
