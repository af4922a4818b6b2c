// quiver/vexnet/quiver_impl_module.h: the `quiver_impl` interface module:
// the eight interfaces through which network apartments and the network
// RPC service reach each other, also from another process of the
// installation, with their records and the proxies, invokers and factories
// the module templates make of them. Only the message buffers handed to a
// connection's post travel over the network; these calls never do.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <tuple>

#include "base/crypto/guid.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/module.h"
#include "quiver/records.h"

namespace quiver {

// The numeric client ID of a vexnet client (0: none, or offline).
struct vexnet_client_id_t {
    uint64_t id = 0;
    static constexpr auto fields() { return std::make_tuple(&vexnet_client_id_t::id); }
    auto operator<=>(const vexnet_client_id_t&) const = default;
};

// The framework's own records in their versioned forms (records.h).
template <>
struct wire_t<rpc_address_t> {
    static constexpr uint32_t min_bytes = 8;
    static void write(i_message_writer_t& writer, const rpc_address_t& value) {
        write_record(writer, value);
    }
    static void read(i_message_reader_t& reader, rpc_address_t& out) { read_record(reader, out); }
};
template <>
struct wire_t<rpc_stub_address_t> {
    static constexpr uint32_t min_bytes = 8;
    static void write(i_message_writer_t& writer, const rpc_stub_address_t& value) {
        write_record(writer, value);
    }
    static void read(i_message_reader_t& reader, rpc_stub_address_t& out) {
        read_record(reader, out);
    }
};
template <>
struct wire_t<rpc_address_logout_t> {
    static constexpr uint32_t min_bytes = 8;
    static void write(i_message_writer_t& writer, const rpc_address_logout_t& value) {
        write_record(writer, value);
    }
    static void read(i_message_reader_t& reader, rpc_address_logout_t& out) {
        read_record(reader, out);
    }
};

// An ordered map without a record frame: u32 count, then key and value per
// entry in key order. The count is checked against the bytes left before
// anything is inserted; the reader is back at the count on failure.
template <typename K, typename V>
struct wire_t<std::map<K, V>> {
    static constexpr uint32_t min_bytes = 4;
    static void write(i_message_writer_t& writer, const std::map<K, V>& value) {
        writer.write_u32(uint32_t(value.size()));
        for (const auto& [key, element] : value) {
            wire_t<K>::write(writer, key);
            wire_t<V>::write(writer, element);
        }
    }
    static void read(i_message_reader_t& reader, std::map<K, V>& out) {
        const uint32_t start = reader.position();
        try {
            const uint32_t count = reader.read_u32();
            if (uint64_t(count) * (wire_t<K>::min_bytes + wire_t<V>::min_bytes) >
                reader.remaining())
                throw except_t(read_boundary_error);
            std::map<K, V> values;
            for (uint32_t i = 0; i < count; ++i) {
                K key{};
                V element{};
                wire_t<K>::read(reader, key);
                wire_t<V>::read(reader, element);
                values[std::move(key)] = std::move(element);
            }
            out = std::move(values);
        } catch (...) {
            reader.seek(start);
            throw;
        }
    }
};

}  // namespace quiver

namespace quiver_impl {

using quiver::iface_ptr_t;
using quiver::iid_t;
using quiver::mid_t;

constexpr iid_t iid_vexnet_service{0x50e9acc2a2e4389cull, 0x1a2a352cb032f9d5ull};
constexpr iid_t iid_vexnet_service_connection{0xfb4ac45f02d9aa8bull, 0x55371ceacce9903bull};
constexpr iid_t iid_vexnet_connection{0x880616f82aa318e6ull, 0x1b8b80a65e5c9f9bull};
constexpr iid_t iid_vexnet_connect_future{0x3eb8caa16cb9b888ull, 0xaf39aa6e1498a571ull};
constexpr iid_t iid_vexnet_connection_listener{0xdc86b23736c38c86ull, 0xfa67d66285ec701dull};
constexpr iid_t iid_vexnet_service_listener{0x6e20f67aa4b58f40ull, 0x2f567549890f13f3ull};
constexpr iid_t iid_vexnet_socket_info{0x225c1bd0adec17a7ull, 0x7cb2a572c379e23aull};
constexpr iid_t iid_vexnet_connection_info{0x226daa9e953e7a2cull, 0x1d833d4ff8e8c671ull};
// Answered inside the service process only; no proxy crosses for them.
constexpr iid_t iid_vexnet_storage_lookup{0x1c7d64faf43aa049ull, 0x055898f69b4d8a17ull};
constexpr iid_t iid_vexnet_connection_events{0xf2f82f6fe6262a43ull, 0xe98eeafc890c01d0ull};

// What the service keeps per published key: the export and the object.
struct storage_object_t {
    quiver::rpc_stub_address_t ref;
    iface_ptr_t<quiver::i_base_t> object;
    static constexpr auto fields() {
        return std::make_tuple(&storage_object_t::ref, &storage_object_t::object);
    }
};

// How a connection reaches its peer. link_kind 0: no active link; 1: the
// link the socket's own connect or accept set up; 2: a link it moved to.
// All empty stands for a missing connection.
struct vexnet_connection_info_t {
    int32_t link_kind = 0;
    bool private_address = false;
    base::string_t address;
    base::string_t cipher;
    static constexpr auto fields() {
        return std::make_tuple(
            &vexnet_connection_info_t::link_kind, &vexnet_connection_info_t::private_address,
            &vexnet_connection_info_t::address, &vexnet_connection_info_t::cipher);
    }
};

// ---- Listeners (implemented by network apartments) -----------------------

class i_vexnet_connection_listener_t : public quiver::i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_connection_listener;
    virtual void vexnet_connection_closed(const quiver::vexnet_client_id_t& peer,
                                          int32_t reason) = 0;
    // A peer-protocol message, kind byte first, for this listener's address.
    virtual void vexnet_connection_receive(const base::shared_buffer_t& message) = 0;
    virtual void vexnet_connection_rpc_address_logout(
        const quiver::rpc_address_logout_t& record) = 0;
};

using listener_map_t = std::map<quiver::rpc_address_t, iface_ptr_t<i_vexnet_connection_listener_t>>;

class i_vexnet_service_listener_t : public quiver::i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_service_listener;
    virtual void vexnet_disconnected() = 0;
    virtual void vexnet_connected(const quiver::vexnet_client_id_t& own) = 0;
};

// ---- The service side -----------------------------------------------------

class i_vexnet_connection_t : public quiver::i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_connection;
    virtual quiver::rpc_stub_address_t get_storage_object(const base::guid_t& key) = 0;
    virtual void post(const base::shared_buffer_t& message) = 0;
};

class i_vexnet_service_connection_t : public quiver::i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_service_connection;
    virtual void add_listener(const quiver::rpc_address_t& address,
                              const iface_ptr_t<i_vexnet_connection_listener_t>& listener) = 0;
    virtual void remove_listener(const quiver::rpc_address_t& address) = 0;
    virtual void set_listeners(const listener_map_t& listeners) = 0;
    virtual void close(bool force) = 0;
    virtual void reject_close() = 0;
};

class i_vexnet_service_t : public quiver::i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_service;
    virtual quiver::vexnet_client_id_t register_client(
        const quiver::rpc_address_t& address,
        const iface_ptr_t<i_vexnet_service_listener_t>& service_listener,
        const iface_ptr_t<i_vexnet_connection_listener_t>& connection_listener) = 0;
    virtual bool set_storage_object(const base::guid_t& key, const storage_object_t& entry) = 0;
    virtual bool unset_storage_object(const base::guid_t& key) = 0;
    virtual iface_ptr_t<quiver::i_base_t> get_object(const base::guid_t& key) = 0;
    virtual iface_ptr_t<i_vexnet_connection_t> acquire_connection(
        const quiver::vexnet_client_id_t& peer, const quiver::rpc_address_t& address,
        const iface_ptr_t<i_vexnet_connection_listener_t>& listener) = 0;
    virtual void release_connection(const quiver::vexnet_client_id_t& peer,
                                    const quiver::rpc_address_t& address) = 0;
    virtual void vexnet_reconnect() = 0;
};

class i_vexnet_connect_future_t : public quiver::i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_connect_future;
    // 0 connected; a negative except_t code on failure.
    virtual void callback(int32_t outcome) = 0;
};

class i_vexnet_socket_info_t : public quiver::i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_socket_info;
    virtual vexnet_connection_info_t get_connection_info() = 0;
};

class i_vexnet_connection_info_t : public quiver::i_base_t {
public:
    static constexpr iid_t iid = iid_vexnet_connection_info;
    virtual vexnet_connection_info_t get_connection_info(
        const quiver::vexnet_client_id_t& peer) = 0;
};

// ---- Method descriptors, in slot order ------------------------------------

QX_METHOD(connection_closed_method_t, &i_vexnet_connection_listener_t::vexnet_connection_closed,
          post, 0x04ea9072341e2683ull, 0xda7b154f9b356de8ull,
          "quiver_impl::i_vexnet_connection_listener_t::vexnet_connection_closed");
QX_METHOD(connection_receive_method_t, &i_vexnet_connection_listener_t::vexnet_connection_receive,
          post, 0x5ab8f8593e430066ull, 0x2a122331f43fbf3cull,
          "quiver_impl::i_vexnet_connection_listener_t::vexnet_connection_receive");
QX_METHOD(connection_logout_method_t,
          &i_vexnet_connection_listener_t::vexnet_connection_rpc_address_logout, post,
          0x8c4eee4846e7d5a1ull, 0x4b1981e6253bb663ull,
          "quiver_impl::i_vexnet_connection_listener_t::vexnet_connection_rpc_address_logout");

QX_METHOD(get_storage_object_method_t, &i_vexnet_connection_t::get_storage_object, send,
          0x6c2033788193e6e0ull, 0xb09aecb825c942fcull,
          "quiver_impl::i_vexnet_connection_t::get_storage_object");
QX_METHOD(post_method_t, &i_vexnet_connection_t::post, post, 0xdc6bcef72c90f2a7ull,
          0x42a7872d1ffa4defull, "quiver_impl::i_vexnet_connection_t::post");

QX_METHOD(add_listener_method_t, &i_vexnet_service_connection_t::add_listener, post,
          0xb3733d2577e0dec2ull, 0x0b58ca637328ce9eull,
          "quiver_impl::i_vexnet_service_connection_t::add_listener");
QX_METHOD(remove_listener_method_t, &i_vexnet_service_connection_t::remove_listener, post,
          0x1425d2e6f246c332ull, 0x6f81632049b0c2d7ull,
          "quiver_impl::i_vexnet_service_connection_t::remove_listener");
QX_METHOD(set_listeners_method_t, &i_vexnet_service_connection_t::set_listeners, post,
          0xa308e364d60c9906ull, 0xc46caaffadded718ull,
          "quiver_impl::i_vexnet_service_connection_t::set_listeners");
QX_METHOD(close_method_t, &i_vexnet_service_connection_t::close, post, 0x21ef9a039c67f2b4ull,
          0x7b09e4f2815cbec7ull, "quiver_impl::i_vexnet_service_connection_t::close");
QX_METHOD(reject_close_method_t, &i_vexnet_service_connection_t::reject_close, post,
          0xf5771cb41742bf86ull, 0x9d9f7de262ff0a8full,
          "quiver_impl::i_vexnet_service_connection_t::reject_close");

QX_METHOD(vexnet_disconnected_method_t, &i_vexnet_service_listener_t::vexnet_disconnected, post,
          0xc7058256b046ffceull, 0xe69026f911caa0e4ull,
          "quiver_impl::i_vexnet_service_listener_t::vexnet_disconnected");
QX_METHOD(vexnet_connected_method_t, &i_vexnet_service_listener_t::vexnet_connected, post,
          0xe29542a4aeba0a69ull, 0x907f39bbbdb673c8ull,
          "quiver_impl::i_vexnet_service_listener_t::vexnet_connected");

QX_METHOD(register_client_method_t, &i_vexnet_service_t::register_client, send,
          0x02c1e34775babd88ull, 0xe9d6197030d55155ull,
          "quiver_impl::i_vexnet_service_t::register_client");
QX_METHOD(set_storage_object_method_t, &i_vexnet_service_t::set_storage_object, send,
          0xb0b9e5f68d0657f7ull, 0x772d37586b2d9087ull,
          "quiver_impl::i_vexnet_service_t::set_storage_object");
QX_METHOD(unset_storage_object_method_t, &i_vexnet_service_t::unset_storage_object, send,
          0x70c847cd7c40d68bull, 0xc8e991339973390bull,
          "quiver_impl::i_vexnet_service_t::unset_storage_object");
QX_METHOD(get_object_method_t, &i_vexnet_service_t::get_object, send, 0x8ff50b61117864b6ull,
          0x90cac5fd48552b7cull, "quiver_impl::i_vexnet_service_t::get_object");
QX_METHOD(acquire_connection_method_t, &i_vexnet_service_t::acquire_connection, send,
          0x52be050474d4c3e7ull, 0xd5089a099afed5baull,
          "quiver_impl::i_vexnet_service_t::acquire_connection");
QX_METHOD(release_connection_method_t, &i_vexnet_service_t::release_connection, post,
          0x3deff588ae378356ull, 0x1eafe78efd2cb325ull,
          "quiver_impl::i_vexnet_service_t::release_connection");
QX_METHOD(vexnet_reconnect_method_t, &i_vexnet_service_t::vexnet_reconnect, post,
          0x5d4e7c2a59c7e607ull, 0x5b754724c0e0d625ull,
          "quiver_impl::i_vexnet_service_t::vexnet_reconnect");

QX_METHOD(future_callback_method_t, &i_vexnet_connect_future_t::callback, post,
          0x642dbf8f4622cd7aull, 0x02e43db961d6a15aull,
          "quiver_impl::i_vexnet_connect_future_t::callback");
QX_METHOD(socket_info_method_t, &i_vexnet_socket_info_t::get_connection_info, send,
          0xd3a0cb71817b29eeull, 0xec65754e48c3c62cull,
          "quiver_impl::i_vexnet_socket_info_t::get_connection_info");
QX_METHOD(connection_info_method_t, &i_vexnet_connection_info_t::get_connection_info, send,
          0xab44f01894940ea1ull, 0x1db40231f2bfeb58ull,
          "quiver_impl::i_vexnet_connection_info_t::get_connection_info");

// ---- Proxies ---------------------------------------------------------------

class vexnet_connection_listener_proxy_t final
    : public quiver::rpc_proxy_t<i_vexnet_connection_listener_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void vexnet_connection_closed(const quiver::vexnet_client_id_t& peer, int32_t reason) override {
        call<connection_closed_method_t>(peer, reason);
    }
    void vexnet_connection_receive(const base::shared_buffer_t& message) override {
        call<connection_receive_method_t>(message);
    }
    void vexnet_connection_rpc_address_logout(const quiver::rpc_address_logout_t& record) override {
        call<connection_logout_method_t>(record);
    }
};

class vexnet_connection_proxy_t final : public quiver::rpc_proxy_t<i_vexnet_connection_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    quiver::rpc_stub_address_t get_storage_object(const base::guid_t& key) override {
        return call<get_storage_object_method_t>(key);
    }
    void post(const base::shared_buffer_t& message) override { call<post_method_t>(message); }
};

class vexnet_service_connection_proxy_t final
    : public quiver::rpc_proxy_t<i_vexnet_service_connection_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void add_listener(const quiver::rpc_address_t& address,
                      const iface_ptr_t<i_vexnet_connection_listener_t>& listener) override {
        call<add_listener_method_t>(address, listener);
    }
    void remove_listener(const quiver::rpc_address_t& address) override {
        call<remove_listener_method_t>(address);
    }
    void set_listeners(const listener_map_t& listeners) override {
        call<set_listeners_method_t>(listeners);
    }
    void close(bool force) override { call<close_method_t>(force); }
    void reject_close() override { call<reject_close_method_t>(); }
};

class vexnet_service_listener_proxy_t final
    : public quiver::rpc_proxy_t<i_vexnet_service_listener_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void vexnet_disconnected() override { call<vexnet_disconnected_method_t>(); }
    void vexnet_connected(const quiver::vexnet_client_id_t& own) override {
        call<vexnet_connected_method_t>(own);
    }
};

class vexnet_service_proxy_t final : public quiver::rpc_proxy_t<i_vexnet_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    quiver::vexnet_client_id_t register_client(
        const quiver::rpc_address_t& address,
        const iface_ptr_t<i_vexnet_service_listener_t>& service_listener,
        const iface_ptr_t<i_vexnet_connection_listener_t>& connection_listener) override {
        return call<register_client_method_t>(address, service_listener, connection_listener);
    }
    bool set_storage_object(const base::guid_t& key, const storage_object_t& entry) override {
        return call<set_storage_object_method_t>(key, entry);
    }
    bool unset_storage_object(const base::guid_t& key) override {
        return call<unset_storage_object_method_t>(key);
    }
    iface_ptr_t<quiver::i_base_t> get_object(const base::guid_t& key) override {
        return call<get_object_method_t>(key);
    }
    iface_ptr_t<i_vexnet_connection_t> acquire_connection(
        const quiver::vexnet_client_id_t& peer, const quiver::rpc_address_t& address,
        const iface_ptr_t<i_vexnet_connection_listener_t>& listener) override {
        return call<acquire_connection_method_t>(peer, address, listener);
    }
    void release_connection(const quiver::vexnet_client_id_t& peer,
                            const quiver::rpc_address_t& address) override {
        call<release_connection_method_t>(peer, address);
    }
    void vexnet_reconnect() override { call<vexnet_reconnect_method_t>(); }
};

class vexnet_connect_future_proxy_t final : public quiver::rpc_proxy_t<i_vexnet_connect_future_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void callback(int32_t outcome) override { call<future_callback_method_t>(outcome); }
};

class vexnet_socket_info_proxy_t final : public quiver::rpc_proxy_t<i_vexnet_socket_info_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    vexnet_connection_info_t get_connection_info() override { return call<socket_info_method_t>(); }
};

class vexnet_connection_info_proxy_t final
    : public quiver::rpc_proxy_t<i_vexnet_connection_info_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    vexnet_connection_info_t get_connection_info(const quiver::vexnet_client_id_t& peer) override {
        return call<connection_info_method_t>(peer);
    }
};

// ---- Families, in the order the module registers them ---------------------

using connection_listener_family_t =
    quiver::interface_family_t<vexnet_connection_listener_proxy_t, connection_closed_method_t,
                               connection_receive_method_t, connection_logout_method_t>;
using connection_family_t = quiver::interface_family_t<vexnet_connection_proxy_t,
                                                       get_storage_object_method_t, post_method_t>;
using service_connection_family_t =
    quiver::interface_family_t<vexnet_service_connection_proxy_t, add_listener_method_t,
                               remove_listener_method_t, set_listeners_method_t, close_method_t,
                               reject_close_method_t>;
using service_listener_family_t =
    quiver::interface_family_t<vexnet_service_listener_proxy_t, vexnet_disconnected_method_t,
                               vexnet_connected_method_t>;
using service_family_t =
    quiver::interface_family_t<vexnet_service_proxy_t, register_client_method_t,
                               set_storage_object_method_t, unset_storage_object_method_t,
                               get_object_method_t, acquire_connection_method_t,
                               release_connection_method_t, vexnet_reconnect_method_t>;
using connect_future_family_t =
    quiver::interface_family_t<vexnet_connect_future_proxy_t, future_callback_method_t>;
using socket_info_family_t =
    quiver::interface_family_t<vexnet_socket_info_proxy_t, socket_info_method_t>;
using connection_info_family_t =
    quiver::interface_family_t<vexnet_connection_info_proxy_t, connection_info_method_t>;

// One ID of the module's table: the interfaces, the methods and the
// framework interfaces only the core answers, with their names for traces.
struct module_id_t {
    iid_t id;
    const char* name;
    bool method;
};
// The 37 IDs: 8 interfaces, 22 methods, 7 framework interfaces.
const std::array<module_id_t, 37>& module_ids();

// Names the module's IDs for traces and registers the proxy factory of
// each interface and the invoker factory of each method; any number of
// times (the latest factories stay), from any thread. The module has no
// value classes.
void quiver_impl_module_register();
// True once quiver_impl_module_register has run in this process.
bool quiver_impl_module_registered();

}  // namespace quiver_impl
