// vexnet/conn_mgr_types.h: what the connection manager is built from
// besides its own logic: its signal messages, the peer-side port notices,
// the registry lists of shared connections, the listen-port table, the
// endpoint-candidate set and the holder of its Diffie-Hellman group.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "fiber/msg.h"
#include "vexnet/address.h"
#include "vexnet/client_conn.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/endpoint.h"

struct evp_pkey_st;

namespace vexnet {

// Signal messages of the manager's fiber: no fields (field access is null).
namespace mgr {
#define QX_MGR_SIGNAL(name)                              \
    class name : public fiber::msg_impl_t<name> {        \
    public:                                              \
        static constexpr const char* class_name = #name; \
        ~name() override;                                \
    }
QX_MGR_SIGNAL(suspend_connections_msg_t);
QX_MGR_SIGNAL(resume_connections_msg_t);
QX_MGR_SIGNAL(resume_connections_after_server_change_msg_t);
QX_MGR_SIGNAL(reconnect_msg_t);
QX_MGR_SIGNAL(schedule_cleanup_msg_t);
QX_MGR_SIGNAL(force_cleanup_msg_t);
#undef QX_MGR_SIGNAL
}  // namespace mgr

// Port notices a peer connection posts to the fibers of virtual sockets.
// The relay link posts classes of the same names (relay_side).
namespace peer_side {

// Field 0 the connection (not counted), 1 the request id of the open.
class vconn_accept_msg_t : public fiber::msg_impl_t<vconn_accept_msg_t, conn::base_msg_t> {
public:
    static constexpr const char* class_name = "vconn_accept_msg_t";
    vconn_accept_msg_t(client_conn_t* connection, uint32_t id);
    ~vconn_accept_msg_t() override;
    void* field(uint32_t index) override;
    uint32_t request_id;
};

// Field 0 the connection, 1 the closed virtual port (the receiver's own).
class vconn_close_msg_t : public fiber::msg_impl_t<vconn_close_msg_t, conn::base_msg_t> {
public:
    static constexpr const char* class_name = "vconn_close_msg_t";
    vconn_close_msg_t(client_conn_t* connection, uint16_t closed_port);
    ~vconn_close_msg_t() override;
    void* field(uint32_t index) override;
    uint16_t port;
};

}  // namespace peer_side

// One registry entry: the key, the users, the connection, and when the
// entry was last taken or last given back (microseconds since the epoch).
template <typename K>
struct conn_entry_t {
    K key;
    uint32_t use_count = 0;
    base::locked_ref_ptr_t<client_conn_t> conn;
    uint64_t last_use_us = 0;
};

// A registry of shared connections in insertion order. Touched only on
// the manager's scheduler thread.
template <typename K>
class conn_table_t {
public:
    using entry_t = conn_entry_t<K>;

    size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    std::list<entry_t>& entries() { return entries_; }
    const std::list<entry_t>& entries() const { return entries_; }

    // Links a new entry before position `index` (the end when equal to the
    // count). Above the count: invalid_argument_exception_t("index").
    void insert(size_t index, const K& key, uint32_t use_count, client_conn_t* conn,
                uint64_t last_use_us);
    void append(const K& key, uint32_t use_count, client_conn_t* conn, uint64_t last_use_us) {
        insert(entries_.size(), key, use_count, conn, last_use_us);
    }
    // Appends copies of every entry of `other`; `other` being this table
    // throws invalid_argument_exception_t("other") and changes nothing.
    void append_all(const conn_table_t& other);
    // The first entry holding `conn`; null when none.
    entry_t* find_conn(const client_conn_t* conn);
    // The first entry whose key equals `key`; null when none.
    entry_t* find_key(const K& key);
    void clear() { entries_.clear(); }

private:
    std::list<entry_t> entries_;
};

// Stops every connection of `table` in list order (a copy keeps them
// referenced meanwhile), empties the table and returns how many entries
// were still in use.
template <typename K>
uint32_t conn_table_stop_all(conn_table_t<K>& table);

// A local TCP port that an acceptor listens on.
struct listen_port_t {
    // Scopes: which candidate addresses the port is offered with.
    static constexpr uint32_t scope_listening = 0;   // an acceptor listens on it: all
    static constexpr uint32_t scope_local_only = 1;  // local addresses only; no acceptor records it
    static constexpr uint32_t scope_further = 2;     // a further port of the family: public only
    // The selector of the ports used for candidates and the local port.
    static constexpr uint32_t selector_main = 0;

    uint16_t port = 0;
    uint32_t scope = scope_listening;
    uint32_t selector = selector_main;
    uint8_t family = 0;  // 0 IPv4, 1 IPv6
};

class listen_port_table_t {
public:
    struct iterator_t {
        listen_port_table_t* table = nullptr;
        uint32_t index = 0;
        bool erased = false;
    };
    listen_port_table_t() { ports_.reserve(5); }
    void add(const listen_port_t& entry) { ports_.push_back(entry); }
    // An iterator at the first entry matching port, selector and family;
    // its index is the count when none matches.
    iterator_t find(uint16_t port, uint32_t selector, uint32_t family);
    // Removes the element under `it` and marks `it` spent. A spent
    // iterator or one past the end throws invalid_state_exception_t
    // "The iterator doesn't point to a valid element.".
    void erase(iterator_t& it);
    const std::vector<listen_port_t>& ports() const { return ports_; }
    size_t count() const { return ports_.size(); }

private:
    std::vector<listen_port_t> ports_;
};

// The endpoint candidates of a gathering, without duplicates, kept in the
// order of a chained hash set (XXH32 with seed 19) so that what is offered
// to a peer does not depend on insertion accidents.
class candidate_set_t {
public:
    candidate_set_t();
    // 1 when added, 0 when an equal candidate (kind, IP, port) is there.
    uint32_t insert(const ip_endpoint_t& candidate);
    size_t count() const { return count_; }
    // Buckets by ascending index, each chain from its head.
    std::vector<ip_endpoint_t> to_vector() const;

private:
    static uint32_t hash(const ip_endpoint_t& candidate);
    void grow(size_t buckets);
    std::vector<std::list<ip_endpoint_t>> buckets_;
    size_t count_ = 0;
};

// The same set for bare IP addresses (the local addresses of a gathering).
class ip_set_t {
public:
    ip_set_t();
    uint32_t insert(const ip_address_t& ip);
    std::vector<ip_address_t> to_vector() const;

private:
    void grow(size_t buckets);
    std::vector<std::list<ip_address_t>> buckets_;
    size_t count_ = 0;
};

// The Diffie-Hellman group of the manager's TLS contexts: RFC 7919
// ffdhe2048 as an OpenSSL key object, or none when it cannot be built.
class dh_params_base_t : public base::ref_counted_t {
public:
    ~dh_params_base_t() override;
};

class dh_params_holder_t : public dh_params_base_t {
public:
    dh_params_holder_t();
    ~dh_params_holder_t() override;
    evp_pkey_st* get() const { return params_; }

private:
    evp_pkey_st* params_ = nullptr;
};

}  // namespace vexnet
