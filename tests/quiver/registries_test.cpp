#include "quiver/registries.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "quiver/events.h"
#include "quiver/id_list.h"
#include "tests/quiver/quiver_fixture.h"

namespace quiver {
namespace {

// A factory that counts the live factories of the test.
class live_factory_t final : public object_t<i_object_factory_t> {
public:
    live_factory_t() { ++test::live_objects(); }
    ~live_factory_t() override { --test::live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_object_factory_t::iid || id == iid_base)
            return answer(static_cast<i_object_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_base_t> create() override { return {}; }
};

iface_ptr_t<i_object_factory_t> live_factory() {
    return iface_ptr_t<i_object_factory_t>(new live_factory_t());
}

TEST(factory_registries, replace_keep_local_first_and_keep_the_maps_apart) {
    global_factory_registry_t& global = get_global_factory_registry();
    const iid_t a{0x7001, 1};
    const iid_t b{0x7001, 2};  // differs from a in the second half only
    {
        iface_ptr_t<i_object_factory_t> first = live_factory();
        iface_ptr_t<i_object_factory_t> second = live_factory();
        global.register_class(a, first);
        const uint32_t classes = global.class_count();
        global.register_class(a, second);
        EXPECT_EQ(global.class_count(), classes);
        EXPECT_EQ(global.find_class(a), second);
        first.clear();
        EXPECT_EQ(test::live_objects(), 1);  // the replaced factory is gone

        iface_ptr_t<factory_registry_t> local(new factory_registry_t());
        EXPECT_EQ(local->find_class(a), second) << "falls back to the process-wide map";
        iface_ptr_t<i_object_factory_t> mine = live_factory();
        local->register_class(a, mine);
        EXPECT_EQ(local->find_class(a), mine) << "the runtime's own first";
        EXPECT_FALSE(local->find_class(b));

        global.register_type(b, mine);
        EXPECT_FALSE(global.find_class(b)) << "type map is not the class map";
        EXPECT_EQ(global.find_type(b), mine);
        EXPECT_TRUE(a < b);

        global.unregister_class(a);
        global.unregister_class(a);  // absent: nothing changes
        EXPECT_FALSE(global.find_class(a));
        EXPECT_FALSE(global.create_class(a));
    }
    get_global_factory_registry().register_type(
        b, make_object_factory([] { return iface_ptr_t<i_base_t>(); }));
    EXPECT_EQ(test::live_objects(), 0);
}

TEST(factory_registries, a_runtime_registry_makes_pipe_and_named_events) {
    iface_ptr_t<i_factory_registry_t> registry = new_factory_registry();
    iface_ptr_t<i_base_t> pipe = registry->create_class(iid_event);
    iface_ptr_t<i_event_t> event = query<i_event_t>(pipe);
    ASSERT_TRUE(event);
    EXPECT_TRUE(event->is_valid());
    EXPECT_FALSE(query<i_named_event_t>(pipe));
    iface_ptr_t<i_named_event_t> named =
        query<i_named_event_t>(registry->create_class(iid_named_event).peek());
    ASSERT_TRUE(named);
    EXPECT_FALSE(named->is_valid()) << "nothing is opened before open";
    EXPECT_FALSE(query<i_type_registry_t>(registry));
    EXPECT_TRUE(query<i_type_registry_t>(
        &static_cast<i_factory_registry_t&>(get_global_factory_registry())));
}

TEST(interface_registry_t, starts_with_the_built_in_methods_and_the_base_interface) {
    interface_registry_t fresh;
    for (const mid_t& id :
         {mid_rpc_acquire, mid_rpc_release, mid_rpc_query_interface, mid_rpc_addr_logout})
        EXPECT_TRUE(fresh.find_method(id));
    EXPECT_TRUE(fresh.find_interface(iid_base));
    EXPECT_EQ(fresh.method_count(), 4u);
    EXPECT_EQ(fresh.interface_count(), 1u);
    EXPECT_FALSE(fresh.find_method(mid_t{0xc07cf33a2d0670aaull, 0x30c28f4a1e8a0005ull}));
    EXPECT_EQ(fresh.add_ref(), 1u);
    EXPECT_EQ(fresh.release(), 1u);
    EXPECT_EQ(fresh.query_interface(iid_interface_registry), &fresh);
    EXPECT_EQ(fresh.query_interface(iid_executor), nullptr);
}

class null_invoker_factory_t final : public object_t<i_invoker_factory_t> {
public:
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    iface_ptr_t<i_invoker_t> create_invoker(const iface_ptr_t<i_rpc_apartment_t>&) override {
        return {};
    }
};

TEST(interface_registry_t, registrations_race_lookups_without_losing_either) {
    interface_registry_t registry;
    std::atomic<bool> stop{false};
    std::atomic<int> misses{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop.load())
                if (!registry.find_method(mid_rpc_query_interface))
                    ++misses;
        });
    for (uint64_t i = 0; i < 2000; ++i)
        registry.register_method(mid_t{0x9000, i},
                                 iface_ptr_t<i_invoker_factory_t>(new null_invoker_factory_t()));
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(misses.load(), 0);
    EXPECT_EQ(registry.method_count(), 2004u);
}

TEST(name_registry_t, names_the_built_in_methods_and_prints_the_others) {
    name_registry_t& names = get_id_name_registry();
    EXPECT_STREQ(names.mid_name(mid_rpc_query_interface).c_str(), "rpc_query_interface");
    EXPECT_STREQ(names.iid_name(iid_t{1, 0xab}).c_str(), "IID (0x1, 0xab)");
    EXPECT_STREQ(names.mid_name(mid_t{0xbda439b6a4f9c44ull, 2}).c_str(),
                 "MID (0xbda439b6a4f9c44, 0x2)");
    names.set_iid_name(iid_t{1, 0xac}, "named");
    EXPECT_STREQ(names.iid_name(iid_t{1, 0xac}).c_str(), "named");
    EXPECT_STREQ(iid_text(iid_t{1, 171}).c_str(), "(0x1, 0xab)");
}

TEST(id_list_t, copies_and_assignments_size_their_storage) {
    auto list_of = [](uint32_t n) {
        id_list_t ids;
        for (uint32_t i = 0; i < n; ++i)
            ids.append(iid_t{i, i});
        return ids;
    };
    struct copy_case_t {
        uint32_t count;
        uint32_t capacity;
    };
    for (const copy_case_t& c : {copy_case_t{6, 10}, {5, 5}, {0, 5}, {11, 20}}) {
        SCOPED_TRACE(c.count);
        const id_list_t source = list_of(c.count);
        const id_list_t copy(source);
        EXPECT_EQ(copy.capacity(), c.capacity);
        EXPECT_TRUE(copy == source);
    }
    id_list_t big = list_of(20);
    EXPECT_EQ(big.capacity(), 20u);
    big = list_of(3);
    EXPECT_EQ(big.capacity(), 20u);
    EXPECT_EQ(big.count(), 3u);
    big = *&big;  // self-assignment does nothing
    EXPECT_EQ(big.count(), 3u);
    id_list_t small;
    small = list_of(7);
    EXPECT_EQ(small.capacity(), 10u);
    EXPECT_EQ(small[6], (iid_t{6, 6}));
    EXPECT_THROW(
        {
            id_list_t* self = &small;
            new (&small) id_list_t(*self);
        },
        base::invalid_argument_exception_t);
}

}  // namespace
}  // namespace quiver
