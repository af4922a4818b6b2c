#include "ui/abook/selection.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace ui {

selection_group_t::~selection_group_t() = default;

void selection_group_t::add(selectable_t* member) {
    if (member != nullptr && !contains(member))
        selected_.push_back(member);
}

void selection_group_t::remove(selectable_t* member) {
    selected_.erase(std::remove(selected_.begin(), selected_.end(), member), selected_.end());
}

bool selection_group_t::contains(const selectable_t* member) const {
    return std::find(selected_.begin(), selected_.end(), member) != selected_.end();
}

void selection_group_t::deselect_all() {
    // The hooks may run code that changes the set: work on a copy.
    const std::vector<selectable_t*> members = selected_;
    for (selectable_t* member : members)
        member->set_selected(false, false);
    selected_.clear();
}

selectable_t::~selectable_t() { group_->remove(this); }

bool selectable_t::set_selected(bool selected, bool exclusive) {
    if (selected && exclusive)
        group_->deselect_all();
    selected_ = selected;
    if (selected)
        group_->add(this);
    else
        group_->remove(this);
    selection_changed(selected);
    return selected_ == selected;
}

void selectable_t::handle_release(uint32_t button, bool control) {
    if (button == 1 && !control)
        set_selected(true, true);
    else if (button == 1)
        set_selected(!selected_, false);
    else if (button == 3)
        set_selected(true, !selected_);
    else
        set_selected(false, true);
}

void selectable_t::handle_release_event(const GdkEvent* event) {
    if (event == nullptr || event->type != GDK_BUTTON_RELEASE)
        return;
    handle_release(event->button.button, (event->button.state & GDK_CONTROL_MASK) != 0);
}

}  // namespace ui
