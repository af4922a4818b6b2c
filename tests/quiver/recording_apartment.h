// tests/quiver/recording_apartment.h: an apartment of either byte order
// that runs calls at once on the calling thread and keeps the request and
// reply bodies it carried, for tests of the bytes of module methods.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/quiver/quiver_fixture.h"

namespace quiver::test {

using bytes_t = std::vector<uint8_t>;

// "01 02ff": hex digits, spaces ignored.
inline bytes_t hex(const char* text) {
    bytes_t out;
    std::string digits;
    for (const char* p = text; *p; ++p)
        if (*p != ' ')
            digits += *p;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Every object it is asked for looks remote, so calls go through proxies.
template <bool big_endian>
class recording_apartment_t final : public object_t<i_rpc_apartment_t, i_export_table_t> {
public:
    recording_apartment_t() : address_(current_rpc_address()) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_rpc_apartment_t::iid || id == iid_base)
            return answer(static_cast<i_rpc_apartment_t*>(this));
        if (id == i_export_table_t::iid)
            return answer(static_cast<i_export_table_t*>(this));
        return nullptr;
    }
    rpc_stub_address_t export_interface(i_base_t* object, const iid_t& id) override {
        uint64_t handle = 0;
        for (auto& [h, entry] : exports_)
            if (entry.peek() == object)
                handle = h;
        if (!handle) {
            handle = next_export_handle();
            exports_[handle] = iface_ptr_t<i_base_t>(object);
        }
        rpc_stub_address_t s;
        s.owner = address_;
        s.iid = id;
        s.object = handle;
        return s;
    }
    iface_ptr_t<i_base_t> resolve(uint64_t handle) override {
        auto it = exports_.find(handle);
        return it == exports_.end() ? iface_ptr_t<i_base_t>() : it->second;
    }
    int32_t get_kind() override { return apartment_inproc; }
    rpc_address_t get_rpc_address() override { return address_; }
    iface_ptr_t<i_rpc_apartment_provider_t> get_runtime() override { return {}; }
    void upapartment_rpc_address(rpc_address_t&) override {}
    void post_acquire(const rpc_ref_t&, const rpc_address_t&) override {}
    void post_release(const rpc_ref_t&, const rpc_address_t&, uint32_t) override {}
    iface_ptr_t<i_base_t> send_query_interface(const rpc_stub_address_t&, const iid_t&) override {
        ++queries;
        return {};
    }
    void post_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t& target,
                   const mid_t& method) override {
        run(call, target, method, false);
    }
    void send_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t& target,
                   const mid_t& method) override {
        run(call, target, method, true);
    }
    void receive_and_invoke() override {}
    void add_rpc_ref(const rpc_ref_t&) override {}
    void rem_rpc_ref(const rpc_ref_t&, uint32_t) override {}
    iface_ptr_t<i_base_t> acquire_rpc_stub(const rpc_stub_address_t& address, bool) override {
        if (address.object == 0)
            return {};
        // Everything looks remote, so calls go through proxies.
        iface_ptr_t<i_proxy_factory_t> factory =
            get_interface_registry().find_interface(address.iid);
        return factory ? factory->create_proxy(iface_ptr_t<i_rpc_apartment_t>(this), address)
                       : iface_ptr_t<i_base_t>();
    }
    void release_rpc_stub(const rpc_stub_address_t&) override { ++released; }
    void pre_close() override {}
    void close() override { exports_.clear(); }

    std::vector<mid_t> methods;
    bytes_t request;  // after the handle
    uint64_t seen_handle = 0;
    bytes_t reply;
    int queries = 0;
    int released = 0;
    bool sent = false;

private:
    void run(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t& target,
             const mid_t& method, bool reply_expected) {
        methods.push_back(method);
        sent = reply_expected;
        marshal_context_t context;
        context.apartment = iface_ptr_t<i_rpc_apartment_t>(this);
        context.target = target.owner;
        const bytes_t body = write_bytes(
            big_endian, [&](i_message_writer_t& w) { call->write_arguments(w); }, context);
        iface_ptr_t<i_message_reader_t> reader =
            make_reader(big_endian, body, {}, iface_ptr_t<i_rpc_apartment_t>(this));
        // The bodies of the first call: calls the target makes back come
        // after it.
        const bool first = methods.size() == 1;
        if (first) {
            seen_handle = reader->read_u64();
            request.assign(body.begin() + 8, body.end());
            reader->seek(0);
        }

        iface_ptr_t<i_invoker_factory_t> factory = get_interface_registry().find_method(method);
        if (!factory)
            throw except_t(deserialize_error);
        iface_ptr_t<i_invoker_t> invoker =
            factory->create_invoker(iface_ptr_t<i_rpc_apartment_t>(this));
        invoker->read_arguments(*reader.peek());
        EXPECT_EQ(reader->remaining(), 0u) << "the invoker reads the whole body";
        invoker->invoke();
        if (!reply_expected)
            return;
        // References in results are exported here too and come back as
        // proxies.
        const bytes_t answer_bytes = write_bytes(
            big_endian, [&](i_message_writer_t& w) { invoker->write_results(w); }, context);
        if (first)
            reply = answer_bytes;
        call->read_results(
            *make_reader(big_endian, answer_bytes, {}, iface_ptr_t<i_rpc_apartment_t>(this))
                 .peek());
    }

    rpc_address_t address_;
    std::map<uint64_t, iface_ptr_t<i_base_t>> exports_;
};

}  // namespace quiver::test
