#include "quiver/app_module.h"

#include <gtest/gtest.h>

#include "quiver/except.h"
#include "quiver/registries.h"
#include "quiver/runtime.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/trace_capture.h"

namespace quiver {
namespace {

using test::clock_object_t;
using test::loopback_apartment_t;

class app_module_test_t : public testing::Test {
protected:
    void SetUp() override {
        app::register_module();
        apartment = iface_ptr_t<loopback_apartment_t>(new loopback_apartment_t());
    }
    void TearDown() override {
        apartment->close();
        apartment.clear();
        EXPECT_EQ(test::live_objects(), 0);
    }
    // A proxy for `target`, exported through the loopback apartment but
    // reached as if from elsewhere (the owner address differs).
    iface_ptr_t<app::i_server_time_t> proxy_for(clock_object_t* target) {
        rpc_stub_address_t stub = apartment->export_interface(target, app::iid_server_time);
        stub.owner.thread_id += 1;
        iface_ptr_t<i_base_t> made = apartment->acquire_rpc_stub(stub, false);
        return app::cast_server_time(made);
    }
    iface_ptr_t<loopback_apartment_t> apartment;
};

TEST_F(app_module_test_t, calls_go_through_proxy_and_invoker_to_the_target) {
    iface_ptr_t<clock_object_t> target(new clock_object_t(1234));
    iface_ptr_t<app::i_server_time_t> proxy = proxy_for(target.peek());
    ASSERT_TRUE(proxy);
    EXPECT_NE(static_cast<void*>(proxy.peek()), static_cast<void*>(target.peek()));
    EXPECT_EQ(proxy->server_time_get_current(), 1234u);
    proxy->temp();
    EXPECT_EQ(target->temps, 1);

    iface_ptr_t<i_proxy_control_t> control = query<i_proxy_control_t>(proxy);
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->is_connected());
    EXPECT_FALSE(query<i_custom_marshal_t>(proxy)) << "never marshalled by value";
    EXPECT_FALSE(interface_cast(proxy.peek(), iid_executor));
    EXPECT_EQ(apartment->queries, 1) << "other IDs are asked of the owner";
    const rpc_stub_address_t stub = control->get_stub_address();
    control.clear();
    proxy.clear();
    ASSERT_EQ(apartment->released.size(), 1u) << "the last release returns the stub once";
    EXPECT_EQ(apartment->released[0], stub);
}

TEST_F(app_module_test_t, an_unknown_handle_is_refused_with_an_error_line) {
    rpc_stub_address_t stub;
    stub.owner.thread_id = 1;
    stub.iid = app::iid_server_time;
    stub.object = next_export_handle();  // issued, but not by this apartment
    iface_ptr_t<app::i_server_time_t> proxy =
        app::cast_server_time(apartment->acquire_rpc_stub(stub, false));
    ::test::trace_capture_t trace;
    EXPECT_EQ(proxy->server_time_get_current(), 0u);
    EXPECT_EQ(trace.count(
                  "Invalid object during invoke of app::i_server_time_t::server_time_get_current"),
              1u);
    EXPECT_TRUE(trace.contains("invoker"));
}

TEST_F(app_module_test_t, a_disconnected_proxy_drops_or_refuses_calls) {
    iface_ptr_t<clock_object_t> target(new clock_object_t(1));
    iface_ptr_t<app::i_server_time_t> proxy = proxy_for(target.peek());
    query<i_proxy_control_t>(proxy)->disconnect();
    EXPECT_TRUE(query<i_proxy_control_t>(proxy)) << "control without channel";
    EXPECT_FALSE(query_service(iface_ptr_t<i_base_t>(proxy.peek())));
    EXPECT_TRUE(query_service({}));
    EXPECT_EQ(proxy_address(iface_ptr_t<i_base_t>(proxy.peek())).thread_id,
              apartment->get_rpc_address().thread_id + 1);
    EXPECT_EQ(proxy_address({}), rpc_address_t());

    struct case_t {
        const char* name;
        bool runtime;
        bool raise;
        bool temp_throws;
    };
    const case_t cases[] = {
        {"raise-errors false", true, false, false},
        {"raise-errors true", true, true, true},
        {"no runtime", false, false, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<runtime_guard_t> guard;
        if (c.runtime) {
            guard = std::make_unique<runtime_guard_t>();
            get_runtime()->set_raise_errors(c.raise);
        }
        if (c.temp_throws) {
            try {
                proxy->temp();
                ADD_FAILURE() << "temp returned";
            } catch (const except_t& e) {
                EXPECT_EQ(e.code(), rpc_e_disconnected);
            }
        } else {
            proxy->temp();
        }
        try {
            proxy->server_time_get_current();
            ADD_FAILURE() << "server_time_get_current returned";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), rpc_e_disconnected);
        }
    }
    EXPECT_EQ(target->temps, 0);
    proxy.clear();
    EXPECT_TRUE(apartment->released.empty()) << "a disconnected proxy returns nothing";
}

TEST_F(app_module_test_t, an_invoker_given_one_handle_twice_holds_one_reference) {
    iface_ptr_t<clock_object_t> target(new clock_object_t(3));
    const rpc_stub_address_t stub =
        apartment->export_interface(target.peek(), app::iid_server_time);
    iface_ptr_t<i_invoker_t> invoker =
        get_interface_registry()
            .find_method(app::mid_temp)
            ->create_invoker(iface_ptr_t<i_rpc_apartment_t>(apartment.peek()));
    const uint32_t before = target->ref_count();
    for (int i = 0; i < 2; ++i) {
        iface_ptr_t<i_message_reader_t> r = test::make_reader(
            false,
            test::write_bytes(false, [&](i_message_writer_t& w) { w.write_u64(stub.object); }));
        invoker->read_arguments(*r.peek());
    }
    EXPECT_EQ(target->ref_count(), before + 1);
    invoker->invoke();
    EXPECT_EQ(target->temps, 1);
}

TEST_F(app_module_test_t, value_holders_travel_by_value_byte_for_byte) {
    iface_ptr_t<app::derived_value_holder_t> original(new app::derived_value_holder_t());
    original->set_payload(base::shared_buffer_t::from_bytes("payload", 7));
    const std::vector<uint8_t> first = test::write_bytes(false, [&](i_message_writer_t& w) {
        w.write_object(static_cast<i_value_holder_t*>(original.peek()));
    });

    iface_ptr_t<i_message_reader_t> reader = test::make_reader(false, first);
    iface_ptr_t<i_base_t> read;
    reader->read_interface(read);
    iface_ptr_t<i_custom_marshal_t> custom = query<i_custom_marshal_t>(read);
    ASSERT_TRUE(custom);
    EXPECT_TRUE(interface_cast(read.peek(), app::iid_derived_value_type))
        << "made by the derived factory";
    EXPECT_TRUE(custom->class_ids() == app::derived_value_chain());
    EXPECT_EQ(custom->class_ids().count(), 3u);
    const std::vector<uint8_t> second =
        test::write_bytes(false, [&](i_message_writer_t& w) { w.write_object(read.peek()); });
    EXPECT_EQ(second, first);

    iface_ptr_t<app::value_holder_t> empty(new app::value_holder_t());
    const std::vector<uint8_t> bytes = test::write_bytes(false, [&](i_message_writer_t& w) {
        w.write_object(static_cast<i_value_holder_t*>(empty.peek()));
    });
    reader = test::make_reader(false, bytes);
    reader->read_interface(read);
    ASSERT_TRUE(read);
    EXPECT_EQ(reader->remaining(), 0u) << "size 0 reads nothing";
    EXPECT_FALSE(interface_cast(read.peek(), app::iid_derived_value_type));
}

TEST_F(app_module_test_t, registering_again_keeps_one_entry_per_id) {
    const uint32_t methods = get_interface_registry().method_count();
    const uint32_t interfaces = get_interface_registry().interface_count();
    const uint32_t types = get_global_factory_registry().type_count();
    iface_ptr_t<i_proxy_factory_t> old =
        get_interface_registry().find_interface(app::iid_server_time);
    app::register_module();
    EXPECT_EQ(get_interface_registry().method_count(), methods);
    EXPECT_EQ(get_interface_registry().interface_count(), interfaces);
    EXPECT_EQ(get_global_factory_registry().type_count(), types);
    EXPECT_FALSE(get_interface_registry().find_interface(app::iid_server_time) == old)
        << "replaced";
    EXPECT_EQ(static_cast<object_t<i_proxy_factory_t>*>(old.peek())->ref_count(), 1u)
        << "only this holder keeps the replaced factory";
}

}  // namespace
}  // namespace quiver
