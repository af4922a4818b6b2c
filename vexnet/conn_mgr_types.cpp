#include "vexnet/conn_mgr_types.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <iterator>

#include "base/crypto/xxh32.h"
#include "base/errors/exception.h"

namespace vexnet {

namespace mgr {
suspend_connections_msg_t::~suspend_connections_msg_t() = default;
resume_connections_msg_t::~resume_connections_msg_t() = default;
resume_connections_after_server_change_msg_t::~resume_connections_after_server_change_msg_t() =
    default;
reconnect_msg_t::~reconnect_msg_t() = default;
schedule_cleanup_msg_t::~schedule_cleanup_msg_t() = default;
force_cleanup_msg_t::~force_cleanup_msg_t() = default;
}  // namespace mgr

namespace peer_side {

vconn_accept_msg_t::vconn_accept_msg_t(client_conn_t* connection, uint32_t id)
    : msg_impl_t(connection), request_id(id) {}
vconn_accept_msg_t::~vconn_accept_msg_t() = default;
void* vconn_accept_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&request_id) : msg_impl_t::field(index);
}

vconn_close_msg_t::vconn_close_msg_t(client_conn_t* connection, uint16_t closed_port)
    : msg_impl_t(connection), port(closed_port) {}
vconn_close_msg_t::~vconn_close_msg_t() = default;
void* vconn_close_msg_t::field(uint32_t index) {
    return index == 1 ? static_cast<void*>(&port) : msg_impl_t::field(index);
}

}  // namespace peer_side

// ---- registry lists ----

namespace {

bool key_equals(const base::string_t& a, const base::string_t& b) { return a == b; }
bool key_equals(const address_t& a, const address_t& b) { return a == b; }
bool key_equals(const base::shared_buffer_t& a, const base::shared_buffer_t& b) {
    return a.equals(b);
}

}  // namespace

template <typename K>
void conn_table_t<K>::insert(size_t index, const K& key, uint32_t use_count, client_conn_t* conn,
                             uint64_t last_use_us) {
    if (index > entries_.size())
        throw base::invalid_argument_exception_t("index", uint32_t(index));
    // Walk from whichever end is nearer.
    auto at = entries_.end();
    if (index <= entries_.size() / 2)
        at = std::next(entries_.begin(), long(index));
    else
        at = std::prev(entries_.end(), long(entries_.size() - index));
    entry_t entry;
    entry.key = key;
    entry.use_count = use_count;
    entry.conn.assign(conn);
    entry.last_use_us = last_use_us;
    entries_.insert(at, std::move(entry));
}

template <typename K>
void conn_table_t<K>::append_all(const conn_table_t& other) {
    if (&other == this)
        throw base::invalid_argument_exception_t("other");
    for (const entry_t& e : other.entries_)
        append(e.key, e.use_count, e.conn.load().get(), e.last_use_us);
}

template <typename K>
typename conn_table_t<K>::entry_t* conn_table_t<K>::find_conn(const client_conn_t* conn) {
    for (entry_t& e : entries_)
        if (e.conn.load().get() == conn)
            return &e;
    return nullptr;
}

template <typename K>
typename conn_table_t<K>::entry_t* conn_table_t<K>::find_key(const K& key) {
    for (entry_t& e : entries_)
        if (key_equals(e.key, key))
            return &e;
    return nullptr;
}

template <typename K>
uint32_t conn_table_stop_all(conn_table_t<K>& table) {
    conn_table_t<K> copy;
    copy.append_all(table);
    uint32_t in_use = 0;
    for (auto& e : copy.entries()) {
        if (base::ref_ptr_t<client_conn_t> c = e.conn.load())
            c->stop();
        if (e.use_count != 0)
            ++in_use;
    }
    table.clear();
    copy.clear();
    return in_use;
}

template class conn_table_t<base::string_t>;
template class conn_table_t<address_t>;
template class conn_table_t<base::shared_buffer_t>;
template uint32_t conn_table_stop_all(conn_table_t<base::string_t>&);
template uint32_t conn_table_stop_all(conn_table_t<address_t>&);
template uint32_t conn_table_stop_all(conn_table_t<base::shared_buffer_t>&);

// ---- listen ports ----

listen_port_table_t::iterator_t listen_port_table_t::find(uint16_t port, uint32_t selector,
                                                          uint32_t family) {
    iterator_t it{this, uint32_t(ports_.size()), false};
    for (uint32_t i = 0; i < ports_.size(); ++i) {
        const listen_port_t& p = ports_[i];
        if (p.port == port && p.selector == selector && p.family == family) {
            it.index = i;
            break;
        }
    }
    return it;
}

void listen_port_table_t::erase(iterator_t& it) {
    if (it.erased || it.table != this || it.index >= ports_.size())
        throw base::invalid_state_exception_t("The iterator doesn't point to a valid element.");
    ports_.erase(ports_.begin() + it.index);
    it.erased = true;
}

// ---- candidate sets ----

namespace {

// The hashed record: kind, the address's family and 16 bytes, the port.
uint32_t hash_ip(const ip_address_t& ip, uint32_t kind, uint16_t port, bool with_endpoint) {
    uint8_t record[4 + 17 + 2] = {};
    size_t n = 0;
    if (with_endpoint) {
        std::memcpy(record, &kind, 4);
        n = 4;
    }
    record[n++] = ip.family;
    std::memcpy(record + n, ip.bytes, 16);
    n += 16;
    if (with_endpoint) {
        std::memcpy(record + n, &port, 2);
        n += 2;
    }
    return base::xxh32(record, n, base::hash_map_seed);
}

template <typename T, typename H>
void rehash(std::vector<std::list<T>>& buckets, size_t size, H hash) {
    std::vector<std::list<T>> grown(size);
    for (std::list<T>& chain : buckets)
        for (T& item : chain)
            grown[hash(item) % size].push_front(item);
    buckets.swap(grown);
}

size_t grown_size(size_t buckets, size_t count) {
    return count > buckets * 2 ? count : buckets * 2;
}

}  // namespace

candidate_set_t::candidate_set_t() : buckets_(5) {}

uint32_t candidate_set_t::hash(const ip_endpoint_t& c) {
    return hash_ip(c.address, c.kind, c.port, true);
}

uint32_t candidate_set_t::insert(const ip_endpoint_t& candidate) {
    std::list<ip_endpoint_t>& chain = buckets_[hash(candidate) % buckets_.size()];
    for (const ip_endpoint_t& c : chain)
        if (c.address.equals(candidate.address) && c.port == candidate.port &&
            c.kind == candidate.kind)
            return 0;
    chain.push_front(candidate);
    if (++count_ > buckets_.size())
        grow(grown_size(buckets_.size(), count_));
    return 1;
}

void candidate_set_t::grow(size_t buckets) { rehash(buckets_, buckets, &candidate_set_t::hash); }

std::vector<ip_endpoint_t> candidate_set_t::to_vector() const {
    std::vector<ip_endpoint_t> out;
    out.reserve(count_);
    for (const auto& chain : buckets_)
        out.insert(out.end(), chain.begin(), chain.end());
    return out;
}

ip_set_t::ip_set_t() : buckets_(5) {}

uint32_t ip_set_t::insert(const ip_address_t& ip) {
    std::list<ip_address_t>& chain = buckets_[hash_ip(ip, 0, 0, false) % buckets_.size()];
    for (const ip_address_t& c : chain)
        if (c.equals(ip))
            return 0;
    chain.push_front(ip);
    if (++count_ > buckets_.size())
        grow(grown_size(buckets_.size(), count_));
    return 1;
}

void ip_set_t::grow(size_t buckets) {
    rehash(buckets_, buckets, [](const ip_address_t& ip) { return hash_ip(ip, 0, 0, false); });
}

std::vector<ip_address_t> ip_set_t::to_vector() const {
    std::vector<ip_address_t> out;
    for (const auto& chain : buckets_)
        out.insert(out.end(), chain.begin(), chain.end());
    return out;
}

// ---- Diffie-Hellman group ----

dh_params_base_t::~dh_params_base_t() = default;

dh_params_holder_t::dh_params_holder_t() {
    // A named group: OpenSSL 3 deprecates hand-built DH objects.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (!ctx)
        return;
    char group[] = "ffdhe2048";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                           OSSL_PARAM_construct_end()};
    if (EVP_PKEY_paramgen_init(ctx) <= 0 || EVP_PKEY_CTX_set_params(ctx, params) <= 0 ||
        EVP_PKEY_paramgen(ctx, &params_) <= 0)
        params_ = nullptr;
    EVP_PKEY_CTX_free(ctx);
}

dh_params_holder_t::~dh_params_holder_t() { EVP_PKEY_free(params_); }

}  // namespace vexnet
