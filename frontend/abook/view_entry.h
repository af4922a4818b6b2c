// frontend/abook/view_entry.h: one element of what the address-book views
// show: a server-side address-book entry with what the front end knows of
// the same client from elsewhere (found on the local network, an
// invitation, its online state, whether it is a favourite).
#pragma once

#include <cstdint>

#include "abook/abook_entry.h"
#include "abook/records.h"
#include "base/text/string.h"
#include "collab/invitation_packets.h"

namespace abook {

// Online states: the views show them through "qx.abook.item.online.na",
// ".off", ".on" and ".unmonitored".
enum online_state_t : uint8_t {
    online_unknown = 0,
    online_offline = 1,
    online_online = 2,
    online_not_monitored = 3,
};

// The highest state a view can show; anything above reads as unknown.
inline uint8_t shown_online_state(uint8_t state) {
    return state <= online_not_monitored ? state : uint8_t(online_unknown);
}

class abook_view_entry_t {
public:
    abook_view_entry_t();
    // A deep copy of `item`; nothing else known yet.
    static abook_view_entry_t from_item(const abook_item_t& item, bool favourite);

    // Items by target (not by every field), the peer and invitation parts,
    // the (online state, favourite) pair and both texts.
    bool equals(const abook_view_entry_t& other) const;
    bool differs(const abook_view_entry_t& other) const { return !equals(other); }
    // The item's connect address, else that of the peer's item.
    base::string_t address() const;
    // The item's client ID, else that of the peer's item (0: neither).
    uint32_t client_id() const;

    abook_item_t item;
    abook_entry_t peer;
    collab::invitation_item_t invitation;
    uint8_t online_state = online_unknown;
    uint8_t favourite = 0;
    base::string_t aux_text_1;
    base::string_t aux_text_2;

private:
    // The item copied in place: a default item first would make its texts
    // only to replace them.
    explicit abook_view_entry_t(const abook_item_t& from);
};

}  // namespace abook
