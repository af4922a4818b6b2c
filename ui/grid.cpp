// ui/grid.cpp
#include "ui/grid.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace ui {
namespace {

uint32_t child_count(GtkWidget* container) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    const uint32_t n = g_list_length(children);
    g_list_free(children);
    return n;
}

}  // namespace

grid_t::grid_t() { attach(gtk_grid_new(), base::string_t()); }

grid_t::~grid_t() = default;

GtkGrid* grid_t::gtk() const { return GTK_GRID(widget_gtk(*this)); }

void grid_t::set_row_spacing(uint32_t pixels) { gtk_grid_set_row_spacing(gtk(), pixels); }
void grid_t::set_column_spacing(uint32_t pixels) { gtk_grid_set_column_spacing(gtk(), pixels); }
uint32_t grid_t::row_spacing() const { return gtk_grid_get_row_spacing(gtk()); }
uint32_t grid_t::column_spacing() const { return gtk_grid_get_column_spacing(gtk()); }

void grid_t::attach_child(widget_t& child, uint32_t left, uint32_t top, uint32_t width,
                          uint32_t height, uint32_t h_margin, uint32_t v_margin) {
    GtkWidget* w = widget_gtk(child);
    if (w == nullptr)
        return;
    if (h_margin != 0) {
        gtk_widget_set_margin_start(w, int(h_margin));
        gtk_widget_set_margin_end(w, int(h_margin));
    }
    if (v_margin != 0) {
        gtk_widget_set_margin_top(w, int(v_margin));
        gtk_widget_set_margin_bottom(w, int(v_margin));
    }
    gtk_grid_attach(gtk(), w, int(left), int(top), int(width), int(height));
}

void grid_t::insert_row(uint32_t position) { gtk_grid_insert_row(gtk(), int(position)); }
void grid_t::remove_row(uint32_t position) { gtk_grid_remove_row(gtk(), int(position)); }

void grid_t::clear() {
    // A child spanning no row 0 would never go by removing row 0: bounded
    // by the count, the rest are removed directly.
    for (uint32_t n = child_count(widget_gtk(*this)), guard = n; n > 0 && guard > 0; --guard) {
        remove_row(0);
        n = child_count(widget_gtk(*this));
    }
    if (child_count(widget_gtk(*this)) > 0)
        remove_all();
}

// --- wrap_grid_t ---------------------------------------------------------------

wrap_grid_t::wrap_grid_t() {
    items_.reserve(5);
    set_column_spacing(10);
    set_row_spacing(10);
    size_allocate_slot.connect(widget_gtk(*this), "size-allocate",
                               allocate_handler_t(this, &wrap_grid_t::on_allocate));
}

wrap_grid_t::~wrap_grid_t() {
    size_allocate_slot.disconnect();
    clear();
    items_.clear();
}

void wrap_grid_t::swap_items(items_t& other) {
    items_.swap(other);
    laid_out_width_ = -1;
}

void wrap_grid_t::clear_items() {
    items_t().swap(items_);
    laid_out_width_ = -1;
}

void wrap_grid_t::on_allocate(GtkWidget*, GtkAllocation* allocation) {
    if (laying_out_ || allocation == nullptr || allocation->width == laid_out_width_)
        return;
    relayout();
}

void wrap_grid_t::relayout() {
    if (laying_out_)
        return;
    laying_out_ = true;
    GtkWidget* self = widget_gtk(*this);
    GtkAllocation a;
    gtk_widget_get_allocation(self, &a);
    laid_out_width_ = a.width;
    const int cs = int(column_spacing()), rs = int(row_spacing());
    clear();
    items_t work = items_;
    int r = 0, cursor_x = a.x, cursor_y = a.y;
    while (!work.empty() && int(work.size()) > r && work.size() > child_count(self)) {
        int c = 0, used = 0, row_height = 0, room = a.width;
        for (;;) {
            base::ref_ptr_t<widget_t> found;
            int fw = 0, fh = 0;
            bool end_row = false;
            for (auto it = work.begin(); it != work.end(); ++it) {
                GtkWidget* w = widget_gtk(**it);
                if (w == nullptr || gtk_widget_get_parent(w) == self)
                    continue;
                int rw = 0, rh = 0;
                gtk_widget_get_size_request(w, &rw, &rh);
                if (rw < 1 || rh < 1) {
                    log_.warning("item of %d x %d left out", rw, rh);
                    work.erase(it);
                    end_row = true;
                    break;
                }
                if (c == 0 || rw < room - 2 * cs) {
                    found = *it;
                    fw = rw;
                    fh = rh;
                    break;
                }
            }
            if (!found || end_row)
                break;
            GtkWidget* w = widget_gtk(*found);
            const int span = std::max(1, fw / 100);
            gtk_grid_attach(gtk(), w, c, r, span, 1);
            gtk_widget_set_hexpand(w, FALSE);
            GtkAllocation place{cursor_x, cursor_y, fw, fh};
            gtk_widget_size_allocate(w, &place);
            c += span;
            cursor_x += fw + cs;
            used += fw + cs;
            row_height = std::max(row_height, fh);
            room = a.width - used;
        }
        ++r;
        cursor_x = a.x;
        cursor_y += row_height + rs;
    }
    laying_out_ = false;
}

// --- container utilities -------------------------------------------------------

int32_t notebook_page_index(const widget_t& notebook, const widget_t& page) {
    GtkWidget* nb = widget_gtk(notebook);
    GtkWidget* p = widget_gtk(page);
    if (nb == nullptr || !GTK_IS_NOTEBOOK(nb) || p == nullptr)
        return -1;
    const int n = gtk_notebook_get_n_pages(GTK_NOTEBOOK(nb));
    for (int i = 0; i < n; ++i)
        if (gtk_notebook_get_nth_page(GTK_NOTEBOOK(nb), i) == p)
            return i;
    return -1;
}

bool notebook_has_page(const widget_t& notebook, const widget_t& page) {
    return notebook_page_index(notebook, page) >= 0;
}

int32_t notebook_remove_page(widget_t& notebook, const widget_t& page) {
    const int32_t index = notebook_page_index(notebook, page);
    if (index >= 0)
        gtk_notebook_remove_page(GTK_NOTEBOOK(widget_gtk(notebook)), index);
    return index;
}

bool paint_white_background(GtkWidget* widget, cairo_t* cr) {
    if (cr == nullptr || widget == nullptr)
        return false;
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_fill(cr);
    return false;
}

}  // namespace ui
