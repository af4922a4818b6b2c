#include "discovery/peer_table.h"

namespace discovery {

upsert_t discovery_peer_table_upsert(peer_table_t& table, const abook::abook_entry_t& entry) {
    for (abook::abook_entry_t& stored : table) {
        if (stored.item.client_id != entry.item.client_id)
            continue;
        if (!abook::discovery_peer_differs(stored, entry))
            return upsert_t::unchanged;
        stored = entry;
        return upsert_t::changed;
    }
    if (table.size() >= max_peers)
        return upsert_t::full;
    table.push_back(entry);
    return upsert_t::changed;
}

base::string_t discovery_peer_table_to_string(const peer_table_t& table) {
    base::string_t list;
    for (const abook::abook_entry_t& entry : table) {
        list += "(";
        list += abook::discovery_peer_to_string(entry);
        list += "); ";
    }
    return base::string_t::format("Count: %d; %s", int(table.size()), list.c_str());
}

}  // namespace discovery
