// account/account_module.h: the account interface module: the listener,
// service and cache interfaces with their records, the three notification
// value classes, and the proxies, invokers and factories the module
// templates make of them. account_module_register puts every factory
// where the framework looks; it may run any number of times.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "account/account_info.h"
// Before the status names below: the relay client's nested status names
// would otherwise shadow them.
#include "account/account_relay_client.h"
#include "quiver/module.h"

namespace account {

constexpr quiver::iid_t iid_account_listener{0x1c7e78d837461449ull, 0x8b92313b4896ca62ull};

// What the listener of an operation hears first.
enum account_status_t : int32_t {
    status_success = 0,
    status_unknown = 1,
    status_offline = 2,  // no relay connection: nothing was sent
    status_timeout = 3,
    status_invalid_credentials = 4,
    status_not_verified = 5,
    status_email_in_use = 6,
    status_weak_password = 7,
    status_org_not_found = 8,
    status_auth_required = 9,
};

// The records of the listener's calls, four fields each.
struct token_record_t {
    base::shared_buffer_t token;  // bearer credential: never logged
    base::string_t text_1, text_2, text_3;
    static constexpr auto fields() {
        return std::make_tuple(&token_record_t::token, &token_record_t::text_1,
                               &token_record_t::text_2, &token_record_t::text_3);
    }
};

struct login_info_record_t {
    uint8_t state = 0;
    base::string_t text_1, text_2, text_3;
    static constexpr auto fields() {
        return std::make_tuple(&login_info_record_t::state, &login_info_record_t::text_1,
                               &login_info_record_t::text_2, &login_info_record_t::text_3);
    }
};

// Implemented by callers; told the outcome of each operation.
class i_account_listener_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_account_listener;
    virtual void account_on_login(int32_t status, const token_record_t& token) = 0;
    virtual void account_on_logout(int32_t status) = 0;
    virtual void account_on_login_info(int32_t status, const login_info_record_t& info) = 0;
    virtual void account_on_reset_password(int32_t status) = 0;
    virtual void account_on_register(int32_t status) = 0;
    virtual void account_on_token_refresh(int32_t status, const token_record_t& token) = 0;
};

using listener_ptr_t = quiver::iface_ptr_t<i_account_listener_t>;

class i_account_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_account_service;
    virtual void account_login(const base::string_t& login_name, const base::string_t& password,
                               const listener_ptr_t& listener) = 0;
    virtual void account_logout(const base::shared_buffer_t& token,
                                const listener_ptr_t& listener) = 0;
    virtual void account_get_login_info(const base::shared_buffer_t& token,
                                        const listener_ptr_t& listener) = 0;
    virtual void account_reset_password(const base::string_t& login_name,
                                        const base::string_t& organisation,
                                        const listener_ptr_t& listener) = 0;
    virtual void account_register(const base::string_t& login_name, const base::string_t& password,
                                  const base::string_t& text_1, const base::string_t& text_2,
                                  bool flag, const listener_ptr_t& listener) = 0;
    virtual void account_refresh_token(const listener_ptr_t& listener) = 0;
    virtual void quit() = 0;
};

// The framework form of account_info_t: a record of ten fields (state,
// flags, three texts, the token, four texts) whose length counts itself.
// A reader takes as many known fields as the count gives (the rest keep
// their empty values) and skips the fields it does not know; a length
// beyond the message or short of the fields is refused.
constexpr uint32_t account_info_field_count = 10;
void write_account_info(quiver::i_message_writer_t& writer, const account_info_t& info);
account_info_t read_account_info(quiver::i_message_reader_t& reader);

}  // namespace account

namespace quiver {
template <>
struct wire_t<account::account_info_t> {
    static constexpr uint32_t min_bytes = 8;
    static void write(i_message_writer_t& writer, const account::account_info_t& info) {
        account::write_account_info(writer, info);
    }
    static void read(i_message_reader_t& reader, account::account_info_t& out) {
        out = account::read_account_info(reader);
    }
};
}  // namespace quiver

namespace quiver {
// Only the token of the record is a secret.
template <>
struct wipe_t<account::account_info_t> {
    static void wipe(account::account_info_t& info) {
        wipe_t<base::shared_buffer_t>::wipe(info.token);
    }
};
}  // namespace quiver

namespace account {

// Value classes: the class alone is the message (sign-in, sign-out).
constexpr quiver::iid_t iid_account_notification{0x1687da4848cfabbdull, 0x029d6bfbc3a52ba3ull};
constexpr quiver::iid_t iid_login_notification{0xdecf75f9c733114bull, 0x6dc4d55e79f3b5e4ull};
constexpr quiver::iid_t iid_logout_notification{0x1735fa3e4fc51198ull, 0x3810aa08cefc3c67ull};
const quiver::id_list_t& account_notification_chain();
const quiver::id_list_t& login_notification_chain();
const quiver::id_list_t& logout_notification_chain();

// A notification object of one class: it carries no state (writes and
// reads nothing) and answers its class's IDs, the value face and the root.
template <quiver::class_chain_t Chain>
class notification_object_t : public quiver::object_t<quiver::i_custom_marshal_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == quiver::iid_custom_marshal || id == quiver::iid_base)
            return answer(static_cast<quiver::i_custom_marshal_t*>(this));
        for (const quiver::iid_t& own : Chain())
            if (own == id)
                return answer(static_cast<quiver::i_custom_marshal_t*>(this));
        return nullptr;
    }
    void marshal(quiver::i_message_writer_t&) override {}
    void unmarshal(quiver::i_message_reader_t&) override {}
    quiver::id_list_t class_ids() override { return Chain(); }
};

class account_notification_t final : public notification_object_t<&account_notification_chain> {};
// Posted after a successful sign-in.
class login_notification_t final : public notification_object_t<&login_notification_chain> {};
// Posted after a sign-out, and after a refresh that leaves the account
// signed out.
class logout_notification_t final : public notification_object_t<&logout_notification_chain> {};

// Methods, in slot order per interface.
QX_METHOD(account_on_login_m, &i_account_listener_t::account_on_login, post, 0xb982bad93d97ff0full,
          0x7f49a7a733dcc4baull, "account::i_account_listener_t::account_on_login");
QX_METHOD(account_on_logout_m, &i_account_listener_t::account_on_logout, post,
          0x6658584ad5d9a1ebull, 0xae825499fd4ccdcdull,
          "account::i_account_listener_t::account_on_logout");
QX_METHOD(account_on_login_info_m, &i_account_listener_t::account_on_login_info, post,
          0xda39c7916efeeafaull, 0x4e1cc86e8f945446ull,
          "account::i_account_listener_t::account_on_login_info");
QX_METHOD(account_on_reset_password_m, &i_account_listener_t::account_on_reset_password, post,
          0x7b45b63e5660b223ull, 0x3a77d6d30ad36cf6ull,
          "account::i_account_listener_t::account_on_reset_password");
QX_METHOD(account_on_register_m, &i_account_listener_t::account_on_register, post,
          0xf30b67ca96192af5ull, 0x6695853110d0b578ull,
          "account::i_account_listener_t::account_on_register");
QX_METHOD(account_on_token_refresh_m, &i_account_listener_t::account_on_token_refresh, post,
          0x4bbce842e839768dull, 0x15bbba2fe838ec2aull,
          "account::i_account_listener_t::account_on_token_refresh");

QX_METHOD(account_login_m, &i_account_service_t::account_login, post, 0xd206398cca8f5cceull,
          0xc731a9d19066a111ull, "account::i_account_service_t::account_login");
QX_METHOD(account_logout_m, &i_account_service_t::account_logout, post, 0x82fde49528b9fbe6ull,
          0x265cc966f94f66e2ull, "account::i_account_service_t::account_logout");
QX_METHOD(account_get_login_info_m, &i_account_service_t::account_get_login_info, post,
          0x0f326d4863ea01e4ull, 0x4db072af82e2fe38ull,
          "account::i_account_service_t::account_get_login_info");
QX_METHOD(account_reset_password_m, &i_account_service_t::account_reset_password, post,
          0x40478531b0061086ull, 0x8f24fb63ba8c022bull,
          "account::i_account_service_t::account_reset_password");
QX_METHOD(account_register_m, &i_account_service_t::account_register, post, 0xf7795fc698d454afull,
          0x509df200497f30adull, "account::i_account_service_t::account_register");
QX_METHOD(account_refresh_token_m, &i_account_service_t::account_refresh_token, post,
          0xfa83bcf17d000a33ull, 0x0e1f710245b172b1ull,
          "account::i_account_service_t::account_refresh_token");
QX_METHOD(quit_m, &i_account_service_t::quit, send, 0x57b093040c38ecbaull, 0x9be02af2de71f770ull,
          "account::i_account_service_t::quit");

// The sets are sent, not posted: a set has reached the cache (and its
// settings) when it returns. The receiving invoker is the same either way.
QX_METHOD(get_account_info_m, &i_account_info_cache_t::get_account_info, send,
          0x3cadb40acd62e4c3ull, 0xf7ec0341a84030d9ull,
          "account::i_account_info_cache_t::get_account_info");
QX_METHOD(set_account_info_m, &i_account_info_cache_t::set_account_info, send,
          0x989d8a7804a8a58cull, 0x35f03d8f62d1621full,
          "account::i_account_info_cache_t::set_account_info");
QX_METHOD(get_auth_methods_m, &i_account_info_cache_t::get_auth_methods, send,
          0x4979033ad701232aull, 0x6586678286b1290eull,
          "account::i_account_info_cache_t::get_auth_methods");
QX_METHOD(set_auth_methods_m, &i_account_info_cache_t::set_auth_methods, send,
          0x7af4b119943f7d10ull, 0xf3b56c8b715336e5ull,
          "account::i_account_info_cache_t::set_auth_methods");
QX_METHOD(get_oauth_providers_m, &i_account_info_cache_t::get_oauth_providers, send,
          0xe1c7ff4275ca3572ull, 0xa670de301c1e2b9eull,
          "account::i_account_info_cache_t::get_oauth_providers");
QX_METHOD(set_oauth_providers_m, &i_account_info_cache_t::set_oauth_providers, send,
          0x19b19abeba7a587bull, 0xe93710987becf047ull,
          "account::i_account_info_cache_t::set_oauth_providers");

// Caller sides. Disconnected, posted calls are dropped (or throw under
// the runtime's raise-errors switch) and sent ones throw
// rpc_e_disconnected.
class account_listener_proxy_t final : public quiver::rpc_proxy_t<i_account_listener_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void account_on_login(int32_t status, const token_record_t& token) override {
        call<account_on_login_m>(status, token);
    }
    void account_on_logout(int32_t status) override { call<account_on_logout_m>(status); }
    void account_on_login_info(int32_t status, const login_info_record_t& info) override {
        call<account_on_login_info_m>(status, info);
    }
    void account_on_reset_password(int32_t status) override {
        call<account_on_reset_password_m>(status);
    }
    void account_on_register(int32_t status) override { call<account_on_register_m>(status); }
    void account_on_token_refresh(int32_t status, const token_record_t& token) override {
        call<account_on_token_refresh_m>(status, token);
    }
};

class account_service_proxy_t final : public quiver::rpc_proxy_t<i_account_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void account_login(const base::string_t& login_name, const base::string_t& password,
                       const listener_ptr_t& listener) override {
        call<account_login_m>(login_name, password, listener);
    }
    void account_logout(const base::shared_buffer_t& token,
                        const listener_ptr_t& listener) override {
        call<account_logout_m>(token, listener);
    }
    void account_get_login_info(const base::shared_buffer_t& token,
                                const listener_ptr_t& listener) override {
        call<account_get_login_info_m>(token, listener);
    }
    void account_reset_password(const base::string_t& login_name,
                                const base::string_t& organisation,
                                const listener_ptr_t& listener) override {
        call<account_reset_password_m>(login_name, organisation, listener);
    }
    void account_register(const base::string_t& login_name, const base::string_t& password,
                          const base::string_t& text_1, const base::string_t& text_2, bool flag,
                          const listener_ptr_t& listener) override {
        call<account_register_m>(login_name, password, text_1, text_2, flag, listener);
    }
    void account_refresh_token(const listener_ptr_t& listener) override {
        call<account_refresh_token_m>(listener);
    }
    void quit() override { call<quit_m>(); }
};

class account_info_cache_proxy_t final : public quiver::rpc_proxy_t<i_account_info_cache_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    account_info_t get_account_info() override { return call<get_account_info_m>(); }
    void set_account_info(const account_info_t& info) override { call<set_account_info_m>(info); }
    std::vector<uint8_t> get_auth_methods() override { return call<get_auth_methods_m>(); }
    void set_auth_methods(const std::vector<uint8_t>& methods) override {
        call<set_auth_methods_m>(methods);
    }
    std::vector<base::string_t> get_oauth_providers() override {
        return call<get_oauth_providers_m>();
    }
    void set_oauth_providers(const std::vector<base::string_t>& providers) override {
        call<set_oauth_providers_m>(providers);
    }
};

using account_listener_family_t =
    quiver::interface_family_t<account_listener_proxy_t, account_on_login_m, account_on_logout_m,
                               account_on_login_info_m, account_on_reset_password_m,
                               account_on_register_m, account_on_token_refresh_m>;
using account_service_family_t =
    quiver::interface_family_t<account_service_proxy_t, account_login_m, account_logout_m,
                               account_get_login_info_m, account_reset_password_m,
                               account_register_m, account_refresh_token_m, quit_m>;
using account_info_cache_family_t =
    quiver::interface_family_t<account_info_cache_proxy_t, get_account_info_m, set_account_info_m,
                               get_auth_methods_m, set_auth_methods_m, get_oauth_providers_m,
                               set_oauth_providers_m>;

// The three proxy factories and 19 invoker factories in declaration
// order, then the default holders of the three value classes (a
// component's own factories in the class map stay in force).
void account_module_register();
// The value classes' default holders alone (part of the above).
void account_module_register_factories();

}  // namespace account
