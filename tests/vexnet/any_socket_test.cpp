// The virtual socket's data path and loop over stand-in links: records
// queued before the set-up, the move from a slow relay link to a direct
// link without reordering, the switch markers, keep-alives, close packets,
// notices, and the records and notices it must refuse.
#include "vexnet/any_socket.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/link_stand_in.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/conn_mgr_types.h"
#include "vexnet/relay_port_msgs.h"

namespace vexnet {
namespace {

using ::test::fiber_wait_until;
using test::run_in_fiber;
using ::test::run_until_idle;
using test::stand_in_link_t;
using test::stand_in_ref_t;
using test::wait_from;

// One numbered packet of 4 bytes.
void send_numbered(any_socket_t& s, uint32_t n) {
    const uint8_t b[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    ASSERT_EQ(s.send(b, 4), result_success);
}

// The numbered packets `s` delivers within `ms`, up to `count`.
std::vector<uint32_t> received_numbers(any_socket_t& s, size_t count, uint32_t ms) {
    std::vector<uint32_t> got;
    while (got.size() < count) {
        auto d = wait_from<data_msg_t>(&s, ms);
        if (!d)
            break;
        const base::shared_buffer_t b = d->bytes();
        if (b.size() != 4) {
            ADD_FAILURE() << "a packet of " << b.size() << " bytes";
            continue;
        }
        got.push_back(uint32_t(b.data()[0]) << 24 | uint32_t(b.data()[1]) << 16 |
                      uint32_t(b.data()[2]) << 8 | b.data()[3]);
    }
    return got;
}

std::vector<uint32_t> count_up(uint32_t from, uint32_t to) {
    std::vector<uint32_t> v;
    for (uint32_t i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

base::shared_buffer_t record(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    return base::shared_buffer_t::from_bytes(v.data(), uint32_t(v.size()));
}

void post_record(any_socket_t& s, client_conn_t* from, const base::shared_buffer_t& bytes) {
    fiber::post(s.socket_fiber().get(),
                fiber::msg_ref_t(new conn::recv_msg_t(from, s.local_port(), bytes)));
}

TEST(any_socket_t, packets_written_before_the_set_up_go_out_in_order_after_it) {
    run_in_fiber([](fiber::scheduler_t&) {
        stand_in_ref_t relay(new stand_in_link_t());
        relay->start();
        any_socket_ref_t s(new any_socket_t(nullptr, framing_varint));
        for (uint32_t i = 0; i < 5; ++i)
            send_numbered(*s, i);
        EXPECT_TRUE(relay->blobs.empty());
        EXPECT_EQ(s->pending_count(), 5u);
        s->start_with_links(relay.get(), nullptr, true, true);
        ASSERT_TRUE(wait_from<connect_msg_t>(s.get(), 2000));
        ASSERT_EQ(relay->blobs.size(), 5u);
        for (uint32_t i = 0; i < 5; ++i) {
            const base::shared_buffer_t& b = relay->blobs[i].bytes;
            ASSERT_EQ(b.size(), 6u) << "control byte, varint length, 4 bytes";
            EXPECT_EQ(b.data()[0], any_socket_t::control_data);
            EXPECT_EQ(b.data()[5], i);
        }
        s->close();
        relay->stop();
    });
}

TEST(any_socket_t, moving_to_the_direct_link_keeps_the_order_of_every_packet) {
    run_in_fiber([](fiber::scheduler_t&) {
        stand_in_ref_t relay_a(new stand_in_link_t(40)), relay_b(new stand_in_link_t(40));
        stand_in_ref_t direct_a(new stand_in_link_t(0)), direct_b(new stand_in_link_t(0));
        test::join_links(*relay_a, *relay_b);
        test::join_links(*direct_a, *direct_b);
        relay_a->start();
        relay_b->start();
        any_socket_ref_t a(new any_socket_t(nullptr, framing_varint));
        any_socket_ref_t b(new any_socket_t(nullptr, framing_varint));
        a->set_notify_reroute(true);
        a->start_with_links(relay_a.get(), direct_a.get(), true, true);
        b->start_with_links(relay_b.get(), direct_b.get(), true, false);
        ASSERT_TRUE(wait_from<connect_msg_t>(a.get(), 2000));
        for (uint32_t i = 0; i < 100; ++i)
            send_numbered(*a, i);
        direct_a->start();
        direct_b->start();
        ASSERT_TRUE(fiber_wait_until([&] { return a->is_switching(); }));
        for (uint32_t i = 100; i < 200; ++i)
            send_numbered(*a, i);
        EXPECT_EQ(received_numbers(*b, 200, 3000), count_up(0, 200));
        EXPECT_FALSE(a->is_switching());
        EXPECT_EQ(a->link_kind(), 2u);
        EXPECT_FALSE(direct_a->blobs.empty());
        // The move was announced on the relay link: 0x0f flags 1.
        bool announced = false;
        for (const auto& p : relay_a->packets)
            announced |= p.type == 0x0f && p.flags == 1 && p.port == a->local_port();
        EXPECT_TRUE(announced);

        // Closing sends one 0x0d per link: the peer's port on the direct
        // link, the own port on the relay link.
        a->close();
        ASSERT_TRUE(run_until_idle());
        std::vector<uint16_t> relay_closes, direct_closes;
        for (const auto& p : relay_a->packets)
            if (p.type == 0x0d)
                relay_closes.push_back(p.port);
        for (const auto& p : direct_a->packets)
            if (p.type == 0x0d)
                direct_closes.push_back(p.port);
        EXPECT_EQ(relay_closes, std::vector<uint16_t>{a->local_port()});
        EXPECT_EQ(direct_closes, std::vector<uint16_t>{a->remote_port()});
        b->close();
        for (auto* l : {&relay_a, &relay_b, &direct_a, &direct_b})
            (*l)->stop();
    });
}

TEST(any_socket_t, a_switch_request_while_switching_is_confirmed_on_the_current_link) {
    run_in_fiber([](fiber::scheduler_t&) {
        stand_in_ref_t relay(new stand_in_link_t()), direct(new stand_in_link_t());
        relay->start();
        direct->start();
        any_socket_ref_t s(new any_socket_t(nullptr, framing_varint));
        s->start_with_links(relay.get(), nullptr, true, true);
        ASSERT_TRUE(wait_from<connect_msg_t>(s.get(), 2000));
        s->switch_link(direct.get());
        ASSERT_EQ(relay->blobs.size(), 1u);
        EXPECT_EQ(relay->blobs[0].bytes.data()[0], any_socket_t::control_switch);
        post_record(*s, relay.get(), record({any_socket_t::control_switch}));
        ASSERT_TRUE(run_until_idle());
        ASSERT_EQ(direct->blobs.size(), 1u);
        EXPECT_EQ(direct->blobs[0].bytes.data()[0], any_socket_t::control_confirm);
        EXPECT_TRUE(s->is_switching()) << "only the peer's own confirmation ends the switch";
        s->close();
        relay->stop();
        direct->stop();
    });
}

TEST(any_socket_t, accepting_sockets_report_reroutes_but_never_a_connect) {
    run_in_fiber([](fiber::scheduler_t&) {
        stand_in_ref_t relay(new stand_in_link_t());
        relay->start();
        any_socket_ref_t s(new any_socket_t(nullptr, framing_varint));
        s->set_notify_reroute(true);
        s->start_with_links(relay.get(), nullptr, true, false);
        ASSERT_TRUE(wait_from<reroute_msg_t>(s.get(), 2000));
        EXPECT_FALSE(wait_from<connect_msg_t>(s.get(), 100));
        EXPECT_EQ(s->state(), any_socket_t::state_connected);
        s->close();
        relay->stop();
    });
}

TEST(any_socket_t, keep_alives_run_on_the_relay_link_of_connecting_sockets_only) {
    ::test::manual_clock_t clock;
    run_in_fiber(
        [&](fiber::scheduler_t&) {
            const struct {
                bool connecting;
                bool keepalive;
                bool expected;
            } rows[] = {{true, true, true}, {true, false, false}, {false, true, false}};
            for (const auto& row : rows) {
                stand_in_ref_t relay(new stand_in_link_t()), direct(new stand_in_link_t());
                relay->start();
                any_socket_ref_t s(new any_socket_t(nullptr, framing_varint));
                s->set_keepalive(row.keepalive);
                s->set_keepalive_period(30);
                s->start_with_links(relay.get(), direct.get(), true, row.connecting);
                direct->start();  // the data moves; keep-alives stay on the relay
                for (int period = 0; period < 3; ++period) {
                    ASSERT_TRUE(run_until_idle());
                    clock.advance_ms(30);
                }
                ASSERT_TRUE(run_until_idle());
                size_t alive = 0;
                for (const auto& p : relay->packets)
                    alive += p.type == 0x29 && p.port == s->local_port();
                if (row.expected)
                    EXPECT_GE(alive, 3u) << "one at the start, then one per period";
                else
                    EXPECT_EQ(alive, 0u);
                for (const auto& p : direct->packets)
                    EXPECT_NE(p.type, 0x29);
                s->close();
                relay->stop();
                direct->stop();
            }
        },
        &clock);
}

TEST(any_socket_t, bad_records_and_foreign_notices_are_dropped_and_the_socket_stays) {
    run_in_fiber([](fiber::scheduler_t&) {
        stand_in_ref_t relay(new stand_in_link_t()), stranger(new stand_in_link_t());
        relay->start();
        stranger->start();
        any_socket_ref_t s(new any_socket_t(nullptr, framing_varint));
        s->start_with_links(relay.get(), nullptr, true, true);
        ASSERT_TRUE(wait_from<connect_msg_t>(s.get(), 2000));
        ::test::trace_capture_t trace;
        post_record(*s, relay.get(), record({3, 1, 2}));
        post_record(*s, relay.get(), base::shared_buffer_t::empty_buffer());
        post_record(*s, stranger.get(), record({0, 4, 0, 0, 0, 9}));
        fiber::post(s->socket_fiber().get(),
                    fiber::msg_ref_t(new relay_side::vconn_close_msg_t(
                        static_cast<void*>(stranger.get()), result_closed)));
        fiber::post(s->socket_fiber().get(),
                    fiber::msg_ref_t(new peer_side::vconn_close_msg_t(stranger.get(), 10)));
        post_record(*s, relay.get(), record({0, 4, 0, 0, 0, 7}));
        EXPECT_EQ(received_numbers(*s, 1, 2000), std::vector<uint32_t>{7});
        EXPECT_TRUE(trace.contains("control byte 3"));
        EXPECT_TRUE(trace.contains("empty record"));
        EXPECT_TRUE(trace.contains("no link of this socket"));
        EXPECT_FALSE(wait_from<close_msg_t>(s.get(), 50));
        s->close();
        relay->stop();
        stranger->stop();
    });
}

TEST(any_socket_t, the_relay_notice_of_its_own_set_up_link_ends_the_socket) {
    run_in_fiber([](fiber::scheduler_t&) {
        stand_in_ref_t relay(new stand_in_link_t());
        relay->start();
        any_socket_ref_t s(new any_socket_t(nullptr, framing_varint));
        s->start_with_links(relay.get(), nullptr, true, true);
        ASSERT_TRUE(wait_from<connect_msg_t>(s.get(), 2000));
        // The relay family names its source by the link it came from.
        fiber::post(s->socket_fiber().get(), fiber::msg_ref_t(new relay_side::vconn_close_msg_t(
                                                 static_cast<void*>(relay.get()), result_t(1, 7))));
        auto closed = wait_from<close_msg_t>(s.get(), 2000);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->result(), result_t(1, 7));
        s->wait();
        relay->stop();
    });
}

TEST(any_socket_t, only_the_link_that_carries_the_data_closes_the_socket) {
    run_in_fiber([](fiber::scheduler_t&) {
        stand_in_ref_t relay(new stand_in_link_t()), direct(new stand_in_link_t());
        relay->start();
        direct->start();  // up, but the socket was told to stay on the relay
        any_socket_ref_t s(new any_socket_t(nullptr, framing_varint));
        s->attach_links(relay.get(), nullptr, true);
        s->start_with_links(relay.get(), nullptr, true, true);
        ASSERT_TRUE(wait_from<connect_msg_t>(s.get(), 2000));
        direct->subscribe(s->socket_fiber().get());
        direct->close_with(result_timeout);
        EXPECT_FALSE(wait_from<close_msg_t>(s.get(), 100)) << "a foreign link closed";
        relay->close_with(result_t(1, 9));
        auto closed = wait_from<close_msg_t>(s.get(), 2000);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->result(), result_t(1, 9));
        s->wait();
    });
}

// What the owner of `s` saw up to the socket's close: the numbered
// packets in arrival order, and whether the close came.
struct ending_t {
    std::vector<uint32_t> numbers;
    bool closed = false;
};

ending_t numbers_until_close(any_socket_t& s, uint32_t ms) {
    ending_t seen;
    while (base::ref_ptr_t<base_msg_t> m = wait_from<base_msg_t>(&s, ms)) {
        if (m->is<close_msg_t>()) {
            seen.closed = true;
            break;
        }
        if (!m->is<data_msg_t>())
            continue;
        const base::shared_buffer_t b = static_cast<data_msg_t*>(m.get())->bytes();
        if (b.size() == 4)
            seen.numbers.push_back(uint32_t(b.data()[0]) << 24 | uint32_t(b.data()[1]) << 16 |
                                   uint32_t(b.data()[2]) << 8 | b.data()[3]);
    }
    return seen;
}

// Two sockets over a relay pair and a direct pair whose 0x0d reach the
// other side as the port-end notices of their kind, each link with its
// own delay.
struct closing_pair_t {
    stand_in_ref_t relay_a, relay_b, direct_a, direct_b;
    any_socket_ref_t a, b;

    closing_pair_t(uint32_t relay_ms, uint32_t direct_ms)
        : relay_a(new stand_in_link_t(relay_ms)),
          relay_b(new stand_in_link_t(relay_ms)),
          direct_a(new stand_in_link_t(direct_ms)),
          direct_b(new stand_in_link_t(direct_ms)),
          a(new any_socket_t(nullptr, framing_varint)),
          b(new any_socket_t(nullptr, framing_varint)) {
        test::join_links(*relay_a, *relay_b);
        test::join_links(*direct_a, *direct_b);
        for (stand_in_link_t* l : {relay_a.get(), relay_b.get()})
            l->closes = stand_in_link_t::closes_t::as_relay;
        for (stand_in_link_t* l : {direct_a.get(), direct_b.get()})
            l->closes = stand_in_link_t::closes_t::as_peer;
        relay_a->start();
        relay_b->start();
    }
    ~closing_pair_t() {
        a->close();
        b->close();
        for (stand_in_link_t* l : {relay_a.get(), relay_b.get(), direct_a.get(), direct_b.get()})
            l->stop();
    }
    // Both sockets served on the relay. With `b_unaware` the direct links
    // are up and B holds its own without having seen it come up (its
    // connect notice still waits behind the close): B stays on the relay
    // but sends a 0x0d on the direct link too.
    void start(bool b_unaware) {
        if (b_unaware) {
            direct_a->start();
            direct_b->start();
        }
        a->start_with_links(relay_a.get(), direct_a.get(), true, true);
        b->start_with_links(relay_b.get(), b_unaware ? nullptr : direct_b.get(), true, false);
        ASSERT_TRUE(wait_from<connect_msg_t>(a.get(), 2000));
        ASSERT_TRUE(run_until_idle());
        if (b_unaware)
            b->attach_links(relay_b.get(), direct_b.get(), true);
    }
    void move() {
        direct_a->start();
        direct_b->start();
    }
    static void wait_until(const std::function<bool()>& done) {
        EXPECT_TRUE(fiber_wait_until(done));
    }
};

// B writes, then closes at a chosen moment of the move; its close packets
// race its records over the other link. A must deliver every record, in
// order, before the close.
TEST(any_socket_t, a_close_never_overtakes_the_records_written_before_it) {
    enum moment_t { before_the_move, during_the_move, after_the_move };
    const struct {
        const char* name;
        moment_t moment;
        uint32_t relay_ms, direct_ms;
    } rows[] = {
        // The direct link is up but B closes before it moved: its 0x0d on
        // the fast direct link comes before its records on the slow relay.
        {"before", before_the_move, 100, 0},
        // B sent {1} and keeps later records for the peer's {2}; it closes
        // before the {2} arrives.
        {"during", during_the_move, 100, 0},
        // B moved: its 0x0d on the fast relay comes before its records on
        // the slow direct link.
        {"after", after_the_move, 0, 40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        run_in_fiber([&](fiber::scheduler_t&) {
            closing_pair_t p(row.relay_ms, row.direct_ms);
            p.start(row.moment == before_the_move);
            for (uint32_t i = 0; i < 20; ++i)
                send_numbered(*p.b, i);
            if (row.moment == during_the_move) {
                p.move();
                closing_pair_t::wait_until([&] { return p.b->is_switching(); });
                ASSERT_TRUE(p.b->is_switching());
            }
            if (row.moment == after_the_move) {
                p.move();
                closing_pair_t::wait_until([&] {
                    return p.b->link_kind() == 2 && !p.b->is_switching() && !p.a->is_switching();
                });
                ASSERT_EQ(p.b->link_kind(), 2u);
                ASSERT_FALSE(p.b->is_switching());
            }
            if (row.moment == before_the_move) {
                ASSERT_EQ(p.b->link_kind(), 1u) << "B stays on the relay";
            }
            for (uint32_t i = 20; i < 40; ++i)
                send_numbered(*p.b, i);
            p.b->close();
            const ending_t seen = numbers_until_close(*p.a, 3000);
            EXPECT_EQ(seen.numbers, count_up(0, 40));
            EXPECT_TRUE(seen.closed) << "the peer's close ends the socket after its records";
        });
    }
}

// Once the peer's records run over the direct link, the relay's notice
// that the port ended on the relay (its link to the peer dropped) ends
// nothing: the records keep coming, and the peer's own close ends it.
TEST(any_socket_t, the_relay_notice_after_the_move_leaves_the_socket_on_the_direct_link) {
    run_in_fiber([](fiber::scheduler_t&) {
        closing_pair_t p(0, 0);
        p.start(false);
        p.move();
        closing_pair_t::wait_until([&] {
            return p.a->link_kind() == 2 && p.b->link_kind() == 2 && !p.a->is_switching() &&
                   !p.b->is_switching();
        });
        ASSERT_EQ(p.b->link_kind(), 2u);
        fiber::post(p.a->socket_fiber().get(),
                    fiber::msg_ref_t(new relay_side::vconn_close_msg_t(
                        static_cast<void*>(p.relay_a.get()), result_t(1, 7))));
        for (uint32_t i = 0; i < 10; ++i)
            send_numbered(*p.b, i);
        EXPECT_EQ(received_numbers(*p.a, 10, 2000), count_up(0, 10));
        EXPECT_FALSE(wait_from<close_msg_t>(p.a.get(), 50));
        p.b->close();
        EXPECT_TRUE(wait_from<close_msg_t>(p.a.get(), 2000));
    });
}

TEST(any_socket_t, notices_go_out_only_on_a_set_up_link) {
    run_in_fiber([](fiber::scheduler_t&) {
        stand_in_ref_t relay(new stand_in_link_t()), direct(new stand_in_link_t());
        relay->start();
        direct->start();
        any_socket_ref_t on_relay(new any_socket_t(nullptr, framing_varint));
        on_relay->start_with_links(relay.get(), nullptr, true, false);
        any_socket_ref_t on_direct(new any_socket_t(nullptr, framing_varint));
        on_direct->start_with_links(nullptr, direct.get(), false, false);
        ASSERT_TRUE(run_until_idle());
        on_relay->send_notice(true, 7);
        on_relay->send_notice(false, 8);
        on_direct->send_notice(true, 7);
        ASSERT_TRUE(run_until_idle());
        ASSERT_EQ(relay->packets.size(), 2u);
        EXPECT_EQ(relay->packets[0].type, 0x0f);
        EXPECT_EQ(relay->packets[0].flags, 6);
        EXPECT_EQ(relay->packets[0].value, 7u);
        EXPECT_EQ(relay->packets[0].port, on_relay->local_port());
        EXPECT_EQ(relay->packets[1].flags, 4);
        EXPECT_TRUE(direct->packets.empty());
        EXPECT_EQ(on_direct->send_setup_packet(prot::packet_ref_t(new relay_pkt_29_t(1))), 0u);
        on_relay->close();
        on_direct->close();
        relay->stop();
        direct->stop();
    });
}

TEST(any_socket_t, prefix_modes_three_and_above_five_are_refused) {
    run_in_fiber([](fiber::scheduler_t&) {
        any_socket_ref_t s(new any_socket_t(nullptr, framing_varint));
        for (uint32_t bad : {3u, 6u, 200u}) {
            s->set_length_mode(bad);
            EXPECT_EQ(s->mode(), uint32_t(framing_varint));
        }
        s->set_length_mode(framing_u16);
        EXPECT_EQ(s->mode(), uint32_t(framing_u16));
    });
}

TEST(any_socket_t, private_links_are_told_by_address_alone) {
    const struct {
        const char* ip;
        bool is_private;
    } rows[] = {{"10.1.2.3", true},     {"172.16.0.1", true},  {"172.32.0.1", false},
                {"192.168.1.1", true},  {"169.254.1.1", true}, {"fd00::1", true},
                {"198.51.100.7", false}};
    for (const auto& row : rows) {
        ip_address_t ip;
        ASSERT_TRUE(ip_address_t::try_parse(base::string_t(row.ip), ip)) << row.ip;
        EXPECT_EQ(ip.is_private(), row.is_private) << row.ip;
    }
}

}  // namespace
}  // namespace vexnet
