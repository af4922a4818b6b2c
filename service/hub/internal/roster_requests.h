// service/hub/internal/roster_requests.h: what the hub keeps of an address-book request
// of a local process until the server answers it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "abook/records.h"
#include "abook/roster_ipc_packets.h"
#include "abook/roster_kinds.h"
#include "base/memory/list.h"

namespace service {

// Entries of a request to add several address-book entries that had no
// usable address get this text with result_invalid_address.
inline constexpr const char* roster_rejection_text =
    "Failed to add address to address book (address invalid)";

struct roster_pending_detail_t {
    // A kind-5 request's query: the server's answer does not carry it.
    abook::roster_items_query_t query;
    // The entries of a kind-14 request rejected here, in their order.
    base::list_t<abook::abook_item_t> rejected;
};

// The batch of address-book operations one request (kind 24) asked for:
// its entries, each with the relay request id it was sent under (in
// `local_value`) and its status (0 waiting, 1 done, 2 done without a
// result), and every (request id, operation) a batch has issued.
struct roster_batch_state_t {
    abook::roster_batch_t entries;
    std::vector<std::pair<uint32_t, uint32_t>> ids;
};

}  // namespace service
