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

bool erase_item(std::vector<GtkWidget*>& items, GtkWidget* widget) {
    auto it = std::find(items.begin(), items.end(), widget);
    if (it == items.end())
        return false;
    items.erase(it);
    return true;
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

// --- wrap_line_t ---------------------------------------------------------------

wrap_line_host_t::~wrap_line_host_t() = default;

wrap_line_t::wrap_line_t(wrap_line_host_t* host, int32_t position, int32_t fixed_height)
    : host_(host),
      position_(position),
      fixed_height_(fixed_height),
      hadjustment_(new_adjustment()),
      vadjustment_(new_adjustment()) {
    GtkAdjustment* h = adjustment_gtk(hadjustment_);
    GtkAdjustment* v = adjustment_gtk(vadjustment_);
    viewport_.attach(gtk_viewport_new(h, v), base::string_t());
    attach(gtk_scrolled_window_new(h, v), base::string_t());
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget_gtk(*this)), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
    background_.attach(gtk_event_box_new(), base::string_t());
    row_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5), base::string_t());
    filler_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    box_pack_start(row_box_, filler_, true, true, 0);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(widget_gtk(viewport_)), GTK_SHADOW_NONE);
    container_add(viewport_, background_);
    container_add(background_, row_box_);
    grey_background(background_);
    container_add(*this, viewport_);
    gtk_widget_show_all(widget_gtk(*this));
    hadjustment_.changed_slot.connect(
        h, "changed", plain_handler_t([this](GObject*) { schedule_reflow(); }), G_CONNECT_AFTER);
    // The first allocation comes before the realize: the line looks at
    // itself once realized, or a line filled before the list was shown
    // would never wrap.
    row_box_.realize_slot.connect(widget_gtk(row_box_), "realize",
                                  plain_handler_t([this](GObject*) {
                                      realized_ = true;
                                      schedule_reflow();
                                  }),
                                  G_CONNECT_AFTER);
    if (gtk_widget_get_realized(widget_gtk(row_box_)))
        realized_ = true;
}

wrap_line_t::~wrap_line_t() {
    if (reflow_source_ != 0)
        g_source_remove(reflow_source_);
    clear();
}

// "changed" comes while GTK allocates the list: a move that adds or
// removes a line then would change the lines under the box that is laying
// them out (GTK then allocates a line from a stale size table). Such a
// move waits for the next turn of the main loop, ahead of the next layout;
// moves between existing lines happen at once.
void wrap_line_t::schedule_reflow() {
    if (reflow_source_ != 0)
        return;
    reflow_source_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
            auto* line = static_cast<wrap_line_t*>(self);
            line->reflow_source_ = 0;
            line->reflow(true);
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void wrap_line_t::add(GtkWidget* widget, bool at_front) {
    if (widget == nullptr)
        return;
    GtkBox* row = GTK_BOX(widget_gtk(row_box_));
    GList* children = gtk_container_get_children(GTK_CONTAINER(row));
    const int n = int(g_list_length(children));
    g_list_free(children);
    gtk_box_pack_start(row, widget, FALSE, FALSE, 0);
    gtk_box_reorder_child(row, widget, at_front ? 0 : n - 1);
    if (at_front)
        items_.insert(items_.begin(), widget);
    else
        items_.push_back(widget);
    update_policy();
}

// The first two items force the line's width; from the third on the line
// may be narrower than its content, which is what the reflow looks for.
// Set only when an item arrives: switching back while items leave makes
// GTK 3 allocate the line a negative height.
void wrap_line_t::update_policy() {
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget_gtk(*this)),
                                   items_.size() > 2 ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
}

bool wrap_line_t::remove(GtkWidget* widget) {
    if (!erase_item(items_, widget))
        return false;
    row_box_.remove_child(widget);
    last_upper_ = 0.0;
    return true;
}

void wrap_line_t::clear() {
    for (GtkWidget* item : items_)
        row_box_.remove_child(item);
    items_.clear();
    last_upper_ = 0.0;
}

int32_t wrap_line_t::first_width() const {
    return items_.empty() ? -1 : gtk_widget_get_allocated_width(items_.front());
}

void wrap_line_t::reflow(bool may_restructure) {
    GtkWidget* self = widget_gtk(*this);
    const int w = gtk_widget_get_allocated_width(self);
    if (!realized_ || w <= 9)
        return;
    const double upper = gtk_adjustment_get_upper(adjustment_gtk(hadjustment_));
    if (upper != last_upper_ && upper > w) {
        // A line of one item keeps it, however wide.
        if (items_.size() >= 2 && host_->next_line_count(position_) == 0 && !may_restructure) {
            schedule_reflow();  // a new line is needed
            return;
        }
        last_upper_ = upper;
        if (items_.size() >= 2 && host_->may_move()) {
            GtkWidget* last = items_.back();
            g_object_ref(last);  // out of every container for a moment
            items_.pop_back();
            row_box_.remove_child(last);
            host_->push_to_next_line(last, position_);
            g_object_unref(last);
        }
    } else if (upper > last_upper_) {
        const int room = gtk_widget_get_allocated_width(widget_gtk(filler_));
        const int32_t next = host_->next_line_first_width(position_);
        const bool fits = next > 0 && next + 4 < room;
        if (fits && host_->next_line_count(position_) == 1 && !may_restructure) {
            schedule_reflow();  // the next line would go
            return;
        }
        last_upper_ = upper;
        if (fits && host_->may_move()) {
            if (GtkWidget* pulled = host_->take_from_next_line(position_)) {
                add(pulled, false);
                g_object_unref(pulled);
            }
        }
    }
    if (fixed_height_ >= 0)
        gtk_widget_set_size_request(self, -1, 24);
}

// --- wrap_list_t ---------------------------------------------------------------

wrap_list_t::wrap_list_t(int32_t fixed_height)
    : fixed_height_(fixed_height), hadjustment_(new_adjustment()), vadjustment_(new_adjustment()) {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());
    GtkAdjustment* h = adjustment_gtk(hadjustment_);
    GtkAdjustment* v = adjustment_gtk(vadjustment_);
    viewport_.attach(gtk_viewport_new(h, v), base::string_t());
    scroller_.attach(gtk_scrolled_window_new(h, v), base::string_t());
    line_box_.attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());
    container_add(scroller_, viewport_);
    container_add(viewport_, line_box_);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(widget_gtk(viewport_)), GTK_SHADOW_NONE);
    grey_background(viewport_);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget_gtk(scroller_)), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(scroller_), TRUE, TRUE, 0);
    size_allocate_slot.connect(widget_gtk(*this), "size-allocate",
                               allocate_handler_t(this, &wrap_list_t::on_allocate));
    gtk_widget_show_all(widget_gtk(*this));
}

wrap_list_t::~wrap_list_t() { clear(); }

void wrap_list_t::on_allocate(GtkWidget*, GtkAllocation* allocation) {
    if (allocation != nullptr && allocation->width != last_width_) {
        last_width_ = allocation->width;
        moves_ = 0;
    }
}

bool wrap_list_t::may_move() {
    if (moves_ >= 2 * items_.size() + 2)
        return false;
    ++moves_;
    return true;
}

void wrap_list_t::new_line() {
    base::ref_ptr_t<wrap_line_t> line(new wrap_line_t(this, int32_t(lines_.size()), fixed_height_));
    lines_.push_back(line);
    box_pack_start(line_box_, *line, false, false, 0);
}

void wrap_list_t::append(widget_t& widget) { (void)add(widget_gtk(widget), false, false); }

uint32_t wrap_list_t::add(GtkWidget* widget, bool new_line_asked, bool at_front) {
    if (lines_.empty() || new_line_asked)
        new_line();
    lines_.back()->add(widget, at_front);
    moves_ = 0;
    auto it = std::find(items_.begin(), items_.end(), widget);
    if (it != items_.end())
        return uint32_t(it - items_.begin());
    items_.push_back(widget);
    return uint32_t(items_.size() - 1);
}

void wrap_list_t::remove(widget_t& widget) { remove(widget_gtk(widget)); }

void wrap_list_t::remove(GtkWidget* widget) {
    for (uint32_t i = 0; i < lines_.size(); ++i) {
        if (!lines_[i]->remove(widget))
            continue;
        if (lines_[i]->count() == 0)
            erase_line(i);
        erase_item(items_, widget);
        moves_ = 0;
        return;
    }
}

void wrap_list_t::clear() {
    for (const base::ref_ptr_t<wrap_line_t>& line : lines_) {
        line->clear();
        line_box_.remove_child(widget_gtk(*line));
    }
    lines_.clear();
    items_.clear();
}

void wrap_list_t::show() {
    gtk_widget_show(widget_gtk(*this));
    visible_ = true;
}

void wrap_list_t::hide() {
    gtk_widget_hide(widget_gtk(*this));
    visible_ = false;
}

wrap_line_t* wrap_list_t::next_line(int32_t position) const {
    const int64_t next = int64_t(position) + 1;
    return next >= 0 && next < int64_t(lines_.size()) ? lines_[size_t(next)].get() : nullptr;
}

void wrap_list_t::erase_line(uint32_t index) {
    base::ref_ptr_t<wrap_line_t> gone = lines_[index];
    line_box_.remove_child(widget_gtk(*gone));
    lines_.erase(lines_.begin() + index);
    for (uint32_t i = index; i < lines_.size(); ++i)
        lines_[i]->set_position(int32_t(i));
}

void wrap_list_t::push_to_next_line(GtkWidget* widget, int32_t position) {
    if (wrap_line_t* next = next_line(position))
        next->add(widget, true);
    else
        (void)add(widget, true, true);
}

uint32_t wrap_list_t::next_line_count(int32_t position) const {
    const wrap_line_t* next = next_line(position);
    return next == nullptr ? 0 : next->count();
}

int32_t wrap_list_t::next_line_first_width(int32_t position) const {
    const wrap_line_t* next = next_line(position);
    return next == nullptr ? -1 : next->first_width();
}

GtkWidget* wrap_list_t::take_from_next_line(int32_t position) {
    base::ref_ptr_t<wrap_line_t> next(next_line(position));
    if (!next || next->count() == 0)
        return nullptr;
    GtkWidget* item = next->first();
    g_object_ref(item);  // the caller's until it is packed again
    (void)next->remove(item);
    if (next->count() == 0)
        erase_line(uint32_t(position + 1));
    return item;
}

}  // namespace ui
