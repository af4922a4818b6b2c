// ui/selection_group.h: the mouse selection of one list of item widgets
// (address-book rows and tiles, the connect panel's sections). Each item is
// a selectable_t member of its view's selection_group_t; only selected
// items are in the group. A plain click selects one item alone, Ctrl+click
// toggles one, a right click keeps a multi-selection for the context menu.
// Items are clicked and destroyed on the GUI thread; the group's own
// operations are serialised by its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "base/threads/lock.h"
#include "ui/gtk_types.h"

namespace ui {

class selectable_t;

class selection_group_t {
public:
    static constexpr uint32_t initial_capacity = 5;

    selection_group_t();
    selection_group_t(const selection_group_t&) = delete;
    selection_group_t& operator=(const selection_group_t&) = delete;
    // Does not tell the members: an owner destroys its items first.
    virtual ~selection_group_t();

    // False for null; true, nothing changed, when already present.
    // Members keep the order they were added in.
    virtual bool add(selectable_t* member);
    // False for null; true also when the member was absent.
    virtual bool remove(selectable_t* member);
    // Deselects every member (each repaints), then empties the group.
    virtual void clear();

    // The selected members, in the order they were selected.
    const std::vector<selectable_t*>& selected() const { return selected_; }
    uint32_t selected_count() const { return uint32_t(selected_.size()); }
    // Room before the member array grows (it doubles when full).
    uint32_t capacity() const { return capacity_; }
    bool contains(const selectable_t* member) const;

private:
    base::recursive_mutex_t lock_;
    std::vector<selectable_t*> selected_;
    uint32_t capacity_ = initial_capacity;
};

class selectable_t {
public:
    // Attached to `group`, unselected and not yet in it.
    explicit selectable_t(selection_group_t& group) : group_(&group) {}
    selectable_t(const selectable_t&) = delete;
    selectable_t& operator=(const selectable_t&) = delete;
    // Detaches.
    virtual ~selectable_t();

    // Leaves the group for good: later selection changes only repaint, so a
    // detached item can never be left behind in the group.
    virtual void detach();
    bool is_attached() const { return attached_; }

    virtual bool is_selected() const { return selected_; }
    // Stores the flag (clearing the group first when selecting
    // exclusively), updates the group and always runs on_selection_changed
    // with the requested state. True when the stored state is the one
    // asked for.
    virtual bool set_selected(bool selected, bool exclusive);
    // The mouse rules of a button release: 1 selects this item alone,
    // Ctrl+1 toggles it alone, 3 selects it (alone unless it already was
    // selected), any other button deselects it. Anything but a button
    // release is ignored. Always false: the event goes on.
    virtual bool on_button_release(const GdkEvent* event);

    selection_group_t& group() const { return *group_; }

protected:
    // The item repaints for `selected`.
    virtual void on_selection_changed(bool selected) = 0;

private:
    selection_group_t* group_;
    bool attached_ = true;
    bool selected_ = false;
};

}  // namespace ui
