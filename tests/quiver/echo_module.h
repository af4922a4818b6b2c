// tests/quiver/echo_module.h: a small hand-written interface module whose
// methods pass interface pointers, call back, post and fail; registered
// like a generated module.
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "quiver/apartment.h"
#include "quiver/except.h"
#include "quiver/message.h"
#include "quiver/registries.h"
#include "tests/quiver/quiver_fixture.h"

namespace quiver::test {

constexpr iid_t iid_echo{0xec40, 1};
constexpr mid_t mid_bounce{0xec40, 0x11};
constexpr mid_t mid_note{0xec40, 0x12};
constexpr mid_t mid_fail{0xec40, 0x13};

class i_echo_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_echo;
    // depth 0: the own value; else peer->bounce(this object, depth - 1).
    virtual uint64_t bounce(const iface_ptr_t<i_echo_t>& peer, uint32_t depth) = 0;
    virtual void note(uint32_t n) = 0;
    // Throws except_t object_storage_error, or a std::runtime_error.
    virtual void fail(bool framework) = 0;
};

class echo_object_t final : public object_t<i_echo_t> {
public:
    explicit echo_object_t(uint64_t value) : value_(value) { ++live_objects(); }
    ~echo_object_t() override { --live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == iid_echo || id == iid_base)
            return answer(static_cast<i_echo_t*>(this));
        return nullptr;
    }
    uint64_t bounce(const iface_ptr_t<i_echo_t>& peer, uint32_t depth) override {
        ++bounces;
        if (depth == 0 || !peer)
            return value_;
        return peer->bounce(iface_ptr_t<i_echo_t>(this), depth - 1);
    }
    void note(uint32_t n) override { notes.push_back(n); }
    void fail(bool framework) override {
        if (framework)
            throw except_t(object_storage_error);
        throw std::runtime_error("echo failed");
    }

    std::vector<uint32_t> notes;
    std::atomic<int> bounces{0};

private:
    uint64_t value_;
};

// Registers the proxy, call objects and invokers of i_echo_t.
void register_echo_module();

}  // namespace quiver::test

namespace quiver::test {

namespace echo_detail {

inline iface_ptr_t<i_base_t> resolve(const iface_ptr_t<i_rpc_apartment_t>& apartment,
                                     uint64_t handle) {
    iface_ptr_t<i_export_table_t> exports = query<i_export_table_t>(apartment);
    return exports ? exports->resolve(handle) : iface_ptr_t<i_base_t>();
}

class call_t final : public object_t<i_call_t> {
public:
    call_t(uint64_t object, const mid_t& method) : object_(object), method_(method) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_call_t::iid || id == iid_base)
            return answer(static_cast<i_call_t*>(this));
        return nullptr;
    }
    void write_arguments(i_message_writer_t& w) override {
        w.write_u64(object_);
        if (method_ == mid_bounce) {
            w.write_interface(peer.peek(), iid_echo);
            w.write_u32(number);
        } else if (method_ == mid_note) {
            w.write_u32(number);
        } else {
            w.write_bool(flag);
        }
    }
    void read_results(i_message_reader_t& r) override {
        if (method_ == mid_bounce)
            result = r.read_u64();
    }

    iface_ptr_t<i_base_t> peer;
    uint32_t number = 0;
    bool flag = false;
    uint64_t result = 0;

private:
    uint64_t object_;
    mid_t method_;
};

class proxy_t final : public object_t<i_echo_t, i_proxy_control_t> {
public:
    proxy_t(const iface_ptr_t<i_rpc_apartment_t>& apartment, const rpc_stub_address_t& address)
        : channel_(apartment), address_(address) {}
    ~proxy_t() override {
        if (iface_ptr_t<i_rpc_apartment_t> channel = channel_.load()) {
            try {
                channel->release_rpc_stub(address_);
            } catch (const except_t&) {}
        }
    }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == iid_echo || id == iid_base)
            return answer(static_cast<i_echo_t*>(this));
        if (id == iid_proxy_control)
            return answer(static_cast<i_proxy_control_t*>(this));
        if (id == iid_custom_marshal)
            return nullptr;
        iface_ptr_t<i_rpc_apartment_t> channel = channel_.load();
        return channel ? channel->send_query_interface(address_, id).detach() : nullptr;
    }
    uint64_t bounce(const iface_ptr_t<i_echo_t>& peer, uint32_t depth) override {
        iface_ptr_t<call_t> call(new call_t(address_.object, mid_bounce));
        call->peer = iface_ptr_t<i_base_t>(peer.peek());
        call->number = depth;
        channel()->send_call(iface_ptr_t<i_call_t>(call.peek()), address_, mid_bounce);
        return call->result;
    }
    void note(uint32_t n) override {
        iface_ptr_t<call_t> call(new call_t(address_.object, mid_note));
        call->number = n;
        channel()->post_call(iface_ptr_t<i_call_t>(call.peek()), address_, mid_note);
    }
    void fail(bool framework) override {
        iface_ptr_t<call_t> call(new call_t(address_.object, mid_fail));
        call->flag = framework;
        channel()->send_call(iface_ptr_t<i_call_t>(call.peek()), address_, mid_fail);
    }
    bool is_connected() override { return bool(channel_.load()); }
    void disconnect() override { channel_.clear(); }
    rpc_stub_address_t get_stub_address() override { return address_; }
    rpc_address_t get_local_address() override { return {}; }
    iface_ptr_t<i_rpc_apartment_t> get_apartment() override { return channel_.load(); }

private:
    iface_ptr_t<i_rpc_apartment_t> channel() {
        iface_ptr_t<i_rpc_apartment_t> c = channel_.load();
        if (!c)
            throw except_t(rpc_e_disconnected);
        return c;
    }
    iface_ptr_t<i_rpc_apartment_t> channel_;
    rpc_stub_address_t address_;
};

class invoker_t final : public object_t<i_invoker_t> {
public:
    invoker_t(const iface_ptr_t<i_rpc_apartment_t>& apartment, const mid_t& method)
        : apartment_(apartment), method_(method) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_invoker_t::iid || id == iid_base)
            return answer(static_cast<i_invoker_t*>(this));
        return nullptr;
    }
    void read_arguments(i_message_reader_t& r) override {
        target_ = query<i_echo_t>(resolve(apartment_, r.read_u64()));
        if (method_ == mid_bounce) {
            r.read_interface(peer_);
            number_ = r.read_u32();
        } else if (method_ == mid_note) {
            number_ = r.read_u32();
        } else {
            flag_ = r.read_bool();
        }
    }
    void invoke() override {
        if (!target_)
            return;
        if (method_ == mid_bounce)
            result_ = target_->bounce(query<i_echo_t>(peer_), number_);
        else if (method_ == mid_note)
            target_->note(number_);
        else
            target_->fail(flag_);
    }
    void write_results(i_message_writer_t& w) override {
        if (method_ == mid_bounce)
            w.write_u64(result_);
    }

private:
    iface_ptr_t<i_rpc_apartment_t> apartment_;
    mid_t method_;
    iface_ptr_t<i_echo_t> target_;
    iface_ptr_t<i_base_t> peer_;
    uint32_t number_ = 0;
    bool flag_ = false;
    uint64_t result_ = 0;
};

class invoker_factory_t final : public object_t<i_invoker_factory_t> {
public:
    explicit invoker_factory_t(const mid_t& method) : method_(method) {}
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    iface_ptr_t<i_invoker_t> create_invoker(
        const iface_ptr_t<i_rpc_apartment_t>& apartment) override {
        return iface_ptr_t<i_invoker_t>(new invoker_t(apartment, method_));
    }

private:
    mid_t method_;
};

class proxy_factory_t final : public object_t<i_proxy_factory_t> {
public:
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    iface_ptr_t<i_base_t> create_proxy(const iface_ptr_t<i_rpc_apartment_t>& apartment,
                                       const rpc_stub_address_t& address) override {
        return iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(new proxy_t(apartment, address)));
    }
};

}  // namespace echo_detail

inline void register_echo_module() {
    interface_registry_t& registry = get_interface_registry();
    registry.register_interface(iid_echo,
                                iface_ptr_t<i_proxy_factory_t>(new echo_detail::proxy_factory_t()));
    for (const mid_t& m : {mid_bounce, mid_note, mid_fail})
        registry.register_method(
            m, iface_ptr_t<i_invoker_factory_t>(new echo_detail::invoker_factory_t(m)));
}

}  // namespace quiver::test
