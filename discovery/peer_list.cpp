#include "discovery/peer_list.h"

#include <algorithm>

namespace discovery {

namespace {

uint32_t id_of(const abook_row_ref_t& row) { return row->row().item.client_id; }

// Holds the mutex for a scope.
class hold_t {
public:
    explicit hold_t(base::recursive_mutex_t& mutex) : mutex_(mutex) { mutex_.lock(); }
    hold_t(const hold_t&) = delete;
    hold_t& operator=(const hold_t&) = delete;
    ~hold_t() { mutex_.unlock(); }

private:
    base::recursive_mutex_t& mutex_;
};

}  // namespace

abook_row_t discovery_row_from_entry(const abook::abook_entry_t& entry) {
    abook_row_t row;
    row.item.client_id = entry.item.client_id;
    row.item.alias = entry.item.alias;
    row.item.name = entry.item.name;
    row.peer = entry;
    return row;
}

discovered_peer_list_t::discovered_peer_list_t() { rows_.reserve(5); }

std::vector<abook_row_ref_t> discovered_peer_list_t::snapshot() const {
    hold_t hold(mutex_);
    return rows_;
}

size_t discovered_peer_list_t::count() const {
    hold_t hold(mutex_);
    return rows_.size();
}

bool discovered_peer_list_t::add_peer(const abook::abook_entry_t& entry) {
    hold_t hold(mutex_);
    return upsert(entry);
}

bool discovered_peer_list_t::add_peers(const std::vector<abook::abook_entry_t>& entries) {
    hold_t hold(mutex_);
    bool all = true;
    for (const abook::abook_entry_t& entry : entries)
        all = upsert(entry) && all;
    return all;
}

void discovered_peer_list_t::clear() {
    hold_t hold(mutex_);
    rows_.clear();
}

bool discovered_peer_list_t::upsert(const abook::abook_entry_t& entry) {
    const uint32_t id = entry.item.client_id;
    // The rows stay sorted, so the place found is the place a full sort
    // after every insert would give.
    auto at =
        std::lower_bound(rows_.begin(), rows_.end(), id,
                         [](const abook_row_ref_t& row, uint32_t v) { return id_of(row) < v; });
    abook_row_ref_t row(new abook_row_holder_t(discovery_row_from_entry(entry)));
    if (at != rows_.end() && id_of(*at) == id) {
        *at = row;
        return true;
    }
    if (rows_.size() >= max_rows)
        return false;
    rows_.insert(at, row);
    return true;
}

}  // namespace discovery
