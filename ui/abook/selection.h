// ui/abook/selection.h: the selection of one list of entry widgets. Each
// row or tile is a selectable_t member of its view's selection_group_t;
// selecting exclusively clears the group first. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/gtk_types.h"

namespace ui {

class selectable_t;

class selection_group_t {
public:
    selection_group_t() = default;
    selection_group_t(const selection_group_t&) = delete;
    selection_group_t& operator=(const selection_group_t&) = delete;
    virtual ~selection_group_t();

    // Present once at most.
    void add(selectable_t* member);
    void remove(selectable_t* member);
    // Deselects every selected member (each hears its change), then
    // empties the set.
    void deselect_all();
    // The selected members, in the order they were selected.
    const std::vector<selectable_t*>& selected() const { return selected_; }
    uint32_t selected_count() const { return uint32_t(selected_.size()); }
    bool contains(const selectable_t* member) const;

private:
    std::vector<selectable_t*> selected_;
};

class selectable_t {
public:
    explicit selectable_t(selection_group_t& group) : group_(&group) {}
    selectable_t(const selectable_t&) = delete;
    selectable_t& operator=(const selectable_t&) = delete;
    // Leaves the group.
    virtual ~selectable_t();

    bool is_selected() const { return selected_; }
    // Stores the flag (clearing the group first when selecting
    // exclusively), updates the group and always runs selection_changed.
    // True when the stored state is the one asked for.
    bool set_selected(bool selected, bool exclusive);
    // The selection rules of a button release: 1 selects this member
    // alone, Control+1 toggles it alone, 3 selects it (alone unless it
    // already was selected), any other button deselects it.
    void handle_release(uint32_t button, bool control);
    // The same for a GdkEvent; anything but a button release is ignored.
    void handle_release_event(const GdkEvent* event);

    selection_group_t& group() const { return *group_; }

protected:
    // The change hook: every set_selected ends here with the new state.
    virtual void selection_changed(bool selected) = 0;

private:
    selection_group_t* group_;
    bool selected_ = false;
};

}  // namespace ui
