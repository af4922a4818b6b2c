// The relay in-process against blocking TLS clients and the client's own
// connection-attempt code: identities, registration and look-up, tunnel
// brokering and forwarding, malformed input and the test controls.
#include "relay/relay_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include "abook/roster_server_packets.h"
#include "base/crypto/crypto.h"
#include "base/text/encoding.h"
#include "fiber/timer.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "vexnet/relay_config.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_requests.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

using test::client_identity;
using test::client_identity_t;
using test::relay_runner_t;
using test::test_client_t;

using test::alias_request_pkt_t;

std::string text(const base::shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

using test::connector_t;

TEST(relay_server_t, the_connector_gets_a_welcome_and_a_stable_id) {
    relay_runner_t relay;
    connector_t first(client_identity(0), relay.port());
    ASSERT_EQ(first.connect(), result_success);
    const vexnet::relay_pkt_02_t* welcome = first.connector.welcome();
    ASSERT_NE(welcome, nullptr);
    const uint32_t id = welcome->client_id;
    EXPECT_GE(id, registry_t::first_id);
    EXPECT_EQ(welcome->relay_name,
              base::string_t(("127.0.0.1:" + std::to_string(relay.port())).c_str()));
    EXPECT_EQ(welcome->relay_type(), 1u);
    // The client's own version: nothing newer to offer.
    const vexnet::version_entry_t linux_version = welcome->find_for_platform(2);
    EXPECT_TRUE(linux_version.is_set());
    base::ref_ptr_t<vexnet::relay_pkt_01_t> own(vexnet::make_hello(0, 3, "", ""));
    EXPECT_EQ(linux_version.major, own->major);
    EXPECT_EQ(linux_version.minor, own->minor);
    EXPECT_EQ(linux_version.patch, own->patch);
    EXPECT_TRUE(welcome->public_address.ip().equals_ipv4(vexnet::ipv4_t::loopback));

    connector_t again(client_identity(0), relay.port());
    ASSERT_EQ(again.connect(), result_success);
    EXPECT_EQ(again.connector.welcome()->client_id, id);

    connector_t other(client_identity(1), relay.port());
    ASSERT_EQ(other.connect(), result_success);
    EXPECT_NE(other.connector.welcome()->client_id, id);
}

TEST(relay_server_t, a_version_refusal_stops_the_connector) {
    relay_runner_t relay;
    relay.call([](server_t& s) { s.set_refusal(vexnet_invalid_ver, {}); });
    connector_t c(client_identity(0), relay.port());
    EXPECT_EQ(c.connect(), vexnet_invalid_ver);
    EXPECT_EQ(c.connector.welcome(), nullptr);
}

TEST(relay_server_t, a_refusal_with_groups_redirects_to_another_relay) {
    relay_runner_t good;
    relay_runner_t refusing;
    vexnet::relay_group_t group;
    group.name = "second";
    vexnet::relay_host_t host;
    host.address = vexnet::address_t::from_host("127.0.0.1", good.port());
    group.hosts.push_back(host);
    refusing.call([&](server_t& s) { s.set_refusal(vexnet_relay_full, {group}); });
    connector_t c(
        client_identity(0), refusing.port(),
        "direct:" + std::to_string(refusing.port()) + ";direct:" + std::to_string(good.port()));
    ASSERT_EQ(c.connect(), result_success);
    EXPECT_EQ(c.connector.server_text(),
              base::string_t(("127.0.0.1:" + std::to_string(good.port())).c_str()));
}

TEST(relay_server_t, a_client_without_certificate_or_hello_is_closed_and_others_served) {
    ::test::trace_capture_t trace;
    server_settings_t settings;
    // Short enough for the silent client below, long enough that the good
    // client's TLS and hello make it on a loaded machine.
    settings.handshake_ms = 2000;
    relay_runner_t relay(settings);
    {
        test_client_t anonymous;
        anonymous.open(relay.port(), nullptr);
        EXPECT_TRUE(anonymous.ended_by_peer());
    }
    {
        // A frame of a tunnel stream before the hello.
        test_client_t early;
        ASSERT_TRUE(early.open(relay.port(), &client_identity(0)));
        std::string offer;
        ASSERT_TRUE(early.read_frame(offer));
        ASSERT_TRUE(
            early.send_frame(std::string("\x00\x05"
                                         "data",
                                         6)));
        EXPECT_TRUE(early.ended_by_peer());
    }
    {
        // Nothing at all after TLS: the hello's time limit ends the link.
        test_client_t silent;
        ASSERT_TRUE(silent.open(relay.port(), &client_identity(0)));
        EXPECT_TRUE(silent.ended_by_peer(10000));
    }
    test_client_t fine;
    ASSERT_TRUE(fine.connect(relay.port(), client_identity(1)));
    EXPECT_TRUE(trace.contains("TLS handshake failed")) << trace.contents();
    EXPECT_TRUE(trace.contains("first frame refused"));
    EXPECT_TRUE(trace.contains("no hello"));
    EXPECT_TRUE(relay.wait_until([](server_t& s) { return s.link_count() == 1; }));
}

// A client certificate is self-signed and unchecked by any authority: the
// relay checks the self-signature itself, and refuses weak digests and
// keys. Only forward-secret AEAD suites are spoken.
TEST(relay_server_t, weak_client_certificates_and_suites_are_refused) {
    relay_runner_t relay;
    // A self-signed "Quenlix Client" certificate over `key`, signed by
    // `signer` with `digest`.
    auto make = [](EVP_PKEY* key, EVP_PKEY* signer, const EVP_MD* digest) {
        X509* c = X509_new();
        X509_set_version(c, 0);
        ASN1_INTEGER_set(X509_get_serialNumber(c), 7);
        X509_gmtime_adj(X509_getm_notBefore(c), -3600);
        X509_gmtime_adj(X509_getm_notAfter(c), 86400);
        X509_NAME* name = X509_get_subject_name(c);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Quenlix Client"), -1, -1,
                                   0);
        X509_set_issuer_name(c, name);
        X509_set_pubkey(c, key);
        X509_sign(c, signer, digest);
        return c;
    };
    const client_identity_t& good = client_identity(0);
    const client_identity_t& other = client_identity(1);
    EVP_PKEY* small = EVP_RSA_gen(1024);
    ASSERT_TRUE(small);
    struct case_t {
        const char* name;
        X509* certificate;
        EVP_PKEY* key;
        std::string ciphers;
        bool welcomed;
    };
    const case_t cases[] = {
        {"sound", make(good.key.get(), good.key.get(), EVP_sha256()), good.key.get(), "", true},
        {"MD5 signature", make(good.key.get(), good.key.get(), EVP_md5()), good.key.get(), "",
         false},
        {"SHA-1 signature", make(good.key.get(), good.key.get(), EVP_sha1()), good.key.get(), "",
         false},
        {"broken self-signature", make(good.key.get(), other.key.get(), EVP_sha256()),
         good.key.get(), "", false},
        {"1024-bit key", make(small, small, EVP_sha256()), small, "", false},
        {"static RSA suite", make(good.key.get(), good.key.get(), EVP_sha256()), good.key.get(),
         "AES128-GCM-SHA256", false},
        {"CBC-SHA1 suite", make(good.key.get(), good.key.get(), EVP_sha256()), good.key.get(),
         "ECDHE-RSA-AES128-SHA", false},
        {"plain DHE suite", make(good.key.get(), good.key.get(), EVP_sha256()), good.key.get(),
         "DHE-RSA-AES128-GCM-SHA256", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        client_identity_t id;
        X509_up_ref(c.certificate);
        id.certificate = vexnet::tls_certificate_t(c.certificate);
        EVP_PKEY_up_ref(c.key);
        id.key = vexnet::tls_private_key_t(c.key);
        test_client_t client;
        client.ciphers = c.ciphers;
        EXPECT_EQ(client.connect(relay.port(), id), c.welcomed);
        X509_free(c.certificate);
    }
    EVP_PKEY_free(small);
}

TEST(relay_server_t, an_unsupported_protocol_version_is_refused_with_code_2) {
    relay_runner_t relay;
    test_client_t c;
    EXPECT_FALSE(c.connect(relay.port(), client_identity(0), 7));
    EXPECT_EQ(c.refusal.result, vexnet_invalid_ver);
}

// Registration and look-up between two online clients and an offline one.
TEST(relay_server_t, aliases_and_look_ups) {
    relay_runner_t relay;
    test_client_t a, b;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    ASSERT_TRUE(b.connect(relay.port(), client_identity(1)));
    {
        test_client_t gone;
        ASSERT_TRUE(gone.connect(relay.port(), client_identity(2)));
    }
    const uint32_t a_id = a.welcome.client_id;
    const uint32_t gone_id = a_id + 2;
    ASSERT_TRUE(relay.wait_until([&](server_t& s) { return !s.is_online(gone_id); }));

    struct alias_case_t {
        test_client_t* who;
        std::string alias;
        result_t expected;
    } aliases[] = {
        {&a, "alice", vexnet_success},
        {&b, "ALICE", vexnet_invalid_alias},  // taken, whatever the case
        {&b, "bad alias", vexnet_invalid_alias},
        {&b, "", vexnet_invalid_alias},
        {&b, "bob", vexnet_success},
        {&a, "alice", vexnet_success},  // again by its holder
    };
    uint32_t request = 1;
    for (const alias_case_t& c : aliases) {
        ASSERT_TRUE(c.who->send(alias_request_pkt_t(request, c.alias)));
        vexnet::relay_pkt_05_t answer;
        ASSERT_TRUE(c.who->expect(answer)) << c.alias;
        EXPECT_EQ(answer.request_id, request) << c.alias;
        EXPECT_EQ(answer.result, c.expected) << c.alias;
        if (c.expected == vexnet_success) {
            EXPECT_EQ(answer.alias, base::string_t(c.alias.c_str()));
        }
        ++request;
    }

    struct lookup_case_t {
        vexnet::relay_pkt_06_t packet;
        result_t expected;
        uint32_t id;
    } lookups[] = {
        {vexnet::relay_pkt_06_t(b.welcome.client_id), vexnet_success, b.welcome.client_id},
        {vexnet::relay_pkt_06_t(base::string_t("Bob")), vexnet_success, b.welcome.client_id},
        {vexnet::relay_pkt_06_t(gone_id), vexnet_client_offline, 0},
        {vexnet::relay_pkt_06_t(uint32_t(999999999)), vexnet_not_found, 0},
        {vexnet::relay_pkt_06_t(base::string_t("nobody")), vexnet_not_found, 0},
    };
    for (lookup_case_t& c : lookups) {
        c.packet.request_id = ++request;
        ASSERT_TRUE(a.send(c.packet));
        vexnet::relay_pkt_07_t answer;
        ASSERT_TRUE(a.expect(answer));
        EXPECT_EQ(answer.request_id, request);
        EXPECT_EQ(answer.result, c.expected) << request;
        if (!(c.expected == vexnet_success))
            continue;
        EXPECT_EQ(answer.peer.client_id, c.id);
        EXPECT_EQ(answer.peer.name, base::string_t("bob"));
        EXPECT_EQ(text(answer.peer.fingerprint), text(client_identity(1).fingerprint));
        // Online, not on the same machine: the relay road.
        EXPECT_EQ(answer.peer.flags, 0x01u);
        // The group names this relay as clients reach it.
        EXPECT_EQ(answer.relay_group.name,
                  base::string_t(("127.0.0.1:" + std::to_string(relay.port())).c_str()));
    }
}

// Look-ups answer every online client's address and fingerprint: one link
// gets a burst of them and then waits; another link is not affected.
TEST(relay_server_t, look_ups_of_one_link_are_rate_limited) {
    server_settings_t settings;
    settings.lookup_burst = 5;
    settings.lookups_per_s = 0;  // no refill within the test
    relay_runner_t relay(settings);
    test_client_t a, b;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    ASSERT_TRUE(b.connect(relay.port(), client_identity(1)));
    auto look_up = [](test_client_t& who, uint32_t request, uint32_t target) {
        vexnet::relay_pkt_06_t packet(target);
        packet.request_id = request;
        EXPECT_TRUE(who.send(packet));
        vexnet::relay_pkt_07_t answer;
        EXPECT_TRUE(who.expect(answer));
        EXPECT_EQ(answer.request_id, request);
        return answer.result;
    };
    for (uint32_t i = 1; i <= 5; ++i)
        EXPECT_EQ(look_up(a, i, b.welcome.client_id), vexnet_success) << i;
    for (uint32_t i = 6; i <= 8; ++i)
        EXPECT_EQ(look_up(a, i, b.welcome.client_id), vexnet_overload) << i;
    EXPECT_EQ(look_up(b, 1, a.welcome.client_id), vexnet_success);

    // A target looks up each client that asks it for a tunnel: those
    // look-ups cost it nothing, else any requester could spend them and
    // block every session to it. Others still do.
    for (uint32_t i = 2; i <= 5; ++i)
        EXPECT_EQ(look_up(b, i, a.welcome.client_id), vexnet_success) << i;
    EXPECT_EQ(look_up(b, 6, a.welcome.client_id), vexnet_overload);
    vexnet::relay_pkt_08_t request(0, b.welcome.client_id, 1, {});
    request.request_id = 70;
    ASSERT_TRUE(a.send(request));
    vexnet::relay_pkt_0a_t offer;
    ASSERT_TRUE(b.expect(offer));
    for (uint32_t i = 7; i <= 20; ++i)
        EXPECT_EQ(look_up(b, i, a.welcome.client_id), vexnet_success) << i;
    ASSERT_TRUE(b.send(vexnet::relay_pkt_0b_t(offer.attempt_id, 3, {})));
    vexnet::relay_pkt_09_t answered;
    ASSERT_TRUE(a.expect(answered));
    EXPECT_EQ(look_up(b, 21, a.welcome.client_id), vexnet_overload);
}

// A tunnel between two clients: offer with the payload, answer with the
// other payload, frames both ways unchanged, closes on both sides.
struct tunnel_pair_t {
    relay_runner_t& relay;
    test_client_t a, b;
    // Links made before A and between A and B (identities 2 and up), so
    // that the pair lands on the schedulers a test wants.
    std::vector<std::unique_ptr<test_client_t>> others;
    vexnet::relay_pkt_09_t answer;
    explicit tunnel_pair_t(relay_runner_t& r, int before_a = 0, int before_b = 0) : relay(r) {
        add_others(before_a);
        EXPECT_TRUE(a.connect(relay.port(), client_identity(0)));
        add_others(before_b);
        EXPECT_TRUE(b.connect(relay.port(), client_identity(1)));
    }
    void add_others(int count) {
        for (int i = 0; i < count; ++i) {
            const int identity = 2 + int(others.size());
            others.push_back(std::make_unique<test_client_t>());
            EXPECT_TRUE(others.back()->connect(relay.port(), client_identity(identity)));
        }
    }
    void open(uint16_t a_stream = 7, uint16_t b_stream = 9) {
        vexnet::candidate_list_t candidates;
        vexnet::ip_endpoint_t e;
        e.kind = 3;
        e.address = vexnet::test::loopback4();
        e.port = 5555;
        candidates.push_back(e);
        vexnet::relay_pkt_08_t request(0x18, b.welcome.client_id, a_stream, std::move(candidates));
        request.request_id = 41;
        ASSERT_TRUE(a.send(request, "session request of A"));
        vexnet::relay_pkt_0a_t offer;
        std::string block;
        ASSERT_TRUE(b.expect(offer, &block));
        EXPECT_EQ(block, "session request of A");
        EXPECT_EQ(offer.offer_value, a.welcome.client_id);
        EXPECT_EQ(offer.offer_short, a_stream);
        EXPECT_EQ(offer.offer_flags, 0x18);
        ASSERT_EQ(offer.candidates.size(), 1u);
        EXPECT_EQ(offer.candidates[0].port, 5555);
        vexnet::relay_pkt_0b_t reply(offer.attempt_id, b_stream, {});
        ASSERT_TRUE(b.send(reply, "session answer of B"));
        ASSERT_TRUE(a.expect(answer, &block));
        EXPECT_EQ(block, "session answer of B");
        EXPECT_EQ(answer.request_id, 41u);
        EXPECT_EQ(answer.result, vexnet_success);
        EXPECT_EQ(answer.stream_id, b_stream);
        EXPECT_EQ(answer.extra_value, offer.offer_value_a);
    }
};

TEST(relay_server_t, a_tunnel_carries_frames_both_ways_until_closed) {
    relay_runner_t relay;
    tunnel_pair_t t(relay);
    t.open();
    std::string big(60000, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    const std::string to_b = std::string("\x00\x09", 2) + big;
    const std::string to_a = std::string("\x00\x07", 2) + "reply";
    ASSERT_TRUE(t.a.send_frame(to_b));
    ASSERT_TRUE(t.b.send_frame(to_a));
    std::string got;
    ASSERT_TRUE(t.b.read_frame(got));
    EXPECT_TRUE(got == to_b);
    ASSERT_TRUE(t.a.read_frame(got));
    EXPECT_EQ(got, to_a);
    // A frame for a stream that is no tunnel goes nowhere.
    ASSERT_TRUE(t.a.send_frame(std::string("\x00\x33lost", 6)));

    ASSERT_TRUE(t.a.send(vexnet::relay_pkt_0d_t(7)));
    vexnet::relay_pkt_0e_t closed;
    ASSERT_TRUE(t.b.expect(closed));
    EXPECT_EQ(closed.vconn_id, 9);
    // The ids are free again.
    t.open();
}

// Large frames and small ones cross tunnels whose ids differ on the two
// links (the relay rewrites the id as the frame crosses) and tunnels whose
// ids agree, each arriving whole, in order and under its reader's own id.
TEST(relay_server_t, frames_of_every_size_cross_under_each_sides_own_id) {
    relay_runner_t relay;
    tunnel_pair_t t(relay);
    t.open(7, 9);  // A sends on 9, B on 7
    test_client_t c;
    ASSERT_TRUE(c.connect(relay.port(), client_identity(2)));
    // C answers A with 9 too, which A's link already uses: A gets another.
    vexnet::relay_pkt_08_t request(0, c.welcome.client_id, 5, {});
    request.request_id = 42;
    ASSERT_TRUE(t.a.send(request));
    vexnet::relay_pkt_0a_t offer;
    ASSERT_TRUE(c.expect(offer));
    ASSERT_TRUE(c.send(vexnet::relay_pkt_0b_t(offer.attempt_id, 9, {})));
    vexnet::relay_pkt_09_t answer;
    ASSERT_TRUE(t.a.expect(answer));
    ASSERT_EQ(answer.result, vexnet_success);
    ASSERT_NE(answer.stream_id, 9);

    std::vector<std::string> to_b, to_c;
    for (uint32_t i = 0; i < 12; ++i) {
        const uint32_t length = i % 3 == 2 ? 1 + i : 60000 + i;
        std::string body(length, '\0');
        for (uint32_t k = 0; k < length; ++k)
            body[k] = char(k * 13 + i);
        to_c.push_back(test::wire_id(9) + body);
        ASSERT_TRUE(t.a.send_frame(test::wire_id(answer.stream_id) + body));
        if (i % 2 == 0) {
            to_b.push_back(test::wire_id(9) + body);
            ASSERT_TRUE(t.a.send_frame(to_b.back()));
        }
    }
    std::string got;
    for (size_t i = 0; i < to_c.size(); ++i) {
        ASSERT_TRUE(c.read_frame(got));
        EXPECT_TRUE(got == to_c[i]) << "frame " << i << " to C: " << got.size() << " bytes";
    }
    for (size_t i = 0; i < to_b.size(); ++i) {
        ASSERT_TRUE(t.b.read_frame(got));
        EXPECT_TRUE(got == to_b[i]) << "frame " << i << " to B: " << got.size() << " bytes";
    }
    // And back: C's frames reach A under the id A sends on.
    ASSERT_TRUE(c.send_frame(test::wire_id(5) + std::string(60000, 'r')));
    ASSERT_TRUE(t.a.read_frame(got));
    EXPECT_TRUE(got == test::wire_id(5) + std::string(60000, 'r'));
}

// Two clients that open tunnels to each other at the same moment pick the
// same small ids for their own ports (10 out, 11 for the accepted one):
// a close names the closer's own port and ends that tunnel only, though
// the same number is the other tunnel's send id on that link; a late close
// of a port already gone ends nothing.
TEST(relay_server_t, crossed_tunnels_close_by_the_closers_own_id) {
    relay_runner_t relay;
    tunnel_pair_t t(relay);
    vexnet::relay_pkt_08_t from_a(0, t.b.welcome.client_id, 10, {});
    from_a.request_id = 1;
    vexnet::relay_pkt_08_t from_b(0, t.a.welcome.client_id, 10, {});
    from_b.request_id = 2;
    ASSERT_TRUE(t.a.send(from_a));
    ASSERT_TRUE(t.b.send(from_b));
    vexnet::relay_pkt_0a_t offer_to_a, offer_to_b;
    ASSERT_TRUE(t.a.expect(offer_to_a));
    ASSERT_TRUE(t.b.expect(offer_to_b));
    ASSERT_TRUE(t.b.send(vexnet::relay_pkt_0b_t(offer_to_b.attempt_id, 11, {})));
    vexnet::relay_pkt_09_t a_out, b_out;
    ASSERT_TRUE(t.a.expect(a_out));
    ASSERT_EQ(a_out.result, vexnet_success);
    ASSERT_TRUE(t.a.send(vexnet::relay_pkt_0b_t(offer_to_a.attempt_id, 11, {})));
    ASSERT_TRUE(t.b.expect(b_out));
    ASSERT_EQ(b_out.result, vexnet_success);

    // A drops the tunnel it accepted (its port 11): B hears of its own
    // outgoing port 10, the one that tunnel reached.
    ASSERT_TRUE(t.a.send(vexnet::relay_pkt_0d_t(11)));
    vexnet::relay_pkt_0e_t closed;
    ASSERT_TRUE(t.b.expect(closed));
    EXPECT_EQ(closed.vconn_id, 10);
    // B closes its end too, late: its port 10 is gone, and the same number
    // is the send id of the tunnel that stays on B's link.
    ASSERT_TRUE(t.b.send(vexnet::relay_pkt_0d_t(10)));

    // A's own tunnel (its 10 to B's 11) still carries frames both ways.
    std::string got;
    ASSERT_TRUE(t.a.send_frame(test::wire_id(a_out.stream_id) + "to B"));
    ASSERT_TRUE(t.b.read_frame(got));
    EXPECT_EQ(got, test::wire_id(11) + "to B");
    ASSERT_TRUE(t.b.send_frame(test::wire_id(offer_to_b.offer_short) + "to A"));
    ASSERT_TRUE(t.a.read_frame(got));
    EXPECT_EQ(got, test::wire_id(10) + "to A");
}

// Requests whose answers outgrow the requests themselves: each fails
// alone (the requester hears why) and the relay serves on.
TEST(relay_server_t, a_request_whose_answer_would_not_fit_a_frame_fails_alone) {
    relay_runner_t relay;
    tunnel_pair_t t(relay);
    // Address-book results are 13 bytes per 8-byte id.
    base::ref_ptr_t<abook::roster_server_request_t> drop(new abook::roster_server_request_t(15, 1));
    drop->request_id = 5;
    for (uint32_t i = 0; i < 8000; ++i)
        drop->item_ids.append(i + 1);
    ASSERT_TRUE(t.a.send(*drop));
    abook::roster_server_response_t refused;
    ASSERT_TRUE(t.a.expect(refused));
    EXPECT_EQ(refused.request_id, 5u);
    EXPECT_EQ(refused.result, vexnet_roster_contents_limit);

    // The offer adds a token to the request, the answer an attributes word
    // and the token: a payload that fills the one cannot fill the other.
    vexnet::relay_pkt_08_t request(0x18, t.b.welcome.client_id, 7, {});
    request.request_id = 61;
    const size_t bare = test::packet_frame(0, request, "x").size() - 1;
    ASSERT_TRUE(t.a.send(request, std::string(max_frame_bytes - bare, 'p')));
    vexnet::relay_pkt_09_t no_offer;
    ASSERT_TRUE(t.a.expect(no_offer));
    EXPECT_EQ(no_offer.request_id, 61u);
    EXPECT_EQ(no_offer.result, vexnet_decode_error);

    request.request_id = 62;
    ASSERT_TRUE(t.a.send(request, "small"));
    vexnet::relay_pkt_0a_t offer;
    ASSERT_TRUE(t.b.expect(offer));
    vexnet::relay_pkt_0b_t reply(offer.attempt_id, 9, {});
    const size_t reply_bare = test::packet_frame(0, reply, "x").size() - 1;
    ASSERT_TRUE(t.b.send(reply, std::string(max_frame_bytes - reply_bare, 'q')));
    vexnet::relay_pkt_09_t no_answer;
    ASSERT_TRUE(t.a.expect(no_answer));
    EXPECT_EQ(no_answer.request_id, 62u);
    EXPECT_EQ(no_answer.result, vexnet_decode_error);
    vexnet::relay_pkt_0e_t closed;
    ASSERT_TRUE(t.b.expect(closed));
    EXPECT_EQ(closed.vconn_id, 9);

    // Both links are still served.
    EXPECT_EQ(
        [&] {
            size_t n = 0;
            relay.call([&](server_t& s) { n = s.link_count(); });
            return n;
        }(),
        2u);
    t.open();
}

// Requesters pick their stream ids on their own and real clients pick
// small numbers: two of them (or a hostile one that files ids 1 to 100
// first) must not block each other's tunnels to one target.
TEST(relay_server_t, requesters_that_pick_the_same_stream_ids_reach_one_target) {
    relay_runner_t relay;
    tunnel_pair_t t(relay);
    test_client_t c;
    ASSERT_TRUE(c.connect(relay.port(), client_identity(2)));
    // C files tunnels under ids 1 to 20 on B's link; B accepts them all.
    for (uint16_t id = 1; id <= 20; ++id) {
        vexnet::relay_pkt_08_t flood(0, t.b.welcome.client_id, id, {});
        flood.request_id = 1000u + id;
        ASSERT_TRUE(c.send(flood));
        vexnet::relay_pkt_0a_t offer;
        ASSERT_TRUE(t.b.expect(offer));
        ASSERT_TRUE(t.b.send(vexnet::relay_pkt_0b_t(offer.attempt_id, uint16_t(100 + id), {})));
        vexnet::relay_pkt_09_t answer;
        ASSERT_TRUE(c.expect(answer));
        ASSERT_EQ(answer.result, vexnet_success) << id;
    }
    // A asks with id 1 too: its offer names an id free on B's link.
    vexnet::relay_pkt_08_t request(0, t.b.welcome.client_id, 1, {});
    request.request_id = 7;
    ASSERT_TRUE(t.a.send(request));
    vexnet::relay_pkt_0a_t offer;
    ASSERT_TRUE(t.b.expect(offer));
    EXPECT_GT(offer.offer_short, 20u);
    ASSERT_TRUE(t.b.send(vexnet::relay_pkt_0b_t(offer.attempt_id, 200, {})));
    vexnet::relay_pkt_09_t answer;
    ASSERT_TRUE(t.a.expect(answer));
    ASSERT_EQ(answer.result, vexnet_success);

    // Frames cross with each side's own ids.
    std::string got;
    ASSERT_TRUE(t.a.send_frame(test::wire_id(answer.stream_id) + "to B"));
    ASSERT_TRUE(t.b.read_frame(got));
    EXPECT_EQ(got, test::wire_id(200) + "to B");
    ASSERT_TRUE(t.b.send_frame(test::wire_id(offer.offer_short) + "to A"));
    ASSERT_TRUE(t.a.read_frame(got));
    EXPECT_EQ(got, test::wire_id(1) + "to A");
    ASSERT_TRUE(t.b.send_frame(test::wire_id(1) + "to C"));
    ASSERT_TRUE(c.read_frame(got));
    EXPECT_EQ(got, test::wire_id(1) + "to C");

    // A close by B's own id reaches A under A's own id.
    ASSERT_TRUE(t.b.send(vexnet::relay_pkt_0d_t(200)));
    vexnet::relay_pkt_0e_t closed;
    ASSERT_TRUE(t.a.expect(closed));
    EXPECT_EQ(closed.vconn_id, 1);
    // C's tunnels end with its link, each told to B under B's id.
    c.close();
    std::vector<uint16_t> ended;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(t.b.expect(closed));
        ended.push_back(closed.vconn_id);
    }
    std::sort(ended.begin(), ended.end());
    EXPECT_EQ(ended.front(), 101);
    EXPECT_EQ(ended.back(), 120);
}

TEST(relay_server_t, a_lost_connection_closes_its_tunnels) {
    relay_runner_t relay;
    tunnel_pair_t t(relay);
    t.open(3, 4);
    t.a.close();
    vexnet::relay_pkt_0e_t closed;
    ASSERT_TRUE(t.b.expect(closed));
    EXPECT_EQ(closed.vconn_id, 4);
}

TEST(relay_server_t, tunnel_requests_that_cannot_succeed_fail_in_time) {
    server_settings_t settings;
    settings.tunnel_answer_ms = 300;
    settings.max_pending_tunnels = 2;
    relay_runner_t relay(settings);
    tunnel_pair_t t(relay);
    struct case_t {
        uint32_t target;
        result_t expected;
    } cases[] = {
        {t.b.welcome.client_id, vexnet_time_limit},  // B never answers
        {t.a.welcome.client_id, vexnet_connect_self},
        {999999999, vexnet_not_found},
    };
    uint32_t request = 100;
    for (const case_t& c : cases) {
        vexnet::relay_pkt_08_t r(0, c.target, 5, {});
        r.request_id = ++request;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(t.a.send(r));
        vexnet::relay_pkt_09_t answer;
        ASSERT_TRUE(t.a.expect(answer));
        EXPECT_EQ(answer.request_id, request);
        EXPECT_EQ(answer.result, c.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    }
    // Requests beyond the pending limit are refused at once.
    for (uint32_t i = 0; i < 3; ++i) {
        vexnet::relay_pkt_08_t r(0, t.b.welcome.client_id, uint16_t(20 + i), {});
        r.request_id = 300 + i;
        ASSERT_TRUE(t.a.send(r));
    }
    vexnet::relay_pkt_09_t refused;
    ASSERT_TRUE(t.a.expect(refused));
    EXPECT_EQ(refused.request_id, 302u);
    EXPECT_EQ(refused.result, vexnet_conn_limit);
    for (int i = 0; i < 2; ++i) {
        vexnet::relay_pkt_09_t late;
        ASSERT_TRUE(t.a.expect(late));
        EXPECT_EQ(late.result, vexnet_time_limit);
    }
    // B saw three offers (the first case's and two of these), all timed
    // out: its late answer finds no attempt and changes nothing.
    vexnet::relay_pkt_0a_t offer;
    for (int i = 0; i < 3; ++i) {
        offer = vexnet::relay_pkt_0a_t();
        ASSERT_TRUE(t.b.expect(offer));
    }
    EXPECT_EQ(offer.offer_short, 21);
    ASSERT_TRUE(t.b.send(vexnet::relay_pkt_0b_t(offer.attempt_id, 1, {})));
    // A refusal by B reaches A with B's result.
    vexnet::relay_pkt_08_t r(0, t.b.welcome.client_id, 6, {});
    r.request_id = 200;
    ASSERT_TRUE(t.a.send(r));
    ASSERT_TRUE(t.b.expect(offer));
    ASSERT_TRUE(t.b.send(vexnet::relay_pkt_0b_t(offer.attempt_id, vexnet_auth_denied)));
    vexnet::relay_pkt_09_t answer;
    ASSERT_TRUE(t.a.expect(answer));
    EXPECT_EQ(answer.request_id, 200u);
    EXPECT_EQ(answer.result, vexnet_auth_denied);
}

// Packet-level faults drop the packet and keep the link; a framing fault
// closes only that link.
TEST(relay_server_t, malformed_input_is_logged_and_contained) {
    ::test::trace_capture_t trace;
    relay_runner_t relay;
    struct case_t {
        const char* name;
        std::string frame;
        bool closes;
        const char* logged;
    } cases[] = {
        {"truncated look-up", std::string("\x00\x00\x06\x01\x00\x00", 6), false, "look-up dropped"},
        {"wrong revision",
         std::string("\x00\x00\x06\x07\x00\x00\x00\x01\x01\x00\x00\x00\x01"
                     "\x00\x00\x00\x00",
                     17),
         false, "look-up dropped: malformed at byte 1"},
        {"unknown type", std::string("\x00\x00\x77\x00", 4), false, "unknown type 0x77"},
        {"cut prefix packet", std::string("\x00\x00\xff\x08\x00", 5), false, "malformed frame"},
        {"oversize length", std::string("\xff\xff", 2), true, "link"},
    };
    test_client_t other;
    ASSERT_TRUE(other.connect(relay.port(), client_identity(1)));
    for (const case_t& c : cases) {
        test_client_t client;
        ASSERT_TRUE(client.connect(relay.port(), client_identity(0))) << c.name;
        if (c.frame == std::string("\xff\xff", 2)) {
            // A length prefix of 65535 and a body to match.
            std::string raw = c.frame + std::string(65535, 'z');
            SSL_write(client.ssl(), raw.data(), int(raw.size()));
        } else {
            ASSERT_TRUE(client.send_frame(c.frame)) << c.name;
        }
        if (c.closes) {
            EXPECT_TRUE(client.ended_by_peer()) << c.name;
            continue;
        }
        // Still served: a look-up after the fault is answered.
        vexnet::relay_pkt_06_t lookup(other.welcome.client_id);
        lookup.request_id = 5;
        ASSERT_TRUE(client.send(lookup)) << c.name;
        vexnet::relay_pkt_07_t answer;
        ASSERT_TRUE(client.expect(answer)) << c.name;
        EXPECT_EQ(answer.result, vexnet_success) << c.name;
        EXPECT_TRUE(trace.contains(c.logged)) << c.name;
    }
    // The bystander saw nothing of it and is still served.
    vexnet::relay_pkt_06_t lookup(other.welcome.client_id);
    lookup.request_id = 6;
    ASSERT_TRUE(other.send(lookup));
    vexnet::relay_pkt_07_t answer;
    ASSERT_TRUE(other.expect(answer));
    EXPECT_EQ(answer.request_id, 6u);
}

TEST(relay_server_t, controls_steer_answers_links_and_pushes) {
    relay_runner_t relay;
    test_client_t a;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    const uint32_t id = a.welcome.client_id;

    // A delayed answer comes late, a withheld one never.
    relay.call([](server_t& s) { s.set_answer_rule(0x06, 400); });
    vexnet::relay_pkt_06_t lookup(id);
    lookup.request_id = 1;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(a.send(lookup));
    vexnet::relay_pkt_07_t answer;
    ASSERT_TRUE(a.expect(answer));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
    relay.call([](server_t& s) { s.set_answer_rule(0x06, -1); });
    lookup.request_id = 2;
    ASSERT_TRUE(a.send(lookup));
    a.set_timeout(600);
    std::string frame;
    EXPECT_FALSE(a.read_frame(frame));
    a.set_timeout(5000);
    relay.call([](server_t& s) { s.set_answer_rule(0x06, 0); });

    // Pushes and malformed packets go out as they stand.
    bool sent = false;
    relay.call([&](server_t& s) { sent = s.send_frame_to(id, write_alias_push("pushed")); });
    ASSERT_TRUE(sent);
    ASSERT_TRUE(a.read_frame(frame));
    base::prot::data_reader_be_t reader(frame.data() + 3, uint32_t(frame.size() - 3));
    vexnet::relay_pkt_12_t push;
    push.deserialise(reader);
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(push.alias, base::string_t("pushed"));

    // An echo probe comes back with kind 0x02.
    echo_t probe;
    probe.value = 77;
    probe.kind = echo_t::kind_wanted;
    probe.block = base::shared_buffer_t::from_bytes("abc", 3);
    relay.call([&](server_t& s) { s.send_frame_to(id, write_echo(probe)); });
    vexnet::relay_pkt_11_t seen;
    ASSERT_TRUE(a.expect(seen));
    base::ref_ptr_t<vexnet::relay_pkt_11_t> back(seen.make_echo());
    ASSERT_TRUE(back);
    ASSERT_TRUE(a.send(*back));
    EXPECT_TRUE(relay.wait_until([](server_t& s) { return s.echoes_received() == 1; }));

    // A static entry answers look-ups without a link.
    static_peer_t fixed;
    fixed.record.client_id = 123456789;
    fixed.record.flags = peer_record_t::flag_wakeable;
    fixed.record.name = "fixed";
    fixed.alias = "fixed";
    relay.call([&](server_t& s) { s.add_static_peer(fixed); });
    vexnet::relay_pkt_06_t by_alias{base::string_t("fixed")};
    by_alias.request_id = 3;
    ASSERT_TRUE(a.send(by_alias));
    ASSERT_TRUE(a.expect(answer));
    EXPECT_EQ(answer.result, vexnet_success);
    EXPECT_EQ(answer.peer.client_id, 123456789u);
    EXPECT_EQ(answer.peer.flags, uint32_t(peer_record_t::flag_wakeable));

    // A close notice with groups while online, then the link ends.
    vexnet::relay_group_t group;
    group.name = "elsewhere";
    relay.call([&](server_t& s) { EXPECT_TRUE(s.close_link(id, vexnet_relay_full, 5, {group})); });
    vexnet::relay_pkt_03_t notice;
    ASSERT_TRUE(a.expect(notice));
    EXPECT_EQ(notice.result, vexnet_relay_full);
    ASSERT_EQ(notice.relay_groups.size(), 1u);
    EXPECT_EQ(notice.relay_groups[0].name, base::string_t("elsewhere"));
    a.close();
    EXPECT_TRUE(relay.wait_until([&](server_t& s) { return !s.is_online(id); }));

    // Dropping a link ends it without a word.
    test_client_t b;
    ASSERT_TRUE(b.connect(relay.port(), client_identity(0)));
    relay.call([&](server_t& s) { EXPECT_TRUE(s.drop_link(id)); });
    EXPECT_TRUE(b.ended_by_peer());
}

// Stored values belong to the client that stored them, and one client's
// values are held to a byte budget: a flood of sets is refused, not kept.
TEST(relay_server_t, stored_values_are_each_clients_own_and_bounded) {
    relay_runner_t relay;
    test_client_t a, b;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    ASSERT_TRUE(b.connect(relay.port(), client_identity(1)));
    uint32_t id = 0;
    auto ask = [&](test_client_t& who, vexnet::relay_pkt_23_t&& r) {
        r.request_id = ++id;
        EXPECT_TRUE(who.send(r));
        vexnet::relay_pkt_24_t answer;
        EXPECT_TRUE(who.expect(answer));
        EXPECT_EQ(answer.request_id, id);
        return answer;
    };
    EXPECT_EQ(ask(a, vexnet::relay_pkt_23_t(2, 77, "of A")).result, vexnet_success);
    EXPECT_EQ(ask(b, vexnet::relay_pkt_23_t(1, 77)).text, base::string_t(""));
    EXPECT_EQ(ask(b, vexnet::relay_pkt_23_t(2, 77, "of B")).result, vexnet_success);
    EXPECT_EQ(ask(a, vexnet::relay_pkt_23_t(1, 77)).text, base::string_t("of A"));
    EXPECT_EQ(ask(b, vexnet::relay_pkt_23_t(1, 77)).text, base::string_t("of B"));

    const std::string big(60000, 'v');
    result_t last = vexnet_success;
    for (uint64_t key = 1000; key < 1100 && last == vexnet_success; ++key)
        last = ask(a, vexnet::relay_pkt_23_t(2, key, big.c_str())).result;
    EXPECT_EQ(last, vexnet_client_limit);
    size_t held = 0;
    relay.call([&](server_t& s) { held = s.services().value_bytes(a.welcome.client_id); });
    EXPECT_LE(held, service_desk_t::max_owner_value_bytes);
    // Replacing a value by a shorter one is always possible; B is unaffected.
    EXPECT_EQ(ask(a, vexnet::relay_pkt_23_t(2, 1000, "short")).result, vexnet_success);
    EXPECT_EQ(ask(b, vexnet::relay_pkt_23_t(2, 1000, big.c_str())).result, vexnet_success);
}

// Service requests sent with the client's classes; answers read with
// the client's classes.
TEST(relay_server_t, service_requests_are_answered_in_their_wire_forms) {
    ::test::temp_dir_t files;
    std::string content(40000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 13 + 1);
    std::ofstream(files.file("update.bin"), std::ios::binary) << content;
    server_settings_t settings;
    settings.files_dir = files.path();
    settings.named_values["discovery.key"] = "key-of-the-network";
    relay_runner_t relay(settings);
    test_client_t a, b;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    ASSERT_TRUE(b.connect(relay.port(), client_identity(1)));
    uint32_t id = 100;
    auto send = [&](vexnet::relay_request_t&& r) {
        r.request_id = ++id;
        EXPECT_TRUE(a.send(r));
    };

    vexnet::relay_pkt_1d_t states;
    states.client_ids = {b.welcome.client_id, 999999999, a.welcome.client_id};
    send(std::move(states));
    vexnet::relay_pkt_1e_t online;
    ASSERT_TRUE(a.expect(online));
    EXPECT_EQ(online.request_id, id);
    EXPECT_EQ(online.online_states, (std::vector<uint8_t>{2, 1, 2}));

    send(vexnet::relay_pkt_23_t(vexnet::relay_pkt_23_t::kind_set, 77, "stored"));
    vexnet::relay_pkt_24_t set;
    ASSERT_TRUE(a.expect(set));
    EXPECT_EQ(set.kind, 2);
    send(vexnet::relay_pkt_23_t(vexnet::relay_pkt_23_t::kind_get, 77));
    vexnet::relay_pkt_24_t got;
    ASSERT_TRUE(a.expect(got));
    EXPECT_EQ(got.result, vexnet_success);
    EXPECT_EQ(got.text, base::string_t("stored"));

    ASSERT_TRUE(a.send(vexnet::relay_pkt_2c_t(++id, "discovery.key")));
    vexnet::relay_pkt_2d_t named;
    ASSERT_TRUE(a.expect(named));
    EXPECT_EQ(named.result, vexnet_success);
    EXPECT_EQ(named.text, base::string_t("key-of-the-network"));
    ASSERT_TRUE(a.send(vexnet::relay_pkt_2c_t(++id, "no.such.value")));
    ASSERT_TRUE(a.expect(named));
    EXPECT_EQ(named.result, vexnet_not_found);

    send(vexnet::relay_pkt_21_t(1, 2, "6.4.2"));
    vexnet::relay_pkt_22_t update;
    ASSERT_TRUE(a.expect(update));
    EXPECT_EQ(update.result, vexnet_success);
    EXPECT_EQ(update.kind, 2);  // nothing newer

    send(vexnet::relay_pkt_25_t());
    vexnet::relay_pkt_26_t list;
    ASSERT_TRUE(a.expect(list));
    EXPECT_EQ(list.result, vexnet_success);
    EXPECT_TRUE(list.records.empty());

    vexnet::relay_pkt_32_t wol(5);
    send(std::move(wol));
    vexnet::relay_pkt_33_t woke;
    ASSERT_TRUE(a.expect(woke));
    EXPECT_EQ(woke.kind, 5);

    send(vexnet::relay_pkt_3c_t());
    vexnet::relay_pkt_3d_t config;
    ASSERT_TRUE(a.expect(config));
    EXPECT_EQ(config.request_id, id);
    EXPECT_EQ(config.result, vexnet_success);
    EXPECT_TRUE(config.entries.empty());  // none configured here

    send(vexnet::relay_pkt_2f_t("a", "b", 1, 2, 0, 0));
    vexnet::relay_pkt_30_t hub;
    ASSERT_TRUE(a.expect(hub));
    EXPECT_EQ(hub.result, vexnet_not_found);  // no messages served here

    // The chunked transfer of a file: info, open, every chunk, close.
    send(vexnet::relay_pkt_1f_t(vexnet::relay_pkt_1f_t::kind_info, "update.bin", 0));
    vexnet::relay_pkt_20_t info;
    ASSERT_TRUE(a.expect(info));
    ASSERT_EQ(info.result, vexnet_success);
    EXPECT_EQ(info.total_size, content.size());
    ASSERT_GT(info.chunk_size, 0u);
    send(vexnet::relay_pkt_1f_t(vexnet::relay_pkt_1f_t::kind_open, "update.bin", 0));
    vexnet::relay_pkt_20_t opened;
    ASSERT_TRUE(a.expect(opened));
    ASSERT_EQ(opened.answer_kind, 2);
    std::string assembled;
    for (uint32_t c = 0; c * info.chunk_size < info.total_size; ++c) {
        send(vexnet::relay_pkt_1f_t(vexnet::relay_pkt_1f_t::kind_chunk, opened.transfer_handle, c));
        vexnet::relay_pkt_20_t chunk;
        ASSERT_TRUE(a.expect(chunk));
        ASSERT_EQ(chunk.result, vexnet_success) << c;
        assembled += text(chunk.chunk_data);
    }
    EXPECT_TRUE(assembled == content);
    EXPECT_EQ(text(info.info_block), text(base::sha256(content.data(), uint32_t(content.size()))));
    send(vexnet::relay_pkt_1f_t(vexnet::relay_pkt_1f_t::kind_close, opened.transfer_handle));
    vexnet::relay_pkt_20_t closed;
    ASSERT_TRUE(a.expect(closed));
    EXPECT_EQ(closed.answer_kind, 4);
    // Names that leave the folder, and handles that are gone, find nothing.
    for (const char* name : {"../update.bin", "/etc/passwd", ".hidden", "missing"}) {
        send(vexnet::relay_pkt_1f_t(vexnet::relay_pkt_1f_t::kind_info, name, 0));
        ASSERT_TRUE(a.expect(info));
        EXPECT_EQ(info.result, vexnet_not_found) << name;
    }
    send(vexnet::relay_pkt_1f_t(vexnet::relay_pkt_1f_t::kind_chunk, opened.transfer_handle, 0));
    ASSERT_TRUE(a.expect(info));
    EXPECT_EQ(info.result, vexnet_not_found);
}

// Open transfers read the file where it lies, a chunk at a time: bytes
// changed after the open are what the next chunk carries (no copy made
// at the open), and descriptors are bounded per link and in all, and
// given back when a link ends.
TEST(relay_server_t, file_transfers_read_from_the_file_within_limits) {
    ::test::temp_dir_t files;
    const std::string path = files.file("big.bin");
    const uint32_t chunk = service_desk_t::chunk_bytes;
    std::ofstream(path, std::ios::binary) << std::string(3 * chunk, 'a');
    server_settings_t settings;
    settings.files_dir = files.path();
    relay_runner_t relay(settings);
    test_client_t links[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(links[i].connect(relay.port(), client_identity(i)));
    uint32_t id = 0;
    const auto open = [&](test_client_t& c) {
        vexnet::relay_pkt_1f_t request(vexnet::relay_pkt_1f_t::kind_open, "big.bin", 0);
        request.request_id = ++id;
        EXPECT_TRUE(c.send(request));
        vexnet::relay_pkt_20_t answer;
        EXPECT_TRUE(c.expect(answer));
        return answer;
    };

    const vexnet::relay_pkt_20_t first = open(links[0]);
    ASSERT_EQ(first.result, vexnet_success);
    {
        std::fstream change(path, std::ios::binary | std::ios::in | std::ios::out);
        change.seekp(chunk);
        change << std::string(chunk, 'b');
    }
    vexnet::relay_pkt_1f_t read(vexnet::relay_pkt_1f_t::kind_chunk, first.transfer_handle, 1);
    read.request_id = ++id;
    ASSERT_TRUE(links[0].send(read));
    vexnet::relay_pkt_20_t got;
    ASSERT_TRUE(links[0].expect(got));
    ASSERT_EQ(got.result, vexnet_success);
    EXPECT_TRUE(text(got.chunk_data) == std::string(chunk, 'b')) << "a copy made at the open";

    for (size_t i = 1; i < service_desk_t::max_open_transfers; ++i)
        ASSERT_EQ(open(links[0]).result, vexnet_success) << i;
    EXPECT_EQ(open(links[0]).result, vexnet_conn_limit) << "per link";
    for (size_t i = 0; i < service_desk_t::max_open_files - service_desk_t::max_open_transfers; ++i)
        ASSERT_EQ(open(links[1]).result, vexnet_success) << i;
    EXPECT_EQ(open(links[2]).result, vexnet_conn_limit) << "in all";
    links[0].close();
    ASSERT_TRUE(relay.wait_until([](server_t& s) {
        return s.services().open_transfers() ==
               service_desk_t::max_open_files - service_desk_t::max_open_transfers;
    }));
    EXPECT_EQ(open(links[2]).result, vexnet_success);
}

// The public half of a key as PEM text, as a client is configured with it.
std::string public_pem(const vexnet::tls_private_key_t& key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key.get());
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
}

TEST(relay_server_t, remote_configuration_is_signed_and_only_new_entries_sent) {
    vexnet::config_entry_t first;
    first.id = 1;
    first.version = 3;
    first.items = {{0, 0, "qx.b", "2"}, {0, 0, "qx.a", "1"}};
    vexnet::config_entry_t second;
    second.id = 2;
    second.version = 1;
    second.items = {{0, 0, "qx.c", "x"}};
    server_settings_t settings;
    settings.remote_config = {first, second};
    settings.config_key = &client_identity(3).key;
    relay_runner_t relay(settings);
    test_client_t a;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    const base::string_t key = public_pem(client_identity(3).key).c_str();
    const base::string_t other_key = public_pem(client_identity(2).key).c_str();

    vexnet::relay_pkt_3c_t request;
    request.request_id = 5;
    request.known = {{2, 1, 0}};  // the second entry is held already
    ASSERT_TRUE(a.send(request));
    vexnet::relay_pkt_3d_t config;
    ASSERT_TRUE(a.expect(config));
    EXPECT_EQ(config.request_id, 5u);
    ASSERT_EQ(config.entries.size(), 1u);
    const vexnet::config_entry_t& e = config.entries[0];
    EXPECT_EQ(e.id, 1u);
    ASSERT_EQ(e.items.size(), 2u);
    EXPECT_TRUE(e.verify(key));
    EXPECT_FALSE(e.verify(other_key));

    request.request_id = 6;
    request.known.clear();
    ASSERT_TRUE(a.send(request));
    vexnet::relay_pkt_3d_t all;
    ASSERT_TRUE(a.expect(all));
    EXPECT_EQ(all.entries.size(), 2u);

    // The same entries pushed unasked: request id 0.
    bool pushed = false;
    relay.call([&](server_t& srv) { pushed = srv.push_remote_config(a.welcome.client_id); });
    ASSERT_TRUE(pushed);
    vexnet::relay_pkt_3d_t push;
    ASSERT_TRUE(a.expect(push));
    EXPECT_EQ(push.request_id, 0u);
    ASSERT_EQ(push.entries.size(), 2u);
    EXPECT_TRUE(push.entries[1].verify(key));
}

// 0x3a: rev 0, request id, u64 origin, u32 target, u32 packet type, block.
class notification_pkt_t : public prot::packet_t {
public:
    notification_pkt_t(uint32_t id, uint32_t target)
        : packet_t(make_type_word(0x3a, 0)), id_(id), target_(target) {}
    void serialise(base::prot::data_writer_t& w) const override {
        write_revision(w);
        w.write_u32(id_);
        w.write_u64(0);
        w.write_u32(target_);
        w.write_u32(0x51);
        w.write_shared_buffer(base::shared_buffer_t::from_bytes("inner", 5));
    }

private:
    uint32_t id_, target_;
};

TEST(relay_server_t, client_notifications_reach_their_target_with_the_origin) {
    relay_runner_t relay;
    test_client_t a, b;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    ASSERT_TRUE(b.connect(relay.port(), client_identity(1)));
    ASSERT_TRUE(a.send(notification_pkt_t(9, b.welcome.client_id)));
    vexnet::relay_pkt_3b_t done;
    ASSERT_TRUE(a.expect(done));
    EXPECT_EQ(done.request_id, 9u);
    EXPECT_EQ(done.result, vexnet_success);
    std::string frame;
    ASSERT_TRUE(b.read_frame(frame));
    base::prot::data_reader_be_t r(frame.data() + 3, uint32_t(frame.size() - 3));
    client_notification_t seen;
    ASSERT_EQ(frame[2], 0x3a);
    read_client_notification(r, seen);
    ASSERT_FALSE(r.failed());
    EXPECT_EQ(seen.origin, a.welcome.client_id);
    EXPECT_EQ(seen.packet_type, 0x51u);
    EXPECT_EQ(text(seen.packet), "inner");
    // A client ID never given out: the sender hears it is invalid.
    ASSERT_TRUE(a.send(notification_pkt_t(10, 999999999)));
    ASSERT_TRUE(a.expect(done));
    EXPECT_EQ(done.result, vexnet_invalid_cid);
}

// What crosses from one link to another, with every link on the server's
// own scheduler (1) and with links spread over worker threads (3).
class relay_threads_t : public testing::TestWithParam<uint32_t> {
protected:
    server_settings_t settings() const {
        server_settings_t s;
        s.threads = GetParam();
        return s;
    }
};
INSTANTIATE_TEST_SUITE_P(threads, relay_threads_t, testing::Values(1u, 3u));

// The target's copy is written before the sender hears that it was passed
// on: once the sender has its answer the target's bytes are waiting.
TEST_P(relay_threads_t, a_notification_is_written_to_its_target_before_the_sender_is_answered) {
    relay_runner_t relay(settings());
    test_client_t a, b;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    ASSERT_TRUE(b.connect(relay.port(), client_identity(1)));
    for (uint32_t id = 1; id <= 50; ++id) {
        ASSERT_TRUE(a.send(notification_pkt_t(id, b.welcome.client_id)));
        vexnet::relay_pkt_3b_t done;
        ASSERT_TRUE(a.expect(done));
        EXPECT_EQ(done.request_id, id);
        EXPECT_EQ(done.result, vexnet_success);
        EXPECT_TRUE(b.bytes_waiting()) << "notification " << id;
        std::string frame;
        ASSERT_TRUE(b.read_frame(frame));
        ASSERT_GE(frame.size(), 3u);
        EXPECT_EQ(frame[2], 0x3a);
    }
}

TEST(relay_server_t, device_identity_answers_put_the_result_first) {
    relay_runner_t relay;
    test_client_t a;
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    struct case_t {
        uint8_t kind;
        uint8_t result;
        size_t bytes_after_kind;  // 0 when the kind ends the packet
    } cases[] = {{0, 1, 4 + 32 + 1 + 4 + 16 + 4}, {1, 1, 1 + 4}, {7, 18, 0}};
    for (const case_t& c : cases) {
        // 0x4e: revision 0, request id, kind; a validation carries flags,
        // marker and an empty token.
        std::string frame =
            std::string("\x00\x00\x4e\x00\x00\x00\x00\x2a", 8) + std::string(1, char(c.kind));
        // Kind 0: flags and no fields; kind 1: flags, marker, empty token.
        if (c.kind == 0)
            frame += std::string(5, '\0');
        if (c.kind == 1)
            frame += std::string(6, '\0');
        ASSERT_TRUE(a.send_frame(frame));
        std::string answer;
        ASSERT_TRUE(a.read_frame(answer));
        // stream id, 0x4f, revision, result, request id, kind
        ASSERT_GE(answer.size(), 10u);
        EXPECT_EQ(uint8_t(answer[2]), 0x4f);
        EXPECT_EQ(uint8_t(answer[4]), c.result) << int(c.kind);
        EXPECT_EQ(answer.substr(5, 4), std::string("\x00\x00\x00\x2a", 4));
        EXPECT_EQ(answer.size() - 10, c.bytes_after_kind) << int(c.kind);
    }
    // A validation whose token claims 0xFFFFFFFF bytes, and a new-identity
    // request announcing 0xFFFFFFFF fields, are dropped unanswered; the
    // next request is answered.
    const std::string head("\x00\x00\x4e\x00\x00\x00\x00", 7);
    ASSERT_TRUE(
        a.send_frame(head + std::string("\x2b\x01\x00\x00", 4) + std::string(4, '\xff') + "xy"));
    ASSERT_TRUE(
        a.send_frame(head + std::string("\x2b\x00\x00", 3) + std::string(4, '\xff') + "xy"));
    ASSERT_TRUE(a.send_frame(head + std::string("\x2c\x00\x00\x00\x00\x00\x00", 7)));
    std::string answer;
    ASSERT_TRUE(a.read_frame(answer));
    ASSERT_GE(answer.size(), 10u);
    EXPECT_EQ(uint8_t(answer[8]), 0x2c) << "the hostile request got no answer";
}

TEST(relay_server_t, ipv6_clients_see_their_ipv6_address) {
    if (!vexnet::test::have_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback here";
    server_settings_t settings;
    settings.listen_ip = vexnet::test::loopback6();
    relay_runner_t relay(settings);
    test_client_t a, b;
    a.target = b.target = vexnet::test::loopback6();
    ASSERT_TRUE(a.connect(relay.port(), client_identity(0)));
    ASSERT_TRUE(b.connect(relay.port(), client_identity(1)));
    EXPECT_TRUE(a.welcome.public_address.ip().equals(vexnet::test::loopback6()));
    EXPECT_NE(a.welcome.public_address.port(0), 0);
    vexnet::relay_pkt_06_t lookup(b.welcome.client_id);
    lookup.request_id = 3;
    ASSERT_TRUE(a.send(lookup));
    vexnet::relay_pkt_07_t answer;
    ASSERT_TRUE(a.expect(answer));
    ASSERT_EQ(answer.result, vexnet_success);
    EXPECT_EQ(answer.peer.flags, 0x21u);
    EXPECT_TRUE(answer.peer.address.ip().equals(vexnet::test::loopback6()));
}

TEST(relay_server_t, a_reconnect_replaces_the_older_link) {
    relay_runner_t relay;
    test_client_t first, second;
    ASSERT_TRUE(first.connect(relay.port(), client_identity(0)));
    ASSERT_TRUE(second.connect(relay.port(), client_identity(0)));
    EXPECT_TRUE(first.ended_by_peer());
    EXPECT_EQ(second.welcome.client_id, first.welcome.client_id);
    EXPECT_TRUE(relay.wait_until([](server_t& s) { return s.link_count() == 1; }));
}

TEST_P(relay_threads_t, a_slow_reader_holds_its_sender_back_and_a_stuck_one_is_dropped) {
    ::test::trace_capture_t trace;
    server_settings_t settings = this->settings();
    settings.pause_bytes = 64 << 10;
    settings.max_queued_bytes = 1 << 20;
    relay_runner_t relay(settings);
    tunnel_pair_t t(relay);
    t.open();
    // B reads nothing while A keeps sending: the relay stops reading A
    // instead of queueing without bound, and drops neither.
    const std::string frame = std::string("\x00\x09", 2) + std::string(60000, 'y');
    std::string wire;
    wire.push_back(char(frame.size() >> 8));
    wire.push_back(char(frame.size()));
    wire += frame;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 400 && !stop; ++i)
            if (SSL_write(t.a.ssl(), wire.data(), int(wire.size())) <= 0)
                break;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    size_t links = 0;
    relay.call([&](server_t& s) { links = s.link_count(); });
    EXPECT_EQ(links, 2u);
    EXPECT_FALSE(trace.contains("too slow"));

    // Relay packets to a client that reads nothing: dropped once 1 MiB waits.
    const uint32_t b_id = t.b.welcome.client_id;
    const base::shared_buffer_t big = make_stream_frame(0, std::string(60000, 'p').data(), 60000);
    relay.call([&](server_t& s) {
        for (int i = 0; i < 150; ++i)
            s.send_frame_to(b_id, big);
    });
    EXPECT_TRUE(relay.wait_until([&](server_t& s) { return !s.is_online(b_id); }));
    EXPECT_TRUE(trace.contains("too slow"));
    stop = true;
    writer.join();
    t.a.close();
}

TEST_P(relay_threads_t, a_tunnel_client_that_stops_reading_is_dropped_and_its_sender_goes_on) {
    ::test::trace_capture_t trace;
    server_settings_t settings = this->settings();
    settings.pause_bytes = 64 << 10;
    settings.max_queued_bytes = 1 << 20;
    settings.stall_ms = 300;
    relay_runner_t relay(settings);
    tunnel_pair_t t(relay);
    t.open();
    const uint32_t a_id = t.a.welcome.client_id;
    const uint32_t b_id = t.b.welcome.client_id;
    // B never reads its tunnel; A sends on. A held back for good would
    // make its writes run into their 5 s send time-out.
    const std::string frame = std::string("\x00\x09", 2) + std::string(60000, 'z');
    std::string wire;
    wire.push_back(char(frame.size() >> 8));
    wire.push_back(char(frame.size()));
    wire += frame;
    std::atomic<bool> stop{false}, write_failed{false};
    std::thread writer([&] {
        for (int i = 0; i < 600 && !stop; ++i)
            if (SSL_write(t.a.ssl(), wire.data(), int(wire.size())) <= 0) {
                write_failed = true;
                break;
            }
    });
    EXPECT_TRUE(relay.wait_until([&](server_t& s) { return !s.is_online(b_id); }, 10000));
    stop = true;
    writer.join();
    EXPECT_FALSE(write_failed);
    EXPECT_TRUE(trace.contains("took nothing"));
    EXPECT_TRUE(trace.contains("too slow"));
    EXPECT_TRUE(t.b.ended_by_peer());

    // A is still served: a look-up gets its answer.
    bool a_online = false;
    relay.call([&](server_t& s) { a_online = s.is_online(a_id); });
    EXPECT_TRUE(a_online);
    vexnet::relay_pkt_06_t lookup(b_id);
    lookup.request_id = 5;
    ASSERT_TRUE(t.a.send(lookup));
    vexnet::relay_pkt_07_t answer;
    ASSERT_TRUE(t.a.expect(answer));
    EXPECT_EQ(answer.request_id, 5u);
    t.a.close();
}

// Each new link goes to the scheduler serving the fewest links; one thread
// keeps every link on the server's own.
TEST(relay_workers, a_new_link_goes_to_the_scheduler_serving_the_fewest) {
    struct case_t {
        uint32_t threads;
        std::vector<int32_t> homes;  // of clients 0, 1, 2 as they connect
        int32_t after_1_left;        // of client 3 once client 1 went
    } cases[] = {{1, {0, 0, 0}, 0}, {3, {0, 1, 2}, 1}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.threads);
        server_settings_t settings;
        settings.threads = c.threads;
        relay_runner_t relay(settings);
        test_client_t clients[4];
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(clients[i].connect(relay.port(), client_identity(i)));
        std::vector<int32_t> homes;
        relay.call([&](server_t& s) {
            for (int i = 0; i < 3; ++i)
                homes.push_back(s.scheduler_of(clients[i].welcome.client_id));
        });
        EXPECT_EQ(homes, c.homes);
        const uint32_t gone = clients[1].welcome.client_id;
        clients[1].close();
        ASSERT_TRUE(relay.wait_until([&](server_t& s) { return s.link_count() == 2; }));
        ASSERT_TRUE(clients[3].connect(relay.port(), client_identity(3)));
        int32_t home = -1, of_gone = 0;
        relay.call([&](server_t& s) {
            home = s.scheduler_of(clients[3].welcome.client_id);
            of_gone = s.scheduler_of(gone);
        });
        EXPECT_EQ(home, c.after_1_left);
        EXPECT_EQ(of_gone, -1);
    }
}

// A tunnel frame numbered `n` on stream `id`: its size and bytes follow
// from the number, so the reader can tell a lost, doubled, reordered or
// torn frame.
std::string numbered_frame(uint16_t id, uint32_t n) {
    std::string f = test::wire_id(id);
    for (int shift = 24; shift >= 0; shift -= 8)
        f.push_back(char(n >> shift));
    f.append(1 + (n * 7919) % 60000, char('a' + n % 26));
    return f;
}

// The clients of a tunnel send to each other at once, in rounds that keep
// less in flight than makes the relay hold a sender back but more than a
// TLS stream takes at once, so that frames are written both straight by
// the reading link's fiber (its peer on the same scheduler with nothing
// queued) and from the peer's queue: every frame arrives, whole, in order,
// wherever the two links live.
class relay_placement_t : public testing::TestWithParam<std::tuple<uint32_t, int, int, int32_t>> {};
INSTANTIATE_TEST_SUITE_P(homes, relay_placement_t,
                         testing::Values(
                             // threads, links before A, links between A and B, B's scheduler
                             std::make_tuple(3u, 0, 0, 1),   // different workers
                             std::make_tuple(1u, 0, 0, 0),   // both on the server's own
                             std::make_tuple(3u, 1, 2, 1)),  // both on worker 1
                         [](const auto& p) {
                             return "threads_" + std::to_string(std::get<0>(p.param)) + "_b_on_" +
                                    std::to_string(std::get<3>(p.param)) + "_with_" +
                                    std::to_string(std::get<1>(p.param) + std::get<2>(p.param)) +
                                    "_others";
                         });

TEST_P(relay_placement_t, frames_cross_both_ways_whole_and_in_order) {
    const auto [threads, before_a, before_b, home_of_b] = GetParam();
    server_settings_t settings;
    settings.threads = threads;
    relay_runner_t relay(settings);
    tunnel_pair_t t(relay, before_a, before_b);
    t.open();
    int32_t home_a = -1, home_b = -1;
    relay.call([&](server_t& s) {
        home_a = s.scheduler_of(t.a.welcome.client_id);
        home_b = s.scheduler_of(t.b.welcome.client_id);
    });
    EXPECT_EQ(home_b, home_of_b);
    EXPECT_EQ(home_a == home_b, threads == 1 || before_a + before_b > 0);

    constexpr uint32_t rounds = 24, per_round = 16;
    // Each client only ever touches its own connection, on its own thread.
    auto talk = [&](test_client_t& self, uint16_t out, uint16_t in, std::string& fault) {
        std::string got;
        for (uint32_t r = 0; r < rounds; ++r) {
            for (uint32_t i = 0; i < per_round; ++i)
                if (!self.send_frame(numbered_frame(out, r * per_round + i))) {
                    fault = "send failed";
                    return;
                }
            for (uint32_t i = 0; i < per_round;) {
                if (!self.read_frame(got)) {
                    fault = "read failed";
                    return;
                }
                if (got.size() >= 2 && got[0] == 0 && got[1] == 0)
                    continue;  // a packet of the relay's own
                const uint32_t n = r * per_round + i++;
                if (got != numbered_frame(in, n)) {
                    fault = "frame " + std::to_string(n) + " wrong (" + std::to_string(got.size()) +
                            " bytes)";
                    return;
                }
            }
        }
    };
    std::string fault_a, fault_b;
    std::thread b_side([&] { talk(t.b, 7, 9, fault_b); });
    talk(t.a, 9, 7, fault_a);
    b_side.join();
    EXPECT_EQ(fault_a, "");
    EXPECT_EQ(fault_b, "");
}

// B's link ends while A's worker keeps handing it frames and many wait for
// it: A hears that the tunnel closed, the frames that were queued go with
// B's link (the sanitizers see no leak and no late use), and A is served
// on.
TEST(relay_workers, a_link_that_ends_with_frames_queued_for_it_leaves_its_sender_served) {
    server_settings_t settings;
    settings.threads = 3;
    // Room enough that the frames wait in the relay, not in A's socket.
    settings.pause_bytes = 8u << 20;
    relay_runner_t relay(settings);
    tunnel_pair_t t(relay);
    t.open();
    const uint32_t a_id = t.a.welcome.client_id;
    const uint32_t b_id = t.b.welcome.client_id;
    int32_t home_a = -1, home_b = -1;
    relay.call([&](server_t& s) {
        home_a = s.scheduler_of(a_id);
        home_b = s.scheduler_of(b_id);
    });
    EXPECT_NE(home_a, home_b);
    std::atomic<uint32_t> written{0};
    std::atomic<bool> stop{false};
    const std::string frame = test::wire_id(9) + std::string(60000, 'q');
    std::thread writer([&] {
        for (uint32_t n = 0; n < 400 && !stop; ++n) {
            if (!t.a.send_frame(frame))
                break;
            ++written;
        }
    });
    // B reads nothing: what A wrote by now waits for B in the relay.
    ASSERT_TRUE(::test::wait_until([&] { return written >= 100; }));
    t.b.close();
    EXPECT_TRUE(relay.wait_until([&](server_t& s) { return !s.is_online(b_id); }));
    stop = true;
    writer.join();
    vexnet::relay_pkt_0e_t closed;
    ASSERT_TRUE(t.a.expect(closed));
    EXPECT_EQ(closed.vconn_id, 7);
    vexnet::relay_pkt_06_t lookup(b_id);
    lookup.request_id = 6;
    ASSERT_TRUE(t.a.send(lookup));
    vexnet::relay_pkt_07_t answer;
    ASSERT_TRUE(t.a.expect(answer));
    EXPECT_EQ(answer.request_id, 6u);
    EXPECT_EQ(answer.result, vexnet_client_offline);
    size_t links = 0;
    relay.call([&](server_t& s) { links = s.link_count(); });
    EXPECT_EQ(links, 1u);
}

}  // namespace
}  // namespace relay
