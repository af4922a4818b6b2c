// quiver/app_module.h: the `app` interface module: the server-time
// interface, made into proxy, argument records, invokers and factories by
// the module templates, and two value classes that travel by copy.
// register_module puts its factories where the framework looks.
#pragma once

#include <cstdint>

#include "quiver/module.h"

namespace app {

constexpr quiver::mid_t mid_server_time_get_current{0x19405590919df298ull, 0xb7bbd48632dc3c18ull};
constexpr quiver::mid_t mid_temp{0x0bda439b6a4f9c44ull, 0x16e63ad03adc9e21ull};
constexpr quiver::iid_t iid_server_time{0x850c76304c6dc505ull, 0x2023d939520e9395ull};
constexpr quiver::iid_t iid_value_type{0xaa208fb205c3fc99ull, 0xd9a23aa655b2337full};
constexpr quiver::iid_t iid_derived_value_type{0x448e7144a836a6ceull, 0x9fedd9c507644c4aull};

class i_server_time_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_server_time;
    virtual uint64_t server_time_get_current() = 0;
    virtual void temp() = 0;
};

QX_METHOD(server_time_get_current_method_t, &i_server_time_t::server_time_get_current, send,
          0x19405590919df298ull, 0xb7bbd48632dc3c18ull,
          "app::i_server_time_t::server_time_get_current");
QX_METHOD(temp_method_t, &i_server_time_t::temp, post, 0x0bda439b6a4f9c44ull, 0x16e63ad03adc9e21ull,
          "app::i_server_time_t::temp");

// The caller's side. Disconnected, server_time_get_current throws
// rpc_e_disconnected and temp is dropped unless the calling thread's
// runtime raises errors (or there is none).
class server_time_proxy_t final : public quiver::rpc_proxy_t<i_server_time_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    uint64_t server_time_get_current() override { return call<server_time_get_current_method_t>(); }
    void temp() override { call<temp_method_t>(); }
};

using server_time_family_t =
    quiver::interface_family_t<server_time_proxy_t, server_time_get_current_method_t,
                               temp_method_t>;

// Writes the target's export handle; the first also reads the u64 result.
using server_time_get_current_call_t = quiver::call_args_for_t<server_time_get_current_method_t>;
using temp_call_t = quiver::call_args_for_t<temp_method_t>;
using server_time_get_current_invoker_t = quiver::invoker_t<server_time_get_current_method_t>;
using temp_invoker_t = quiver::invoker_t<temp_method_t>;

// [type, ancestors..., quiver::iid_value].
const quiver::id_list_t& value_chain();
const quiver::id_list_t& derived_value_chain();

// The default holders of the two value classes.
class value_holder_t : public quiver::value_holder_t {
public:
    value_holder_t() : quiver::value_holder_t(&value_chain) {}
};
class derived_value_holder_t final : public quiver::value_holder_t {
public:
    derived_value_holder_t() : quiver::value_holder_t(&derived_value_chain) {}
};

// Registers the proxy factory, both invoker factories and both value
// factories; any number of times (the latest factories stay).
void register_module();

// The object's server-time face, or empty.
quiver::iface_ptr_t<i_server_time_t> cast_server_time(
    const quiver::iface_ptr_t<quiver::i_base_t>& holder);

}  // namespace app
