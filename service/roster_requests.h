// service/roster_requests.h: what the hub keeps of an address-book request
// of a local process until the server answers it.
#pragma once

#include "abook/records.h"
#include "abook/roster_kinds.h"
#include "base/list.h"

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

}  // namespace service
