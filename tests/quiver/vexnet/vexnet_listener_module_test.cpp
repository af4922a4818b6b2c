#include "quiver/vexnet/vexnet_listener_module.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quiver/registries.h"
#include "tests/quiver/recording_apartment.h"
#include "tests/quiver/vexnet/logging_listener.h"
#include "tests/support/trace_capture.h"

namespace quiver {
namespace {

using test::bytes_t;
using test::hex;

using listener_t = test::logging_listener_t;

struct run_t {
    iface_ptr_t<test::recording_apartment_t<true>> apartment{
        new test::recording_apartment_t<true>()};
    iface_ptr_t<listener_t> target{new listener_t()};
    run_t() { quiver_module_register(); }
    ~run_t() { apartment->close(); }
    iface_ptr_t<i_vexnet_listener_t> proxy() {
        const rpc_stub_address_t stub = apartment->export_interface(
            static_cast<i_vexnet_listener_t*>(target.peek()), i_vexnet_listener_t::iid);
        return query<i_vexnet_listener_t>(apartment->acquire_rpc_stub(stub, false));
    }
};

// Both methods are synchronous: the caller waits for the (empty) reply.
TEST(vexnet_listener_module, each_method_is_sent_with_its_bytes_and_reaches_the_listener) {
    struct row_t {
        const char* name;
        mid_t mid;
        std::function<void(i_vexnet_listener_t&)> call;
        const char* request;  // after the handle, big-endian
        const char* reached;
    };
    const row_t rows[] = {
        {"connected: the client ID record", mid_vexnet_connected,
         [](i_vexnet_listener_t& l) { l.vexnet_connected({0x1234}); },
         "00000001 0000000c 0000000000001234", "online 4660;"},
        {"connected with ID 0: eight zero bytes", mid_vexnet_connected,
         [](i_vexnet_listener_t& l) { l.vexnet_connected({0}); },
         "00000001 0000000c 0000000000000000", "online 0;"},
        {"disconnected: the handle alone", mid_vexnet_disconnected,
         [](i_vexnet_listener_t& l) { l.vexnet_disconnected(); }, "", "offline;"},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        run_t r;
        iface_ptr_t<i_vexnet_listener_t> proxy = r.proxy();
        ASSERT_TRUE(proxy);
        row.call(*proxy.peek());
        ASSERT_EQ(r.apartment->methods.size(), 1u);
        EXPECT_TRUE(r.apartment->methods[0] == row.mid);
        EXPECT_TRUE(r.apartment->sent) << "a synchronous call";
        EXPECT_EQ(r.apartment->request, hex(row.request));
        EXPECT_TRUE(r.apartment->reply.empty());
        EXPECT_EQ(r.target->log, row.reached);
    }
}

// A disconnected proxy raises rpc_e_disconnected for both methods; a
// target that does not answer the listener gets one line per call and an
// empty reply.
TEST(vexnet_listener_module, disconnected_and_invalid_targets) {
    {
        run_t r;
        iface_ptr_t<i_vexnet_listener_t> proxy = r.proxy();
        query<i_proxy_control_t>(proxy)->disconnect();
        for (const std::function<void()>& call : std::initializer_list<std::function<void()>>{
                 [&] { proxy->vexnet_connected({1}); }, [&] { proxy->vexnet_disconnected(); }}) {
            try {
                call();
                ADD_FAILURE() << "returned";
            } catch (const except_t& e) {
                EXPECT_EQ(e.code(), rpc_e_disconnected);
            }
        }
        EXPECT_TRUE(r.target->log.empty());
    }
    {
        run_t r;
        iface_ptr_t<test::clock_object_t> plain(new test::clock_object_t());
        const rpc_stub_address_t stub =
            r.apartment->export_interface(plain.peek(), i_vexnet_listener_t::iid);
        iface_ptr_t<i_vexnet_listener_t> wrong =
            query<i_vexnet_listener_t>(r.apartment->acquire_rpc_stub(stub, false));
        ASSERT_TRUE(wrong);
        ::test::trace_capture_t trace;
        wrong->vexnet_connected({2});
        wrong->vexnet_disconnected();
        EXPECT_EQ(trace.count("Invalid object during invoke of "
                              "quiver::i_vexnet_listener_t::vexnet_connected"),
                  1u);
        EXPECT_EQ(trace.count("Invalid object during invoke of "
                              "quiver::i_vexnet_listener_t::vexnet_disconnected"),
                  1u);
    }
}

TEST(vexnet_listener_module, registration_is_repeatable_and_names_the_ids) {
    quiver_module_register();
    EXPECT_TRUE(quiver_module_registered());
    interface_registry_t& registry = get_interface_registry();
    const uint32_t methods = registry.method_count();
    const uint32_t interfaces = registry.interface_count();
    quiver_module_register();
    EXPECT_EQ(registry.method_count(), methods);
    EXPECT_EQ(registry.interface_count(), interfaces);
    EXPECT_TRUE(registry.find_interface(iid_vexnet_listener));
    EXPECT_TRUE(registry.find_method(mid_vexnet_connected));
    EXPECT_TRUE(registry.find_method(mid_vexnet_disconnected));
    EXPECT_EQ(get_id_name_registry().iid_name(iid_vexnet_listener), "quiver::i_vexnet_listener_t");
    EXPECT_EQ(get_id_name_registry().mid_name(mid_vexnet_disconnected),
              "quiver::i_vexnet_listener_t::vexnet_disconnected");
}

}  // namespace
}  // namespace quiver
