// The connector's record as other processes read it: its wire form and
// the connection result a user is shown.
#include "vexnet/connector_state.h"

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {
namespace {

connector_address_record_t sample() {
    connector_address_record_t r;
    r.state = connector_state_t::waiting;
    r.result = result_terminated;
    r.flags = connector_address_record_t::flag_via_proxy;
    r.method = "connect_proxy_443";
    r.target = "relay1.example";
    r.stage = 4;
    r.stage_text = "proxy connected";
    r.attempts = {
        {"connect_proxy_443", "relay1.example", connector_attempt_t::status_failed,
         result_proxy_login_required},
        {"direct_443", "relay1.example", connector_attempt_t::status_skipped, result_disabled}};
    return r;
}

TEST(connector_address_record_t, round_trip_and_truncation) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    sample().serialise(writer);
    const uint32_t size = bytes.readable();
    {
        base::prot::data_reader_be_t reader(bytes);
        connector_address_record_t back;
        back.read(reader);
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(reader.remaining(), 0u);
        EXPECT_TRUE(back == sample());
    }
    // Every cut fails the reader and leaves the record alone.
    std::vector<uint8_t> flat(size);
    ASSERT_EQ(bytes.read_copy(flat.data(), size), size);
    for (uint32_t cut = 0; cut < size; ++cut) {
        base::prot::data_reader_be_t reader(flat.data(), cut);
        connector_address_record_t back;
        back.read(reader);
        EXPECT_TRUE(reader.failed()) << cut;
        EXPECT_TRUE(back == connector_address_record_t()) << cut;
    }
}

TEST(connector_address_record_t, a_huge_count_fails_before_allocating) {
    connector_address_record_t empty;
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    empty.serialise(writer);
    std::vector<uint8_t> flat(bytes.readable());
    ASSERT_EQ(bytes.read_copy(flat.data(), uint32_t(flat.size())), flat.size());
    // The count is the last field of an empty record.
    for (size_t i = flat.size() - 4; i < flat.size(); ++i)
        flat[i] = 0xff;
    base::prot::data_reader_be_t reader(flat.data(), uint32_t(flat.size()));
    connector_address_record_t back;
    back.read(reader);
    EXPECT_TRUE(reader.failed());
    EXPECT_TRUE(back.attempts.empty());
}

// Texts of zero bytes lose their trailing NUL on reading: the rewrite is
// shorter and still reads back whole (a fuzzer-found input).
TEST(connector_address_record_t, texts_of_zero_bytes_rewrite_shorter) {
    const uint8_t input[] = {0xe5, 0x0a, 0x0a, 0x0a, 0x0a, 0x1b, 0x1b, 0x21, 0xfa, 0x00,
                             0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x02, 0x02, 0x0a, 0x0a, 0x0a};
    base::prot::data_reader_be_t reader(input, sizeof input);
    connector_address_record_t record;
    record.read(reader);
    ASSERT_FALSE(reader.failed());
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    record.serialise(writer);
    EXPECT_LE(bytes.readable(), reader.position());
    base::prot::data_reader_be_t again_reader(bytes);
    connector_address_record_t again;
    again.read(again_reader);
    EXPECT_FALSE(again_reader.failed());
    EXPECT_EQ(again_reader.remaining(), 0u);
    EXPECT_EQ(again.state, record.state);
    EXPECT_EQ(again.attempts.size(), record.attempts.size());
}

TEST(connector_address_record_t, connection_result) {
    struct row_t {
        uint32_t state;
        uint8_t flags;
        std::vector<connector_attempt_t> attempts;
        result_t expected;
    } rows[] = {
        {2, 0, {{"m", "t", 0, result_proxy_login_required}}, result_proxy_login_required},
        {3, 1, {{"m", "t", 0, result_proxy_login_failed}}, result_proxy_login_failed},
        {4, 0, {{"m", "t", 0, result_proxy_login_failed}}, vexnet_success},
        {2, 0, {{"m", "t", 1, result_proxy_login_required}}, vexnet_success},
        {2,
         0,
         {{"m", "t", 0, result_timeout}, {"m", "u", 0, result_proxy_login_failed}},
         result_proxy_login_failed},
        {2, 0, {}, vexnet_success},
    };
    for (const row_t& r : rows) {
        connector_address_record_t rec;
        rec.state = r.state;
        rec.flags = r.flags;
        rec.attempts = r.attempts;
        EXPECT_EQ(rec.connection_result(), r.expected) << r.state << "/" << int(r.flags);
    }
}

}  // namespace
}  // namespace vexnet
