// Interface pointers written into requests, the built-in methods and the
// reference table of a real in-process apartment.
#include <thread>

#include <gtest/gtest.h>

#include "quiver/inproc_apartment.h"
#include "quiver/runtime.h"
#include "tests/quiver/echo_module.h"
#include "tests/support/trace_capture.h"

namespace quiver {
namespace {

using test::echo_object_t;
using test::i_echo_t;

iface_ptr_t<inproc_apartment_t> own_apartment() {
    iface_ptr_t<i_base_t> storage = get_runtime()->get_inproc_object_storage();
    return iface_ptr_t<inproc_apartment_t>(
        static_cast<inproc_apartment_t*>(static_cast<i_inproc_apartment_t*>(storage.peek())));
}

class references_test_t : public testing::Test {
protected:
    static void SetUpTestSuite() { test::register_echo_module(); }
    void TearDown() override { EXPECT_EQ(test::live_objects(), 0); }
};

TEST_F(references_test_t, local_objects_go_out_as_handles_with_a_deferred_count) {
    runtime_guard_t guard;
    iface_ptr_t<inproc_apartment_t> apartment = own_apartment();
    iface_ptr_t<echo_object_t> object(new echo_object_t(1));
    rpc_address_t receiver;
    receiver.thread_id = 4242;
    call_ref_list_t refs(query<i_rpc_apartment_provider_t>(get_runtime()));
    marshal_context_t context{
        iface_ptr_t<i_rpc_apartment_t>(static_cast<i_rpc_apartment_t*>(apartment.peek())), receiver,
        &refs};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        const std::vector<uint8_t> bytes = test::write_bytes(
            big,
            [&](i_message_writer_t& w) {
                w.write_interface(static_cast<i_echo_t*>(object.peek()), test::iid_echo);
            },
            context);
        ASSERT_EQ(bytes.size(), 2u + 64);
        iface_ptr_t<i_message_reader_t> r = test::make_reader(big, bytes);
        r->skip(2);
        rpc_stub_address_t stub;
        read_record(*r.peek(), stub);
        EXPECT_EQ(stub.owner, apartment->get_rpc_address());
        EXPECT_EQ(stub.iid, test::iid_echo);
        EXPECT_NE(stub.object,
                  uint64_t(reinterpret_cast<uintptr_t>(static_cast<i_echo_t*>(object.peek()))))
            << "a handle, never the pointer";
    }
    EXPECT_EQ(refs.size(), 2u) << "one deferred add_rpc_ref per write";
    refs.run();
    rpc_stub_address_t stub =
        apartment->export_interface(static_cast<i_echo_t*>(object.peek()), test::iid_echo);
    EXPECT_EQ(apartment->reference_count(rpc_ref_t{test::iid_echo, stub.object, receiver}), 2u);
    EXPECT_EQ(object->ref_count(), 1u + 2 + 1) << "holder, two counts, the export entry";

    // Releases: more than held is capped (error line), the object keeps
    // only what others still hold.
    ::test::trace_capture_t trace;
    apartment->rem_rpc_ref(rpc_ref_t{test::iid_echo, stub.object, receiver}, 5);
    EXPECT_TRUE(trace.contains("holds 2"));
    EXPECT_EQ(apartment->reference_count(rpc_ref_t{test::iid_echo, stub.object, receiver}), 0u);
    EXPECT_EQ(object->ref_count(), 1u) << "counts and the unused export released";
    apartment->rem_rpc_ref(rpc_ref_t{test::iid_echo, 999999, receiver}, 1);  // unknown: nothing
    apartment->add_rpc_ref(
        rpc_ref_t{test::iid_echo, 999999, receiver});  // unknown handle: counts nothing
    EXPECT_EQ(apartment->reference_count(rpc_ref_t{test::iid_echo, 999999, receiver}), 0u);
    object.clear();
}

TEST_F(references_test_t, holder_keys_are_the_same_for_counting_releasing_and_logouts) {
    runtime_guard_t guard;
    iface_ptr_t<inproc_apartment_t> apartment = own_apartment();
    iface_ptr_t<echo_object_t> object(new echo_object_t(1));
    const rpc_stub_address_t stub =
        apartment->export_interface(static_cast<i_echo_t*>(object.peek()), test::iid_echo);
    rpc_address_t holder;
    holder.thread_id = 77;
    rpc_address_t with_process = holder;
    with_process.process_id = 1234;
    apartment->add_rpc_ref(rpc_ref_t{test::iid_echo, stub.object, holder});
    apartment->add_rpc_ref(rpc_ref_t{test::iid_echo, stub.object, with_process});
    EXPECT_EQ(apartment->reference_count(rpc_ref_t{test::iid_echo, stub.object, holder}), 2u);
    apartment->rem_rpc_ref(rpc_ref_t{test::iid_echo, stub.object, with_process}, 1);
    EXPECT_EQ(apartment->reference_count(rpc_ref_t{test::iid_echo, stub.object, holder}), 1u);
    apartment->rpc_address_logout(with_process, false);
    EXPECT_EQ(apartment->reference_count(rpc_ref_t{test::iid_echo, stub.object, holder}), 0u);
    EXPECT_EQ(object->ref_count(), 1u);
    object.clear();
}

TEST_F(references_test_t, proxies_are_shared_counted_and_returned_in_one_release) {
    iface_ptr_t<echo_object_t> served;
    rpc_stub_address_t stub;
    std::atomic<bool> ready{false}, done{false};
    iface_ptr_t<i_runtime_t> owner_runtime;
    std::thread owner([&] {
        runtime_guard_t guard;
        served = iface_ptr_t<echo_object_t>(new echo_object_t(5));
        stub = own_apartment()->export_interface(static_cast<i_echo_t*>(served.peek()),
                                                 test::iid_echo);
        own_apartment()->add_rpc_ref(
            rpc_ref_t{test::iid_echo, stub.object, {}});  // a count kept for the test
        owner_runtime = get_runtime();
        ready = true;
        owner_runtime->run();
        owner_runtime.clear();
        done = true;
    });
    while (!ready)
        std::this_thread::yield();
    {
        runtime_guard_t guard;
        iface_ptr_t<inproc_apartment_t> apartment = own_apartment();
        iface_ptr_t<i_base_t> a = apartment->acquire_rpc_stub(stub, false);
        iface_ptr_t<i_base_t> b = apartment->acquire_rpc_stub(stub, false);
        iface_ptr_t<i_base_t> c =
            apartment->acquire_rpc_stub(stub, true);  // borrowed: nothing sent
        EXPECT_EQ(a.peek(), b.peek());
        EXPECT_EQ(a.peek(), c.peek());
        EXPECT_EQ(apartment->proxy_count(), 1u);
        EXPECT_EQ(query<i_echo_t>(a)->bounce({}, 0), 5u);
        // The base interface through a base proxy, then asked for the echo
        // interface at the owner.
        rpc_stub_address_t base_stub = stub;
        base_stub.iid = iid_base;
        iface_ptr_t<i_base_t> base = apartment->acquire_rpc_stub(base_stub, true);
        ASSERT_TRUE(base);
        EXPECT_FALSE(interface_cast(base.peek(), iid_custom_marshal));
        iface_ptr_t<i_echo_t> asked = query<i_echo_t>(base);
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->bounce({}, 0), 5u);
        EXPECT_FALSE(interface_cast(base.peek(), app::iid_server_time))
            << "an interface the object lacks";
        a.clear();
        b.clear();
        c.clear();
        base.clear();
        asked.clear();
        EXPECT_EQ(apartment->proxy_count(), 0u);
    }
    owner_runtime->quit();
    owner.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(served->ref_count(), 1u) << "every count given back";
    served.clear();
}

}  // namespace
}  // namespace quiver

namespace quiver {
namespace {

TEST_F(references_test_t, a_proxy_dropped_on_a_foreign_thread_returns_its_counts_later) {
    runtime_guard_t guard;
    iface_ptr_t<inproc_apartment_t> apartment = own_apartment();
    iface_ptr_t<echo_object_t> object(new echo_object_t(8));
    iface_ptr_t<i_base_t> proxy = apartment->create_rpc_stub(
        iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(object.peek())), test::iid_echo);
    ASSERT_TRUE(proxy);
    std::thread([&] { proxy.clear(); }).join();  // no throw out of the destructor
    EXPECT_EQ(apartment->proxy_count(), 1u) << "nothing touched off its thread";
    get_runtime()->step();  // the queued release runs here, then comes back as rpc_release
    get_runtime()->step();
    EXPECT_EQ(apartment->proxy_count(), 0u);
    EXPECT_EQ(object->ref_count(), 1u) << "the count came back";
    object.clear();
}

}  // namespace
}  // namespace quiver
