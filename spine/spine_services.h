// spine/spine_services.h: the plug-in host's configuration, remote-desktop,
// version, user-information and toast interfaces as framework families.
// Their implementations belong to the host's peers; this process only
// carries their calls. The user-information service answers only through
// the callback its caller passes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/module.h"
#include "spine/spine_records.h"

namespace spine {

constexpr quiver::iid_t iid_config_service{0x1a136bc5bbfa5ac6ull, 0x4c9a0d3742ce2d54ull};
constexpr quiver::iid_t iid_remote_desk_service{0xb1cef0d85040f8b8ull, 0x8178eae01f9e6ea6ull};
constexpr quiver::iid_t iid_version_service{0xc193c1d2a3fb2dbeull, 0xd0836f9e2bf66bafull};
constexpr quiver::iid_t iid_user_info_service{0x4141dc6067dabfd0ull, 0xc054fb4317819fabull};
constexpr quiver::iid_t iid_user_info_service_callback{0xe64911d8c7a6d0b2ull,
                                                       0x32c18ce59e1960adull};
constexpr quiver::iid_t iid_toast_service{0xe8f6542c01285f5aull, 0xa3d81b04b9759b73ull};

// ---- Interfaces ------------------------------------------------------------

// Named by an interface declared before it.
class i_user_info_service_callback_t;

// Reads and writes configuration values.
class i_config_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_config_service;
    virtual base::string_t config_get(const base::string_t& key) = 0;
    virtual void config_set(int32_t scope, const base::string_t& key,
                            const base::string_t& value) = 0;

protected:
    ~i_config_service_t() = default;
};

// Remote-desktop actions.
class i_remote_desk_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_remote_desk_service;
    virtual void remote_connect(const base::string_t& target, int32_t mode) = 0;
    virtual std::vector<recent_session_t> remote_get_recent_sessions(uint32_t count) = 0;

protected:
    ~i_remote_desk_service_t() = default;
};

// Versions of the installed components.
class i_version_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_version_service;
    virtual version_t version_get_current(const base::string_t& component) = 0;
    virtual void version_set_current(const base::string_t& component, const version_t& version) = 0;
    virtual std::vector<base::string_t> get_all_components() = 0;

protected:
    ~i_version_service_t() = default;
};

// User information; every answer comes through the callback.
class i_user_info_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_user_info_service;
    virtual void user_info_register(
        const base::string_t& name, const base::shared_buffer_t& data,
        const quiver::iface_ptr_t<i_user_info_service_callback_t>& callback) = 0;
    virtual void user_info_get(
        const quiver::iface_ptr_t<i_user_info_service_callback_t>& callback) = 0;
    virtual void user_info_get(
        uint64_t id, const quiver::iface_ptr_t<i_user_info_service_callback_t>& callback) = 0;
    virtual void user_info_update(const user_info_t& info) = 0;
    virtual void user_info_remove_callback(
        const quiver::iface_ptr_t<i_user_info_service_callback_t>& callback) = 0;

protected:
    ~i_user_info_service_t() = default;
};

// Answers of the user-information service.
class i_user_info_service_callback_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_user_info_service_callback;
    virtual void user_info_callback_register(const user_info_t& info, int32_t code) = 0;
    virtual void user_info_callback_receive(const user_info_t& info, int32_t code) = 0;
    virtual void user_info_callback_update(const user_info_t& info) = 0;

protected:
    ~i_user_info_service_callback_t() = default;
};

// Shows and removes toasts.
class i_toast_service_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_toast_service;
    virtual void add_toast(uint64_t toast, int32_t number) = 0;
    virtual void remove_toast(uint64_t toast) = 0;

protected:
    ~i_toast_service_t() = default;
};

// ---- Methods, in slot order per interface ---------------------------------

QX_METHOD(config_get_m, &i_config_service_t::config_get, send, 0xc361f8d740c0aa44ull,
          0xbaa2ddacece2bfc3ull, "spine::i_config_service_t::config_get");
QX_METHOD(config_set_m, &i_config_service_t::config_set, send, 0x34d1e6d92538337bull,
          0xcbdb16946d393ac6ull, "spine::i_config_service_t::config_set");
QX_METHOD(remote_connect_m, &i_remote_desk_service_t::remote_connect, post, 0x81eda81eaaf45998ull,
          0xd3169d73fd139290ull, "spine::i_remote_desk_service_t::remote_connect");
QX_METHOD(remote_get_recent_sessions_m, &i_remote_desk_service_t::remote_get_recent_sessions, send,
          0x62330c50e17124d4ull, 0x08043a1d43adfee1ull,
          "spine::i_remote_desk_service_t::remote_get_recent_sessions");
QX_METHOD(version_get_current_m, &i_version_service_t::version_get_current, send,
          0x8921e723cffce8f2ull, 0xbe05b2f3f5802c25ull,
          "spine::i_version_service_t::version_get_current");
QX_METHOD(version_set_current_m, &i_version_service_t::version_set_current, send,
          0x8535393878f3d955ull, 0xe48c70dd222b68f9ull,
          "spine::i_version_service_t::version_set_current");
QX_METHOD(get_all_components_m, &i_version_service_t::get_all_components, send,
          0x0055c99674e33565ull, 0xae4bd0a95e8b91a3ull,
          "spine::i_version_service_t::get_all_components");
QX_METHOD(user_info_register_m, &i_user_info_service_t::user_info_register, post,
          0x0f85b9177cf014b9ull, 0xcb071f8fbb90355eull,
          "spine::i_user_info_service_t::user_info_register");
QX_METHOD(user_info_get_1_m,
          static_cast<void (i_user_info_service_t::*)(
              const quiver::iface_ptr_t<i_user_info_service_callback_t>&)>(
              &i_user_info_service_t::user_info_get),
          post, 0x9f7bc94fef3dc73cull, 0xefe74e04ba54a214ull,
          "spine::i_user_info_service_t::user_info_get");
QX_METHOD(user_info_get_2_m,
          static_cast<void (i_user_info_service_t::*)(
              uint64_t, const quiver::iface_ptr_t<i_user_info_service_callback_t>&)>(
              &i_user_info_service_t::user_info_get),
          post, 0x3cd12bbc591b04d2ull, 0x2ea9c9025bbbc1ebull,
          "spine::i_user_info_service_t::user_info_get");
QX_METHOD(user_info_update_m, &i_user_info_service_t::user_info_update, post, 0x4c0e0ca86a4befa1ull,
          0x4f79f260f2f00720ull, "spine::i_user_info_service_t::user_info_update");
QX_METHOD(user_info_remove_callback_m, &i_user_info_service_t::user_info_remove_callback, post,
          0x052a50dcbdc38a00ull, 0xc5c38a475433b53bull,
          "spine::i_user_info_service_t::user_info_remove_callback");
QX_METHOD(user_info_callback_register_m,
          &i_user_info_service_callback_t::user_info_callback_register, post, 0x1e54f91e5da0e868ull,
          0x83ae23006ce14a19ull,
          "spine::i_user_info_service_callback_t::user_info_callback_register");
QX_METHOD(user_info_callback_receive_m, &i_user_info_service_callback_t::user_info_callback_receive,
          post, 0x1fd2069ffe2924bcull, 0x356a1a2386fcef2bull,
          "spine::i_user_info_service_callback_t::user_info_callback_receive");
QX_METHOD(user_info_callback_update_m, &i_user_info_service_callback_t::user_info_callback_update,
          post, 0x1ef74b55206589e3ull, 0xc68d6ba43e204627ull,
          "spine::i_user_info_service_callback_t::user_info_callback_update");
QX_METHOD(add_toast_m, &i_toast_service_t::add_toast, post, 0xfd5b0d04d66d6d2bull,
          0xb391d5448713a46bull, "spine::i_toast_service_t::add_toast");
QX_METHOD(remove_toast_m, &i_toast_service_t::remove_toast, post, 0xc4162681233d13b9ull,
          0x4cf07643c6da235bull, "spine::i_toast_service_t::remove_toast");

// ---- Caller sides ----------------------------------------------------------

class config_service_proxy_t final : public quiver::rpc_proxy_t<i_config_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    base::string_t config_get(const base::string_t& key) override {
        return call<config_get_m>(key);
    }
    void config_set(int32_t scope, const base::string_t& key,
                    const base::string_t& value) override {
        call<config_set_m>(scope, key, value);
    }
};

class remote_desk_service_proxy_t final : public quiver::rpc_proxy_t<i_remote_desk_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void remote_connect(const base::string_t& target, int32_t mode) override {
        call<remote_connect_m>(target, mode);
    }
    std::vector<recent_session_t> remote_get_recent_sessions(uint32_t count) override {
        return call<remote_get_recent_sessions_m>(count);
    }
};

class version_service_proxy_t final : public quiver::rpc_proxy_t<i_version_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    version_t version_get_current(const base::string_t& component) override {
        return call<version_get_current_m>(component);
    }
    void version_set_current(const base::string_t& component, const version_t& version) override {
        call<version_set_current_m>(component, version);
    }
    std::vector<base::string_t> get_all_components() override {
        return call<get_all_components_m>();
    }
};

class user_info_service_proxy_t final : public quiver::rpc_proxy_t<i_user_info_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void user_info_register(
        const base::string_t& name, const base::shared_buffer_t& data,
        const quiver::iface_ptr_t<i_user_info_service_callback_t>& callback) override {
        call<user_info_register_m>(name, data, callback);
    }
    void user_info_get(
        const quiver::iface_ptr_t<i_user_info_service_callback_t>& callback) override {
        call<user_info_get_1_m>(callback);
    }
    void user_info_get(
        uint64_t id, const quiver::iface_ptr_t<i_user_info_service_callback_t>& callback) override {
        call<user_info_get_2_m>(id, callback);
    }
    void user_info_update(const user_info_t& info) override { call<user_info_update_m>(info); }
    void user_info_remove_callback(
        const quiver::iface_ptr_t<i_user_info_service_callback_t>& callback) override {
        call<user_info_remove_callback_m>(callback);
    }
};

class user_info_service_callback_proxy_t final
    : public quiver::rpc_proxy_t<i_user_info_service_callback_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void user_info_callback_register(const user_info_t& info, int32_t code) override {
        call<user_info_callback_register_m>(info, code);
    }
    void user_info_callback_receive(const user_info_t& info, int32_t code) override {
        call<user_info_callback_receive_m>(info, code);
    }
    void user_info_callback_update(const user_info_t& info) override {
        call<user_info_callback_update_m>(info);
    }
};

class toast_service_proxy_t final : public quiver::rpc_proxy_t<i_toast_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void add_toast(uint64_t toast, int32_t number) override { call<add_toast_m>(toast, number); }
    void remove_toast(uint64_t toast) override { call<remove_toast_m>(toast); }
};

// ---- Families, in registration order ---------------------------------------

using config_service_family_t =
    quiver::interface_family_t<config_service_proxy_t, config_get_m, config_set_m>;
using remote_desk_service_family_t =
    quiver::interface_family_t<remote_desk_service_proxy_t, remote_connect_m,
                               remote_get_recent_sessions_m>;
using version_service_family_t =
    quiver::interface_family_t<version_service_proxy_t, version_get_current_m,
                               version_set_current_m, get_all_components_m>;
using user_info_service_family_t =
    quiver::interface_family_t<user_info_service_proxy_t, user_info_register_m, user_info_get_1_m,
                               user_info_get_2_m, user_info_update_m, user_info_remove_callback_m>;
using user_info_service_callback_family_t =
    quiver::interface_family_t<user_info_service_callback_proxy_t, user_info_callback_register_m,
                               user_info_callback_receive_m, user_info_callback_update_m>;
using toast_service_family_t =
    quiver::interface_family_t<toast_service_proxy_t, add_toast_m, remove_toast_m>;

}  // namespace spine
