#include "quiver/vexnet/rpc_handshake.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "tests/vexnet/queue_fixture.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"

namespace quiver {
namespace {

using bytes_t = std::vector<uint8_t>;

bytes_t wire_of(const prot::packet_t& packet) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, packet);
    base::prot::data_reader_be_t reader(buffer);
    bytes_t out(reader.remaining());
    reader.read_bytes(out.data(), uint32_t(out.size()));
    return out;
}

base::ref_ptr_t<rpc_handshake_t> decode(const bytes_t& bytes) {
    base::prot::message_dispatcher_t dispatcher;
    dispatcher.register_decoder(rpc_handshake_t::type_code,
                                &base::prot::decode_packet<rpc_handshake_t>);
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    prot::packet_ref_t packet = dispatcher.dispatch(reader);
    return base::ref_ptr_t<rpc_handshake_t>(static_cast<rpc_handshake_t*>(packet.get()));
}

// A handshake's bytes with the given fields and excluded list.
bytes_t handshake_bytes(uint8_t kind, uint16_t version, uint16_t minimum,
                        const std::vector<uint16_t>& excluded, uint64_t id) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    writer.write_u8(rpc_handshake_t::type_code);
    writer.write_u8(kind);
    writer.write_u16(version);
    writer.write_u16(minimum);
    writer.write_u32(uint32_t(excluded.size()));
    for (uint16_t v : excluded)
        writer.write_u16(v);
    writer.write_u64(id);
    base::prot::data_reader_be_t reader(buffer);
    bytes_t out(reader.remaining());
    reader.read_bytes(out.data(), uint32_t(out.size()));
    return out;
}

TEST(rpc_handshake_t, a_request_is_eighteen_bytes_and_reads_back) {
    const rpc_handshake_t request(0x0102030405060708ull, rpc_handshake_t::request);
    const bytes_t wire = wire_of(request);
    EXPECT_EQ(wire, (bytes_t{0xff, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(wire.size(), rpc_handshake_t::plain_size);

    // A peer's excluded list is read into the packet; ours is never sent
    // from the packet's own list.
    auto read = decode(handshake_bytes(2, 3, 2, {7, 9}, 42));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->handshake_type, 2);
    EXPECT_EQ(read->version, 3);
    EXPECT_EQ(read->minimum_version, 2);
    EXPECT_EQ(read->excluded_versions, (std::vector<uint16_t>{7, 9}));
    EXPECT_EQ(read->client_id, 42u);
    EXPECT_EQ(wire_of(*read), handshake_bytes(2, 3, 2, {}, 42));
    EXPECT_EQ(std::string(read->to_string().c_str()),
              "version: 3, client_id: 42, handshake_type: 2, minimum_version: 2");
}

TEST(rpc_handshake_t, refuses_short_and_overcounted_bytes_before_reserving_anything) {
    const bytes_t whole = handshake_bytes(1, 1, 1, {5}, 77);
    // Every cut of a whole handshake is refused.
    for (size_t n = 0; n < whole.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(decode(bytes_t(whole.begin(), whole.begin() + long(n))));
    }
    EXPECT_TRUE(decode(whole));
    // A count no bytes back: refused without sizing a list by it (a list
    // of 2^32 - 1 entries would not be allocatable here).
    bytes_t huge = handshake_bytes(1, 1, 1, {}, 77);
    huge[6] = huge[7] = huge[8] = huge[9] = 0xff;
    EXPECT_FALSE(decode(huge));
    bytes_t one_short = handshake_bytes(1, 1, 1, {5, 6}, 77);
    one_short[9] = 3;
    EXPECT_FALSE(decode(one_short));
}

TEST(rpc_handshake_t, version_rule) {
    struct row_t {
        const char* label;
        uint16_t own, remote, own_min, remote_min;
        std::vector<uint16_t> own_excluded, remote_excluded;
        bool compatible;
    } rows[] = {
        {"same version", 1, 1, 1, 1, {}, {}, true},
        {"remote below own minimum", 1, 0, 1, 0, {}, {}, false},
        {"own below remote minimum", 1, 2, 1, 2, {}, {}, false},
        {"remote newer, still takes ours", 1, 2, 1, 1, {}, {}, true},
        {"remote excluded here", 1, 2, 1, 1, {2}, {}, false},
        {"own excluded there", 1, 2, 1, 1, {}, {3, 1}, false},
        {"ranges wide, unsigned compare", 0xffff, 1, 1, 0, {}, {}, true},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(is_compatible(r.own, r.remote, r.own_min, r.remote_min, r.own_excluded,
                                r.remote_excluded),
                  r.compatible);
    }
}

TEST(rpc_handshake_t, connecting_side_judges_the_answer) {
    struct row_t {
        const char* label;
        bytes_t answer;
        error_code_t expected;
    } rows[] = {
        {"accepted", handshake_bytes(2, 1, 1, {}, 9), e_ok},
        {"rejected", handshake_bytes(3, 1, 1, {}, 9), connection_rejected},
        {"peer version 0", handshake_bytes(2, 0, 0, {}, 9), vexnet_remote_version_too_old},
        {"peer 2, minimum 2", handshake_bytes(2, 2, 2, {}, 9), vexnet_remote_version_too_new},
        {"peer 2, minimum 1, excludes 1", handshake_bytes(2, 2, 1, {1}, 9),
         vexnet_remote_version_too_new},
        {"version rule before the kind", handshake_bytes(3, 0, 0, {}, 9),
         vexnet_remote_version_too_old},
        {"a request as answer", handshake_bytes(1, 1, 1, {}, 9), e_fail},
        {"unknown kind", handshake_bytes(7, 1, 1, {}, 9), e_fail},
        {"another client answers", handshake_bytes(2, 1, 1, {}, 10), e_fail},
        {"the client ID widened", handshake_bytes(2, 1, 1, {}, 9 + (1ull << 32)), e_fail},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.label);
        auto answer = decode(r.answer);
        ASSERT_TRUE(answer);
        EXPECT_EQ(judge_answer(*answer, 9), r.expected);
    }
}

TEST(rpc_handshake_t, client_ids_are_32_bit) {
    EXPECT_TRUE(is_client_id(1));
    EXPECT_TRUE(is_client_id(0xffffffffu));
    EXPECT_FALSE(is_client_id(0));
    EXPECT_FALSE(is_client_id(1ull << 32));
}

// Over a socket's queue: only channel 3 delivers a handshake; a cut one
// comes out as raw bytes, which no service takes.
TEST(rpc_handshake_t, reaches_the_owner_of_the_queue_only_on_channel_3) {
    vexnet::test::in_fiber([] {
        auto tx_stream =
            base::ref_ptr_t<vexnet::test::memory_stream_t>(new vexnet::test::memory_stream_t);
        auto rx_stream =
            base::ref_ptr_t<vexnet::test::memory_stream_t>(new vexnet::test::memory_stream_t);
        vexnet::send_queue_ref_t tx(new vexnet::send_queue_t(tx_stream.get(), false));
        vexnet::send_queue_ref_t rx(new vexnet::send_queue_t(rx_stream.get(), false));
        install_handshake_reader(*rx);
        send_handshake(*tx, 5, rpc_handshake_t::request);
        const bytes_t cut = {0xff, 1, 0, 1};
        (void)tx->push(cut.data(), uint32_t(cut.size()), 3, 0);
        const bytes_t other = handshake_bytes(1, 1, 1, {}, 6);
        (void)tx->push(other.data() + 0, uint32_t(other.size()), 2, 0);
        tx->pump();
        std::vector<std::string> seen;
        for (const bytes_t& frame : tx_stream->take_frames())
            for (fiber::msg_ref_t m = rx->on_frame(frame.data(), uint32_t(frame.size())); m;
                 m = m->next()) {
                if (auto h = handshake_from(rx.get(), m))
                    seen.push_back("handshake " + std::to_string(h->client_id));
                else if (auto* b = fiber::msg_as<vexnet::blob_msg_t>(m))
                    seen.push_back("raw " + std::to_string(b->bytes.size()) + "@" +
                                   std::to_string(b->channel));
            }
        EXPECT_EQ(seen, (std::vector<std::string>{"handshake 5", "raw 4@3"}));
        rx = nullptr;
        tx = nullptr;
    });
}

}  // namespace
}  // namespace quiver
