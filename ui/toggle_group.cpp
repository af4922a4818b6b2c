// ui/toggle_group.cpp
#include "ui/toggle_group.h"

#include <algorithm>

namespace ui {

toggle_group_member_t::~toggle_group_member_t() = default;

toggle_group_t::toggle_group_t() = default;
toggle_group_t::~toggle_group_t() = default;

void toggle_group_t::add(toggle_group_member_t* member) {
    if (member == nullptr)
        return;
    if (members_.empty())
        member->set_checked(true);
    if (std::find(members_.begin(), members_.end(), member) == members_.end())
        members_.push_back(member);
}

void toggle_group_t::remove(toggle_group_member_t* member) {
    auto it = std::find(members_.begin(), members_.end(), member);
    if (it != members_.end())
        members_.erase(it);
}

void toggle_group_t::select(toggle_group_member_t* member) {
    // A member may leave the group while it is unchecked: walk a copy.
    const std::vector<toggle_group_member_t*> members = members_;
    for (toggle_group_member_t* m : members)
        if (m != member)
            m->set_checked(false);
}

}  // namespace ui
