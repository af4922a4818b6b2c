#include "account/account_module.h"

#include <gtest/gtest.h>

#include "account/account_info_cache.h"
#include "quiver/message.h"
#include "tests/account/account_store.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/temp_dir.h"

namespace account {
namespace {

using quiver::iface_ptr_t;

account_info_t signed_in() {
    account_info_t info;
    info.state = 1;
    info.flags = 0x8000000000000002ull;
    info.text_a = "ada";
    info.text_b = "Ada L";
    info.text_c = "ada@example.org";
    info.token = base::shared_buffer_t::from_bytes("\x00\x01\xfe", 3);
    info.plan = "Pro";
    info.organisation = "org";
    info.text_f = "f";
    info.text_g = "g";
    return info;
}

// Writes with `write` and reads back with the module's reader; the
// reader must end where the writer ended.
account_info_t through_bytes(const std::function<void(quiver::i_message_writer_t&)>& write,
                             uint32_t& left) {
    base::shared_buffer_t bytes;
    iface_ptr_t<quiver::i_write_buffer_t> out(new quiver::write_buffer_t(&bytes, 0));
    iface_ptr_t<quiver::i_message_writer_t> writer(new quiver::host_message_writer_t(out));
    write(*writer.peek());
    writer->write_u32(0xfeedf00d);  // what follows the record in a message
    bytes.truncate(writer->position());
    quiver::host_message_reader_t reader(bytes);
    reader.add_ref();
    account_info_t info = read_account_info(reader);
    EXPECT_EQ(reader.read_u32(), 0xfeedf00du) << "the reader stops at the record's end";
    left = reader.remaining();
    return info;
}

TEST(account_module, the_record_round_trips_through_its_framework_form) {
    uint32_t left = 1;
    for (const account_info_t& info : {account_info_t(), signed_in()}) {
        EXPECT_EQ(through_bytes([&](auto& w) { write_account_info(w, info); }, left), info);
        EXPECT_EQ(left, 0u);
    }
}

TEST(account_module, a_reader_skips_fields_it_does_not_know_and_fills_missing_ones) {
    uint32_t left = 1;
    // A newer writer: twelve fields, the last two unknown here.
    account_info_t read = through_bytes(
        [](quiver::i_message_writer_t& w) {
            w.write_u32(12);
            const uint32_t size_at = w.position();
            w.write_u32(0);
            const account_info_t i = signed_in();
            w.write_u8(i.state);
            w.write_u64(i.flags);
            w.write_string(i.text_a);
            w.write_string(i.text_b);
            w.write_string(i.text_c);
            w.write_buffer(i.token);
            w.write_string(i.plan);
            w.write_string(i.organisation);
            w.write_string(i.text_f);
            w.write_string(i.text_g);
            w.write_string("eleventh");
            w.write_u64(12);
            w.patch_u32(w.position() - size_at, size_at);
        },
        left);
    EXPECT_EQ(read, signed_in());

    // An older writer: three fields; the rest stay empty.
    read = through_bytes(
        [](quiver::i_message_writer_t& w) {
            w.write_u32(3);
            const uint32_t size_at = w.position();
            w.write_u32(0);
            w.write_u8(1);
            w.write_u64(2);
            w.write_string("bob");
            w.patch_u32(w.position() - size_at, size_at);
        },
        left);
    account_info_t expected;
    expected.state = 1;
    expected.flags = 2;
    expected.text_a = "bob";
    EXPECT_EQ(read, expected);
}

TEST(account_module, a_size_beyond_the_message_is_refused) {
    base::shared_buffer_t bytes;
    iface_ptr_t<quiver::i_write_buffer_t> out(new quiver::write_buffer_t(&bytes, 0));
    iface_ptr_t<quiver::i_message_writer_t> writer(new quiver::host_message_writer_t(out));
    writer->write_u32(10);
    writer->write_u32(1000);
    writer->write_u8(1);
    bytes.truncate(writer->position());
    quiver::host_message_reader_t reader(bytes);
    reader.add_ref();
    EXPECT_THROW(read_account_info(reader), quiver::except_t);
}

TEST(account_module, calls_through_the_proxy_reach_a_real_cache) {
    account_module_register();
    ::test::temp_dir_t dir;
    auto config = test::user_store(dir.file("user.conf"));
    iface_ptr_t<account_info_cache_t> cache(new account_info_cache_t(config->store(), nullptr));
    iface_ptr_t<quiver::test::loopback_apartment_t> apartment(
        new quiver::test::loopback_apartment_t());
    quiver::rpc_stub_address_t stub = apartment->export_interface(
        static_cast<i_account_info_cache_t*>(cache.peek()), iid_account_info_cache);
    stub.owner.thread_id += 1;  // reached as if from elsewhere
    iface_ptr_t<i_account_info_cache_t> proxy =
        quiver::query<i_account_info_cache_t>(apartment->acquire_rpc_stub(stub, false));
    ASSERT_TRUE(proxy);
    ASSERT_NE(static_cast<void*>(proxy.peek()),
              static_cast<void*>(static_cast<i_account_info_cache_t*>(cache.peek())));

    proxy->set_account_info(signed_in());
    EXPECT_EQ(cache->get_account_info(), signed_in()) << "stored before the call returned";
    EXPECT_EQ(proxy->get_account_info(), signed_in());
    proxy->set_auth_methods({1, 0, 3});
    EXPECT_EQ(proxy->get_auth_methods(), (std::vector<uint8_t>{1, 0, 3}));
    proxy->set_oauth_providers({"one", "two"});
    EXPECT_EQ(proxy->get_oauth_providers(), (std::vector<base::string_t>{"one", "two"}));

    quiver::query<quiver::i_proxy_control_t>(proxy)->disconnect();
    EXPECT_THROW(proxy->get_account_info(), quiver::except_t);
    proxy.clear();
    apartment->close();
}

}  // namespace
}  // namespace account
