// ui/flow_list.cpp
#include "ui/flow_list.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "ui/css.h"

namespace ui {
namespace {

GtkAdjustment* new_adjustment() { return GTK_ADJUSTMENT(gtk_adjustment_new(0, 0, 1, 1, 1, 1)); }

void grey_background(widget_t& widget) {
    widget_apply_css(widget);
    (void)css_set_background_rgba(*widget.css_provider(), base::color_t::make(240, 240, 240, 255));
}

}  // namespace

// --- flow_box_t ----------------------------------------------------------------

flow_box_t::flow_box_t() {
    GtkWidget* box = gtk_flow_box_new();
    attach(box, base::string_t());
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(box), TRUE);
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(box), GTK_SELECTION_NONE);
    gtk_widget_set_halign(box, GTK_ALIGN_START);
}

flow_box_t::~flow_box_t() = default;

bool flow_box_t::has_child(GtkWidget* child) const {
    GtkWidget* box = widget_gtk(*this);
    if (child == nullptr || box == nullptr)
        return false;
    GtkWidget* cell = gtk_widget_get_parent(child);
    return cell != nullptr && GTK_IS_FLOW_BOX_CHILD(cell) && gtk_widget_get_parent(cell) == box;
}

void flow_box_t::remove_child(GtkWidget* child) {
    if (has_child(child))
        gtk_container_remove(widget_container_gtk(*this), gtk_widget_get_parent(child));
}

void flow_box_t::add(widget_t& child) { container_add(*this, child); }

void flow_box_t::set_homogeneous(bool homogeneous) {
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(widget_gtk(*this)), homogeneous);
}

void flow_box_t::set_selection_mode(int mode) {
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(widget_gtk(*this)), GtkSelectionMode(mode));
}

int flow_box_t::selection_mode() const {
    return gtk_flow_box_get_selection_mode(GTK_FLOW_BOX(widget_gtk(*this)));
}

void flow_box_t::set_min_children_per_line(uint32_t count) {
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(widget_gtk(*this)), count);
}

void flow_box_t::set_max_children_per_line(uint32_t count) {
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(widget_gtk(*this)), count);
}

uint32_t flow_box_t::min_children_per_line() const {
    return gtk_flow_box_get_min_children_per_line(GTK_FLOW_BOX(widget_gtk(*this)));
}

uint32_t flow_box_t::max_children_per_line() const {
    return gtk_flow_box_get_max_children_per_line(GTK_FLOW_BOX(widget_gtk(*this)));
}

// --- the layout widget ---------------------------------------------------------

// A windowless container that leaves measuring and placing its children to
// its host: the wrap list's items are all its children, so a reflow moves
// no widget between containers (no unparenting, no restyling, nothing
// realized again), it only allocates them elsewhere.
struct QxWrapLayout {
    GtkContainer parent;
    wrap_line_host_t* host;
};
struct QxWrapLayoutClass {
    GtkContainerClass parent_class;
};

G_DEFINE_TYPE(QxWrapLayout, qx_wrap_layout, GTK_TYPE_CONTAINER)

namespace {

wrap_line_host_t* layout_host(GtkWidget* widget) {
    return reinterpret_cast<QxWrapLayout*>(widget)->host;
}

void layout_set_host(GtkWidget* widget, wrap_line_host_t* host) {
    reinterpret_cast<QxWrapLayout*>(widget)->host = host;
}

GtkSizeRequestMode layout_request_mode(GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

void layout_preferred_width(GtkWidget* widget, int* minimum, int* natural) {
    int min = 0, nat = 0;
    if (wrap_line_host_t* host = layout_host(widget))
        host->line_widths(min, nat);
    *minimum = min;
    *natural = nat;
}

void layout_width_for_height(GtkWidget* widget, int, int* minimum, int* natural) {
    layout_preferred_width(widget, minimum, natural);
}

void layout_height_for_width(GtkWidget* widget, int width, int* minimum, int* natural) {
    wrap_line_host_t* host = layout_host(widget);
    *minimum = *natural = host != nullptr ? host->lines_height(width) : 0;
}

// The height at the least width, as for any height-for-width widget.
void layout_preferred_height(GtkWidget* widget, int* minimum, int* natural) {
    int min_width = 0, nat_width = 0;
    layout_preferred_width(widget, &min_width, &nat_width);
    layout_height_for_width(widget, min_width, minimum, natural);
}

void layout_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    gtk_widget_set_allocation(widget, allocation);
    if (wrap_line_host_t* host = layout_host(widget))
        host->place_lines(*allocation);
}

// On a copy: a callback may take the child out (destruction does).
void layout_forall(GtkContainer* container, gboolean, GtkCallback callback, gpointer data) {
    wrap_line_host_t* host = layout_host(GTK_WIDGET(container));
    if (host == nullptr)
        return;
    const std::vector<GtkWidget*> children = host->line_items();
    for (GtkWidget* child : children)
        callback(child, data);
}

void layout_remove(GtkContainer* container, GtkWidget* child) {
    GtkWidget* widget = GTK_WIDGET(container);
    if (gtk_widget_get_parent(child) != widget)
        return;
    if (wrap_line_host_t* host = layout_host(widget))
        host->line_item_removed(child);
    const bool was_visible = gtk_widget_get_visible(child);
    gtk_widget_unparent(child);
    if (was_visible && gtk_widget_get_visible(widget))
        gtk_widget_queue_resize(widget);
}

GType layout_child_type(GtkContainer*) { return GTK_TYPE_WIDGET; }

}  // namespace

static void qx_wrap_layout_init(QxWrapLayout* layout) {
    layout->host = nullptr;
    gtk_widget_set_has_window(GTK_WIDGET(layout), FALSE);
}

static void qx_wrap_layout_class_init(QxWrapLayoutClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_request_mode = layout_request_mode;
    widget->get_preferred_width = layout_preferred_width;
    widget->get_preferred_height = layout_preferred_height;
    widget->get_preferred_height_for_width = layout_height_for_width;
    widget->get_preferred_width_for_height = layout_width_for_height;
    widget->size_allocate = layout_size_allocate;
    GtkContainerClass* container = GTK_CONTAINER_CLASS(klass);
    container->forall = layout_forall;
    container->remove = layout_remove;
    container->child_type = layout_child_type;
    gtk_container_class_handle_border_width(container);
}

// --- wrap_list_t ---------------------------------------------------------------

namespace {
// Between the items of a line (and after its last one), and between lines.
constexpr int kItemSpacing = 5;
constexpr int kLineSpacing = 5;
constexpr int kFixedLineHeight = 24;
}  // namespace

wrap_line_host_t::~wrap_line_host_t() = default;

int wrap_line_t::first_width() const {
    return count_ == 0 ? -1 : gtk_widget_get_allocated_width(first());
}

wrap_list_t::wrap_list_t(int32_t fixed_height)
    : fixed_height_(fixed_height), hadjustment_(new_adjustment()), vadjustment_(new_adjustment()) {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());
    GtkAdjustment* h = adjustment_gtk(hadjustment_);
    GtkAdjustment* v = adjustment_gtk(vadjustment_);
    viewport_.attach(gtk_viewport_new(h, v), base::string_t());
    scroller_.attach(gtk_scrolled_window_new(h, v), base::string_t());
    GtkWidget* layout = GTK_WIDGET(g_object_new(qx_wrap_layout_get_type(), nullptr));
    layout_set_host(layout, this);
    layout_.attach(layout, base::string_t());
    container_add(scroller_, viewport_);
    container_add(viewport_, layout_);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(widget_gtk(viewport_)), GTK_SHADOW_NONE);
    grey_background(viewport_);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget_gtk(scroller_)), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(scroller_), TRUE, TRUE, 0);
    gtk_widget_show_all(widget_gtk(*this));
}

wrap_list_t::~wrap_list_t() {
    clear();
    layout_set_host(widget_gtk(layout_), nullptr);
}

void wrap_list_t::append(widget_t& widget) { (void)add(widget_gtk(widget), false, false); }

uint32_t wrap_list_t::add(GtkWidget* widget, bool new_line_asked, bool at_front) {
    if (widget == nullptr)
        return UINT32_MAX;
    GtkWidget* layout = widget_gtk(layout_);
    if (gtk_widget_get_parent(widget) == layout) {
        auto it = std::find(items_.begin(), items_.end(), widget);
        return it != items_.end() ? uint32_t(it - items_.begin()) : UINT32_MAX;
    }
    if (gtk_widget_get_parent(widget) != nullptr)
        return UINT32_MAX;
    if (lines_.empty() || new_line_asked)
        lines_.push_back(wrap_line_t(&items_, items_.size(), int32_t(lines_.size())));
    wrap_line_t& last = lines_.back();
    const size_t place = at_front ? last.begin_ : items_.size();
    items_.insert(items_.begin() + ptrdiff_t(place), widget);
    ++last.count_;
    gtk_widget_set_parent(widget, layout);
    return uint32_t(place);
}

void wrap_list_t::remove(widget_t& widget) { remove(widget_gtk(widget)); }

// Through GTK, which calls line_item_removed.
void wrap_list_t::remove(GtkWidget* widget) {
    if (widget != nullptr && gtk_widget_get_parent(widget) == widget_gtk(layout_))
        gtk_container_remove(GTK_CONTAINER(widget_gtk(layout_)), widget);
}

void wrap_list_t::line_item_removed(GtkWidget* item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    if (it == items_.end())
        return;
    const size_t index = size_t(it - items_.begin());
    items_.erase(it);
    for (size_t l = 0; l < lines_.size(); ++l) {
        wrap_line_t& line = lines_[l];
        if (index < line.begin_ || index >= line.begin_ + line.count_)
            continue;
        --line.count_;
        for (size_t after = l + 1; after < lines_.size(); ++after)
            --lines_[after].begin_;
        if (line.count_ == 0) {
            lines_.erase(lines_.begin() + ptrdiff_t(l));
            renumber(l);
        }
        return;
    }
}

void wrap_list_t::renumber(size_t from) {
    for (size_t l = from; l < lines_.size(); ++l)
        lines_[l].position_ = int32_t(l);
}

void wrap_list_t::clear() {
    std::vector<GtkWidget*> gone;
    gone.swap(items_);  // first: the layout no longer lists them
    lines_.clear();
    for (GtkWidget* item : gone)
        gtk_widget_unparent(item);
    gtk_widget_queue_resize(widget_gtk(layout_));
}

void wrap_list_t::show() {
    gtk_widget_show(widget_gtk(*this));
    visible_ = true;
}

void wrap_list_t::hide() {
    gtk_widget_hide(widget_gtk(*this));
    visible_ = false;
}

// GTK caches each item's sizes, so measuring again per call is cheap.
void wrap_list_t::measure() {
    widths_.resize(items_.size());
    heights_.resize(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        GtkWidget* item = items_[i];
        int width = 0, height = 0;
        if (gtk_widget_get_visible(item)) {
            gtk_widget_get_preferred_width(item, nullptr, &width);
            gtk_widget_get_preferred_height_for_width(item, width, nullptr, &height);
        }
        widths_[i] = width;
        heights_[i] = height;
    }
}

void wrap_list_t::line_widths(int& minimum, int& natural) {
    measure();
    minimum = natural = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (!gtk_widget_get_visible(items_[i]))
            continue;
        minimum = std::max(minimum, widths_[i]);
        natural += (natural > 0 ? kItemSpacing : 0) + widths_[i];
    }
}

int wrap_list_t::lines_height(int width) {
    measure();
    return break_lines(width, scratch_lines_);
}

// As many items on a line as fit with the spacing after each, at least one
// shown item per line; a hidden item takes no room.
int wrap_list_t::break_lines(int width, std::vector<wrap_line_t>& lines) const {
    lines.clear();
    int used = 0;
    bool shown = false;  // the current line holds a shown item
    for (size_t i = 0; i < items_.size(); ++i) {
        const bool visible = gtk_widget_get_visible(items_[i]);
        const int need = visible ? widths_[i] + kItemSpacing : 0;
        if (lines.empty() || (visible && shown && used + need > width)) {
            lines.push_back(wrap_line_t(&items_, i, int32_t(lines.size())));
            used = 0;
            shown = false;
        }
        wrap_line_t& line = lines.back();
        ++line.count_;
        used += need;
        shown = shown || visible;
        line.height_ = std::max(line.height_, heights_[i]);
    }
    int y = 0;
    for (size_t l = 0; l < lines.size(); ++l) {
        wrap_line_t& line = lines[l];
        if (fixed_height_ >= 0)
            line.height_ = std::max(line.height_, kFixedLineHeight);
        y += l > 0 ? kLineSpacing : 0;
        line.y_ = y;
        y += line.height_;
    }
    return y;
}

void wrap_list_t::place_lines(const GtkAllocation& allocation) {
    measure();
    (void)break_lines(allocation.width, lines_);
    const bool rtl = gtk_widget_get_direction(widget_gtk(layout_)) == GTK_TEXT_DIR_RTL;
    for (const wrap_line_t& line : lines_) {
        int x = 0;
        for (size_t i = line.begin_; i < line.begin_ + line.count_; ++i) {
            if (!gtk_widget_get_visible(items_[i]))
                continue;
            GtkAllocation child{allocation.x + x, allocation.y + line.y_, widths_[i], line.height_};
            if (rtl)
                child.x = allocation.x + allocation.width - x - widths_[i];
            gtk_widget_size_allocate(items_[i], &child);
            x += widths_[i] + kItemSpacing;
        }
    }
}

}  // namespace ui
