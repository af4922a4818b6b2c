// ui/toggle_group.h: keeps a set of checkable widgets mutually exclusive.
// The group does not own its members; they join when built and leave when
// destroyed. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"

namespace ui {

// What a checkable widget offers its group.
class toggle_group_member_t {
public:
    virtual ~toggle_group_member_t();
    virtual bool is_checked() const = 0;
    // Checks or unchecks without calling the widget's selection handler.
    virtual void set_checked(bool checked) = 0;
};

class toggle_group_t : public base::ref_counted_t {
public:
    toggle_group_t();
    ~toggle_group_t() override;

    // Appends `member` (borrowed until removed) unless present; the first
    // member of an empty group is checked. Null is ignored.
    void add(toggle_group_member_t* member);
    void remove(toggle_group_member_t* member);
    // Unchecks every member but `member`, in joining order; `member`
    // itself is left alone (its caller has checked it).
    void select(toggle_group_member_t* member);
    uint32_t count() const { return uint32_t(members_.size()); }

private:
    std::vector<toggle_group_member_t*> members_;
};

}  // namespace ui
