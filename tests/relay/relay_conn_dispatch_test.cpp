// The main relay connection online against an in-process relay: the
// requests of the service's components, the relay's pushes reaching their
// receivers, packet filters, the reports it makes on every link, and
// hostile pushes that must leave the link up.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/text/encoding.h"
#include "fiber/timer.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/tinyproxy.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/conn_sender.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_config.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_reports.h"
#include "vexnet/relay_requests.h"
#include "vexnet/socket_msgs.h"

namespace relay {
namespace {

using test::conn_fixture_t;
using test::go_online;
using test::register_peer;
using test::relay_runner_t;
using vexnet::relay_ntf::server_notification_msg_t;

// One stream-0 frame from hex text ("2e 00 ..." is the packet).
base::shared_buffer_t frame(const std::string& packet_hex) {
    const vexnet::test::bytes_t b = vexnet::test::hex("0000 " + packet_hex);
    return base::shared_buffer_t::from_bytes(b.data(), uint32_t(b.size()));
}

template <typename M>
base::ref_ptr_t<M> next(uint32_t ms = 3000) {
    fiber::msg_ref_t m = ipc::test::wait_for_msg<M>(ms);
    return static_cast<M*>(m.get());
}

// Whether the relay got a request of `type` whose answer it withholds,
// within the ceiling: the client waits for that answer from then on.
bool request_waits(relay_runner_t& relay, uint8_t type) {
    return ::test::wait_until([&] {
        uint32_t withheld = 0;
        relay.call([&](server_t& s) { withheld = s.withheld_answers(type); });
        return withheld > 0;
    });
}

// The link still serves requests.
bool link_alive(conn_fixture_t& f, uint32_t own_id) {
    vexnet::peer_info_t record;
    return f.conn->lookup_peer(vexnet::address_t::from_client_id(own_id), record, {}, false) ==
           vexnet_success;
}

TEST(relay_conn_requests, the_service_components_requests) {
    ::test::temp_dir_t files;
    ::test::write_file(files.file("update.bin"), std::string(100, 'u'));
    server_settings_t settings;
    settings.files_dir = files.path();
    relay_runner_t relay(settings);
    conn_fixture_t f(relay.port());
    test::while_online(f, [&](uint32_t me) {
        uint64_t clock = 0;
        EXPECT_EQ(f.conn->query_value_1(clock), vexnet_success);
        EXPECT_GT(clock, uint64_t(1600000000000)) << "the relay's clock in ms";

        // The chunked transfer.
        base::shared_buffer_t info;
        uint32_t total = 0, chunk = 0, id = 0;
        EXPECT_EQ(f.conn->transfer_query("update.bin", info, total, chunk), vexnet_success);
        EXPECT_EQ(total, 100u);
        EXPECT_GT(chunk, 0u);
        EXPECT_EQ(info.size(), 32u);
        EXPECT_EQ(f.conn->transfer_query("missing.bin", info, total, chunk), vexnet_not_found);
        EXPECT_EQ(f.conn->transfer_open("update.bin", id, true), vexnet_success);
        EXPECT_NE(id, 0u);
        const uint32_t fetch = f.conn->transfer_fetch(id, 0);
        auto got = next<vexnet::conn::request_success_msg_t>();
        ASSERT_TRUE(got) << "no chunk";
        EXPECT_EQ(got->request_id, fetch);
        auto* piece = static_cast<vexnet::relay_pkt_20_t*>(got->response.get());
        EXPECT_EQ(piece->chunk_data.size(), 100u);
        EXPECT_EQ(f.conn->transfer_close(id), vexnet_success);
        EXPECT_EQ(f.conn->transfer_close(id), vexnet_not_found);

        // Wake-on-LAN: the caller's client list is taken, without zeros and
        // cut to 25 (the relay refuses anything else).
        std::vector<uint32_t> ids{0, 7, 0, 9};
        EXPECT_EQ(f.conn->wol_request(ids), vexnet_success);
        EXPECT_TRUE(ids.empty());
        std::vector<uint32_t> many(30, 5);
        EXPECT_EQ(f.conn->wol_request(many), vexnet_success);
        base::ref_ptr_t<vexnet::relay_pkt_32_t> raw(
            new vexnet::relay_pkt_32_t(vexnet::relay_pkt_32_t::kind_client_ids));
        raw->client_ids = {0, 7};
        base::ref_ptr_t<vexnet::relay_pkt_33_t> refused;
        EXPECT_EQ(f.conn->request_typed(prot::packet_ref_t(raw.get()), refused, {}, 5000),
                  vexnet_decode_error)
            << "the relay checks what the client filters";
        EXPECT_TRUE(refused) << "a refusal of the right type is kept";
        EXPECT_EQ(f.conn->wol_request({{2, 0, 0, 0, 0, 1}}), vexnet_success);
        // Client 5 left no MAC at the relay: it cannot be woken (23).
        EXPECT_EQ(f.conn->wol_request_value(5), (result_t{1, 23}));
        EXPECT_EQ(f.conn->wol_request_byte(1), vexnet_success);

        base::string_t text("untouched");
        vexnet::update_version_t version;
        EXPECT_EQ(f.conn->update_check("q", 2, text, version), vexnet_success);
        EXPECT_EQ(version.platform, 2u);

        base::ref_ptr_t<vexnet::relay_pkt_3d_t> config;
        EXPECT_EQ(f.conn->fetch_remote_config(config, {}, {}, "custom"), vexnet_success);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->result, vexnet_success);

        // Answers the service forwards: each by its id. The relay has
        // nothing newer for 0x2f.
        const uint32_t a25 = f.conn->request_25_async({});
        const uint32_t a27 = f.conn->request_27_async(42);
        const uint32_t a2f = f.conn->request_2f_async("a", "b", 1, 2, 0, {});
        for (uint32_t want : {a25, a27, a2f}) {
            auto done = next<vexnet::conn::request_success_msg_t>();
            ASSERT_TRUE(done) << "no answer to request " << want;
            EXPECT_EQ(done->request_id, want);
        }
        f.conn->send_telemetry_event(2, "{\"event\":1}");
        const uint8_t body[] = {1, 2, 3};
        EXPECT_EQ(vexnet::relay_conn_send_answer(*f.conn, 77, 0x51,
                                                 base::shared_buffer_t::from_bytes(body, 3)),
                  result_success);
        EXPECT_TRUE(link_alive(f, f.conn->client_id()));
        EXPECT_EQ(f.conn->pending_count(), 0u);
    });
}

TEST(relay_conn_requests, client_notifications_travel_both_ways) {
    relay_runner_t relay;
    test::test_client_t peer;
    const uint32_t peer_id = register_peer(relay.port(), peer, "bob");
    ASSERT_NE(peer_id, 0u);
    conn_fixture_t f(relay.port());
    test::while_online(f, [&](uint32_t me) {
        f.conn->set_notification_receiver(fiber::current());

        const uint8_t bytes[] = {0x21, 1, 2};
        EXPECT_EQ(f.conn->send_client_notification(peer_id, 0x21,
                                                   base::shared_buffer_t::from_bytes(bytes, 3)),
                  vexnet_success);
        vexnet::relay_pkt_3a_t passed;
        ASSERT_TRUE(peer.expect(passed));
        EXPECT_EQ(passed.origin, me);
        EXPECT_EQ(passed.packet_type, 0x21u);
        EXPECT_EQ(passed.packet.size(), 3u);
        EXPECT_EQ(f.conn->send_client_notification(peer_id + 99, 0x21, {}), vexnet_invalid_cid);

        vexnet::relay_pkt_3a_t back(me, 0x22, {});
        back.request_id = 5;
        ASSERT_TRUE(peer.send(back));
        auto told = next<vexnet::relay_ntf::client_notification_msg_t>();
        ASSERT_TRUE(told) << "the notification receiver heard nothing";
        EXPECT_EQ(told->get()->origin, peer_id);
        EXPECT_EQ(told->get()->packet_type, 0x22u);
    });
}

TEST(relay_conn_dispatch, pushes_reach_their_receivers_and_bad_ones_are_dropped) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    test::while_online(f, [&](uint32_t me) {
        auto push = [&](const std::string& hex) {
            bool sent = false;
            relay.call([&](server_t& s) { sent = s.send_frame_to(me, frame(hex)); });
            return sent;
        };

        // Nobody set: dropped silently.
        ASSERT_TRUE(push("39 00 0000000000000001 00000002"));
        ASSERT_TRUE(push("34 00 00000000 00000001 a0b1c2d3e4f5"));
        // A round trip on the same link: both pushes were handled by then.
        ASSERT_TRUE(link_alive(f, me));
        f.conn->set_motd_receiver(fiber::current());
        f.conn->set_wol_fiber(fiber::current());
        ASSERT_TRUE(push("39 00 0000000000000007 00000008"));
        auto motd = next<vexnet::relay_ntf::motd_notify_msg_t>();
        ASSERT_TRUE(motd);
        EXPECT_EQ(motd->get()->motd_first, 7u) << "the earlier notice must have been dropped";
        ASSERT_TRUE(push("34 00 00000000 00000002 a0b1c2d3e4f5 010203040506"));
        auto wake = next<vexnet::relay_ntf::wol_wake_msg_t>();
        ASSERT_TRUE(wake);
        ASSERT_EQ(wake->macs.size(), 2u) << "the earlier request must have been dropped";
        EXPECT_EQ(wake->macs[1][5], 6u);
        ASSERT_TRUE(push("34 00 00000000 00000000"));
        wake = next<vexnet::relay_ntf::wol_wake_msg_t>();
        ASSERT_TRUE(wake);
        EXPECT_TRUE(wake->macs.empty());

        // An answer nobody waits for: one warning, nothing delivered.
        {
            ::test::trace_capture_t trace;
            ASSERT_TRUE(push("07 01 00000063 17"));
            ASSERT_TRUE(link_alive(f, me));
            EXPECT_EQ(trace.count("answer to request 99,"), 1u) << trace.contents();
        }

        // Server notifications by kind; relay-pushed ones carry no packet.
        f.conn->subscribe_notifications(fiber::current(), 5);
        f.conn->subscribe_notifications(fiber::current(), 5);
        ASSERT_TRUE(push("2e 00 0006 0000000000000000"));
        ASSERT_TRUE(push("2e 00 0005 0000000000000009"));
        for (int i = 0; i < 2; ++i) {
            auto note = next<server_notification_msg_t>();
            ASSERT_TRUE(note) << "entry " << i;
            EXPECT_EQ(note->get()->notification_value, 9u) << "kind 6 reached a kind-5 subscriber";
        }
        f.conn->unsubscribe_notifications(fiber::current(), 5);

        // A remote configuration pushed without a request: a kind-2
        // notification around it, for sub-kinds 0 and 0x3d only.
        f.conn->subscribe_notifications_2(fiber::current(), 0x36);
        f.conn->subscribe_notifications_2(fiber::current(), 0x3d);
        relay.call([&](server_t& s) { (void)s.push_remote_config(me); });
        auto config = next<server_notification_msg_t>();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->get()->notification_kind, 2u);
        ASSERT_TRUE(config->get()->attached);
        EXPECT_EQ(config->get()->attached->type_code(), 0x3d);
        EXPECT_FALSE(next<server_notification_msg_t>(200)) << "the 0x36 entry matched";

        // The relay renames the client.
        ASSERT_TRUE(push("12 00 0000"));
        ASSERT_TRUE(push("12 00 0001 00000007 'renamed'"));
        (void)::test::fiber_wait_until([&] { return f.value("qx.vexnet.alias") == "renamed"; });
        EXPECT_EQ(f.value("qx.vexnet.alias"), "renamed");

        // Hostile or broken pushes are dropped and the link stays: a woa
        // push with a count above 65535 (its reader throws), truncated
        // packets, an unknown type, a bad revision, a packet without even
        // its revision byte (the fuzzer's first find, fuzz corpus
        // revision_throw_on_fiber).
        f.store.values["qx.features.woa"] = "true";
        for (const char* bad : {"17 00 01 00000000 00011170", "2e 00 0001 00", "77 00 01",
                                "2e 07 0005 0000000000000009", "3a 00 0000", "3a"})
            ASSERT_TRUE(push(bad)) << bad;
        EXPECT_TRUE(link_alive(f, me));
        EXPECT_FALSE(next<vexnet::conn::disconnect_msg_t>(100));
        EXPECT_FALSE(next<server_notification_msg_t>(100)) << "a bad notification arrived";

        // A woa device list replaces qx.woa.devices.
        ASSERT_TRUE(
            push("17 00 02 00000000 00000002 000102030405060708090a0b0c0d0e0f"
                 "ffffffffffffffffffffffffffffffff"));
        (void)::test::fiber_wait_until([&] { return !f.value("qx.woa.devices").empty(); });
        EXPECT_EQ(f.value("qx.woa.devices"),
                  "00010203-0405-0607-0809-0a0b0c0d0e0f;ffffffff-ffff-ffff-ffff-ffffffffffff");
    });
}

TEST(relay_conn_requests, online_through_an_http_connect_proxy) {
    vexnet::test::tinyproxy_t proxy;
    if (!proxy.ready)
        GTEST_SKIP() << "tinyproxy did not start";
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    const std::string p = std::to_string(relay.port());
    f.store.values["qx.vexnet.conn_methods"] = "connect:" + p;
    f.store.values["qx.vexnet.proxy.mode"] = "2";
    f.store.values["qx.vexnet.proxy.addr"] = "127.0.0.1";
    f.store.values["qx.vexnet.proxy.port"] = std::to_string(proxy.port);
    f.store.values["qx.vexnet.proxy.mandatory"] = "true";
    f.store.values["qx.vexnet.proxy.auth"] = "true";
    f.store.values["qx.vexnet.proxy.user"] = "proxyuser";
    f.store.values["qx.vexnet.proxy.pass"] = "70726f78797061737300";  // "proxypass"
    test::while_online(f, [&](uint32_t me) {
        EXPECT_TRUE(link_alive(f, me));
        EXPECT_EQ(f.conn->connector().method_text(), base::string_t(("connect:" + p).c_str()));
    });
}

// Takes the relay's 0x4f device identity answers, which the connection
// does not know, out of their raw frames.
class identity_filter_t : public vexnet::packet_filter_t {
public:
    class reply_t : public vexnet::relay_response_t {
    public:
        reply_t() : relay_response_t(make_type_word(0x4f, 0)) {}
    };
    explicit identity_filter_t(int* links) : links_(links) {}
    prot::packet_ref_t translate(vexnet::conn_sender_t* channel,
                                 const fiber::msg_ref_t& m) override {
        if (!channel || !m->is<vexnet::frame_msg_t>())
            return nullptr;
        const base::shared_buffer_t bytes = static_cast<vexnet::frame_msg_t*>(m.get())->bytes();
        if (bytes.size() < 9 || bytes.data()[2] != 0x4f)
            return nullptr;
        base::prot::data_reader_be_t r(bytes.data() + 4, bytes.size() - 4);
        base::ref_ptr_t<reply_t> reply(new reply_t());
        reply->result.read_vexnet(r);
        r.read_u32(reply->request_id);
        return prot::packet_ref_t(reply.get());
    }
    void on_new_link(vexnet::conn_sender_t*) override { ++*links_; }

private:
    int* links_;
};

TEST(relay_conn_dispatch, packet_filters_turn_unknown_answers_into_answers) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    int links = 0;
    test::while_online(f, [&](uint32_t me) {
        f.conn->add_packet_filter(std::make_unique<identity_filter_t>(&links));
        base::ref_ptr_t<vexnet::relay_pkt_4e_t> ask(new vexnet::relay_pkt_4e_t());
        ask->identity_kind = 1;
        const uint32_t id = f.conn->request_async(prot::packet_ref_t(ask.get()));
        auto done = next<vexnet::conn::request_success_msg_t>();
        ASSERT_TRUE(done) << "the filtered answer never completed its request";
        EXPECT_EQ(done->request_id, id);
        EXPECT_EQ(links, 1) << "the live link goes to a new filter";
        f.conn->request_reconnect();
        ASSERT_TRUE(test::next_user_data(5000));
        EXPECT_EQ(links, 2) << "every new link goes to the filters";
    });
}

// The relay's count of statistics reports from `client` and the SHA-1 of
// the last record it got, once that record hashes to `hash`.
uint32_t statistics_with(relay_runner_t& relay, uint32_t client, const base::string_t& hash) {
    uint32_t count = 0;
    (void)::test::fiber_wait_until([&] {
        bool got = false;
        relay.call([&](server_t& s) {
            const received_statistics_t* r = s.statistics_of(client);
            count = r ? r->count : 0;
            got = r && base::to_hex(base::sha1(r->last.bytes)) == hash;
        });
        return got;
    });
    return count;
}

// Statistics go out once per change, also across a new connection over
// the same store; the fingerprint once the relay confirms it.
TEST(relay_conn_reports, statistics_and_fingerprint_go_out_once_per_change) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    ::test::temp_dir_t empty;
    f.conn->set_fingerprint_root(empty.path().c_str());
    vexnet::client_stats_t stats;
    stats.filled = 1;
    stats.host_name = "box";
    stats.os_desc = "test system";
    // The names never go: the kept record and the packet have none.
    auto sent_hash = [&] { return vexnet::client_stats_t(stats).hash_text(); };
    const base::string_t first_hash = sent_hash();
    // Offline: only kept, sent once online.
    f.conn->send_client_stats(stats);
    EXPECT_EQ(f.value("qx.vexnet.client_stats_hash"), "");
    test::while_online(f, [&](uint32_t me) {
        EXPECT_EQ(f.value("qx.vexnet.client_stats_hash"), first_hash.c_str());
        EXPECT_EQ(statistics_with(relay, me, first_hash), 1u);
        stats.os_desc = "changed";
        f.conn->send_client_stats(stats);
        EXPECT_EQ(f.value("qx.vexnet.client_stats_hash"), sent_hash().c_str());
        // The same record again sends nothing: the next change is the
        // relay's third report.
        f.conn->send_client_stats(stats);
        stats.os_desc = "changed again";
        f.conn->send_client_stats(stats);
        EXPECT_EQ(statistics_with(relay, me, sent_hash()), 3u);

        // The relay confirms the fingerprint: its hash is stored; a second
        // confirmation with nothing pending stores the empty text.
        (void)::test::fiber_wait_until([&] { return !f.value("qx.vexnet.network_hash").empty(); });
        EXPECT_EQ(f.value("qx.vexnet.network_hash").size(), 40u);
        relay.call([&](server_t& s) { (void)s.send_frame_to(me, frame("36 00 00000000 01")); });
        (void)::test::fiber_wait_until([&] { return f.value("qx.vexnet.network_hash").empty(); });
        EXPECT_EQ(f.value("qx.vexnet.network_hash"), "");
    });

    // A new connection over the same store, as after a restart of the
    // service: the record whose hash the store keeps stays home on
    // connect, and a record never filled is not even kept; the next change
    // is the relay's fourth report.
    f.connect_trusting(test::shared_identity().ca);
    f.conn->set_fingerprint_root(empty.path().c_str());
    f.conn->send_client_stats(stats);
    vexnet::client_stats_t unfilled;
    unfilled.os_desc = "never gathered";
    f.conn->send_client_stats(unfilled);
    test::while_online(f, [&](uint32_t me) {
        stats.os_desc = "after a restart";
        f.conn->send_client_stats(stats);
        EXPECT_EQ(statistics_with(relay, me, sent_hash()), 4u);
    });
    EXPECT_EQ(f.value("qx.vexnet.client_stats_hash"), sent_hash().c_str());
}

TEST(relay_conn_dispatch, notifications_match_kind_and_inner_packet) {
    conn_fixture_t f(1);  // never started
    ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        fiber::fiber_t* me = fiber::current();
        f.conn->subscribe_notifications(me, 2);
        f.conn->subscribe_notifications_2(me, 0x3d);
        f.conn->subscribe_notifications_2(me, 0x36);
        f.conn->subscribe_notifications(me, 5);
        auto count = [] {
            int n = 0;
            while (next<server_notification_msg_t>(20))
                ++n;
            return n;
        };
        auto around = [](const prot::packet_ref_t& p) {
            return base::ref_ptr_t<vexnet::relay_pkt_2e_t>(new vexnet::relay_pkt_2e_t(p));
        };
        const prot::packet_ref_t config(new vexnet::relay_pkt_3d_t());
        base::ref_ptr_t<vexnet::relay_pkt_2e_t> plain_2(new vexnet::relay_pkt_2e_t());
        plain_2->notification_kind = 2;
        base::ref_ptr_t<vexnet::relay_pkt_2e_t> kind_5(new vexnet::relay_pkt_2e_t());
        kind_5->notification_kind = 5;

        struct row_t {
            const char* name;
            base::ref_ptr_t<vexnet::relay_pkt_2e_t> note;
            int want;
        } rows[] = {
            {"around 0x3d: any and 0x3d", around(config), 2},
            {"kind 2 from the relay: any only", plain_2, 1},
            {"kind 5", kind_5, 1},
        };
        for (const row_t& r : rows) {
            f.conn->deliver_notification(r.note);
            EXPECT_EQ(count(), r.want) << r.name;
        }
        // Leaving kind 2 keeps the sub-kind entries.
        f.conn->unsubscribe_notifications(me, 2);
        f.conn->deliver_notification(around(config));
        EXPECT_EQ(count(), 1);
        f.conn->unsubscribe_notifications_2(me, 0x3d);
        f.conn->deliver_notification(around(config));
        EXPECT_EQ(count(), 0);
    });
}

TEST(relay_conn_requests, a_value_of_another_kind_leaves_the_text_alone) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    test::while_online(f, [&](uint32_t me) {
        relay.call([](server_t& s) { s.set_answer_rule(0x2c, -1); });
        f.conn->set_next_request_id(2000);
        std::thread answer([&] {
            EXPECT_TRUE(request_waits(relay, 0x2c));
            relay.call([&](server_t& s) {
                (void)s.send_frame_to(me, frame("2d 01 000007d0 01 00000000 04 0000000000000005"));
            });
        });
        base::string_t text("untouched");
        EXPECT_EQ(f.conn->query_named_value("discovery.key", text), vexnet_success);
        EXPECT_EQ(text, base::string_t("untouched"));
        answer.join();
    });
}

TEST(relay_conn_requests, a_waiting_transfer_open_has_no_time_limit) {
    ::test::temp_dir_t files;
    ::test::write_file(files.file("big.bin"), "x");
    server_settings_t settings;
    settings.files_dir = files.path();
    relay_runner_t relay(settings);
    conn_fixture_t f(relay.port());
    test::while_online(f, [&](uint32_t me) {
        relay.call([](server_t& s) { s.set_answer_rule(0x1f, -1); });
        f.conn->set_request_timeout(100);
        uint32_t id = 0;
        EXPECT_EQ(f.conn->transfer_open("big.bin", id, false), result_timeout);
        // With the wait flag only the link's end stops the wait.
        std::thread drop([&] {
            ::test::pause_ms(400);  // past the 100 ms time-out the flag overrides
            relay.call([&](server_t& s) { (void)s.drop_link(me); });
        });
        const auto t0 = std::chrono::steady_clock::now();
        const result_t r = f.conn->transfer_open("big.bin", id, true);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(350));
        EXPECT_NE(r, result_timeout);
        EXPECT_FALSE(r.succeeded());
        drop.join();
    });
}

TEST(relay_conn_requests, an_answer_of_another_type_is_a_protocol_error) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    test::while_online(f, [&](uint32_t me) {
        relay.call([](server_t& s) { s.set_answer_rule(0x23, -1); });
        f.conn->set_next_request_id(1000);
        // While the request waits, the relay answers it with a 0x26.
        std::thread wrong([&] {
            EXPECT_TRUE(request_waits(relay, 0x23));
            relay.call(
                [&](server_t& s) { (void)s.send_frame_to(me, frame("26 00 000003e8 01 0000")); });
        });
        base::string_t text("untouched");
        EXPECT_EQ(f.conn->request_23_get(1, {}, text), result_protocol_error);
        EXPECT_EQ(text, base::string_t("untouched"));
        wrong.join();
        EXPECT_TRUE(link_alive(f, me));
    });
}

// Counts the messages it is offered; takes them when `take` is set.
class counting_filter_t : public vexnet::packet_filter_t {
public:
    counting_filter_t(int* seen, bool take) : seen_(seen), take_(take) {}
    prot::packet_ref_t translate(vexnet::conn_sender_t*, const fiber::msg_ref_t&) override {
        ++*seen_;
        return take_ ? prot::packet_ref_t(new vexnet::relay_pkt_3d_t()) : nullptr;
    }
    void on_new_link(vexnet::conn_sender_t*) override {}

private:
    int* seen_;
    bool take_;
};

// The dispatch step alone, on packets decoded as the link's channel
// decodes them: what each leaves behind and whether the loop goes on.
TEST(relay_conn_dispatch, the_dispatch_step_one_message_at_a_time) {
    conn_fixture_t f(1);  // never started: no link, no relay
    ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        vexnet::conn_sender_t channel(nullptr, true);
        vexnet::register_relay_packets(channel);
        auto decoded = [&](const std::string& packet_hex) {
            const vexnet::test::bytes_t b = vexnet::test::hex(packet_hex);
            base::prot::byte_buffer_t body(uint32_t(b.size()));
            body.append(b.data() + 1, uint32_t(b.size() - 1));
            return channel.decode_packet(b[0], body);
        };
        result_t end;
        bool quit = false;
        auto step = [&](const fiber::msg_ref_t& m) {
            end = result_unknown;
            quit = false;
            return f.conn->dispatch_online(m, channel, end, quit);
        };
        f.conn->subscribe(fiber::current());
        ::test::trace_capture_t trace;

        // A refused alias writes nothing, yet its requester hears of it.
        f.store.values["qx.vexnet.alias"] = "kept";
        const uint32_t id = f.conn->register_alias_async("wanted");
        char refused[64];
        snprintf(refused, sizeof refused, "05 00 %08x 17", id);
        EXPECT_TRUE(step(decoded(refused)));
        EXPECT_EQ(f.value("qx.vexnet.alias"), "kept");
        auto done = next<vexnet::conn::request_success_msg_t>(500);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->request_id, id);
        EXPECT_FALSE(next<vexnet::relay_ntf::user_data_msg_t>(50));

        // An identity update without its alias flag changes nothing.
        const size_t lines = trace.lines();
        EXPECT_TRUE(step(decoded("12 00 0000")));
        EXPECT_EQ(f.value("qx.vexnet.alias"), "kept");
        EXPECT_EQ(trace.lines(), lines) << trace.contents();

        // A remote configuration with a request id completes it.
        const uint32_t config_id = f.conn->request_async(new vexnet::relay_pkt_3c_t());
        char config[64];
        snprintf(config, sizeof config, "3d 01 %08x 17", config_id);
        EXPECT_TRUE(step(decoded(config)));
        done = next<vexnet::conn::request_success_msg_t>(500);
        ASSERT_TRUE(done);
        EXPECT_EQ(done->request_id, config_id);

        // The messages that end the online period.
        EXPECT_FALSE(step(fiber::msg_ref_t(new vexnet::relay_ntf::reconnect_msg_t())));
        EXPECT_EQ(end, result_reconnect);
        EXPECT_FALSE(quit);
        EXPECT_FALSE(step(fiber::msg_ref_t(new fiber::quit_msg_t())));
        EXPECT_EQ(end, result_quit);
        EXPECT_TRUE(quit);
        EXPECT_FALSE(step(decoded("03 01 18 00000000 00")));
        EXPECT_EQ(end, (result_t{1, 0x18}));

        // Nobody takes a message of another class: one error naming it.
        EXPECT_TRUE(
            step(fiber::msg_ref_t(new vexnet::relay_ntf::relay_type_changed_msg_t(nullptr))));
        EXPECT_EQ(trace.count("relay_type_changed_msg_t not handled"), 1u);

        // The first filter that takes a message is the last to see it.
        int first = 0, second = 0;
        f.conn->add_packet_filter(std::make_unique<counting_filter_t>(&first, true));
        f.conn->add_packet_filter(std::make_unique<counting_filter_t>(&second, true));
        f.conn->subscribe_notifications(fiber::current(), 2);
        EXPECT_TRUE(step(fiber::msg_ref_t(new fiber::timer_msg_t(1))));
        EXPECT_EQ(first, 1);
        EXPECT_EQ(second, 0);
        // Its answer carries request id 0: a kind-2 notification around it.
        auto note = next<server_notification_msg_t>(500);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->get()->attached->type_code(), 0x3d);
        f.conn->unsubscribe(fiber::current(), true);
    });
}

TEST(relay_conn_reports, a_malformed_arp_table_costs_only_the_fingerprint) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    ::test::temp_dir_t proc;
    mkdir(proc.file("net").c_str(), 0700);
    ::test::write_file(proc.file("net/route"),
                       "Iface\tDestination\tGateway\tFlags\n"
                       "eth0\t00000000\t0101A8C0\t0003\n");
    ::test::write_file(proc.file("net/arp"), "IP address HW type Flags\n192.168.1.1 0x1 0x2\n");
    f.conn->set_fingerprint_root(proc.path().c_str());
    ::test::trace_capture_t trace;
    test::while_online(f, [&](uint32_t me) {
        EXPECT_TRUE(link_alive(f, me));
        EXPECT_EQ(f.value("qx.vexnet.network_hash"), "");
    });
    EXPECT_TRUE(trace.contains("network fingerprint not gathered"));
}

// A UDP socket on loopback that counts what arrives, all told.
struct udp_counter_t {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    udp_counter_t() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        timeval t{0, 300000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    }
    ~udp_counter_t() { close(fd); }
    // Reads what is pending (waiting up to 300 ms for more); the total so
    // far.
    int count() {
        char b[64];
        while (recv(fd, b, sizeof b, 0) > 0)
            ++total;
        return total;
    }
    int total = 0;
};

TEST(relay_conn_dispatch, a_woa_probe_push_starts_a_bounded_number_of_probes) {
    relay_runner_t relay;
    conn_fixture_t f(relay.port());
    udp_counter_t device;
    f.conn->set_woa_probe_timing(300, 10000, device.port);
    test::while_online(f, [&](uint32_t me) {
        std::string entries;
        for (int i = 0; i < 100; ++i)
            entries += " 7f000001 000102030405060708090a0b0c0d0e0f";
        const std::string push = "17 00 01 00000000 00000064" + entries;
        // Switched off: no probe.
        relay.call([&](server_t& s) { (void)s.send_frame_to(me, frame(push)); });
        ::test::fiber_pause_ms(100);  // a quiet period: no probe may go out
        EXPECT_EQ(device.count(), 0);
        f.store.values["qx.features.woa"] = "true";
        relay.call([&](server_t& s) { (void)s.send_frame_to(me, frame(push)); });
        EXPECT_TRUE(::test::fiber_wait_until(
            [&] { return device.count() >= int(vexnet::relay_conn_t::max_woa_probes); }));
        ::test::fiber_pause_ms(50);  // a quiet period: none beyond the cap
        EXPECT_EQ(device.count(), int(vexnet::relay_conn_t::max_woa_probes));
    });
}

}  // namespace
}  // namespace relay
