#include "frontend/abook/view_entry.h"

namespace abook {

namespace {

// collab's equality gives a record without a token a new random one, so
// two empty invitations would never be equal: records without a token are
// compared here by their fields, and never given one.
bool same_invitation(const collab::invitation_item_t& a, const collab::invitation_item_t& b) {
    const bool a_token = a.invitation.has_token();
    const bool b_token = b.invitation.has_token();
    if (a_token && b_token)
        return a == b;
    return !a_token && !b_token && a.number == b.number &&
           a.invitation.client_id() == b.invitation.client_id() &&
           a.invitation.alias().equals(b.invitation.alias()) &&
           a.invitation.name().equals(b.invitation.name());
}

}  // namespace

abook_view_entry_t::abook_view_entry_t() = default;

abook_view_entry_t::abook_view_entry_t(const abook_item_t& from) : item(from) {}

abook_view_entry_t abook_view_entry_t::from_item(const abook_item_t& item, bool favourite) {
    abook_view_entry_t e(item);
    e.favourite = favourite ? 1 : 0;
    return e;
}

bool abook_view_entry_t::equals(const abook_view_entry_t& other) const {
    return item.same_target(other.item) && discovery_peer_equal(peer, other.peer) &&
           same_invitation(invitation, other.invitation) && online_state == other.online_state &&
           favourite == other.favourite && aux_text_1.equals(other.aux_text_1) &&
           aux_text_2.equals(other.aux_text_2);
}

base::string_t abook_view_entry_t::address() const {
    return item.has_address() ? item.address() : peer.item.address();
}

uint32_t abook_view_entry_t::client_id() const {
    return item.client_id != 0 ? item.client_id : peer.item.client_id;
}

}  // namespace abook
