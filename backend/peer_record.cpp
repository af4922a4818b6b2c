#include "backend/peer_record.h"

#include <utility>

#include "ipc/session_packets.h"

namespace session {
namespace {

// IPC 0x44 kind_state states.
constexpr uint8_t vpn_stopped = 0;
constexpr uint8_t vpn_reset = 1;
constexpr uint8_t vpn_addresses_dropped = 3;

}  // namespace

peer_record_t::peer_record_t(uint32_t initial_channels) : channels_(initial_channels) {
    own_caps_.caps = 0;
}

peer_record_t::~peer_record_t() = default;

void peer_record_t::describe(const prot::ipc_user_identity_t& identity,
                             const prot::client_caps_t& caps, const vexnet::conn_attr_t& attributes,
                             const vexnet::conn_opts_t& options, uint32_t channels) {
    base::mutex_guard_t lock(mutex_);
    identity_ = identity;
    peer_caps_ = caps;
    attributes_ = attributes;
    options_ = options;
    channels_ = channels;
}

void peer_record_t::set_channels(uint32_t channels) {
    base::mutex_guard_t lock(mutex_);
    channels_ = channels;
}

void peer_record_t::set_own_caps(const prot::client_caps_t& caps) {
    base::mutex_guard_t lock(mutex_);
    own_caps_ = caps;
}

uint32_t peer_record_t::channels() const {
    base::mutex_guard_t lock(mutex_);
    return channels_;
}

prot::ipc_user_identity_t peer_record_t::identity() const {
    base::mutex_guard_t lock(mutex_);
    return identity_;
}

prot::client_caps_t peer_record_t::peer_caps() const {
    base::mutex_guard_t lock(mutex_);
    return peer_caps_;
}

prot::client_caps_t peer_record_t::own_caps() const {
    base::mutex_guard_t lock(mutex_);
    return own_caps_;
}

vexnet::conn_attr_t peer_record_t::attributes() const {
    base::mutex_guard_t lock(mutex_);
    return attributes_;
}

vexnet::conn_opts_t peer_record_t::options() const {
    base::mutex_guard_t lock(mutex_);
    return options_;
}

bool peer_record_t::scam_suspected() const {
    base::mutex_guard_t lock(mutex_);
    return (attributes_.get() & vexnet::conn_attr_t::scam) != 0;
}

void peer_record_t::vpn_state(const ipc::ipc_vpn_state_pkt_t& packet,
                              service::accept_item_t* entry) {
    base::mutex_guard_t lock(mutex_);
    if (packet.kind == ipc::ipc_vpn_state_pkt_t::kind_addresses) {
        first_address_ = packet.address_a;
        second_address_ = packet.address_b;
        reported_ = true;
        if (entry)
            entry->set_toggle(true);
        return;
    }
    if (packet.kind != ipc::ipc_vpn_state_pkt_t::kind_state)
        return;
    if (packet.state == vpn_stopped) {
        if (reported_ && entry)
            entry->set_toggle(false);
        reported_ = false;
        first_address_ = vexnet::ip_address_t();
        second_address_ = vexnet::ip_address_t();
    } else if (packet.state == vpn_reset || packet.state == vpn_addresses_dropped) {
        first_address_ = vexnet::ip_address_t();
        second_address_ = vexnet::ip_address_t();
    }
}

bool peer_record_t::reported() const {
    base::mutex_guard_t lock(mutex_);
    return reported_;
}

vexnet::ip_address_t peer_record_t::first_address() const {
    base::mutex_guard_t lock(mutex_);
    return first_address_;
}

vexnet::ip_address_t peer_record_t::second_address() const {
    base::mutex_guard_t lock(mutex_);
    return second_address_;
}

base::ref_ptr_t<service::accept_item_t> peer_record_t::entry() const {
    base::spinlock_guard_t lock(entry_lock_);
    return entry_;
}

void peer_record_t::set_entry(const base::ref_ptr_t<service::accept_item_t>& entry) {
    base::spinlock_guard_t lock(entry_lock_);
    entry_ = entry;
}

base::ref_ptr_t<service::accept_item_t> peer_record_t::take_entry() {
    base::spinlock_guard_t lock(entry_lock_);
    return std::move(entry_);
}

}  // namespace session
