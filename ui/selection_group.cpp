#include "ui/selection_group.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>

namespace ui {

selection_group_t::selection_group_t() { selected_.reserve(capacity_); }

selection_group_t::~selection_group_t() = default;

bool selection_group_t::add(selectable_t* member) {
    if (member == nullptr)
        return false;
    std::lock_guard<base::recursive_mutex_t> hold(lock_);
    if (contains(member))
        return true;
    if (selected_.size() == capacity_) {
        capacity_ = capacity_ == 0 ? 1 : capacity_ * 2;
        selected_.reserve(capacity_);
    }
    selected_.push_back(member);
    return true;
}

bool selection_group_t::remove(selectable_t* member) {
    if (member == nullptr)
        return false;
    std::lock_guard<base::recursive_mutex_t> hold(lock_);
    const auto at = std::find(selected_.begin(), selected_.end(), member);
    if (at != selected_.end())
        selected_.erase(at);
    return true;
}

bool selection_group_t::contains(const selectable_t* member) const {
    return std::find(selected_.begin(), selected_.end(), member) != selected_.end();
}

void selection_group_t::clear() {
    std::lock_guard<base::recursive_mutex_t> hold(lock_);
    // Each deselection removes its member and may run code that changes
    // the group: walk a snapshot.
    const std::vector<selectable_t*> members = selected_;
    for (selectable_t* member : members)
        member->set_selected(false, true);
    selected_.clear();
}

selectable_t::~selectable_t() {
    if (attached_)
        group_->remove(this);
    attached_ = false;
}

void selectable_t::detach() {
    if (attached_)
        group_->remove(this);
    attached_ = false;
}

bool selectable_t::set_selected(bool selected, bool exclusive) {
    selected_ = selected;
    if (selected && exclusive) {
        if (attached_)
            group_->clear();
        selected_ = selected;
    }
    if (attached_) {
        if (selected_)
            group_->add(this);
        else
            group_->remove(this);
    }
    on_selection_changed(selected);
    return is_selected() == selected;
}

bool selectable_t::on_button_release(const GdkEvent* event) {
    if (event == nullptr || event->type != GDK_BUTTON_RELEASE)
        return false;
    const uint32_t button = event->button.button;
    const bool control = (event->button.state & GDK_CONTROL_MASK) != 0;
    if (button == 1 && !control)
        set_selected(true, true);
    else if (button == 1)
        set_selected(!is_selected(), false);
    else if (button == 3)
        set_selected(true, !is_selected());
    else
        set_selected(false, true);
    return false;
}

}  // namespace ui
