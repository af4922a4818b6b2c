// discovery/peer_table.h: the discovered peers, one abook_entry_t per
// client ID in the order they were first seen.
#pragma once

#include <cstdint>
#include <vector>

#include "abook/abook_entry.h"
#include "base/text/string.h"

namespace discovery {

using peer_table_t = std::vector<abook::abook_entry_t>;

// Anyone holding the network's key could otherwise grow the table with
// every client ID it makes up.
inline constexpr uint32_t max_peers = 1024;

enum class upsert_t : uint8_t {
    unchanged,  // an equal entry is stored; it keeps its own host and item id
    changed,    // added, or replaced whole
    full,       // a new client ID while max_peers are held: not stored
};

// Replaces the entry of the same client ID when discovery_peer_differs
// says so, appends a new one while there is room.
upsert_t discovery_peer_table_upsert(peer_table_t& table, const abook::abook_entry_t& entry);
inline void discovery_peer_table_clear(peer_table_t& table) { table.clear(); }
// "Count: N; (entry text); (entry text); "
base::string_t discovery_peer_table_to_string(const peer_table_t& table);

}  // namespace discovery
