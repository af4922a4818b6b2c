// ui/fragment_monitor.cpp
#include "ui/fragment_monitor.h"

#include <gtk/gtk.h>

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

bool fragment_monitor_t::paint(GtkWidget* widget, cairo_t* cr) {
    drawing_.exchange(1);
    if (cr != nullptr && updating_.load() == 0) {
        const int32_t w = gtk_widget_get_allocated_width(widget);
        const int32_t h = gtk_widget_get_allocated_height(widget);
        const int32_t rows = int32_t(grid_.rows());
        const int32_t columns = int32_t(grid_.columns());
        if (rows > 0 && columns > 0) {
            for (int32_t i = 0; i < 2 * rows; ++i) {
                const uint8_t* line = grid_.line(uint32_t(i));
                for (int32_t j = 0; j < columns; ++j) {
                    const uint32_t c = cell_colour(line[j]);
                    cairo_set_source_rgba(cr, (c >> 16) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                                          (c & 0xFF) / 255.0, 1.0);
                    cairo_rectangle(cr, j * w / columns, i * h / 2 / rows, w / columns + 1,
                                    h / 2 / rows + 1);
                    cairo_fill(cr);
                }
            }
        }
    }
    drawing_.exchange(0);
    return false;
}

}  // namespace ui
