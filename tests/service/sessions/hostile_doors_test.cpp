// The network doors of real processes against hostile peers: quenlix-relay
// and two real services (A viewing, B controlled) on loopback, attacked by
// clients written here that speak the bytes themselves: a relay client
// over TLS, and viewing sides that open virtual sockets by IP or through
// the relay. Each attack is followed by what an honest user does: A's
// front end reaches B through the relay, a new client registers and looks
// B up.
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "abook/roster_server_packets.h"
#include "fiber/timer.h"
#include "service/admission/admission_throttle.h"
#include "tests/relay/relay_fixture.h"
#include "tests/service/session_viewer.h"
#include "tests/service/two_services.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/wait.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_requests.h"
#include "vexnet/relay_services.h"

namespace service {
namespace {

using relay::test::client_identity;
using relay::test::test_client_t;
using two::two_services_t;

// Resident and peak resident memory of a process, in KiB (0 when gone).
struct memory_t {
    uint64_t rss_kb = 0;
    uint64_t peak_kb = 0;
};
memory_t memory_of(pid_t pid) {
    memory_t out;
    const std::string status = ::test::read_file("/proc/" + std::to_string(pid) + "/status");
    auto field = [&](const char* name) -> uint64_t {
        const size_t at = status.find(name);
        return at == std::string::npos ? 0 : std::stoull(status.substr(at + strlen(name)));
    };
    out.rss_kb = field("VmRSS:");
    out.peak_kb = field("VmHWM:");
    return out;
}

bool alive(::test::child_process_t& child) {
    return child.wait_exit_for(0) == ::test::child_process_t::timed_out;
}

// The processes started from here keep little freed memory in the
// sanitizer's quarantine, so that what they hold is what they use.
class small_quarantine_t {
public:
    small_quarantine_t() {
        const char* old = getenv("ASAN_OPTIONS");
        had_ = old != nullptr;
        if (old)
            old_ = old;
        const std::string value = (old_.empty() ? "" : old_ + ":") +
                                  "quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
        setenv("ASAN_OPTIONS", value.c_str(), 1);
    }
    ~small_quarantine_t() {
        if (had_)
            setenv("ASAN_OPTIONS", old_.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }

private:
    bool had_ = false;
    std::string old_;
};

// A relay client of the test's own with identity `n`, online at the
// relay `s` runs.
std::unique_ptr<test_client_t> hostile(two_services_t& s, int n) {
    auto c = std::make_unique<test_client_t>();
    const vexnet::tls_certificate_t ca =
        vexnet::tls_certificate_t::from_pem(base::string_t(s.relay().ca.c_str()).unescape());
    EXPECT_TRUE(c->connect(s.relay().port, client_identity(n), 3, &ca)) << "identity " << n;
    return c;
}

// A look-up of `target` by `who`: its result.
result_t look_up(test_client_t& who, uint32_t request, uint32_t target) {
    vexnet::relay_pkt_06_t packet(target);
    packet.request_id = request;
    if (!who.send(packet))
        return vexnet_network_error;
    vexnet::relay_pkt_07_t answer;
    if (!who.expect(answer) || answer.request_id != request)
        return vexnet_decode_error;
    return answer.result;
}

// A tunnel request from `who` to `target` carrying `block` as the first
// bytes of the stream: the relay's answer (result and the target's stream
// id).
vexnet::relay_pkt_09_t open_tunnel(test_client_t& who, uint32_t request, uint32_t target,
                                   uint16_t stream, const std::string& block) {
    vexnet::relay_pkt_08_t packet(0, target, stream, {});
    packet.request_id = request;
    vexnet::relay_pkt_09_t answer;
    answer.result = vexnet_network_error;
    if (who.send(packet, block))
        (void)who.expect(answer);
    return answer;
}

// What an honest user does: A's front end asks A for a session to B by
// B's client ID, proves B's password and runs one chat record both ways.
void a_reaches_b(two_services_t& s) {
    two::line_child_t fe(
        {::test::helper_path("frontend_standin"), "--namespace=" + s.a().prefix(), "--type=1",
         "--address=" + std::to_string(s.b().id()), "--channels=61", "--timeout=180000",
         std::string("--password=") + two::b_password, "--chat=1", "--records=1"},
        s.a().options());
    ASSERT_EQ(fe.wait_for("0x09 "), "0x09 0") << fe.lines() << s.traces();
    ASSERT_FALSE(fe.wait_for("0x01 ").empty()) << fe.lines() << s.traces();
    EXPECT_EQ(fe.wait_for("record "), "record 1b 5 5 0") << fe.lines() << s.traces();
    EXPECT_EQ(fe.child().wait_exit_for(::test::wait_ceiling_ms), 0) << fe.lines();
}

// A new client registers at the relay and looks B up.
void newcomer_registers_and_looks_up(two_services_t& s) {
    auto c = hostile(s, 7);
    ASSERT_NE(c->welcome.client_id, 0u);
    EXPECT_EQ(look_up(*c, 1, s.b().id()), vexnet_success);
}

// ---- Frames whose answers outgrow a frame

struct oversized_t {
    const char* name;
    // Sends the request; true when the relay answered the requester as
    // refused.
    bool (*attack)(test_client_t& hostile, two_services_t& s);
};

// Address-book results take 13 bytes per 8-byte id: 8,000 ids ask for an
// answer of 104,000 bytes.
bool roster_of_many_ids(test_client_t& h, two_services_t&) {
    bool refused = true;
    for (uint8_t kind : {uint8_t(15), uint8_t(16), uint8_t(17)}) {
        base::ref_ptr_t<abook::roster_server_request_t> r(
            new abook::roster_server_request_t(kind, 1));
        r->request_id = 100u + kind;
        for (uint32_t i = 0; i < 8000; ++i)
            r->item_ids.append(i + 1);
        if (!h.send(*r))
            return false;
        abook::roster_server_response_t answer;
        refused = refused && h.expect(answer) && answer.request_id == 100u + kind &&
                  answer.result == vexnet_roster_contents_limit;
    }
    return refused;
}

// The offer adds a token to the request: a request that fills its frame
// cannot be offered.
bool tunnel_request_filling_its_frame(test_client_t& h, two_services_t& s) {
    vexnet::relay_pkt_08_t request(0x18, s.b().id(), 7, {});
    request.request_id = 61;
    const size_t bare = relay::test::packet_frame(0, request, "x").size() - 1;
    if (!h.send(request, std::string(relay::max_frame_bytes - bare, 'p')))
        return false;
    vexnet::relay_pkt_09_t answer;
    return h.expect(answer) && answer.request_id == 61 && answer.result == vexnet_decode_error;
}

// The relay answers each request alone and serves on: the hostile link
// itself still gets look-ups answered, and A still reaches B.
TEST(hostile_doors, relay_answers_that_cannot_fit_a_frame_fail_alone) {
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    const oversized_t cases[] = {
        {"roster answers of 8,000 ids", roster_of_many_ids},
        {"a tunnel request that fills its frame", tunnel_request_filling_its_frame},
    };
    uint32_t request = 1;
    for (const oversized_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = hostile(s, 0);
        EXPECT_TRUE(c.attack(*h, s));
        ASSERT_TRUE(alive(s.relay().child)) << "the relay ended";
        EXPECT_EQ(look_up(*h, ++request, s.b().id()), vexnet_success);
    }
    a_reaches_b(s);
    newcomer_registers_and_looks_up(s);
}

// ---- Stream ids a hostile requester files on B's link

// Real clients number their tunnels from 1: a client that files tunnels
// to B under ids 1 to 100 first leaves every honest session to B working.
TEST(hostile_doors, tunnels_filed_under_small_stream_ids_block_no_session) {
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    auto h = hostile(s, 0);
    for (uint16_t id = 1; id <= 100; ++id) {
        const vexnet::relay_pkt_09_t answer = open_tunnel(*h, id, s.b().id(), id, "");
        ASSERT_EQ(answer.result, vexnet_success) << id << s.traces();
    }
    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE(session);
        a_reaches_b(s);
        if (HasFatalFailure())
            return;
    }
}

// ---- Memory before admission

// Records that announce 64 MiB and bring 1 MiB each, one per tunnel,
// from several relay clients at once: B holds none of it (a record
// before admission is refused at its prefix), and A is admitted meanwhile.
TEST(hostile_doors, announced_records_through_the_relay_leave_b_bounded) {
    small_quarantine_t quarantine;
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    const pid_t b = s.b().pid();
    const memory_t before = memory_of(b);
    ASSERT_NE(before.rss_kb, 0u);
    constexpr int clients = 4, tunnels = 10;
    constexpr size_t data_bytes = 1u << 20;
    // A tunnel's records start with a control byte, 0 for data; the data
    // opens with the varint length 64 MiB: 7 bits a byte, low group first.
    const std::string announce{char(0), char(0x80), char(0x80), char(0x80), char(0x20)};
    std::atomic<int> opened{0};
    std::vector<std::thread> flood;
    std::vector<std::unique_ptr<test_client_t>> links;
    for (int n = 0; n < clients; ++n)
        links.push_back(hostile(s, n));
    for (int n = 0; n < clients; ++n)
        flood.emplace_back([&, n] {
            test_client_t& h = *links[size_t(n)];
            std::string chunk(60000, char(0x5a));
            chunk[0] = 0;
            for (int t = 0; t < tunnels; ++t) {
                const vexnet::relay_pkt_09_t answer =
                    open_tunnel(h, uint32_t(t + 1), s.b().id(), uint16_t(t + 1), "");
                if (!(answer.result == vexnet_success))
                    continue;
                ++opened;
                if (!h.send_frame(relay::test::wire_id(answer.stream_id) + announce))
                    continue;
                for (size_t sent = 0; sent < data_bytes; sent += chunk.size())
                    if (!h.send_frame(relay::test::wire_id(answer.stream_id) + chunk))
                        break;
            }
        });
    a_reaches_b(s);
    for (std::thread& t : flood)
        t.join();
    EXPECT_GT(opened.load(), 0) << s.traces();
    ASSERT_TRUE(s.b().running());
    const memory_t after = memory_of(b);
    // The flood brought 40 MiB and announced 2.5 GiB.
    RecordProperty("b_growth_kb", std::to_string(after.peak_kb - before.rss_kb));
    EXPECT_LT(after.peak_kb, before.rss_kb + 24 * 1024)
        << "B grew from " << before.rss_kb << " KiB to a peak of " << after.peak_kb << " KiB";
    a_reaches_b(s);
}

// Each socket before its request may hold a record: one client that
// opens tunnels without end finds all but the first few closed at once,
// and A is admitted meanwhile.
TEST(hostile_doors, sockets_without_a_request_are_capped_per_client) {
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    auto h = hostile(s, 0);
    constexpr uint16_t tunnels = 40;
    for (uint16_t id = 1; id <= tunnels; ++id) {
        vexnet::relay_pkt_08_t request(0, s.b().id(), id, {});
        request.request_id = id;
        ASSERT_TRUE(h->send(request)) << id;
    }
    // The answers and the ends of the refused ones, in any order.
    const uint32_t cap = admission_throttle_t::max_opening_per_peer;
    uint32_t opened = 0, closed = 0;
    h->set_timeout(int(::test::wait_ceiling_ms));
    std::string frame;
    while ((opened < tunnels || closed < tunnels - cap) && h->read_frame(frame)) {
        vexnet::link_frame_t parts;
        if (!vexnet::parse_link_frame(reinterpret_cast<const uint8_t*>(frame.data()),
                                      uint32_t(frame.size()), parts) ||
            parts.stream_id != 0 || parts.body_length == 0)
            continue;
        if (parts.body[0] == vexnet::relay_pkt_09_t::type_code) {
            vexnet::relay_pkt_09_t answer;
            base::prot::data_reader_be_t reader(parts.body + 1, parts.body_length - 1);
            answer.deserialise(reader);
            opened += answer.result == vexnet_success;
        }
        closed += parts.body[0] == vexnet::relay_pkt_0e_t::type_code;
    }
    EXPECT_EQ(opened, tunnels) << s.b().trace();
    EXPECT_EQ(closed, tunnels - cap) << s.b().trace();
    // Refused by B when they opened, not ended by its time-out for a
    // silent peer.
    const std::string trace = s.b().trace();
    size_t refused = 0;
    for (size_t at = trace.find("without a request: refused"); at != std::string::npos;
         at = trace.find("without a request: refused", at + 1))
        ++refused;
    EXPECT_EQ(refused, size_t(tunnels - cap)) << trace;
    a_reaches_b(s);
}

// ---- The relay's memory

// A client that stores values without end is refused once its budget is
// spent (the relay's memory stays bounded); its values are its own: a
// second client reads none of them and stores its own under the same key.
TEST(hostile_doors, stored_values_of_one_client_leave_the_relay_bounded) {
    small_quarantine_t quarantine;
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    const pid_t relay = s.relay().child.pid();
    const memory_t before = memory_of(relay);
    auto h = hostile(s, 0);
    auto other = hostile(s, 1);
    uint32_t request = 0;
    auto ask = [&](test_client_t& who, vexnet::relay_pkt_23_t&& r) {
        r.request_id = ++request;
        vexnet::relay_pkt_24_t answer;
        answer.result = vexnet_network_error;
        if (who.send(r)) {
            EXPECT_TRUE(who.expect(answer));
        }
        return answer;
    };
    // Sent without waiting for the answers, as a flood comes; 2,000
    // values of 60,000 bytes would take 114 MiB.
    constexpr uint64_t sets = 2000;
    const std::string big(60000, 'v');
    for (uint64_t key = 1; key <= sets; ++key) {
        vexnet::relay_pkt_23_t r(2, key, big.c_str());
        r.request_id = uint32_t(1000000 + key);
        ASSERT_TRUE(h->send(r)) << key;
    }
    int stored = 0, refused = 0;
    for (uint64_t key = 1; key <= sets; ++key) {
        vexnet::relay_pkt_24_t answer;
        ASSERT_TRUE(h->expect(answer)) << key;
        ASSERT_EQ(answer.request_id, uint32_t(1000000 + key));
        stored += answer.result == vexnet_success;
        refused += answer.result == vexnet_client_limit;
        ASSERT_TRUE(answer.result == vexnet_success || answer.result == vexnet_client_limit) << key;
    }
    EXPECT_GT(stored, 0);
    EXPECT_GT(refused, 1900);
    ASSERT_TRUE(alive(s.relay().child));
    const memory_t after = memory_of(relay);
    RecordProperty("relay_growth_kb", std::to_string(after.peak_kb - before.rss_kb));
    EXPECT_LT(after.peak_kb, before.rss_kb + 48 * 1024)
        << "the relay grew from " << before.rss_kb << " KiB to a peak of " << after.peak_kb
        << " KiB";
    EXPECT_EQ(ask(*other, vexnet::relay_pkt_23_t(1, 1)).text, base::string_t(""));
    EXPECT_EQ(ask(*other, vexnet::relay_pkt_23_t(2, 1, "of the other")).result, vexnet_success);
    EXPECT_EQ(ask(*h, vexnet::relay_pkt_23_t(1, 1)).text, base::string_t(big.c_str()));
    newcomer_registers_and_looks_up(s);
    a_reaches_b(s);
}

// Hostile clients at once: connections that never speak, and clients
// that pour large frames to streams that lead nowhere, store values and
// look clients up without pause. The relay's memory stays bounded, and
// meanwhile a new client registers and looks B up, and A reaches B.
TEST(hostile_doors, a_flood_of_hostile_clients_leaves_the_relay_bounded_and_serving) {
    small_quarantine_t quarantine;
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    const pid_t relay = s.relay().child.pid();
    const memory_t before = memory_of(relay);
    std::vector<int> mute;
    for (int i = 0; i < 100; ++i) {
        const int fd = vexnet::test::raw_connect(vexnet::test::loopback4(), s.relay().port);
        if (fd >= 0)
            mute.push_back(fd);
    }
    constexpr int clients = 4, rounds = 300;
    std::vector<std::unique_ptr<test_client_t>> links;
    for (int n = 0; n < clients; ++n)
        links.push_back(hostile(s, n));
    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    for (int n = 0; n < clients; ++n)
        flood.emplace_back([&, n] {
            test_client_t& h = *links[size_t(n)];
            const std::string junk(60000, char(0x33));
            for (int r = 0; r < rounds && !stop; ++r) {
                vexnet::relay_pkt_23_t set(2, uint64_t(r % 200), junk.c_str());
                set.request_id = uint32_t(r);
                vexnet::relay_pkt_06_t look(s.b().id());
                look.request_id = uint32_t(r);
                // Nobody reads the answers: the relay's queue towards this
                // client fills, as it does for a client that never reads.
                if (!h.send_frame(relay::test::wire_id(uint16_t(1 + r % 50)) + junk) ||
                    !h.send(set) || !h.send(look))
                    break;
            }
        });
    for (int i = 0; i < 3; ++i)
        newcomer_registers_and_looks_up(s);
    a_reaches_b(s);
    stop = true;
    for (std::thread& t : flood)
        t.join();
    ASSERT_TRUE(alive(s.relay().child));
    const memory_t after = memory_of(relay);
    RecordProperty("relay_growth_kb", std::to_string(after.peak_kb - before.rss_kb));
    // Values kept without a budget would add 47 MiB alone.
    EXPECT_LT(after.peak_kb, before.rss_kb + 64 * 1024)
        << "the relay grew from " << before.rss_kb << " KiB to a peak of " << after.peak_kb
        << " KiB";
    for (int fd : mute)
        ::close(fd);
    newcomer_registers_and_looks_up(s);
}

// ---- The admission throttle

// Sessions a viewing side of the test's own opens at once, each with its
// request: how many the service challenged for a proof.
class crowd_t {
public:
    // Through the relay `s` runs under `client_ids` client IDs of the
    // crowd's own (identities 1 and up), all from one address, or by IP to
    // B's port.
    crowd_t(two_services_t& s, bool through_relay, int client_ids)
        : target_(through_relay
                      ? vexnet::address_t::from_client_id(s.b().id())
                      : vexnet::address_t::from_ip(vexnet::test::loopback4(), s.b().port())) {
        for (int i = 0; i < (through_relay ? client_ids : 1); ++i)
            mgrs_.push_back(std::make_unique<vexnet::test::mgr_t>(
                1 + i, 0, [&](vexnet::test::mgr_store_t& store) {
                    if (!through_relay)
                        return;
                    store.values["qx.vexnet.boot_addrs"] = s.relay().boot;
                    store.values["qx.vexnet.conn_methods"] = s.relay().methods;
                    store.values["qx.vexnet.ca_certs"] =
                        base::string_t(s.relay().ca.c_str()).unescape().c_str();
                }));
        if (through_relay) {
            EXPECT_TRUE(::test::fiber_wait_until([&] {
                for (auto& mgr : mgrs_) {
                    vexnet::relay_conn_ref_t r = (*mgr)->get_relay_conn();
                    if (r->state() != vexnet::client_conn_t::state_connected || !r->client_id())
                        return false;
                }
                return true;
            }));
        }
    }

    // Opens `count` sessions at once, member i through the manager i modulo
    // their number and claiming client ID `claimed(i)` in its request.
    // Returns how many were challenged once every member was challenged,
    // refused or closed.
    int challenged(int count, const std::function<uint32_t(int)>& claimed) {
        for (int i = 0; i < count; ++i) {
            member_t m;
            m.socket = new vexnet::any_socket_t(mgrs_[size_t(i) % mgrs_.size()]->get(),
                                                vexnet::framing_varint);
            m.socket->connect(target_, vexnet::conn_attr_t());
            m.claimed = claimed(i);
            members_.push_back(m);
        }
        fiber::timer_t deadline;
        deadline.start(::test::wait_ceiling_ms);
        for (size_t open = members_.size(); open > 0;) {
            fiber::msg_ref_t msg = fiber::receive(false);
            if (!msg || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(msg, &deadline))
                break;
            for (member_t& m : members_) {
                if (m.state != member_t::is_waiting)
                    continue;
                if (fiber::msg_as_from<vexnet::connect_msg_t>(msg, m.socket.get())) {
                    m.queue = new vexnet::send_queue_t(m.socket.get(), true);
                    admission::install_peer_link(*m.queue);
                    (void)m.queue->enqueue(viewing::request(m.claimed), 3, 0);
                    break;
                }
                const bool ended =
                    fiber::msg_as_from<vexnet::close_msg_t>(msg, m.socket.get()) ||
                    fiber::msg_as_from<vexnet::error_msg_t>(msg, m.socket.get()) ||
                    (m.queue && packet_from<prot::sess_end_pkt_t>(m.queue.get(), msg));
                const bool challenge =
                    m.queue && packet_from<prot::sess_pkt_03_t>(m.queue.get(), msg);
                if (ended || challenge) {
                    m.state = challenge ? member_t::is_challenged : member_t::is_refused;
                    --open;
                    break;
                }
            }
        }
        int out = 0;
        for (const member_t& m : members_)
            out += m.state == member_t::is_challenged;
        return out;
    }
    int undecided() const {
        int out = 0;
        for (const member_t& m : members_)
            out += m.state == member_t::is_waiting;
        return out;
    }
    ~crowd_t() {
        for (member_t& m : members_) {
            m.queue = nullptr;
            m.socket->close();
        }
    }

private:
    struct member_t {
        vexnet::any_socket_ref_t socket;
        vexnet::send_queue_ref_t queue;
        uint32_t claimed = 0;
        enum { is_waiting, is_challenged, is_refused } state = is_waiting;
    };
    vexnet::address_t target_;
    std::vector<std::unique_ptr<vexnet::test::mgr_t>> mgrs_;
    std::vector<member_t> members_;
};

// Fifty sessions at once under one client ID through the relay, ten
// client IDs registered at the relay from one address, ten "client IDs"
// claimed at once by IP from one address: each source gets the sessions
// in progress the throttle allows, no more; the right password from
// another address (::1) is admitted afterwards.
TEST(hostile_doors, concurrent_sessions_get_no_more_challenges_than_the_throttle_allows) {
    struct case_t {
        const char* name;
        bool through_relay;
        int client_ids;
        int sessions;
        uint32_t most;
    } const cases[] = {
        {"50 from one client ID", true, 1, 50, admission_throttle_t::max_pending_per_client},
        {"10 client IDs from one address", true, 10, 10,
         admission_throttle_t::max_pending_per_address},
        {"10 IDs claimed by IP from one address", false, 1, 10,
         admission_throttle_t::max_pending_per_address},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a B of its own: the failures a case leaves on the
        // address would refuse the next case's crowd before any challenge.
        two_services_t s(false);
        ASSERT_TRUE(s.ready());
        viewing::as_viewer([&] {
            crowd_t crowd(s, c.through_relay, c.client_ids);
            const int got = crowd.challenged(c.sessions, [](int i) { return 5000u + uint32_t(i); });
            EXPECT_EQ(crowd.undecided(), 0) << s.b().trace();
            EXPECT_GE(got, 1) << s.b().trace();
            EXPECT_LE(uint32_t(got), c.most) << s.b().trace();
        });
        viewing::as_viewer([&] {
            viewing::viewer_t v(vexnet::address_t::from_ip(vexnet::test::loopback6(), s.b().port()),
                                {});
            ASSERT_TRUE(v.open(viewing::request(s.a().id())));
            bool accepted = false;
            ASSERT_TRUE(viewing::prove(v, two::b_password, &accepted)) << s.b().trace();
            EXPECT_TRUE(accepted) << s.b().trace();
        });
    }
}

// ---- What a peer by IP is counted as

// A peer reached by IP is checked as what its socket proves (no client
// ID), never as the ID its request names: the ID an access list allows
// does not let it in.
TEST(hostile_doors, a_peer_by_ip_passes_no_access_list_by_the_id_it_claims) {
    two_services_t s(false, false, false, "",
                     "qx.security.acl_enabled=true\nqx.security.acl_list=123456789:true\n");
    ASSERT_TRUE(s.ready());
    viewing::as_viewer([&] {
        viewing::viewer_t v(s.b().port());
        ASSERT_TRUE(v.open(viewing::request(123456789)));
        EXPECT_EQ(v.end_code(), int(desk_rt_acl_denied.code())) << s.b().trace();
    });
}

// Wrong proofs of a peer by IP (from ::1) that claims A's client ID are
// counted against its address, not against A: A, through the relay from
// 127.0.0.1, is admitted at once afterwards.
TEST(hostile_doors, failures_of_a_peer_by_ip_fall_on_no_claimed_id) {
    two_services_t s(false);
    ASSERT_TRUE(s.ready());
    for (int round = 0; round < 2; ++round) {
        viewing::as_viewer([&] {
            // After the first round B refuses the address at once until its
            // wait after one failure has passed; a refused try counts none.
            std::unique_ptr<viewing::viewer_t> v;
            ASSERT_TRUE(::test::wait_until([&] {
                v = std::make_unique<viewing::viewer_t>(
                    vexnet::address_t::from_ip(vexnet::test::loopback6(), s.b().port()),
                    std::function<void(vexnet::test::mgr_store_t&)>());
                return v->open(viewing::request(s.a().id())) &&
                       viewing::prove(*v, "Not-The-Password-1", nullptr);
            })) << s.traces();
            for (int attempt = 1; attempt < 3; ++attempt)
                ASSERT_TRUE(viewing::prove(*v, "Not-The-Password-1", nullptr)) << attempt;
            EXPECT_EQ(v->end_code(), int(desk_rt_auth_failed.code())) << s.traces();
        });
    }
    // A's ID would now wait 10 s had the failures been counted under it.
    a_reaches_b(s);
}

}  // namespace
}  // namespace service
