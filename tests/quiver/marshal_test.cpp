// Interface pointers read back from messages.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quiver/except.h"
#include "quiver/message.h"
#include "quiver/registries.h"
#include "tests/quiver/quiver_fixture.h"

namespace quiver {
namespace {

using bytes_t = std::vector<uint8_t>;
using test::live_objects;

// A by-value object that records what the reader told it, in order, and
// reads `reads` bytes of its data.
class sample_value_t final : public object_t<i_custom_marshal_t, i_value_holder_t> {
public:
    static inline uint32_t reads = 0;
    static inline std::vector<std::string>* journal = nullptr;

    sample_value_t() { ++live_objects(); }
    ~sample_value_t() override { --live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == iid_custom_marshal || id == iid_base)
            return answer(static_cast<i_custom_marshal_t*>(this));
        if (id == iid_opaque_value)
            return answer(static_cast<i_value_holder_t*>(this));
        return nullptr;
    }
    void marshal(i_message_writer_t&) override {}
    void unmarshal(i_message_reader_t& reader) override {
        note("unmarshal");
        if (reads)
            reader.read_raw(reads);
    }
    id_list_t class_ids() override { return {}; }
    void set_type_ids(const id_list_t& ids) override { note("ids " + std::to_string(ids.count())); }
    void set_size(uint32_t size) override { note("size " + std::to_string(size)); }

private:
    void note(const std::string& what) {
        if (journal)
            journal->push_back(what);
    }
};

class counting_factory_t final : public object_t<i_object_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_object_factory_t::iid || id == iid_base)
            return answer(static_cast<i_object_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_base_t> create() override {
        ++made;
        return iface_ptr_t<i_base_t>(static_cast<i_custom_marshal_t*>(new sample_value_t()));
    }
    int made = 0;
};

constexpr iid_t local_class{0x5151, 1};
constexpr iid_t global_class{0x5151, 2};
constexpr iid_t typed_class{0x5151, 3};
constexpr iid_t unknown_class{0x5151, 4};

// A custom record: flags, the ID list, the asked ID, L and `data` bytes.
bytes_t custom_record(const std::vector<iid_t>& ids, const iid_t& asked, uint32_t length,
                      uint32_t data) {
    return test::write_bytes(false, [&](i_message_writer_t& w) {
        w.write_bool(false);
        w.write_bool(true);
        id_list_t list;
        for (const iid_t& id : ids)
            list.append(id);
        w.write_id_array(list);
        w.write_id(asked);
        w.write_u32(length);
        for (uint32_t i = 0; i < data; ++i)
            w.write_u8(uint8_t(i));
        w.write_u8(0x77);  // what follows the record
    });
}

class marshal_test_t : public testing::Test {
protected:
    void SetUp() override {
        sample_value_t::journal = &journal;
        sample_value_t::reads = 0;
        local = iface_ptr_t<i_factory_registry_t>(new factory_registry_t());
        local_factory = iface_ptr_t<counting_factory_t>(new counting_factory_t());
        global_factory = iface_ptr_t<counting_factory_t>(new counting_factory_t());
        type_factory = iface_ptr_t<counting_factory_t>(new counting_factory_t());
        local->register_class(local_class, iface_ptr_t<i_object_factory_t>(local_factory.peek()));
        get_global_factory_registry().register_class(
            global_class, iface_ptr_t<i_object_factory_t>(global_factory.peek()));
        get_global_factory_registry().register_type(
            typed_class, iface_ptr_t<i_object_factory_t>(type_factory.peek()));
    }
    void TearDown() override {
        get_global_factory_registry().unregister_class(global_class);
        sample_value_t::journal = nullptr;
        EXPECT_EQ(live_objects(), 0);
    }

    std::vector<std::string> journal;
    iface_ptr_t<i_factory_registry_t> local;
    iface_ptr_t<counting_factory_t> local_factory, global_factory, type_factory;
};

TEST_F(marshal_test_t, a_null_pointer_is_one_byte_and_empties_the_target) {
    iface_ptr_t<i_base_t> target(static_cast<app::i_server_time_t*>(new test::clock_object_t()));
    EXPECT_EQ(test::write_bytes(false, [](i_message_writer_t& w) { w.write_object(nullptr); }),
              bytes_t{1});
    iface_ptr_t<i_message_reader_t> r = test::make_reader(false, {1, 0x42});
    r->read_interface(target);
    EXPECT_FALSE(target);
    EXPECT_EQ(live_objects(), 0);  // the old object was released
    EXPECT_EQ(r->read_u8(), 0x42);
}

TEST_F(marshal_test_t, custom_records_find_their_class_local_then_global_then_by_type) {
    struct case_t {
        const char* name;
        std::vector<iid_t> ids;
        iid_t asked;
        counting_factory_t* expected;
    };
    const case_t cases[] = {
        {"known to the reader's registry",
         {unknown_class, local_class, global_class},
         iid_base,
         local_factory.peek()},
        {"known only globally", {unknown_class, global_class}, iid_base, global_factory.peek()},
        {"only in the type map, by list",
         {unknown_class, typed_class},
         iid_base,
         type_factory.peek()},
        {"only in the type map, by the asked ID",
         {unknown_class},
         typed_class,
         type_factory.peek()},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        const int before = c.expected->made;
        iface_ptr_t<i_message_reader_t> r =
            test::make_reader(false, custom_record(c.ids, c.asked, 3, 3), local);
        sample_value_t::reads = 3;
        iface_ptr_t<i_base_t> target;
        r->read_interface(target);
        EXPECT_TRUE(target);
        EXPECT_EQ(c.expected->made, before + 1);
        EXPECT_EQ(journal, (std::vector<std::string>{"ids " + std::to_string(c.ids.size()),
                                                     "size 3", "unmarshal"}));
        EXPECT_EQ(r->read_u8(), 0x77);
    }
}

TEST_F(marshal_test_t, bad_custom_records_fail_before_or_around_the_object) {
    struct case_t {
        const char* name;
        bytes_t bytes;
        uint32_t reads;
        error_code_t expected;  // 0: read, reader at the next byte
        int made;
    };
    const case_t cases[] = {
        {"empty ID list", custom_record({}, iid_base, 0, 0), 0, deserialize_error, 0},
        {"no factory anywhere", custom_record({unknown_class}, unknown_class, 0, 0), 0,
         deserialize_error, 0},
        {"L beyond the message", custom_record({local_class}, iid_base, 50, 2), 0,
         read_boundary_error, 0},
        {"object reads less than L", custom_record({local_class}, iid_base, 4, 4), 1, 0, 1},
        {"object reads more than L", custom_record({local_class}, iid_base, 2, 4), 3,
         deserialize_error, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = local_factory->made;
        sample_value_t::reads = c.reads;
        iface_ptr_t<i_message_reader_t> r = test::make_reader(false, c.bytes, local);
        iface_ptr_t<i_base_t> target;
        try {
            r->read_interface(target);
            EXPECT_EQ(c.expected, 0);
            if (c.expected == 0) {
                r->skip(0);
                EXPECT_EQ(r->read_u8(), 0x77);
            }
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), c.expected);
            EXPECT_FALSE(target);
        }
        EXPECT_EQ(local_factory->made - before, c.made);
    }
}

TEST_F(marshal_test_t, standard_references_resolve_through_the_apartment_or_read_as_null) {
    iface_ptr_t<test::loopback_apartment_t> apartment(new test::loopback_apartment_t());
    iface_ptr_t<i_base_t> target(static_cast<app::i_server_time_t*>(new test::clock_object_t(5)));
    marshal_context_t context{iface_ptr_t<i_rpc_apartment_t>(apartment.peek()), {}};
    const bytes_t bytes = test::write_bytes(
        false,
        [&](i_message_writer_t& w) {
            w.write_interface(target.peek(), app::iid_server_time);
            w.write_u8(0x77);
        },
        context);
    EXPECT_EQ(bytes.size(), 2u + 64 + 1);  // flags and a full stub address record

    for (bool gone : {false, true}) {
        SCOPED_TRACE(gone ? "apartment gone" : "apartment there");
        apartment->gone = gone;
        iface_ptr_t<i_message_reader_t> r =
            test::make_reader(false, bytes, {}, iface_ptr_t<i_rpc_apartment_t>(apartment.peek()));
        iface_ptr_t<i_base_t> read;
        r->read_interface(read);
        EXPECT_EQ(bool(read), !gone);
        if (!gone) {
            EXPECT_EQ(read.peek(), target.peek());
        }
        EXPECT_EQ(r->read_u8(), 0x77);
    }

    // A handle the export table never issued names nothing.
    apartment->gone = false;
    apartment->forget_exports();
    iface_ptr_t<i_message_reader_t> r =
        test::make_reader(false, bytes, {}, iface_ptr_t<i_rpc_apartment_t>(apartment.peek()));
    iface_ptr_t<i_base_t> read;
    r->read_interface(read);
    EXPECT_FALSE(read);
    target.clear();
    apartment.clear();
}

TEST_F(marshal_test_t, writing_needs_an_apartment_for_a_plain_object) {
    iface_ptr_t<i_base_t> target(static_cast<app::i_server_time_t*>(new test::clock_object_t()));
    try {
        test::write_bytes(false, [&](i_message_writer_t& w) { w.write_object(target.peek()); });
        ADD_FAILURE() << "written without an export table";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), serialize_error);
    }
}

}  // namespace
}  // namespace quiver
