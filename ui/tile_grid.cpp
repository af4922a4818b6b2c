// ui/tile_grid.cpp
#include "ui/tile_grid.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace ui {

namespace {

constexpr int kSpacing = 10;

// Columns of `step` pixels (a column and its spacing) a tile of `width`
// pixels needs.
int span_of(int width, int step, int spacing) {
    return std::max(1, (std::max(width, 1) + spacing + step - 1) / step);
}

}  // namespace

std::vector<tile_place_t> tile_grid_places(std::span<const int> widths, int width, int spacing,
                                           int* columns) {
    std::vector<tile_place_t> places;
    if (columns)
        *columns = 0;
    if (widths.empty())
        return places;
    int unit = widths[0], widest = 1;
    for (int w : widths) {
        unit = std::min(unit, w);
        widest = std::max(widest, w);
    }
    const int step = std::max(unit, 1) + spacing;
    // Never fewer columns than the widest tile spans: a grid given less
    // than it asked for still keeps every tile whole.
    const int cols =
        std::max((std::max(width, 0) + spacing) / step, span_of(widest, step, spacing));
    places.reserve(widths.size());
    int column = 0, row = 0;
    for (int w : widths) {
        const int span = std::min(cols, span_of(w, step, spacing));
        if (column > 0 && column + span > cols) {
            ++row;
            column = 0;
        }
        places.push_back({column, row, span});
        column += span;
    }
    if (columns)
        *columns = cols;
    return places;
}

}  // namespace ui

// --- the GTK type ---------------------------------------------------------------

// A GtkGrid whose widths and heights are those of the owner's layout, and
// which lays the tiles out again before each allocation.
struct QxTileGrid {
    GtkGrid parent;
    ui::tile_grid_t* owner;
};
struct QxTileGridClass {
    GtkGridClass parent_class;
};

G_DEFINE_TYPE(QxTileGrid, qx_tile_grid, GTK_TYPE_GRID)

namespace {

ui::tile_grid_t* grid_owner(GtkWidget* widget) {
    return reinterpret_cast<QxTileGrid*>(widget)->owner;
}

GtkSizeRequestMode grid_request_mode(GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void grid_preferred_width(GtkWidget* widget, int* minimum, int* natural) {
    int min = 0, nat = 0;
    if (ui::tile_grid_t* owner = grid_owner(widget))
        owner->measure_width(min, nat);
    *minimum = min;
    *natural = nat;
}

void grid_width_for_height(GtkWidget* widget, int, int* minimum, int* natural) {
    grid_preferred_width(widget, minimum, natural);
}

void grid_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural) {
    ui::tile_grid_t* owner = grid_owner(widget);
    *minimum = *natural = owner != nullptr ? owner->rows_height(width) : 0;
}

void grid_preferred_height(GtkWidget* widget, int* minimum, int* natural) {
    int min_width = 0, nat_width = 0;
    grid_preferred_width(widget, &min_width, &nat_width);
    grid_height_for_width(widget, min_width, minimum, natural);
}

// The grid's own line sizing spreads a spanning tile's width over its
// columns as it sees fit: after it has allocated itself (its drawing needs
// that), the owner puts each tile exactly where its layout says.
void grid_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    ui::tile_grid_t* owner = grid_owner(widget);
    if (owner)
        owner->place(allocation->width);
    GTK_WIDGET_CLASS(qx_tile_grid_parent_class)->size_allocate(widget, allocation);
    if (owner)
        owner->allocate(*allocation);
}

}  // namespace

static void qx_tile_grid_init(QxTileGrid* grid) { grid->owner = nullptr; }

static void qx_tile_grid_class_init(QxTileGridClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_request_mode = grid_request_mode;
    widget->get_preferred_width = grid_preferred_width;
    widget->get_preferred_height = grid_preferred_height;
    widget->get_preferred_height_for_width = grid_height_for_width;
    widget->get_preferred_width_for_height = grid_width_for_height;
    widget->size_allocate = grid_size_allocate;
}

namespace ui {

tile_grid_t::tile_grid_t() {
    GtkWidget* grid = GTK_WIDGET(g_object_new(qx_tile_grid_get_type(), nullptr));
    reinterpret_cast<QxTileGrid*>(grid)->owner = this;
    attach(grid, base::string_t());
    gtk_grid_set_row_spacing(gtk(), kSpacing);
    gtk_grid_set_column_spacing(gtk(), kSpacing);
    items_.reserve(5);
}

tile_grid_t::~tile_grid_t() {
    if (GtkWidget* grid = widget_gtk(*this)) {
        reinterpret_cast<QxTileGrid*>(grid)->owner = nullptr;
        remove_all();
    }
    for (GtkWidget* item : items_)
        g_object_unref(item);
}

GtkGrid* tile_grid_t::gtk() const { return GTK_GRID(widget_gtk(*this)); }

void tile_grid_t::set_items(items_t items) {
    items_t kept;
    kept.reserve(std::max<std::size_t>(items.size(), 5));
    for (GtkWidget* item : items)
        if (item != nullptr && std::find(kept.begin(), kept.end(), item) == kept.end()) {
            g_object_ref(item);
            kept.push_back(item);
        }
    for (GtkWidget* item : items_)
        g_object_unref(item);
    items_.swap(kept);
}

tile_grid_t::shown_t tile_grid_t::shown() const {
    shown_t out;
    for (GtkWidget* item : items_) {
        if (!gtk_widget_get_visible(item) || gtk_widget_get_parent(item) != widget_gtk(*this))
            continue;
        int width = 0, height = 0;
        gtk_widget_get_preferred_width(item, &width, nullptr);
        gtk_widget_get_preferred_height(item, &height, nullptr);
        out.widgets.push_back(item);
        out.widths.push_back(width);
        out.heights.push_back(height);
    }
    return out;
}

void tile_grid_t::measure_width(int& minimum, int& natural) const {
    const shown_t tiles = shown();
    minimum = natural = 0;
    if (tiles.widths.empty())
        return;
    const int unit = *std::min_element(tiles.widths.begin(), tiles.widths.end());
    const int step = std::max(unit, 1) + kSpacing;
    int spans = 0, widest = 1;
    for (int w : tiles.widths) {
        spans += span_of(w, step, kSpacing);
        widest = std::max(widest, span_of(w, step, kSpacing));
    }
    minimum = widest * step - kSpacing;
    natural = spans * step - kSpacing;
}

int tile_grid_t::rows_height(int width) const {
    const shown_t tiles = shown();
    const std::vector<tile_place_t> places = tile_grid_places(tiles.widths, width, kSpacing);
    std::vector<int> rows;
    for (std::size_t i = 0; i < places.size(); ++i) {
        if (std::size_t(places[i].row) >= rows.size())
            rows.resize(places[i].row + 1, 0);
        rows[places[i].row] = std::max(rows[places[i].row], tiles.heights[i]);
    }
    int height = 0;
    for (int h : rows)
        height += h;
    return rows.empty() ? 0 : height + kSpacing * int(rows.size() - 1);
}

void tile_grid_t::place(int width) { place(shown(), width); }

std::vector<tile_place_t> tile_grid_t::place(const shown_t& tiles, int width) {
    int columns = 0;
    std::vector<tile_place_t> places = tile_grid_places(tiles.widths, width, kSpacing, &columns);
    columns_ = columns;
    GtkContainer* grid = GTK_CONTAINER(gtk());
    for (std::size_t i = 0; i < places.size(); ++i) {
        tile_place_t now;
        gtk_container_child_get(grid, tiles.widgets[i], "left-attach", &now.column, "top-attach",
                                &now.row, "width", &now.span, nullptr);
        if (now == places[i])
            continue;
        gtk_container_child_set(grid, tiles.widgets[i], "left-attach", places[i].column,
                                "top-attach", places[i].row, "width", places[i].span, nullptr);
    }
    return places;
}

void tile_grid_t::allocate(const GtkAllocation& allocation) {
    const shown_t tiles = shown();
    const std::vector<tile_place_t> places = place(tiles, allocation.width);
    if (places.empty())
        return;
    const int unit = *std::min_element(tiles.widths.begin(), tiles.widths.end());
    const int step = std::max(unit, 1) + kSpacing;
    std::vector<int> heights(places.back().row + 1, 0);
    for (std::size_t i = 0; i < places.size(); ++i)
        heights[places[i].row] = std::max(heights[places[i].row], tiles.heights[i]);
    std::vector<int> tops(heights.size(), allocation.y);
    for (std::size_t r = 1; r < heights.size(); ++r)
        tops[r] = tops[r - 1] + heights[r - 1] + kSpacing;
    for (std::size_t i = 0; i < places.size(); ++i) {
        GtkAllocation cell{allocation.x + places[i].column * step, tops[places[i].row],
                           places[i].span * step - kSpacing, heights[places[i].row]};
        gtk_widget_size_allocate(tiles.widgets[i], &cell);
    }
}

void tile_grid_t::reflow() {
    GtkWidget* self = widget_gtk(*this);
    GList* children = gtk_container_get_children(GTK_CONTAINER(self));
    for (GList* l = children; l != nullptr; l = l->next) {
        GtkWidget* child = GTK_WIDGET(l->data);
        if (std::find(items_.begin(), items_.end(), child) == items_.end())
            gtk_container_remove(GTK_CONTAINER(self), child);
    }
    g_list_free(children);
    for (GtkWidget* item : items_) {
        GtkWidget* parent = gtk_widget_get_parent(item);
        if (parent == self)
            continue;
        if (parent != nullptr)
            gtk_container_remove(GTK_CONTAINER(parent), item);
        gtk_widget_set_hexpand(item, FALSE);
        // Placed for real by the layout below; a spare row keeps it off
        // the others until then.
        gtk_grid_attach(gtk(), item, 0, int(items_.size()) + 1, 1, 1);
    }
    place(gtk_widget_get_allocated_width(self));
    gtk_widget_queue_resize(self);
}

}  // namespace ui
