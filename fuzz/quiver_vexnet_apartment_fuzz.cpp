// What a peer client's connection hands a network apartment: records of
// every kind through a connection object without a socket, whose listener
// is an apartment of an offline service on a fiber. The first byte picks
// the peer's client ID; then chunks of a flags byte, a length byte and
// that many bytes. Flags bit 0: the bytes are a framework message and the
// harness writes the kind-5 prefix naming the apartment (a peer knows the
// address it was given); else they are the whole record. Bit 1: the
// apartment reads what arrived before the next chunk. Bit 2: the record
// goes to an apartment of another process instead, which the service's
// object serves (it rewrites each record for that process). At the end
// the connection closes, as when the peer goes.
#include <cstddef>
#include <cstdint>
#include <future>
#include <thread>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "quiver/except.h"
#include "quiver/message.h"
#include "quiver/runtime.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "quiver/vexnet/vexnet_service.h"
#include "quiver/vexnet/vexnet_service_connection.h"
#include "quiver/vexnet/vexnet_service_object.h"

namespace {

quiver::vexnet_apartment_t* network_apartment() {
    quiver::iface_ptr_t<quiver::i_rpc_apartment_provider_t> provider =
        quiver::query<quiver::i_rpc_apartment_provider_t>(quiver::get_runtime());
    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> apartment =
        provider ? provider->get_rpc_apartment(quiver::apartment_vexnet)
                 : quiver::iface_ptr_t<quiver::i_rpc_apartment_t>();
    return dynamic_cast<quiver::vexnet_apartment_t*>(apartment.peek());
}

base::shared_buffer_t framework_record(const quiver::rpc_address_t& destination,
                                       const uint8_t* body, size_t size) {
    base::shared_buffer_t record;
    quiver::iface_ptr_t<quiver::i_write_buffer_t> out(new quiver::write_buffer_t(&record, 0));
    quiver::iface_ptr_t<quiver::network_message_writer_t> writer(
        new quiver::network_message_writer_t(out));
    writer->write_u8(quiver::vexnet_service_connection_t::call);
    quiver::write_record(*writer.peek(), destination);
    writer->write_raw(base::shared_buffer_t::from_bytes(body, uint32_t(size)));
    record.truncate(writer->position());
    return record;
}

// One input for the apartment's fiber, and the caller waiting for it.
struct job_t {
    const uint8_t* data;
    size_t size;
    std::promise<void> done;
};

class job_msg_t : public fiber::msg_impl_t<job_msg_t, fiber::base_msg_t<job_t*>> {
public:
    static constexpr const char* class_name = "job_msg_t";
    using msg_impl_t::msg_impl_t;
};

// The listeners an apartment of another process registers; what reaches
// them is counted.
class far_listener_t final : public quiver::object_t<quiver_impl::i_vexnet_connection_listener_t,
                                                     quiver_impl::i_vexnet_service_listener_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == quiver_impl::i_vexnet_connection_listener_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver_impl::i_vexnet_connection_listener_t*>(this));
        if (id == quiver_impl::i_vexnet_service_listener_t::iid)
            return answer(static_cast<quiver_impl::i_vexnet_service_listener_t*>(this));
        return nullptr;
    }
    void vexnet_connection_closed(const quiver::vexnet_client_id_t&, int32_t) override {}
    void vexnet_connection_receive(const base::shared_buffer_t& m) override { bytes += m.size(); }
    void vexnet_connection_rpc_address_logout(const quiver::rpc_address_logout_t&) override {}
    void vexnet_disconnected() override {}
    void vexnet_connected(const quiver::vexnet_client_id_t&) override {}
    size_t bytes = 0;
};

void feed(quiver::vexnet_service_t* service, quiver::vexnet_apartment_t* apartment,
          const uint8_t* data, size_t size) {
    const uint64_t peer = uint64_t(data[0]) + 1;
    quiver::vexnet_service_connection_ref_t connection(new quiver::vexnet_service_connection_t(
        0, 1000, peer, service, service, nullptr, nullptr, false));
    const quiver::rpc_address_t own = apartment->get_rpc_address();
    connection->add_listener(own, apartment);
    // Thread 7 of process 7: registered through the service's object, it
    // hears this connection too.
    (void)service->register_connection(peer, connection);
    quiver::iface_ptr_t<quiver::vexnet_service_object_t> object(
        new quiver::vexnet_service_object_t(service));
    quiver::iface_ptr_t<far_listener_t> far(new far_listener_t());
    quiver::rpc_address_t elsewhere;
    elsewhere.thread_id = elsewhere.process_id = elsewhere.fiber = 7;
    try {
        (void)object->register_client(
            elsewhere,
            quiver::iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>(
                static_cast<quiver_impl::i_vexnet_service_listener_t*>(far.peek())),
            quiver::iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>(
                static_cast<quiver_impl::i_vexnet_connection_listener_t*>(far.peek())));
    } catch (const quiver::except_t&) {}
    size_t at = 1;
    while (at + 2 <= size) {
        const uint8_t flags = data[at];
        const size_t n = data[at + 1];
        at += 2;
        const size_t take = n > size - at ? size - at : n;
        const quiver::rpc_address_t& to = flags & 4 ? elsewhere : own;
        try {
            connection->receive_record(
                flags & 1 ? framework_record(to, data + at, take)
                          : base::shared_buffer_t::from_bytes(data + at, uint32_t(take)));
            if (flags & 2)
                apartment->receive_and_invoke();
        } catch (const quiver::except_t&) {}
        at += take;
    }
    try {
        apartment->receive_and_invoke();
        // The peer goes: its tables empty before the next input.
        connection->close(true);
        apartment->receive_and_invoke();
    } catch (const quiver::except_t&) {}
    object->shut_down();
    service->unregister_connection(peer, connection.get());
}

// The apartment lives for the whole run on a fiber of a scheduler thread of
// its own (making one per input costs most of the time); each input is a
// new connection from a peer that goes at its end.
void serve_inputs() {
    quiver::vexnet_service_ref_t service(new quiver::vexnet_service_t(0));
    quiver::set_vexnet_apartment_service(service);
    quiver::runtime_guard_t guard(quiver::flag_vexnet);
    quiver::vexnet_apartment_t* apartment = network_apartment();
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (auto* job = fiber::msg_as<job_msg_t>(m.get())) {
            if (apartment)
                feed(service.get(), apartment, job->value->data, job->value->size);
            job->value->done.set_value();
        }
    }
}

fiber::fiber_t* apartment_fiber() {
    static fiber::fiber_t* fiber = [] {
        base::log_set_max_level(base::log_crash);
        quiver::register_vexnet_apartment();
        // Never destroyed: its thread runs until the process ends.
        static fiber::scheduler_t& scheduler = *new fiber::scheduler_t();
        std::promise<fiber::fiber_t*> made;
        std::thread([&made] {
            // Adopted by the loop below, on this thread.
            base::locked_ref_ptr_t<fiber::fiber_t> f = fiber::spawn(
                scheduler, [] { serve_inputs(); }, "fuzz");
            made.set_value(f.load().get());
            scheduler.run();
        }).detach();
        return made.get_future().get();
    }();
    return fiber;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    fiber::fiber_t* target = apartment_fiber();
    job_t job{data, size, {}};
    std::future<void> done = job.done.get_future();
    fiber::post(target, fiber::msg_ref_t(new job_msg_t(&job)));
    done.wait();
    return 0;
}
