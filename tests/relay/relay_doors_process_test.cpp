// quenlix-relay against hostile clients that try to make it cost the owner
// or others more than it costs them: wake floods, identities minted by the
// hundred, stored values that outlive their owners, guessed passwords.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/crypto.h"
#include "relay/relay_server.h"
#include "relay/relay_services.h"
#include "tests/relay/relay_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "vexnet/relay_account.h"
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

// Resident memory of a process in bytes, from /proc/<pid>/status.
size_t resident_bytes(pid_t pid) {
    const std::string status = ::test::read_file("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0 : size_t(std::stoul(status.substr(at + 6))) << 10;
}

// 100 identities from one address, each asking for 17 values of 65,000
// bytes and then leaving: only a few get an ID, the ones that do share
// the address's budget, and the relay's memory stays near where it began.
TEST(quenlix_relay_doors, minted_identities_cost_the_relay_a_bounded_memory) {
    constexpr int identities = 100, sets = 17;
    std::vector<test::client_identity_t> minted(identities);
    {
        // Key generation is slow: a few threads share it.
        constexpr int threads = 4;
        std::vector<std::thread> makers;
        std::atomic<int> failed{0};
        for (int t = 0; t < threads; ++t)
            makers.emplace_back([&, t] {
                for (int i = t; i < identities; i += threads)
                    if (!minted[size_t(i)].key.make_self_signed(minted[size_t(i)].certificate,
                                                                "Quenlix Client", 2048))
                        ++failed;
            });
        for (std::thread& m : makers)
            m.join();
        ASSERT_EQ(failed, 0);
    }
    ::test::temp_dir_t dir;
    // Freed memory goes back at once, so that resident memory is what the
    // relay holds, not the sanitizer's quarantine.
    const char* options = getenv("ASAN_OPTIONS");
    const std::string saved = options ? options : "";
    setenv("ASAN_OPTIONS",
           (saved + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0").c_str(), 1);
    relay_process_t relay(dir.file("state"));
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
    ASSERT_NE(relay.port, 0);
    const vexnet::tls_certificate_t ca = relay.trusted_ca();
    {
        // The relay's own first allocations are not the flood's.
        test_client_t warm;
        ASSERT_TRUE(warm.connect(relay.port, client_identity(0), 3, &ca));
    }
    const size_t before = resident_bytes(relay.child.pid());
    const auto started = std::chrono::steady_clock::now();
    const std::string value(65000, 'v');
    int welcomed = 0, overloaded = 0, stored = 0;
    for (const test::client_identity_t& id : minted) {
        test_client_t c;
        if (!c.connect(relay.port, id, 3, &ca)) {
            overloaded += c.refusal.result == vexnet_overload;
            continue;
        }
        ++welcomed;
        for (int i = 0; i < sets; ++i) {
            vexnet::relay_pkt_23_t set(vexnet::relay_pkt_23_t::kind_set, uint64_t(i),
                                       value.c_str());
            set.request_id = uint32_t(i + 1);
            ASSERT_TRUE(c.send(set));
            vexnet::relay_pkt_24_t answer;
            ASSERT_TRUE(c.expect(answer));
            stored += answer.result == vexnet_success;
        }
    }
    const size_t after = resident_bytes(relay.child.pid());
    const auto minutes =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started)
            .count();
    std::printf(
        "relay RSS %zu kB before, %zu kB after %d identities x %d sets "
        "(%d welcomed, %d values stored)\n",
        before >> 10, after >> 10, identities, sets, welcomed, stored);
    const int per_window = int(server_settings_t{}.new_ids_per_minute);
    EXPECT_LE(welcomed, per_window * int(minutes + 1));
    EXPECT_EQ(welcomed + overloaded, identities);
    EXPECT_LE(size_t(stored) * value.size(), service_desk_t::max_address_value_bytes);
    // Without the limits every identity kept its megabyte.
    const size_t unbounded = size_t(identities) * service_desk_t::max_owner_value_bytes;
    EXPECT_LT(after, before + unbounded / 2);
    EXPECT_EQ(relay.stop(), 0);
}

// A client's account requests to a relay process.
struct account_link_t {
    test_client_t link;
    uint32_t next_id = 1;

    vexnet::relay_pkt_3f_t ask(const vexnet::account_request_ref_t& r) {
        r->request_id = next_id++;
        vexnet::relay_pkt_3f_t out;
        EXPECT_TRUE(link.send(*r));
        EXPECT_TRUE(link.expect(out));
        return out;
    }
    // Negotiates, registers and verifies as a client does.
    bool register_account(const char* name, const char* password) {
        const vexnet::relay_pkt_3f_t n =
            ask(vexnet::account_builders::negotiate({3, 2}, {1, 2, 3}));
        if (!n.result.succeeded())
            return false;
        const base::shared_buffer_t key = vexnet::account_derive_key(n.login_params, password);
        return ask(vexnet::account_builders::register_account(3, base::random_bytes(32), name,
                                                              "Ada", "L", "", key, false, 0, 0, {},
                                                              nullptr))
                       .result == vexnet_success &&
               ask(vexnet::account_builders::await_verification(name)).result == vexnet_success;
    }
    result_t login(const char* name, const char* password) {
        const vexnet::relay_pkt_3f_t c =
            ask(vexnet::account_builders::request_login({1}, name, "", ""));
        return ask(vexnet::account_builders::derived_key_login(c.login_params, name, password))
            .result;
    }
};

// Ten strangers (new IDs at the owner's address) guess the owner's
// password; the owner's client, which signed in before, still gets in.
TEST(quenlix_relay_doors, ten_strangers_failures_leave_the_owner_a_way_in) {
    ::test::temp_dir_t dir;
    relay_process_t relay(dir.file("state"));
    ASSERT_NE(relay.port, 0);
    const vexnet::tls_certificate_t ca = relay.trusted_ca();
    {
        account_link_t owner;
        ASSERT_TRUE(owner.link.connect(relay.port, client_identity(0), 3, &ca));
        ASSERT_TRUE(owner.register_account("ada", "pw-ada"));
        ASSERT_EQ(owner.login("ada", "pw-ada"), vexnet_success);
    }
    for (int i = 0; i < 10; ++i) {
        account_link_t stranger;
        ASSERT_TRUE(stranger.link.connect(relay.port, client_identity(1 + i % 5), 3, &ca));
        EXPECT_EQ(stranger.login("ada", "guess"), vexnet_auth_denied);
    }
    account_link_t stranger;
    ASSERT_TRUE(stranger.link.connect(relay.port, client_identity(6), 3, &ca));
    EXPECT_EQ(stranger.login("ada", "pw-ada"), vexnet_auth_denied)
        << "the name stays locked for strangers";
    account_link_t owner;
    ASSERT_TRUE(owner.link.connect(relay.port, client_identity(0), 3, &ca));
    const result_t back = owner.login("ada", "pw-ada");
    std::printf("the owner's login after ten strangers' failures: %s\n", back.to_name().c_str());
    EXPECT_EQ(back, vexnet_success);
    EXPECT_EQ(relay.stop(), 0);
}

// Asking for a name's login parameters does not tell whether it is an
// account: "ada" was registered while new accounts got 10,000 iterations,
// the relay now gives new ones the default, and an unknown name shows
// what "ada" shows.
TEST(quenlix_relay_doors, an_unknown_name_answers_like_an_account) {
    ::test::temp_dir_t dir;
    const std::string state = dir.file("state");
    {
        relay_process_t relay(state, 0, {}, "127.0.0.1", {"--account-iterations", "10000"});
        ASSERT_NE(relay.port, 0);
        const vexnet::tls_certificate_t ca = relay.trusted_ca();
        account_link_t owner;
        ASSERT_TRUE(owner.link.connect(relay.port, client_identity(0), 3, &ca));
        ASSERT_TRUE(owner.register_account("ada", "pw-ada"));
        EXPECT_EQ(relay.stop(), 0);
    }
    relay_process_t relay(state);
    ASSERT_NE(relay.port, 0);
    const vexnet::tls_certificate_t ca = relay.trusted_ca();
    account_link_t prober;
    ASSERT_TRUE(prober.link.connect(relay.port, client_identity(1), 3, &ca));
    const vexnet::relay_pkt_3f_t known =
        prober.ask(vexnet::account_builders::request_login({1}, "ada", "", ""));
    EXPECT_EQ(known.login_params.iterations, 10000u);
    for (const char* name : {"nobody", "grace"}) {
        SCOPED_TRACE(name);
        const vexnet::relay_pkt_3f_t unknown =
            prober.ask(vexnet::account_builders::request_login({1}, name, "", ""));
        EXPECT_EQ(unknown.result, known.result);
        EXPECT_EQ(unknown.reply_value_64, known.reply_value_64);
        EXPECT_EQ(unknown.login_params.iterations, known.login_params.iterations);
    }
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace relay
