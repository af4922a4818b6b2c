// discovery/peer_list.h: a front end's list of the clients discovery
// found: one row per client ID, in ascending client ID order, shared with
// readers through snapshots of row references (a replaced client gets a
// new row, so rows never change under a reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "abook/abook_entry.h"
#include "abook/records.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"

namespace discovery {

// A row of the address-book views built from a discovered peer: its own
// item carries only client ID, alias and name; the peer part is the whole
// entry (its host address included).
struct abook_row_t {
    abook::abook_item_t item;
    abook::abook_entry_t peer;
    base::shared_buffer_t invitation;
    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
    base::string_t text1;
    base::string_t text2;
};

class abook_row_holder_t : public base::ref_counted_t {
public:
    explicit abook_row_holder_t(abook_row_t row) : row_(std::move(row)) {}
    const abook_row_t& row() const { return row_; }

private:
    abook_row_t row_;
};

using abook_row_ref_t = base::ref_ptr_t<abook_row_holder_t>;

abook_row_t discovery_row_from_entry(const abook::abook_entry_t& entry);

class discovered_peer_list_t {
public:
    // A new client ID beyond this many rows is not listed: the service
    // caps its table alike, so only a faulty service gets there.
    static constexpr size_t max_rows = 1024;

    discovered_peer_list_t();
    discovered_peer_list_t(const discovered_peer_list_t&) = delete;
    discovered_peer_list_t& operator=(const discovered_peer_list_t&) = delete;

    // The list's recursive mutex.
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    // The rows as they are now, one more reference each.
    std::vector<abook_row_ref_t> snapshot() const;
    size_t count() const;
    // Each takes the mutex once; false when an entry was not listed (the
    // list was full).
    bool add_peer(const abook::abook_entry_t& entry);
    bool add_peers(const std::vector<abook::abook_entry_t>& entries);
    void clear();
    // Replaces the row of the entry's client ID, or inserts it in order.
    // The caller holds the mutex.
    bool upsert(const abook::abook_entry_t& entry);

private:
    mutable base::recursive_mutex_t mutex_;
    std::vector<abook_row_ref_t> rows_;
};

}  // namespace discovery
