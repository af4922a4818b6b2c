// backend/peer_record.h: what a backend session knows of its peer
// and of its link: the identity, both capability records, the connection
// attributes and option word, the channel set, the VPN endpoint's two
// addresses with the reported flag, and the session's accept-window entry.
//
// Threads: any. One mutex guards the peer's fields; the entry has its own
// spin lock and is never taken with it held the other way round (the VPN
// report reads the entry before it takes the mutex).
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "base/threads/lock.h"
#include "prot/session_records.h"
#include "service/sessions/accept_item.h"
#include "vexnet/conn_attr.h"
#include "vexnet/ip_address.h"

namespace ipc {
class ipc_vpn_state_pkt_t;
}

namespace session {

class peer_record_t {
public:
    // Until the service describes the session.
    explicit peer_record_t(uint32_t initial_channels);
    peer_record_t(const peer_record_t&) = delete;
    peer_record_t& operator=(const peer_record_t&) = delete;
    ~peer_record_t();

    // The service's description of the peer (IPC 0x02).
    void describe(const prot::ipc_user_identity_t& identity, const prot::client_caps_t& caps,
                  const vexnet::conn_attr_t& attributes, const vexnet::conn_opts_t& options,
                  uint32_t channels);
    void set_channels(uint32_t channels);
    void set_own_caps(const prot::client_caps_t& caps);

    uint32_t channels() const;
    prot::ipc_user_identity_t identity() const;
    prot::client_caps_t peer_caps() const;
    prot::client_caps_t own_caps() const;
    vexnet::conn_attr_t attributes() const;
    vexnet::conn_opts_t options() const;
    // The relay's scam bit of the attributes.
    bool scam_suspected() const;

    // The VPN endpoint's report (IPC 0x44): kind_addresses stores both
    // addresses and tells `entry` (may be null) connected; kind_state
    // stopped tells it not connected once reported and clears them, reset
    // and addresses dropped clear them; anything else changes nothing.
    void vpn_state(const ipc::ipc_vpn_state_pkt_t& packet, service::accept_item_t* entry);
    bool reported() const;
    vexnet::ip_address_t first_address() const;
    vexnet::ip_address_t second_address() const;

    base::ref_ptr_t<service::accept_item_t> entry() const;
    void set_entry(const base::ref_ptr_t<service::accept_item_t>& entry);
    // The entry, leaving none (the ending).
    base::ref_ptr_t<service::accept_item_t> take_entry();

private:
    mutable base::recursive_mutex_t mutex_;
    prot::ipc_user_identity_t identity_;
    prot::client_caps_t peer_caps_;
    prot::client_caps_t own_caps_;
    vexnet::conn_attr_t attributes_;
    vexnet::conn_opts_t options_;
    uint32_t channels_;
    vexnet::ip_address_t first_address_;
    vexnet::ip_address_t second_address_;
    bool reported_ = false;

    mutable base::spinlock_t entry_lock_;
    base::ref_ptr_t<service::accept_item_t> entry_;
};

}  // namespace session
