// abook/abook_entry.h: a client found on the local network as the front
// end keeps it: the discovered peer with its address-book item (client
// ID, alias and names), the raw record bytes and two texts.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace abook {

struct abook_entry_t {
    uint32_t word1 = 0;
    abook_item_t item;
    base::shared_buffer_t data;
    uint32_t word2 = 0;
    base::string_t text1;
    base::string_t text2;
};

// Both words, the item's addressing fields and name, the bytes and both
// texts equal.
bool discovery_peer_equal(const abook_entry_t& a, const abook_entry_t& b);

}  // namespace abook
