#include "abook/roster_kinds.h"

#include "base/exception.h"

namespace abook {

namespace {

const char* const kind_names[roster_kind_count] = {
    "req_invalid",
    "req_get_rosters",
    "req_add_roster",
    "req_delete_roster",
    "req_update_roster",
    "req_get_roster_items",
    "req_add_roster_item",
    "req_delete_roster_item",
    "req_update_roster_item",
    "req_tag_roster_item",
    "req_untag_roster_item",
    "req_get_roster_tags",
    "req_delete_roster_tag",
    "req_rename_roster_tag",
    "req_add_multiple_roster_items",
    "req_delete_multiple_roster_items",
    "req_move_multiple_roster_items",
    "req_tag_multiple_roster_items",
    "req_untag_multiple_roster_items",
    "req_delete_multiple_roster_tags",
    "req_rename_multiple_roster_tags",
    "req_add_multiple_rosters",
    "req_delete_multiple_rosters",
    "req_update_multiple_rosters",
    "req_roster_batch_o",
};

}  // namespace

// Kinds outside the table come only from a caller's fault; a name still
// beats reading past the table in a trace line.
const char* roster_request_name(int32_t kind) {
    if (kind < 0 || uint32_t(kind) >= roster_kind_count)
        return "req_unknown";
    return kind_names[kind];
}

roster_id_array_t::roster_id_array_t() { ids_.reserve(initial_capacity); }

roster_id_array_t::roster_id_array_t(const roster_id_array_t& other) : roster_id_array_t() {
    reserve(other.count());
    for (uint64_t id : other)
        ids_.append(id);
}

roster_id_array_t& roster_id_array_t::operator=(const roster_id_array_t& other) {
    if (this == &other)
        throw base::invalid_argument_exception_t("other");
    ids_.clear();
    reserve(other.count());
    for (uint64_t id : other)
        ids_.append(id);
    return *this;
}

roster_id_array_t::~roster_id_array_t() = default;

void roster_id_array_t::reserve(uint32_t n) {
    if (n > ids_.capacity())
        ids_.reserve(n);
}

}  // namespace abook
