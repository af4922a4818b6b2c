// tests/quiver/quiver_fixture.h: counted test objects, byte helpers and a
// loopback apartment shared by the framework tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "quiver/apartment.h"
#include "quiver/app_module.h"
#include "quiver/except.h"
#include "quiver/message.h"
#include "quiver/registries.h"

namespace quiver::test {

// Objects of the tests alive right now; every case expects it back at 0.
inline std::atomic<int32_t>& live_objects() {
    static std::atomic<int32_t> count{0};
    return count;
}

// A server-time target that counts itself and its calls.
class clock_object_t final : public object_t<app::i_server_time_t> {
public:
    explicit clock_object_t(uint64_t now = 0) : now_(now) { ++live_objects(); }
    ~clock_object_t() override { --live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == app::iid_server_time || id == iid_base)
            return answer(static_cast<app::i_server_time_t*>(this));
        return nullptr;
    }
    uint64_t server_time_get_current() override { return now_; }
    void temp() override { ++temps; }

    int temps = 0;

private:
    uint64_t now_;
};

inline std::vector<uint8_t> bytes_of(const base::shared_buffer_t& buffer, uint32_t length) {
    const uint8_t* p = buffer.data();
    return std::vector<uint8_t>(p, p + length);
}

inline base::shared_buffer_t buffer_of(const std::vector<uint8_t>& bytes) {
    return base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
}

// Writes through a fresh writer of the given order; returns the bytes.
inline std::vector<uint8_t> write_bytes(bool big_endian,
                                        const std::function<void(i_message_writer_t&)>& body,
                                        const marshal_context_t& context = {}) {
    base::shared_buffer_t target;
    iface_ptr_t<i_write_buffer_t> buffer(new write_buffer_t(&target, 0));
    iface_ptr_t<i_message_writer_t> writer;
    if (big_endian)
        writer = iface_ptr_t<i_message_writer_t>(new network_message_writer_t(buffer, context));
    else
        writer = iface_ptr_t<i_message_writer_t>(new host_message_writer_t(buffer, context));
    body(*writer.peek());
    return bytes_of(target, writer->position());
}

inline iface_ptr_t<i_message_reader_t> make_reader(
    bool big_endian, const std::vector<uint8_t>& bytes,
    const iface_ptr_t<i_factory_registry_t>& factories = {},
    const iface_ptr_t<i_rpc_apartment_t>& apartment = {}) {
    if (big_endian)
        return iface_ptr_t<i_message_reader_t>(
            new network_message_reader_t(buffer_of(bytes), factories, apartment));
    return iface_ptr_t<i_message_reader_t>(
        new host_message_reader_t(buffer_of(bytes), factories, apartment));
}

// An apartment that runs calls at once on the calling thread: requests are
// written with the host writer, the invoker is found by method ID, reads,
// invokes and answers, and the caller reads the reply. Its export table
// issues handles; proxies it makes come from the interface registry.
class loopback_apartment_t final : public object_t<i_rpc_apartment_t, i_export_table_t> {
public:
    loopback_apartment_t() : address_(current_rpc_address()) { ++live_objects(); }
    ~loopback_apartment_t() override { --live_objects(); }

    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_rpc_apartment_t::iid || id == iid_base)
            return answer(static_cast<i_rpc_apartment_t*>(this));
        if (id == i_export_table_t::iid)
            return answer(static_cast<i_export_table_t*>(this));
        return nullptr;
    }

    rpc_stub_address_t export_interface(i_base_t* object, const iid_t& id) override {
        for (auto& [handle, entry] : exports_)
            if (entry.peek() == object)
                return stub(handle, id);
        const uint64_t handle = next_export_handle();
        exports_[handle] = iface_ptr_t<i_base_t>(object);
        return stub(handle, id);
    }
    iface_ptr_t<i_base_t> resolve(uint64_t handle) override {
        auto it = exports_.find(handle);
        return it == exports_.end() ? iface_ptr_t<i_base_t>() : it->second;
    }
    void forget_exports() { exports_.clear(); }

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
    void post_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t&,
                   const mid_t& method) override {
        run(call, method, false);
    }
    void send_call(const iface_ptr_t<i_call_t>& call, const rpc_stub_address_t&,
                   const mid_t& method) override {
        run(call, method, true);
    }
    void receive_and_invoke() override {}
    void add_rpc_ref(const rpc_ref_t&) override {}
    void rem_rpc_ref(const rpc_ref_t&, uint32_t) override {}
    iface_ptr_t<i_base_t> acquire_rpc_stub(const rpc_stub_address_t& address, bool) override {
        if (gone)
            throw except_t(rpc_apartment_not_exists);
        if (address.object == 0)
            return {};
        if (address.owner == address_)
            return resolve(address.object);
        iface_ptr_t<i_proxy_factory_t> factory =
            get_interface_registry().find_interface(address.iid);
        return factory ? factory->create_proxy(iface_ptr_t<i_rpc_apartment_t>(this), address)
                       : iface_ptr_t<i_base_t>();
    }
    void release_rpc_stub(const rpc_stub_address_t& address) override {
        released.push_back(address);
    }
    void pre_close() override {}
    void close() override { exports_.clear(); }

    std::vector<rpc_stub_address_t> released;
    int queries = 0;
    bool gone = false;

private:
    rpc_stub_address_t stub(uint64_t handle, const iid_t& id) const {
        rpc_stub_address_t s;
        s.owner = address_;
        s.iid = id;
        s.object = handle;
        return s;
    }
    void run(const iface_ptr_t<i_call_t>& call, const mid_t& method, bool reply) {
        base::shared_buffer_t request;
        iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&request, 0));
        host_message_writer_t* writer = new host_message_writer_t(out);
        iface_ptr_t<i_message_writer_t> w(writer);
        call->write_arguments(*writer);
        request.truncate(writer->position());

        iface_ptr_t<i_invoker_factory_t> factory = get_interface_registry().find_method(method);
        if (!factory)
            throw except_t(deserialize_error);
        iface_ptr_t<i_invoker_t> invoker =
            factory->create_invoker(iface_ptr_t<i_rpc_apartment_t>(this));
        host_message_reader_t reader(request);
        reader.add_ref();  // on the stack: never released to 0
        invoker->read_arguments(reader);
        invoker->invoke();
        if (!reply)
            return;
        base::shared_buffer_t answer_bytes;
        iface_ptr_t<i_write_buffer_t> back(new write_buffer_t(&answer_bytes, 0));
        iface_ptr_t<i_message_writer_t> answer(new host_message_writer_t(back));
        invoker->write_results(*answer.peek());
        answer_bytes.truncate(answer->position());
        host_message_reader_t result(answer_bytes);
        result.add_ref();
        call->read_results(result);
    }

    rpc_address_t address_;
    std::map<uint64_t, iface_ptr_t<i_base_t>> exports_;
};

// Runs `body` as the only root fiber of a fresh scheduler on the calling
// thread.
inline int32_t run_in_fiber(const std::function<void(fiber::scheduler_t&)>& body) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { body(scheduler); }, "test");
    return scheduler.run();
}

}  // namespace quiver::test
