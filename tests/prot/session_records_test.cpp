#include "prot/session_records.h"

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "tests/prot/packet_wire.h"
#include "tests/support/blob_element.h"

namespace prot {
namespace {

using test::bytes_t;

using ::test::blob_element_t;
using ::test::make_blob;
using test::written;

TEST(client_caps_t, writes_head_and_version_apart) {
    client_caps_t caps;
    caps.caps = 0x0102030405060708;
    caps.os_kind = 2;
    caps.major = 6;
    caps.minor = 4;
    caps.patch = 2;
    EXPECT_EQ(written([&](auto& w) { caps.write_head(w); }),
              (bytes_t{1, 2, 3, 4, 5, 6, 7, 8, 0, 2}));
    EXPECT_EQ(written([&](auto& w) { caps.write_version(w); }), (bytes_t{0, 6, 0, 4, 0, 2}));

    const bytes_t wire{1, 2, 3, 4, 5, 6, 7, 8, 0, 2, 0, 6, 0, 4, 0, 2};
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    client_caps_t back;
    back.read_head(reader);
    back.read_version(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(back, caps);
}

TEST(client_caps_t, own_and_silent_peer_records) {
    EXPECT_EQ(client_caps_t::own().caps, 0xc76b78cfd9fu);
    EXPECT_EQ(client_caps_t::own().os_kind, 2);
    EXPECT_EQ(client_caps_t::silent_peer().caps, 0x7b7u);
    EXPECT_EQ(client_caps_t::silent_peer().os_kind, 0);
    EXPECT_TRUE(client_caps_t::silent_peer().has_bit(10));
    EXPECT_FALSE(client_caps_t::silent_peer().has_bit(3));
    EXPECT_FALSE(client_caps_t::silent_peer().has_bit(64));
}

TEST(ipc_user_identity_t, session_form_has_no_flag_and_keeps_empty_pictures) {
    ipc_user_identity_t identity;
    identity.flag = true;
    identity.number = 7;
    identity.picture = base::shared_buffer_t::empty_buffer();
    EXPECT_EQ(written([&](auto& w) { identity.write_session(w); }),
              (bytes_t{0, 0, 0, 7, 0, 0, 0, 1, '-', 0, 0, 0, 1, '-', 1, 0, 0, 0, 0}));
    // The IPC form writes the flag and drops an empty picture.
    EXPECT_EQ(written([&](auto& w) { identity.write(w); }),
              (bytes_t{1, 0, 0, 0, 7, 0, 0, 0, 1, '-', 0, 0, 0, 1, '-', 0}));

    const bytes_t wire{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0xab, 0xcd};
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    ipc_user_identity_t back;
    back.flag = true;
    back.read_session(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(back.number, 9u);
    EXPECT_TRUE(back.flag);  // read_session leaves it to its caller
    EXPECT_EQ(back.picture.size(), 2u);
}

TEST(clipboard_item_t, round_trips_and_refuses_long_blocks) {
    clipboard_item_t item;
    item.format = 3;
    item.item_value = 0x01020304;
    item.data = base::shared_buffer_t::from_bytes("hi", 2);
    const bytes_t wire = written([&](auto& w) { item.write(w); });
    EXPECT_EQ(wire, (bytes_t{3, 1, 2, 3, 4, 0, 0, 0, 2, 'h', 'i'}));
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    clipboard_item_t back;
    back.read(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(back, item);

    const bytes_t hostile{3, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 1};
    base::prot::data_reader_be_t bad(hostile.data(), uint32_t(hostile.size()));
    clipboard_item_t none;
    none.read(bad);
    EXPECT_TRUE(bad.failed());
    EXPECT_EQ(none.data.size(), 0u);
}

TEST(element_list_t, reads_with_the_registered_factory_only) {
    const bytes_t wire{2, 1, 'a', 2, 'b', 'c'};
    set_element_factory(element_kind_t::transfer_record, nullptr);
    {
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        element_list_t list;
        list.read(reader, element_kind_t::transfer_record);
        EXPECT_TRUE(reader.failed());
    }
    set_element_factory(element_kind_t::transfer_record, &make_blob);
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    element_list_t list;
    list.read(reader, element_kind_t::transfer_record);
    ASSERT_FALSE(reader.failed());
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(static_cast<blob_element_t&>(*list.items[1]).bytes, (bytes_t{'b', 'c'}));
    EXPECT_EQ(written([&](auto& w) { list.write(w); }), wire);

    // A count beyond the bytes left fails before anything is reserved.
    const bytes_t hostile{0xff, 0xff, 0xff, 0xff, 0x0f, 0};
    base::prot::data_reader_be_t bad(hostile.data(), uint32_t(hostile.size()));
    element_list_t none;
    none.read(bad, element_kind_t::transfer_record);
    EXPECT_TRUE(bad.failed());
    EXPECT_EQ(none.items.capacity(), 0u);
    set_element_factory(element_kind_t::transfer_record, nullptr);
}

TEST(element_list_t, an_empty_list_needs_no_factory) {
    set_element_factory(element_kind_t::file_entry, nullptr);
    const bytes_t wire{0};
    base::prot::data_reader_be_t reader(wire.data(), 1);
    element_list_t list;
    list.read(reader, element_kind_t::file_entry);
    EXPECT_FALSE(reader.failed());
    EXPECT_TRUE(list.items.empty());
}

}  // namespace
}  // namespace prot
