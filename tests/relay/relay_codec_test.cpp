// The relay's own packet codec against the client's packet classes: what
// one side writes the other must read back, and cut packets are refused.
#include "relay/relay_codec.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"
#include "tests/relay/relay_fixture.h"
#include "tests/vexnet/sample_stats.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_namespace.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_reports.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

vexnet::ip_endpoint_t endpoint(const vexnet::ip_address_t& ip, uint16_t port, uint32_t kind) {
    vexnet::ip_endpoint_t e;
    e.address = ip;
    e.port = port;
    e.kind = kind;
    return e;
}

// Decodes the packet of a relay frame with the client's class T; the
// attached block goes to `block`.
template <typename T>
bool client_reads(const base::shared_buffer_t& frame, T& out, std::string* block = nullptr) {
    vexnet::link_frame_t parts;
    if (!vexnet::parse_link_frame(frame.data(), frame.size(), parts) || parts.stream_id != 0 ||
        parts.body[0] != T::type_code)
        return false;
    if (block)
        block->assign(reinterpret_cast<const char*>(parts.block), parts.block_length);
    base::prot::data_reader_be_t reader(parts.body + 1, parts.body_length - 1);
    out.deserialise(reader);
    return !reader.failed();
}

TEST(relay_codec, what_the_relay_writes_the_client_reads) {
    uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 9;
    const vexnet::candidate_list_t candidates = {
        endpoint(vexnet::ip_address_t::v4(10, 1, 2, 3), 4000, 1),
        endpoint(vexnet::ip_address_t::v6(v6), 4001, 2)};

    {
        tunnel_offer_t offer;
        offer.attempt_id = 17;
        offer.attributes = 0x18;
        offer.requester_id = 100000005;
        offer.requester_stream = 33;
        offer.candidates = candidates;
        offer.token = 0x1122334455667788ull;
        offer.options = 0x99;
        vexnet::relay_pkt_0a_t seen;
        std::string block;
        ASSERT_TRUE(client_reads(
            write_tunnel_offer(offer, base::shared_buffer_t::from_bytes("pl", 2)), seen, &block));
        EXPECT_EQ(block, "pl");
        EXPECT_EQ(seen.attempt_id, 17u);
        EXPECT_EQ(seen.offer_flags, 0x18);
        EXPECT_EQ(seen.offer_value, 100000005u);
        EXPECT_EQ(seen.offer_short, 33);
        EXPECT_EQ(seen.offer_value_a, 0x1122334455667788ull);
        EXPECT_EQ(seen.offer_value_b, 0x99u);
        EXPECT_EQ(seen.candidates, candidates);
    }
    {
        vexnet::relay_pkt_09_t seen;
        ASSERT_TRUE(client_reads(write_tunnel_answer(9, vexnet_success, 44, candidates, 0x10, 5, 6,
                                                     base::shared_buffer_t()),
                                 seen));
        EXPECT_EQ(seen.stream_id, 44);
        EXPECT_EQ(seen.attributes.get(), 0x10);
        EXPECT_EQ(seen.extra_value, 0u);  // only with 0x08
        EXPECT_EQ(seen.candidates, candidates);
        vexnet::relay_pkt_09_t failed;
        // A failure carries no payload even when one is given.
        const base::shared_buffer_t f =
            write_tunnel_answer(9, vexnet_time_limit, 44, candidates, 0x18, 5, 6,
                                base::shared_buffer_t::from_bytes("x", 1));
        std::string block;
        ASSERT_TRUE(client_reads(f, failed, &block));
        EXPECT_EQ(failed.result, vexnet_time_limit);
        EXPECT_TRUE(block.empty());
    }
    {
        welcome_t w;
        w.client_id = 100000001;
        w.alias = "a";
        w.address = vexnet::ip_address_t::v6(v6);
        w.port = 999;
        w.relay_name = "[::1]:7443";
        w.versions.push_back({2, 1, 2, 3});
        vexnet::relay_pkt_02_t seen;
        ASSERT_TRUE(client_reads(write_welcome(w), seen));
        EXPECT_EQ(seen.client_id, 100000001u);
        EXPECT_EQ(seen.alias, base::string_t("a"));
        EXPECT_TRUE(seen.public_address.ip().equals(vexnet::ip_address_t::v6(v6)));
        EXPECT_EQ(seen.public_address.port(0), 999);
        EXPECT_EQ(seen.relay_name, base::string_t("[::1]:7443"));
        EXPECT_EQ(seen.find_for_platform(2).patch, 3);
        EXPECT_EQ(seen.relay_type(), 1u);
    }
    {
        peer_record_t p;
        p.flags = peer_record_t::flag_online;
        p.client_id = 7;
        p.name = "bob";
        p.fingerprint = base::shared_buffer_t::from_bytes("01234567890123456789", 20);
        p.group.name = "relay:1";
        p.address = vexnet::ip_address_t::v6(v6);
        p.port = 12;
        vexnet::relay_pkt_07_t seen;
        ASSERT_TRUE(client_reads(write_lookup_answer(3, vexnet_success, p), seen));
        EXPECT_EQ(seen.peer.flags, 0x21u);  // the IPv6 flag follows the address
        EXPECT_EQ(seen.relay_group.name, base::string_t("relay:1"));
        EXPECT_TRUE(seen.peer.address.ip().equals(vexnet::ip_address_t::v6(v6)));
        vexnet::relay_pkt_07_t offline;
        ASSERT_TRUE(client_reads(write_lookup_answer(3, vexnet_client_offline, p), offline));
        EXPECT_EQ(offline.result, vexnet_client_offline);
    }
    {
        vexnet::relay_group_t g;
        g.name = "eu";
        vexnet::relay_host_t h;
        h.address = vexnet::address_t::from_host("relay.example", 443);
        g.hosts.push_back(h);
        vexnet::relay_pkt_03_t seen;
        ASSERT_TRUE(client_reads(write_close(vexnet_invalid_ver, 4, {g}), seen));
        EXPECT_EQ(seen.result, vexnet_invalid_ver);
        EXPECT_EQ(seen.close_value, 4u);
        ASSERT_EQ(seen.relay_groups.size(), 1u);
        EXPECT_EQ(seen.relay_groups[0].hosts[0].address.port(0), 443);
    }
    {
        vexnet::relay_pkt_0e_t seen;
        ASSERT_TRUE(client_reads(write_stream_closed(5, vexnet_closed), seen));
        EXPECT_EQ(seen.vconn_id, 5);
        EXPECT_EQ(seen.result, vexnet_closed);
    }
}

TEST(relay_codec, pushes_read_back_with_the_client_classes) {
    std::array<uint8_t, 16> device{};
    device[0] = 0xd1;
    device[15] = 0x0e;
    {
        // Probe addresses stay on loopback.
        vexnet::relay_pkt_17_t seen;
        ASSERT_TRUE(client_reads(write_device_push(1, 5, {{0x7f000001, device}}), seen));
        EXPECT_EQ(seen.push_kind, 1);
        EXPECT_EQ(seen.push_value, 5u);
        ASSERT_EQ(seen.woa_entries.size(), 1u);
        EXPECT_EQ(seen.woa_entries[0].ipv4, 0x7f000001u);
        EXPECT_EQ(seen.woa_entries[0].device, device);
        vexnet::relay_pkt_17_t ids;
        ASSERT_TRUE(client_reads(write_device_push(2, 6, {{0, device}, {0, device}}), ids));
        EXPECT_EQ(ids.woa_entries.size(), 2u);
    }
    {
        vexnet::relay_pkt_2e_t seen;
        ASSERT_TRUE(client_reads(write_notification(1, 77, {1, 2, 3}), seen));
        EXPECT_EQ(seen.notification_kind, 1u);
        EXPECT_EQ(seen.notification_value, 77u);
        EXPECT_EQ(seen.notification_ids, (std::vector<uint64_t>{1, 2, 3}));
    }
    {
        vexnet::relay_pkt_34_t seen;
        const std::array<uint8_t, 6> mac = {2, 0, 0, 0, 0, 1};
        ASSERT_TRUE(client_reads(write_wake_request(9, {mac}), seen));
        EXPECT_EQ(seen.wake_value, 9u);
        ASSERT_EQ(seen.mac_list.size(), 1u);
        EXPECT_EQ(seen.mac_list[0], mac);
    }
    {
        vexnet::relay_pkt_39_t seen;
        ASSERT_TRUE(client_reads(write_notice(0x0102030405060708ull, 42), seen));
        EXPECT_EQ(seen.motd_first, 0x0102030405060708ull);
        EXPECT_EQ(seen.motd_second, 42u);
    }
}

// One client packet, its relay reader (true when the reader failed), and
// the byte count below which a
// prefix still reads whole (0: every shorter prefix must be refused).
struct read_case_t {
    const char* name;
    std::function<std::string()> bytes;                    // the body after the type byte
    std::function<bool(base::prot::data_reader_t&)> read;  // true: refused
    size_t whole_from;
};

std::string body_of(const prot::packet_t& p) {
    const std::string frame = test::packet_frame(0, p);
    return frame.substr(3);
}

TEST(relay_codec, the_relay_reads_client_packets_and_refuses_cut_ones) {
    const vexnet::candidate_list_t v4_only = {
        endpoint(vexnet::ip_address_t::v4(192, 168, 1, 2), 80, 1)};
    const read_case_t cases[] = {
        {"look-up by alias",
         [] {
             vexnet::relay_pkt_06_t p(base::string_t("someone"));
             p.request_id = 8;
             p.lookup_flags = 1;
             return body_of(p);
         },
         [](base::prot::data_reader_t& r) {
             lookup_request_t out;
             read_lookup(r, out);
             const bool e = r.failed();
             EXPECT_TRUE(e || (out.kind == 2 && out.alias == base::string_t("someone") &&
                               out.flags == 1 && out.request_id == 8));
             return e;
         },
         0},
        {"look-up by id", [] { return body_of(vexnet::relay_pkt_06_t(uint32_t(123))); },
         [](base::prot::data_reader_t& r) {
             lookup_request_t out;
             read_lookup(r, out);
             const bool e = r.failed();
             EXPECT_TRUE(e || out.client_id == 123);
             return e;
         },
         0},
        {"tunnel request",
         [&] {
             vexnet::candidate_list_t c = v4_only;
             vexnet::relay_pkt_08_t p(0x20, 77, 5, std::move(c));
             p.request_id = 2;
             return body_of(p);
         },
         [&](base::prot::data_reader_t& r) {
             tunnel_request_t out;
             read_tunnel_request(r, out);
             const bool e = r.failed();
             EXPECT_TRUE(e || (out.target_id == 77 && out.stream_id == 5 &&
                               out.attributes == 0x20 && out.candidates == v4_only));
             return e;
         },
         // Ending right after the IPv4 list is whole: 1 + 4 + 1 + 4 + 2 + 4 + 7.
         23},
        {"tunnel offer answer",
         [&] {
             vexnet::candidate_list_t c = v4_only;
             return body_of(vexnet::relay_pkt_0b_t(9, 12, std::move(c)));
         },
         [](base::prot::data_reader_t& r) {
             tunnel_offer_answer_t out;
             read_tunnel_offer_answer(r, out);
             const bool e = r.failed();
             EXPECT_TRUE(e || (out.attempt_id == 9 && out.stream_id == 12));
             return e;
         },
         // 1 + 4 + 1 + 2 + 11
         19},
        {"stream close", [] { return body_of(vexnet::relay_pkt_0d_t(3)); },
         [](base::prot::data_reader_t& r) {
             uint16_t id = 0;
             read_stream_close(r, id);
             return r.failed();
         },
         0},
    };
    for (const read_case_t& c : cases) {
        const std::string whole = c.bytes();
        {
            base::prot::data_reader_be_t r(whole.data(), uint32_t(whole.size()));
            EXPECT_FALSE(c.read(r)) << c.name;
        }
        for (size_t n = 0; n < whole.size(); ++n) {
            base::prot::data_reader_be_t r(whole.data(), uint32_t(n));
            if (c.whole_from && n >= c.whole_from)
                continue;
            EXPECT_TRUE(c.read(r)) << c.name << " cut at " << n;
        }
    }
    // Whole packets that break a rule fail the reader like cut ones.
    const struct {
        const char* name;
        size_t at;  // the byte changed
        char value;
    } broken[] = {
        {"another revision", 0, 0},
        {"an unknown look-up kind", 5, 3},
    };
    for (const auto& b : broken) {
        std::string lookup = body_of(vexnet::relay_pkt_06_t(uint32_t(1)));
        lookup[b.at] = b.value;
        base::prot::data_reader_be_t r(lookup.data(), uint32_t(lookup.size()));
        lookup_request_t out;
        read_lookup(r, out);
        EXPECT_TRUE(r.failed()) << b.name;
    }
}

// The body bytes of a client packet as the client writes it.
std::vector<uint8_t> client_body(const prot::packet_t& packet) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    packet.serialise(writer);
    return std::vector<uint8_t>(bytes.read_pointer(), bytes.read_pointer() + bytes.readable());
}

// The namespace registration: what the client writes the relay reads,
// every cut body is refused, and the relay's answer reads back with the
// client's class (the name only on success).
TEST(relay_codec, namespace_registration_round_trips) {
    vexnet::relay_pkt_44_t request;
    request.request_id = 6;
    request.name = "office";
    request.flags = vexnet::relay_pkt_44_t::flag_add_to_roster;
    request.namespace_id = "ns";
    request.roster_id = "77";
    request.roster_tags = "a,b";
    const std::vector<uint8_t> body = client_body(request);
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        base::prot::data_reader_be_t r(body.data(), uint32_t(cut));
        namespace_request_t out;
        read_namespace_request(r, out);
        if (cut < body.size()) {
            EXPECT_TRUE(r.failed()) << cut;
            continue;
        }
        ASSERT_FALSE(r.failed());
        EXPECT_EQ(out.request_id, 6u);
        EXPECT_STREQ(out.name.c_str(), "office");
        EXPECT_EQ(out.flags, 2u);
        EXPECT_STREQ(out.namespace_id.c_str(), "ns");
        EXPECT_STREQ(out.roster_id.c_str(), "77");
        EXPECT_STREQ(out.roster_tags.c_str(), "a,b");
    }

    struct case_t {
        result_t result;
        const char* text;
    };
    for (const case_t& c : {case_t{vexnet_success, "office"}, case_t{vexnet_invalid_alias, ""}}) {
        vexnet::relay_pkt_45_t seen;
        ASSERT_TRUE(client_reads(write_namespace_answer(6, c.result, "office"), seen));
        EXPECT_EQ(seen.request_id, 6u);
        EXPECT_EQ(seen.result, c.result);
        EXPECT_STREQ(seen.text.c_str(), c.text);
    }
}

// The client statistics as the client's packet writes them: the relay's
// own reader takes every field and the record's bytes (whose SHA-1 the
// client keeps), and refuses every cut body, another revision and a
// monitor count beyond the bytes.
TEST(relay_codec, statistics_read_field_for_field_and_cut_ones_are_refused) {
    vexnet::client_stats_t record = vexnet::test::sample_stats();
    record.monitors.push_back({0, 800, 600});
    const std::vector<uint8_t> body = client_body(vexnet::relay_pkt_10_t(record));
    for (size_t cut = 0; cut <= body.size(); ++cut) {
        base::prot::data_reader_be_t r(body.data(), uint32_t(cut));
        statistics_t out;
        read_statistics(r, out);
        if (cut < body.size()) {
            EXPECT_TRUE(r.failed()) << cut;
            continue;
        }
        ASSERT_FALSE(r.failed());
        EXPECT_EQ(out.flags, 3u);
        EXPECT_STREQ(out.host_name.c_str(), "");
        EXPECT_STREQ(out.os_desc.c_str(), "D");
        EXPECT_EQ(out.os_bits, 64u);
        EXPECT_STREQ(out.cpu_desc.c_str(), "C");
        EXPECT_EQ(out.cpu_cores, 4u);
        EXPECT_EQ(out.memory_mib, 4096u);
        EXPECT_STREQ(out.gpu_desc.c_str(), "G");
        EXPECT_EQ(out.colour_depth, 24u);
        ASSERT_EQ(out.monitors.size(), 2u);
        EXPECT_EQ(out.monitors[0].primary, 1u);
        EXPECT_EQ(out.monitors[0].width, 1920u);
        EXPECT_EQ(out.monitors[1].height, 600u);
        EXPECT_EQ(out.platform, 2u);
        EXPECT_EQ(base::to_hex(base::sha1(out.bytes)), vexnet::client_stats_t(record).hash_text());
    }
    struct case_t {
        const char* name;
        size_t at;
        uint8_t value;
    };
    // Byte 1 of the body is the revision; the monitor count follows the
    // depth, after flags and four texts of 0, 0, 1 and 1 bytes.
    const size_t count_at = 1 + 4 + 4 + 4 + 5 + 1 + 5 + 1 + 4 + 5 + 1;
    ASSERT_EQ(body[count_at], 2u);
    const case_t cases[] = {
        {"revision 3", 0, 3},
        {"255 monitors", count_at, 255},
    };
    for (const case_t& c : cases) {
        std::vector<uint8_t> bad = body;
        bad[c.at] = c.value;
        base::prot::data_reader_be_t r(bad.data(), uint32_t(bad.size()));
        statistics_t out;
        read_statistics(r, out);
        EXPECT_TRUE(r.failed()) << c.name;
    }
}

}  // namespace
}  // namespace relay
