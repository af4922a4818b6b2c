// account/account_module.h: the account interface module: the proxy, call
// objects and invokers of i_account_info_cache_t, the framework form of
// account_info_t, and the registration that puts the factories where the
// framework looks. Calls through the proxy wait for their answer, so a
// set has reached the cache (and its settings) when it returns.
#pragma once

#include <cstdint>
#include <vector>

#include "account/account_info.h"
#include "quiver/apartment.h"
#include "quiver/message.h"

namespace account {

// Method ids of the cache's six operations, in slot order.
constexpr quiver::mid_t mid_get_account_info{0x4c1f0e7a9d2b3c01ull, 0x8e6a5d4c3b2a1901ull};
constexpr quiver::mid_t mid_set_account_info{0x4c1f0e7a9d2b3c02ull, 0x8e6a5d4c3b2a1902ull};
constexpr quiver::mid_t mid_get_auth_methods{0x4c1f0e7a9d2b3c03ull, 0x8e6a5d4c3b2a1903ull};
constexpr quiver::mid_t mid_set_auth_methods{0x4c1f0e7a9d2b3c04ull, 0x8e6a5d4c3b2a1904ull};
constexpr quiver::mid_t mid_get_oauth_providers{0x4c1f0e7a9d2b3c05ull, 0x8e6a5d4c3b2a1905ull};
constexpr quiver::mid_t mid_set_oauth_providers{0x4c1f0e7a9d2b3c06ull, 0x8e6a5d4c3b2a1906ull};

// The record as the framework carries it: a field count (10), the byte
// size of the fields, then the fields in declaration order. A reader
// takes as many known fields as the count gives (the rest keep their
// empty values) and skips the bytes of fields it does not know.
constexpr uint32_t account_info_field_count = 10;
void write_account_info(quiver::i_message_writer_t& writer, const account_info_t& info);
account_info_t read_account_info(quiver::i_message_reader_t& reader);

// Registers the interface's proxy and invokers; may be called again.
void account_module_register();
// The module's object factories: none yet (the account service object is
// made by the adapter itself, and nothing of the module travels by copy);
// kept so callers register both as the framework expects.
void account_module_register_factories();

// The caller's side of a cache published elsewhere. Without its
// apartment every call throws rpc_e_disconnected.
class account_info_cache_proxy_t
    : public quiver::object_t<i_account_info_cache_t, quiver::i_proxy_control_t> {
public:
    account_info_cache_proxy_t(const quiver::iface_ptr_t<quiver::i_rpc_apartment_t>& apartment,
                               const quiver::rpc_stub_address_t& address);
    ~account_info_cache_proxy_t() override;

    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    account_info_t get_account_info() override;
    void set_account_info(const account_info_t& info) override;
    std::vector<uint8_t> get_auth_methods() override;
    void set_auth_methods(const std::vector<uint8_t>& methods) override;
    std::vector<base::string_t> get_oauth_providers() override;
    void set_oauth_providers(const std::vector<base::string_t>& providers) override;

    bool is_connected() override;
    void disconnect() override;
    quiver::rpc_stub_address_t get_stub_address() override { return address_; }
    quiver::rpc_address_t get_local_address() override { return local_; }
    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> get_apartment() override {
        return channel_.load();
    }

private:
    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> channel() const;

    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> channel_;
    quiver::rpc_stub_address_t address_;
    quiver::rpc_address_t local_;
};

}  // namespace account
