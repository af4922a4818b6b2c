// spine/spine_module.h: the plug-in host module's interfaces as framework
// families: every method's MID and call kind, the proxies that forward to
// them, and the two value classes; the other groups of the module's
// interfaces come with it. spine_module_register (spine/spine.h) registers
// them all.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "quiver/ids.h"
#include "quiver/module.h"
#include "spine/cache_service.h"
#include "spine/notification_service.h"
#include "spine/spine_meetings.h"
#include "spine/spine_navigation.h"
#include "spine/spine_services.h"

namespace spine {

// ---- Interfaces declared here ---------------------------------------------

constexpr quiver::iid_t iid_plugin{0x1709ba3a6edb162eull, 0xc248d86de15b0962ull};
constexpr quiver::iid_t iid_localization_provider{0x557d0c281086e6bbull, 0x6ba2cbe7ea175abfull};
constexpr quiver::iid_t iid_localization_service{0x9f231591bdb88dbdull, 0xb593e69ba3b4bcdeull};

// The value class of plug-in host values; the root value class is
// quiver::iid_value.
constexpr quiver::iid_t iid_spine_value{0x407f1232ec75e9feull, 0x44d3268ba8da616eull};

// A plug-in's life cycle, as the host drives it.
class i_plugin_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_plugin;
    virtual bool on_load() = 0;
    virtual void on_unload() = 0;

protected:
    ~i_plugin_t() = default;
};

// Texts by key; "" for a key the provider does not know.
class i_localization_provider_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_localization_provider;
    virtual base::string_t qx_loc(const base::string_t& key) = 0;

protected:
    ~i_localization_provider_t() = default;
};

// Answers texts itself and takes providers by name.
class i_localization_service_t : public i_localization_provider_t {
public:
    static constexpr quiver::iid_t iid = iid_localization_service;
    virtual void localization_register_provider(
        const quiver::iface_ptr_t<i_localization_provider_t>& provider,
        const base::string_t& name) = 0;
    virtual void localization_unregister_provider(const base::string_t& name) = 0;

protected:
    ~i_localization_service_t() = default;
};

// ---- Methods, in slot order per interface ---------------------------------

QX_METHOD(on_load_m, &i_plugin_t::on_load, send, 0x5ef048d8f2a702cdull, 0x5adf9730c2a876f5ull,
          "spine::i_plugin_t::on_load");
QX_METHOD(on_unload_m, &i_plugin_t::on_unload, send, 0x621e6de3159a55edull, 0x1d6c1553de4549dfull,
          "spine::i_plugin_t::on_unload");

QX_METHOD(on_request_notify_m, &i_notification_provider_t::on_request_notify, post,
          0xb1c47a41aec38c66ull, 0x25a4e43166736a3full,
          "spine::i_notification_provider_t::on_request_notify");
QX_METHOD(on_notify_m, &i_notification_subscriber_t::on_notify, post, 0x1e605133003b3144ull,
          0xc29a67140b993f76ull, "spine::i_notification_subscriber_t::on_notify");

QX_METHOD(notification_subscribe_m, &i_notification_service_t::notification_subscribe, post,
          0xb299edef2fc3ab42ull, 0x9f6f75fe0f74add7ull,
          "spine::i_notification_service_t::notification_subscribe");
QX_METHOD(notification_unsubscribe_m, &i_notification_service_t::notification_unsubscribe, post,
          0x231048369b646376ull, 0xac7e8f2fba721a3bull,
          "spine::i_notification_service_t::notification_unsubscribe");
QX_METHOD(notification_register_provider_m,
          &i_notification_service_t::notification_register_provider, post, 0x743813074f95db18ull,
          0xab0e521580922523ull, "spine::i_notification_service_t::notification_register_provider");
QX_METHOD(notification_unregister_provider_m,
          &i_notification_service_t::notification_unregister_provider, post, 0xbccbb87d0963dc76ull,
          0x3257d5866f0bdb15ull,
          "spine::i_notification_service_t::notification_unregister_provider");
QX_METHOD(notify_m, &i_notification_service_t::notify, post, 0x24ceaa86295710f1ull,
          0xee51c2a4044b0b9cull, "spine::i_notification_service_t::notify");
QX_METHOD(request_notify_m, &i_notification_service_t::request_notify, post, 0x5a0bd305e0dae9f9ull,
          0x1ba5806625ccec91ull, "spine::i_notification_service_t::request_notify");

QX_METHOD(cache_get_type_m, &i_cache_t::cache_get_type, send, 0x535a5ceab582556bull,
          0x0aca7fc00d99ade5ull, "spine::i_cache_t::cache_get_type");
QX_METHOD(cache_get_name_m, &i_cache_t::cache_get_name, send, 0x1ea9d0cd37adc3d9ull,
          0x8f5793b9606a32c9ull, "spine::i_cache_t::cache_get_name");
QX_METHOD(cache_read_m, &i_cache_t::cache_read, send, 0x30a96fe8f69d7619ull, 0x80c1d10ea6d10182ull,
          "spine::i_cache_t::cache_read");
QX_METHOD(cache_write_m, &i_cache_t::cache_write, send, 0x9681bf506fb0f80cull,
          0xdf4b9061d74508d3ull, "spine::i_cache_t::cache_write");
QX_METHOD(cache_clear_m, &i_cache_t::cache_clear, send, 0x988ada4763dff432ull,
          0x36946f22ebcef2f9ull, "spine::i_cache_t::cache_clear");
QX_METHOD(cache_open_m, &i_cache_service_t::cache_open, send, 0xe6ed7644832e2744ull,
          0x06260f558888400full, "spine::i_cache_service_t::cache_open");

// One method under one MID, whether called through the provider or the
// service: its invoker asks the target for the provider interface.
QX_METHOD(qx_loc_m, &i_localization_provider_t::qx_loc, send, 0x05ff3c29e08c26e5ull,
          0x4aedb55e53b3ca6aull, "spine::i_localization_provider_t::qx_loc");
QX_METHOD(localization_register_provider_m,
          &i_localization_service_t::localization_register_provider, post, 0x437d47a64cf2a238ull,
          0x6f7ff065bb5da4f0ull, "spine::i_localization_service_t::localization_register_provider");
QX_METHOD(localization_unregister_provider_m,
          &i_localization_service_t::localization_unregister_provider, post, 0x42919e211271a57dull,
          0x183666d24d94e40dull,
          "spine::i_localization_service_t::localization_unregister_provider");

// ---- Caller sides ----------------------------------------------------------

class plugin_proxy_t final : public quiver::rpc_proxy_t<i_plugin_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    bool on_load() override { return call<on_load_m>(); }
    void on_unload() override { call<on_unload_m>(); }
};

class notification_provider_proxy_t final : public quiver::rpc_proxy_t<i_notification_provider_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void on_request_notify(
        const quiver::iid_t& type,
        const quiver::iface_ptr_t<i_notification_subscriber_t>& subscriber) override {
        call<on_request_notify_m>(type, subscriber);
    }
};

class notification_subscriber_proxy_t final
    : public quiver::rpc_proxy_t<i_notification_subscriber_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    void on_notify(const quiver::iface_ptr_t<quiver::i_base_t>& notification) override {
        call<on_notify_m>(notification);
    }
};

class notification_service_proxy_t final : public quiver::rpc_proxy_t<i_notification_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    using subscriber_ptr_t = quiver::iface_ptr_t<i_notification_subscriber_t>;
    using provider_ptr_t = quiver::iface_ptr_t<i_notification_provider_t>;
    void notification_subscribe(const quiver::iid_t& type,
                                const subscriber_ptr_t& subscriber) override {
        call<notification_subscribe_m>(type, subscriber);
    }
    void notification_unsubscribe(const quiver::iid_t& type,
                                  const subscriber_ptr_t& subscriber) override {
        call<notification_unsubscribe_m>(type, subscriber);
    }
    void notification_register_provider(const quiver::iid_t& type,
                                        const provider_ptr_t& provider) override {
        call<notification_register_provider_m>(type, provider);
    }
    void notification_unregister_provider(const quiver::iid_t& type,
                                          const provider_ptr_t& provider) override {
        call<notification_unregister_provider_m>(type, provider);
    }
    void notify(const quiver::iface_ptr_t<quiver::i_base_t>& notification) override {
        call<notify_m>(notification);
    }
    void request_notify(const quiver::iid_t& type, const subscriber_ptr_t& subscriber) override {
        call<request_notify_m>(type, subscriber);
    }
};

class cache_proxy_t final : public quiver::rpc_proxy_t<i_cache_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    int32_t cache_get_type() override { return call<cache_get_type_m>(); }
    base::string_t cache_get_name() override { return call<cache_get_name_m>(); }
    base::shared_buffer_t cache_read() override { return call<cache_read_m>(); }
    bool cache_write(const base::shared_buffer_t& bytes) override {
        return call<cache_write_m>(bytes);
    }
    bool cache_clear() override { return call<cache_clear_m>(); }
};

class cache_service_proxy_t final : public quiver::rpc_proxy_t<i_cache_service_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    quiver::iface_ptr_t<i_cache_t> cache_open(int32_t type, const base::string_t& name) override {
        return call<cache_open_m>(type, name);
    }
};

class localization_provider_proxy_t final : public quiver::rpc_proxy_t<i_localization_provider_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    base::string_t qx_loc(const base::string_t& key) override { return call<qx_loc_m>(key); }
};

class localization_service_proxy_t final
    : public quiver::rpc_proxy_t<i_localization_service_t, i_localization_provider_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    base::string_t qx_loc(const base::string_t& key) override { return call<qx_loc_m>(key); }
    void localization_register_provider(
        const quiver::iface_ptr_t<i_localization_provider_t>& provider,
        const base::string_t& name) override {
        call<localization_register_provider_m>(provider, name);
    }
    void localization_unregister_provider(const base::string_t& name) override {
        call<localization_unregister_provider_m>(name);
    }
};

// ---- Families, in registration order ---------------------------------------

// An inherited method is listed with the interface that declares it only:
// it has one MID and one invoker factory.
using plugin_family_t = quiver::interface_family_t<plugin_proxy_t, on_load_m, on_unload_m>;
using notification_provider_family_t =
    quiver::interface_family_t<notification_provider_proxy_t, on_request_notify_m>;
using notification_subscriber_family_t =
    quiver::interface_family_t<notification_subscriber_proxy_t, on_notify_m>;
using notification_service_family_t =
    quiver::interface_family_t<notification_service_proxy_t, notification_subscribe_m,
                               notification_unsubscribe_m, notification_register_provider_m,
                               notification_unregister_provider_m, notify_m, request_notify_m>;
using cache_family_t = quiver::interface_family_t<cache_proxy_t, cache_get_type_m, cache_get_name_m,
                                                  cache_read_m, cache_write_m, cache_clear_m>;
using cache_service_family_t = quiver::interface_family_t<cache_service_proxy_t, cache_open_m>;
using localization_provider_family_t =
    quiver::interface_family_t<localization_provider_proxy_t, qx_loc_m>;
using localization_service_family_t =
    quiver::interface_family_t<localization_service_proxy_t, localization_register_provider_m,
                               localization_unregister_provider_m>;

// ---- Value classes -----------------------------------------------------------

// The root value class lists itself alone; the plug-in host class itself,
// then the root.
const quiver::id_list_t& root_value_chain();
const quiver::id_list_t& spine_value_chain();

}  // namespace spine
