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

namespace {
// Between the items of a line, and before its filler.
constexpr int kItemSpacing = 5;
}  // namespace

wrap_line_host_t::~wrap_line_host_t() = default;

wrap_line_t::wrap_line_t(wrap_line_host_t* host, int32_t position, int32_t fixed_height)
    : host_(host),
      position_(position),
      hadjustment_(new_adjustment()),
      vadjustment_(new_adjustment()) {
    GtkAdjustment* h = adjustment_gtk(hadjustment_);
    GtkAdjustment* v = adjustment_gtk(vadjustment_);
    viewport_.attach(gtk_viewport_new(h, v), base::string_t());
    attach(gtk_scrolled_window_new(h, v), base::string_t());
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget_gtk(*this)), GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
    background_.attach(gtk_event_box_new(), base::string_t());
    row_box_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kItemSpacing), base::string_t());
    filler_.attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
    // Packed at the end, so items append without looking for the filler.
    gtk_box_pack_end(GTK_BOX(widget_gtk(row_box_)), widget_gtk(filler_), TRUE, TRUE, 0);
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(widget_gtk(viewport_)), GTK_SHADOW_NONE);
    container_add(viewport_, background_);
    container_add(background_, row_box_);
    grey_background(background_);
    container_add(*this, viewport_);
    if (fixed_height >= 0)
        gtk_widget_set_size_request(widget_gtk(*this), -1, 24);
    gtk_widget_show_all(widget_gtk(*this));
    // An item that changes its size (a tag renamed) changes the line's
    // content width.
    hadjustment_.changed_slot.connect(h, "changed",
                                      plain_handler_t([this](GObject*) { host_->line_changed(); }),
                                      G_CONNECT_AFTER);
}

wrap_line_t::~wrap_line_t() { clear(); }

void wrap_line_t::add(GtkWidget* widget, bool at_front) {
    if (widget == nullptr)
        return;
    GtkBox* row = GTK_BOX(widget_gtk(row_box_));
    gtk_box_pack_start(row, widget, FALSE, FALSE, 0);
    if (at_front) {
        gtk_box_reorder_child(row, widget, 0);
        items_.insert(items_.begin(), widget);
    } else {
        items_.push_back(widget);
    }
    update_policy();
}

// The first two items force the line's width; from the third on the line
// may be narrower than its content (a scroll bar rather than a wider list).
// Set only when an item arrives: switching back while items leave makes
// GTK 3 allocate the line a negative height.
void wrap_line_t::update_policy() {
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget_gtk(*this)),
                                   items_.size() > 2 ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER,
                                   GTK_POLICY_NEVER);
}

// Straight to GTK: the container's own check copies the child list, which
// makes emptying a long line quadratic.
void wrap_line_t::unpack(GtkWidget* widget) {
    GtkWidget* row = widget_gtk(row_box_);
    if (row != nullptr && gtk_widget_get_parent(widget) == row)
        gtk_container_remove(GTK_CONTAINER(row), widget);
}

bool wrap_line_t::remove(GtkWidget* widget) {
    if (!erase_item(items_, widget))
        return false;
    unpack(widget);
    return true;
}

void wrap_line_t::keep_only(size_t first, size_t count, std::vector<GtkWidget*>& taken) {
    first = std::min(first, items_.size());
    count = std::min(count, items_.size() - first);
    std::vector<GtkWidget*> kept;
    kept.reserve(count);
    // In order from the front: GTK finds each one after the kept items.
    for (size_t i = 0; i < items_.size(); ++i) {
        GtkWidget* item = items_[i];
        if (i >= first && i < first + count) {
            kept.push_back(item);
            continue;
        }
        g_object_ref(item);  // out of every container for a moment
        unpack(item);
        taken.push_back(item);
    }
    items_ = std::move(kept);
}

void wrap_line_t::clear() {
    for (GtkWidget* item : items_)
        unpack(item);
    items_.clear();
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

wrap_list_t::~wrap_list_t() {
    clear();
    if (reflow_source_ != 0)
        g_source_remove(reflow_source_);
}

void wrap_list_t::on_allocate(GtkWidget*, GtkAllocation* allocation) {
    if (allocation != nullptr && allocation->width != last_width_) {
        last_width_ = allocation->width;
        moves_ = 0;
    }
    schedule_reflow();
}

void wrap_list_t::line_changed() { schedule_reflow(); }

// The allocation and the lines' "changed" come while GTK lays the list
// out: adding or removing a line then would change the lines under the box
// that is allocating them (GTK then allocates a line from a stale size
// table). The reflow waits for the next turn of the main loop, ahead of the
// next layout, and moves every item that must move in that one step.
void wrap_list_t::schedule_reflow() {
    if (reflow_source_ != 0 || items_.empty())
        return;
    reflow_source_ = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        [](gpointer self) -> gboolean {
            auto* list = static_cast<wrap_list_t*>(self);
            list->reflow_source_ = 0;
            list->reflow();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void wrap_list_t::reflow() {
    // The visible width: a line wider than it scrolls the whole list.
    const int width = gtk_widget_get_allocated_width(widget_gtk(viewport_));
    if (items_.empty() || width <= 9)
        return;
    // The line of every item: as many as fit on each line, at least one.
    std::vector<uint32_t> target(items_.size());
    uint32_t last_line = 0;
    int used = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        int natural = 0;
        gtk_widget_get_preferred_width(items_[i], nullptr, &natural);
        const int need = natural + kItemSpacing;
        if (i > 0 && used + need > width) {
            ++last_line;
            used = 0;
        }
        used += need;
        target[i] = last_line;
    }
    // Lines hold the items in the list's order: the line each is on now.
    std::vector<uint32_t> current;
    current.reserve(items_.size());
    for (uint32_t l = 0; l < lines_.size(); ++l)
        current.insert(current.end(), lines_[l]->count(), l);
    if (current.size() != items_.size())
        return;
    uint32_t moving = 0;
    for (size_t i = 0; i < items_.size(); ++i)
        moving += current[i] != target[i] ? 1 : 0;
    if (moving == 0 && lines_.size() == size_t(last_line) + 1)
        return;
    if (moves_ + moving > 2 * items_.size() + 2)
        return;  // undoing the last reflow: stay as is
    moves_ += moving;

    // Moving items between shown lines costs several times more.
    GtkWidget* line_box = widget_gtk(line_box_);
    gtk_widget_hide(line_box);
    // Every line keeps its items that stay (a run, as both orders agree);
    // the others leave it.
    const size_t line_total = std::max(lines_.size(), size_t(last_line) + 1);
    std::vector<size_t> kept_from(line_total, SIZE_MAX);
    std::vector<GtkWidget*> taken;
    taken.reserve(moving);
    size_t begin = 0;
    for (uint32_t l = 0; l < lines_.size(); ++l) {
        const size_t end = begin + lines_[l]->count();
        size_t first = end, last = end;
        for (size_t i = begin; i < end; ++i) {
            if (target[i] != l)
                continue;
            if (first == end)
                first = i;
            last = i + 1;
        }
        if (first != end)
            kept_from[l] = first;
        else
            first = last = begin;
        lines_[l]->keep_only(first - begin, last - first, taken);
        begin = end;
    }
    while (lines_.size() < size_t(last_line) + 1)
        new_line();
    // Onto their lines in order: before a line's kept items to its front,
    // after them (or with none kept) to its end.
    std::vector<std::vector<GtkWidget*>> front(line_total);
    for (size_t i = 0; i < items_.size(); ++i) {
        if (current[i] == target[i])
            continue;
        const uint32_t l = target[i];
        if (kept_from[l] != SIZE_MAX && i < kept_from[l])
            front[l].push_back(items_[i]);
        else
            lines_[l]->add(items_[i], false);
    }
    for (size_t l = 0; l < front.size(); ++l)
        for (auto it = front[l].rbegin(); it != front[l].rend(); ++it)
            lines_[l]->add(*it, true);
    for (GtkWidget* item : taken)
        g_object_unref(item);
    for (uint32_t l = uint32_t(lines_.size()); l-- > 0;)
        if (lines_[l]->count() == 0)
            erase_line(l);
    gtk_widget_show(line_box);
}

void wrap_list_t::new_line() {
    if (!spare_.empty()) {
        base::ref_ptr_t<wrap_line_t> line = spare_.front();
        spare_.erase(spare_.begin());
        line->set_position(int32_t(lines_.size()));
        gtk_widget_show(widget_gtk(*line));
        lines_.push_back(line);
        return;
    }
    base::ref_ptr_t<wrap_line_t> line(new wrap_line_t(this, int32_t(lines_.size()), fixed_height_));
    lines_.push_back(line);
    box_pack_start(line_box_, *line, false, false, 0);
    // After the shown lines, ahead of the spare ones.
    gtk_box_reorder_child(GTK_BOX(widget_gtk(line_box_)), widget_gtk(*line),
                          int(lines_.size()) - 1);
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
    // The items keep the order of the lines.
    const size_t place = at_front ? items_.size() + 1 - lines_.back()->count() : items_.size();
    items_.insert(items_.begin() + ptrdiff_t(place), widget);
    schedule_reflow();
    return uint32_t(place);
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
        schedule_reflow();
        return;
    }
}

void wrap_list_t::clear() {
    items_.clear();  // first: the emptied lines ask for no reflow
    for (const base::ref_ptr_t<wrap_line_t>& line : lines_) {
        line->clear();
        line_box_.remove_child(widget_gtk(*line));
    }
    lines_.clear();
    for (const base::ref_ptr_t<wrap_line_t>& line : spare_)
        line_box_.remove_child(widget_gtk(*line));
    spare_.clear();
}

void wrap_list_t::show() {
    gtk_widget_show(widget_gtk(*this));
    visible_ = true;
}

void wrap_list_t::hide() {
    gtk_widget_hide(widget_gtk(*this));
    visible_ = false;
}

void wrap_list_t::erase_line(uint32_t index) {
    base::ref_ptr_t<wrap_line_t> gone = lines_[index];
    if (index + 1 == lines_.size()) {
        gtk_widget_hide(widget_gtk(*gone));
        spare_.insert(spare_.begin(), gone);
        lines_.pop_back();
        return;
    }
    line_box_.remove_child(widget_gtk(*gone));
    lines_.erase(lines_.begin() + index);
    for (uint32_t i = index; i < lines_.size(); ++i)
        lines_[i]->set_position(int32_t(i));
}

}  // namespace ui
