// ui/fragment_monitor.cpp
#include "ui/fragment_monitor.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>

namespace ui {

fragment_grid_t::fragment_grid_t(uint32_t columns, uint32_t rows)
    : columns_(columns), rows_(rows), cells_(new uint8_t[size_t(2) * columns * rows]()) {}

fragment_grid_t::fragment_grid_t(const fragment_grid_t& other) { *this = other; }

fragment_grid_t& fragment_grid_t::operator=(const fragment_grid_t& other) {
    if (this == &other)
        return *this;
    const size_t size = size_t(2) * other.columns_ * other.rows_;
    std::unique_ptr<uint8_t[]> cells(new uint8_t[size > 0 ? size : 1]());
    if (size > 0)
        memcpy(cells.get(), other.cells_.get(), size);
    cells_ = std::move(cells);
    columns_ = other.columns_;
    rows_ = other.rows_;
    return *this;
}

i_fragment_monitor_t::~i_fragment_monitor_t() = default;

fragment_monitor_t::fragment_monitor_t(gui_executor_t& executor) : dispatcher_(executor, this) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    set_content(window);
    gtk_window_set_title(GTK_WINDOW(window), "Fragment monitor");
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 500);
    gtk_widget_set_app_paintable(window, TRUE);
    draw_slot.connect(window, "draw", draw_handler_t(this, &fragment_monitor_t::paint));
    delete_slot.connect(window, "delete-event", event_handler_t([this](GtkWidget* w, GdkEvent*) {
                            visible_.store(false);
                            gtk_widget_hide(w);
                            return true;
                        }));
    ui_dispatcher_attach(dispatcher_);
}

fragment_monitor_t::~fragment_monitor_t() {
    ui_dispatcher_detach(dispatcher_);
    visible_.store(false);
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_destroy(w);
}

void fragment_monitor_t::update(const fragment_grid_t& grid) {
    updating_.exchange(1);
    if (drawing_.load() == 0 && visible_.load()) {
        grid_ = grid;
        // GTK is asked only on its own thread.
        ui_dispatcher_post(dispatcher_, base::closure_t(this, &fragment_monitor_t::redraw_on_gui),
                           nullptr);
    }
    updating_.exchange(0);
}

void fragment_monitor_t::redraw_on_gui() {
    GtkWidget* w = widget_gtk(*this);
    if (w != nullptr && gtk_widget_get_visible(w))
        gtk_widget_queue_draw(w);
}

void fragment_monitor_t::show() {
    GtkWidget* w = widget_gtk(*this);
    if (w == nullptr)
        return;
    gtk_widget_show_all(w);
    gtk_window_present_with_time(GTK_WINDOW(w), 0);
    visible_.store(true);
}

uint32_t fragment_monitor_t::cell_colour(uint8_t value) {
    static const uint32_t colours[] = {0x19E600, 0x7F00FF, 0xFFFF00, 0xFF1900, 0x000000};
    return value < 5 ? colours[value] : 0x808080;
}

// The cells are laid into a picture of the window's size, one row of
// pixels per grid line copied down its height, and painted at once: tens
// of thousands of small cairo fills would take far longer than a frame.
// A cell covers the columns from its own x up to the next cell's x (the
// last one to its x + W / C + 1), which is what painting the overlapping
// rectangles in order leaves.
bool fragment_monitor_t::paint(GtkWidget* widget, cairo_t* cr) {
    drawing_.exchange(1);
    if (cr != nullptr && updating_.load() == 0) {
        const int32_t w = gtk_widget_get_allocated_width(widget);
        const int32_t h = gtk_widget_get_allocated_height(widget);
        const int32_t rows = int32_t(grid_.rows());
        const int32_t columns = int32_t(grid_.columns());
        if (rows > 0 && columns > 0 && w > 0 && h > 0) {
            const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
            canvas_.resize(size_t(stride / 4) * size_t(h));
            std::vector<uint32_t> line_pixels(static_cast<size_t>(w));
            int32_t covered_w = 0, covered_h = 0;  // what the cells reach
            for (int32_t i = 0; i < 2 * rows; ++i) {
                const uint8_t* line = grid_.line(uint32_t(i));
                for (int32_t j = 0; j < columns; ++j) {
                    const int32_t x0 = j * w / columns;
                    const int32_t x1 =
                        j + 1 < columns ? (j + 1) * w / columns : std::min(w, x0 + w / columns + 1);
                    const uint32_t c = 0xFF000000u | cell_colour(line[j]);
                    for (int32_t x = std::max(0, x0); x < x1; ++x)
                        line_pixels[size_t(x)] = c;
                    covered_w = std::max(covered_w, x1);
                }
                const int32_t y0 = i * h / 2 / rows;
                const int32_t y1 =
                    i + 1 < 2 * rows ? (i + 1) * h / 2 / rows : std::min(h, y0 + h / 2 / rows + 1);
                for (int32_t y = std::max(0, y0); y < y1; ++y)
                    memcpy(&canvas_[size_t(y) * size_t(stride / 4)], line_pixels.data(),
                           size_t(w) * 4);
                covered_h = std::max(covered_h, y1);
            }
            cairo_surface_t* picture = cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(canvas_.data()), CAIRO_FORMAT_RGB24, w, h, stride);
            cairo_set_source_surface(cr, picture, 0, 0);
            cairo_rectangle(cr, 0, 0, covered_w, covered_h);
            cairo_fill(cr);
            cairo_surface_destroy(picture);
        }
    }
    drawing_.exchange(0);
    return false;
}

}  // namespace ui
