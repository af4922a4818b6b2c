// quenlix-relay against hostile clients that try to make it cost the owner
// or others more than it costs them: wake floods, identities minted by the
// hundred, stored values that outlive their owners, guessed passwords.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "relay/relay_services.h"
#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/support/temp_dir.h"
#include "vexnet/relay_requests.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

using test::client_identity;
using test::test_client_t;

// Frames of `type` that reach `client` until it has been quiet for
// `quiet_ms` (the relay has nothing more queued for it).
size_t count_frames(test_client_t& client, uint8_t type, int quiet_ms = 1000) {
    client.set_timeout(quiet_ms);
    size_t n = 0;
    std::string frame;
    while (client.read_frame(frame))
        n += frame.size() > 2 && uint8_t(frame[2]) == type;
    return n;
}

vexnet::relay_pkt_32_t wol_request(uint32_t kind, uint32_t id) {
    vexnet::relay_pkt_32_t p(kind);
    p.request_id = id;
    return p;
}

// Clients on one address count as one LAN: the target registers four MACs,
// two clients beside it wake, and a stranger (online too, so a waker as
// well) sends 1000 wake requests for it.
TEST(quenlix_relay_doors, a_flood_of_wake_requests_pushes_each_waker_once) {
    ::test::temp_dir_t dir;
    relay_process_t relay(dir.file("state"));
    ASSERT_NE(relay.port, 0);
    const vexnet::tls_certificate_t ca = relay.trusted_ca();
    test_client_t target, waker_a, waker_b, stranger;
    ASSERT_TRUE(target.connect(relay.port, client_identity(0), 3, &ca));
    ASSERT_TRUE(waker_a.connect(relay.port, client_identity(1), 3, &ca));
    ASSERT_TRUE(waker_b.connect(relay.port, client_identity(2), 3, &ca));
    ASSERT_TRUE(stranger.connect(relay.port, client_identity(3), 3, &ca));

    vexnet::relay_pkt_32_t macs = wol_request(vexnet::relay_pkt_32_t::kind_macs, 1);
    for (uint8_t i = 0; i < 4; ++i)
        macs.macs.push_back({2, 0, 0, 0, 0, i});
    ASSERT_TRUE(target.send(macs));
    vexnet::relay_pkt_33_t stored;
    ASSERT_TRUE(target.expect(stored));
    ASSERT_EQ(stored.result, vexnet_success);

    constexpr uint32_t requests = 1000;
    vexnet::relay_pkt_32_t wake = wol_request(vexnet::relay_pkt_32_t::kind_number, 0);
    wake.number_value = target.welcome.client_id;
    int succeeded = 0, overloaded = 0;
    size_t stranger_pushes = 0;
    for (uint32_t i = 0; i < requests; ++i) {
        wake.request_id = i + 1;
        ASSERT_TRUE(stranger.send(wake));
    }
    for (uint32_t done = 0; done < requests;) {
        std::string frame;
        ASSERT_TRUE(stranger.read_frame(frame)) << done << " answers";
        if (frame.size() < 3)
            continue;
        if (uint8_t(frame[2]) == vexnet::relay_pkt_34_t::type_code) {
            ++stranger_pushes;
            continue;
        }
        if (uint8_t(frame[2]) != vexnet::relay_pkt_33_t::type_code)
            continue;
        base::prot::data_reader_be_t reader(frame.data() + 3, uint32_t(frame.size() - 3));
        vexnet::relay_pkt_33_t answer;
        answer.deserialise(reader);
        succeeded += answer.result == vexnet_success;
        overloaded += answer.result == vexnet_overload;
        ++done;
    }
    stranger_pushes += count_frames(stranger, vexnet::relay_pkt_34_t::type_code);
    const size_t pushes = count_frames(waker_a, vexnet::relay_pkt_34_t::type_code) +
                          count_frames(waker_b, vexnet::relay_pkt_34_t::type_code) +
                          stranger_pushes;
    // Each push names the four MACs: one magic packet each per broadcast
    // address of the waker.
    std::printf("magic packets per broadcast address for %u wake requests: %zu\n", requests,
                pushes * macs.macs.size());
    EXPECT_EQ(pushes, 3u) << "one push per waker";
    EXPECT_EQ(succeeded, int(service_desk_t::max_wakes_per_requester));
    EXPECT_EQ(overloaded, int(requests - service_desk_t::max_wakes_per_requester));
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace relay
