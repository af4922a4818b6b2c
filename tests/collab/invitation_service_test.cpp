// The invitation service's steps between the GUI processes and other
// clients: sending, preparing, rejecting and cancelling, the flood limit on
// received invitations, and the tick and blocking timers.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "collab/invitation_packets.h"
#include "collab/invitation_service.h"
#include "collab/server_requests.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "tests/collab/invitation_port.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/service/map_store.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/fixed_session.h"
#include "tests/support/manual_clock.h"
#include "tests/support/trace_capture.h"

namespace collab {
namespace {

using port_t = test::invitation_port_t;
using bytes_t = std::vector<uint8_t>;

struct published_t {
    bool any_session = false;
    fiber::fiber_t* target = nullptr;
    prot::packet_ref_t packet;
    uint32_t event() const {
        auto* p = dynamic_cast<invitation_msg_t*>(packet.get());
        return p ? p->event : 0;
    }
    invitation_msg_t* msg() const { return dynamic_cast<invitation_msg_t*>(packet.get()); }
    invitation_event_msg_t* result() const {
        return dynamic_cast<invitation_event_msg_t*>(packet.get());
    }
};

// What reached the test fiber, until it stays quiet; the first of
// `expected` messages may take up to the ceiling on a loaded machine.
std::vector<published_t> drain(size_t expected) {
    std::vector<published_t> out;
    while (fiber::msg_ref_t m =
               ipc::test::next_msg(out.size() < expected ? ::test::wait_ceiling_ms : 30)) {
        if (auto* f = fiber::msg_as<forward_ipc_packet_msg_t>(m))
            out.push_back({f->any_session, f->target.load().get(), f->packet.load()});
    }
    return out;
}

size_t events_of_kind(const std::vector<published_t>& got, uint32_t event) {
    size_t n = 0;
    for (const published_t& p : got)
        n += p.event() == event ? 1 : 0;
    return n;
}

struct trace_line_t {
    std::string text;
    uint32_t number;
    uint32_t kind;
    bool incoming;
};

struct fixture_t {
    service::test::map_store_t store;
    port_t port;
    std::vector<trace_line_t> traces;
    invitation_service_t service{port, &store,
                                 [this](const base::string_t& t, uint32_t n, uint32_t k, bool in) {
                                     traces.push_back({t.c_str(), n, k, in});
                                 }};
    fixture_t() { service.subscribe(fiber::current()); }
};

bytes_t token_of(invitation_t& i) {
    const base::shared_buffer_t& t = i.token();
    return bytes_t(t.data(), t.data() + t.size());
}

TEST(invitation_service_t, a_send_counts_as_sent_unless_the_relay_names_the_target_bad) {
    struct case_t {
        const char* name;
        result_t relay;
        uint32_t failure;  // 0: sent
    };
    const case_t cases[] = {
        {"delivered", result_success, 0},
        {"timed out", result_timeout, 0},
        {"relay not found", vexnet_not_found, 0},
        {"invalid client ID", vexnet_invalid_cid, failure_invalid_id},
        {"closed: code 3 of the general category", result_closed, failure_invalid_id},
        {"offline", vexnet_client_offline, failure_target_offline},
        {"no invitations there", vexnet_not_supported, failure_not_supported},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
            fixture_t f;
            f.port.send_result = c.relay;
            invitation_t record(4242, base::shared_buffer_t(), 0);
            invitation_msg_t gui(si_send_invite, record);
            gui.invitation = invitation_t();  // no token yet: the service makes one
            gui.invitation.set_client_id(4242);
            gui.invitation.set_alias("bob");
            f.service.on_gui_event(gui);
            ASSERT_EQ(f.port.sent.size(), 1u);
            EXPECT_EQ(f.port.sent[0].client_id, 4242u);
            auto peer = f.port.peer_packet(0);
            ASSERT_TRUE(peer);
            EXPECT_EQ(peer->state, 1u);
            EXPECT_EQ(peer->token.size(), 16u);
            EXPECT_EQ(std::string(peer->text.c_str()), "bob");
            EXPECT_EQ(peer->valid_until, 0u);
            const bytes_t sent_token(peer->token.data(), peer->token.data() + 16);

            const std::vector<published_t> got = drain(1);
            ASSERT_EQ(got.size(), 1u);
            if (c.failure) {
                auto* r = got[0].result();
                ASSERT_TRUE(r);
                EXPECT_EQ(r->kind, 1u);
                EXPECT_EQ(r->failure_code, c.failure);
                EXPECT_EQ(got[0].target, fiber::current()) << "only the asking GUI process";
                EXPECT_TRUE(f.traces.empty());
                return;
            }
            EXPECT_EQ(got[0].event(), uint32_t(si_invite_sent));
            EXPECT_FALSE(got[0].any_session);
            EXPECT_EQ(got[0].target, nullptr);
            EXPECT_EQ(token_of(got[0].msg()->invitation), sent_token)
                << "the token sent is the token the GUI processes keep";
            ASSERT_EQ(f.traces.size(), 1u);
            EXPECT_EQ(f.traces[0].text, "bob");
            EXPECT_EQ(f.traces[0].kind, 7u);
            EXPECT_FALSE(f.traces[0].incoming);
        });
    }
}

TEST(invitation_service_t, preparing_completes_the_address_or_says_why_not) {
    struct case_t {
        const char* name;
        std::map<std::string, std::string> settings;
        bool online;
        uint32_t client_id;
        const char* alias;
        result_t lookup;
        uint32_t flags;
        uint32_t result;
        int looked_up_kind;  // -1: no look-up
        uint32_t want_id;
        const char* want_alias;
    };
    const uint32_t on = vexnet::peer_info_t::flag_online;
    const case_t cases[] = {
        {"sending off",
         {{"qx.features.session_invitation.send", "false"}},
         true,
         7,
         "a",
         result_success,
         on,
         prepare_send_off,
         -1,
         7,
         "a"},
        {"accepting off",
         {{"qx.features.accept", "false"}},
         true,
         7,
         "a",
         result_success,
         on,
         prepare_send_off,
         -1,
         7,
         "a"},
        {"not online", {}, false, 7, "a", result_success, on, prepare_offline, -1, 7, "a"},
        {"ID and alias: no look-up", {}, true, 7, "a", result_success, on, prepare_ok, -1, 7, "a"},
        {"neither", {}, true, 0, "", result_success, on, prepare_not_found, -1, 0, ""},
        {"ID found",
         {},
         true,
         7,
         "",
         result_success,
         on,
         prepare_ok,
         vexnet::address_client_id,
         7,
         "peer-name"},
        {"ID found offline",
         {},
         true,
         7,
         "",
         result_success,
         0,
         prepare_target_offline,
         vexnet::address_client_id,
         7,
         ""},
        {"ID unknown",
         {},
         true,
         7,
         "",
         vexnet_not_found,
         on,
         prepare_not_found,
         vexnet::address_client_id,
         7,
         ""},
        {"alias found",
         {},
         true,
         0,
         "bob",
         result_success,
         on,
         prepare_ok,
         vexnet::address_alias,
         99,
         "bob"},
        {"alias unknown",
         {},
         true,
         0,
         "bob",
         result_timeout,
         on,
         prepare_not_found,
         vexnet::address_alias,
         0,
         "bob"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
            fixture_t f;
            f.store.values = c.settings;
            f.port.is_online = c.online;
            f.port.lookup_result = c.lookup;
            f.port.found_flags = c.flags;
            f.port.found_id = 99;
            f.port.found_name = "peer-name";
            invitation_t record(c.client_id, base::shared_buffer_t(), 0);
            record.set_alias(c.alias);
            f.service.on_gui_event(invitation_msg_t(si_prepare_invite, record));
            const std::vector<published_t> got = drain(1);
            ASSERT_EQ(got.size(), 1u);
            auto* r = got[0].result();
            ASSERT_TRUE(r);
            EXPECT_EQ(r->kind, 0u);
            EXPECT_EQ(r->prepare_result, c.result);
            EXPECT_EQ(r->invitation.client_id(), c.want_id);
            EXPECT_EQ(std::string(r->invitation.alias().c_str()), c.want_alias);
            EXPECT_FALSE(got[0].any_session);
            EXPECT_EQ(got[0].target, nullptr);
            if (c.looked_up_kind < 0) {
                EXPECT_TRUE(f.port.looked_up.empty());
            } else {
                ASSERT_EQ(f.port.looked_up.size(), 1u);
                EXPECT_EQ(f.port.looked_up[0].kind(), uint32_t(c.looked_up_kind));
            }
            EXPECT_TRUE(f.port.sent.empty());
        });
    }
}

TEST(invitation_service_t, reject_and_cancel_reach_the_other_client_unless_switched_off) {
    struct case_t {
        const char* name;
        std::map<std::string, std::string> settings;
        uint32_t gui_event;
        uint32_t state;  // 0: nothing happens
        uint32_t event;
        uint32_t trace_kind;
        bool incoming;
    };
    const case_t cases[] = {
        {"reject", {}, si_reject_invite, 2, si_received_invite_rejected, 8, true},
        {"reject, receiving off",
         {{"qx.features.session_invitation.receive", "false"}},
         si_reject_invite,
         0,
         0,
         0,
         false},
        {"reject, connecting off",
         {{"qx.features.connect", "false"}},
         si_reject_invite,
         0,
         0,
         0,
         false},
        {"reject, sending off does not matter",
         {{"qx.features.session_invitation.send", "false"}},
         si_reject_invite,
         2,
         si_received_invite_rejected,
         8,
         true},
        {"cancel", {}, si_cancel_invite, 3, si_created_invite_canceled, 9, false},
        {"cancel, sending off",
         {{"qx.features.session_invitation.send", "false"}},
         si_cancel_invite,
         0,
         0,
         0,
         false},
        {"cancel, accepting off",
         {{"qx.features.accept", "false"}},
         si_cancel_invite,
         0,
         0,
         0,
         false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
            fixture_t f;
            f.store.values = c.settings;
            const uint8_t token[] = {5, 6, 7};
            invitation_t record(31, base::shared_buffer_t::from_bytes(token, 3), 123456);
            f.service.on_gui_event(invitation_msg_t(c.gui_event, record));
            const std::vector<published_t> got = drain(c.state ? 1 : 0);
            if (!c.state) {
                EXPECT_TRUE(got.empty());
                EXPECT_TRUE(f.port.sent.empty());
                EXPECT_TRUE(f.traces.empty());
                return;
            }
            ASSERT_EQ(f.port.sent.size(), 1u);
            EXPECT_EQ(f.port.sent[0].client_id, 31u);
            auto peer = f.port.peer_packet(0);
            ASSERT_TRUE(peer);
            EXPECT_EQ(peer->state, c.state);
            EXPECT_EQ(peer->valid_until, 123456u);
            EXPECT_EQ(peer->token.size(), 3u);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].event(), c.event);
            ASSERT_EQ(f.traces.size(), 1u);
            EXPECT_EQ(f.traces[0].text, "31");
            EXPECT_EQ(f.traces[0].number, 31u);
            EXPECT_EQ(f.traces[0].kind, c.trace_kind);
            EXPECT_EQ(f.traces[0].incoming, c.incoming);
        });
    }
}

// A trace line is a locked append to a file: the GUI processes, and for a
// reject or cancel the other client, hear first. The line waits until the
// fibers that pass the event on have run: the GUI fiber has taken the event
// out of its mailbox by then.
TEST(invitation_service_t, the_trace_line_is_written_after_the_event_goes_out) {
    struct case_t {
        const char* name;
        uint32_t gui_event;  // 0: an invitation from another client
        size_t sent;         // packets to the other client before the line
        uint32_t event;
    };
    const case_t cases[] = {
        {"send", si_send_invite, 1, si_invite_sent},
        {"reject", si_reject_invite, 1, si_received_invite_rejected},
        {"cancel", si_cancel_invite, 1, si_created_invite_canceled},
        {"received", 0, 0, si_invite_received},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
            fiber::fiber_t* gui = fiber::current();
            service::test::map_store_t store;
            port_t port;
            std::vector<uint32_t> events_at_line;
            size_t sent_at_line = 0;
            int lines = 0;
            // Looks into the GUI fiber's mailbox as the line is written and
            // puts everything back in order.
            invitation_service_t service(
                port, &store, [&](const base::string_t&, uint32_t, uint32_t, bool) {
                    ++lines;
                    sent_at_line = port.sent.size();
                    std::vector<fiber::msg_ref_t> held;
                    while (fiber::msg_ref_t m = fiber::poll(gui, false))
                        held.push_back(m);
                    for (const fiber::msg_ref_t& m : held) {
                        if (auto* f = fiber::msg_as<forward_ipc_packet_msg_t>(m))
                            if (auto* p = dynamic_cast<invitation_msg_t*>(f->packet.load().get()))
                                events_at_line.push_back(p->event);
                        fiber::post(gui, m);
                    }
                });
            service.subscribe(gui);
            service.start();
            ASSERT_TRUE(::test::fiber_wait_until([&] { return port.target != nullptr; }));
            const uint8_t token[] = {1, 2, 3};
            invitation_t record(31, base::shared_buffer_t::from_bytes(token, 3), 123456);
            record.set_alias("bob");
            if (c.gui_event != 0) {
                service.on_gui_event(invitation_msg_t(c.gui_event, record));
            } else {
                fiber::post(
                    port.target,
                    fiber::msg_ref_t(new req_received_msg_t(
                        31, new invitation_peer_msg_t(1, record.token(), 0, 0, base::string_t()))));
            }
            EXPECT_EQ(lines, 0) << "written before the GUI fiber ran";
            EXPECT_EQ(events_of_kind(drain(1), c.event), 1u);
            // The line comes on a later turn of the loop than the event.
            ASSERT_TRUE(::test::fiber_wait_until([&] { return lines > 0; }));
            EXPECT_EQ(lines, 1);
            EXPECT_EQ(events_at_line, std::vector<uint32_t>{}) << "the event still waited";
            EXPECT_EQ(sent_at_line, c.sent);
            // A line still queued when the component stops is written.
            service.on_gui_event(invitation_msg_t(si_cancel_invite, record));
            service.stop();
            EXPECT_EQ(lines, 2);
        });
    }
}

// The description of a record goes only into lines that are written, and
// a record that reaches the GUI processes carries a token whatever the
// level.
TEST(invitation_service_t, records_are_described_only_in_written_lines) {
    struct case_t {
        uint32_t level;
        size_t lines;  // "GUI event" and "to the GUI processes"
    };
    const case_t cases[] = {{base::log_debug, 2}, {base::log_info, 0}, {base::log_warning, 0}};
    const uint32_t saved = base::log_max_level();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.level);
        ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
            fixture_t f;
            ::test::trace_capture_t log;
            base::log_set_max_level(c.level);
            invitation_t record;  // no token yet
            record.set_client_id(77);
            record.set_alias("carol");
            (void)f.service.on_gui_event(invitation_msg_t(si_accept_invite, record));
            base::log_set_max_level(saved);
            const std::vector<published_t> got = drain(1);
            ASSERT_EQ(got.size(), 1u);
            ASSERT_TRUE(got[0].msg());
            EXPECT_EQ(got[0].event(), si_received_invite_accepted);
            EXPECT_TRUE(got[0].msg()->invitation.has_token());
            EXPECT_EQ(log.count("client ID: 77, alias: carol"), c.lines) << log.contents();
        });
    }
    base::log_set_max_level(saved);
}

TEST(invitation_service_t, one_peer_cannot_flood_the_user_with_invitations) {
    ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        ::test::manual_clock_t clock;
        fixture_t f;
        f.service.set_clock(&clock);
        f.service.start();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return f.port.target != nullptr; }));
        auto invite = [&](uint32_t sender, int count) {
            for (int i = 0; i < count; ++i)
                fiber::post(f.port.target,
                            fiber::msg_ref_t(new req_received_msg_t(
                                sender, new invitation_peer_msg_t(1, base::shared_buffer_t(), 0, 0,
                                                                  base::string_t()))));
        };
        auto received = [](const std::vector<published_t>& got) {
            size_t n = 0;
            for (const published_t& p : got)
                n += p.event() == si_invite_received ? 1 : 0;
            return n;
        };
        const size_t limit = invitation_service_t::received_per_minute;
        ::test::trace_capture_t log;
        invite(5, int(limit) + 3);
        EXPECT_EQ(received(drain(limit)), limit);
        ASSERT_TRUE(::test::fiber_wait_until([&] { return f.port.sent.size() == 3; }));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(f.port.sent[i].client_id, 5u);
            auto refusal = f.port.peer_packet(i);
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->state, 4u);
            EXPECT_EQ(refusal->reason, 4u);
        }
        // The lines are written on a later turn of the loop than the
        // events and refusals: wait for them, not for the refusals.
        ASSERT_TRUE(::test::fiber_wait_until([&] { return f.traces.size() >= limit; }));
        EXPECT_EQ(f.traces.size(), limit) << "no trace line for a refused one";
        EXPECT_EQ(log.count("invitation packet from client 5"), limit) << log.contents();
        EXPECT_EQ(log.count("refused for now"), 1u) << "the flood is logged once, not per packet";
        EXPECT_EQ(log.count("refused (reason"), 0u) << log.contents();

        invite(6, 1);
        EXPECT_EQ(received(drain(1)), 1u) << "another sender is not held back";
        clock.advance_ms(60000);
        invite(5, 1);
        EXPECT_EQ(received(drain(1)), 1u) << "a minute later the sender is heard again";
        f.service.stop();
        // A stop writes every line still queued.
        EXPECT_EQ(f.traces.size(), limit + 2) << "no trace line for a refused one";
    });
}

// Timer expiries are posted by hand: the test never waits for the clock.
void expire(invitation_service_t& service, fiber::backoff_timer_t* timer) {
    fiber::post(service.get_fiber().get(),
                fiber::msg_ref_t(new fiber::backoff_timer_t::expired_msg_t(timer)));
}

std::vector<uint32_t> events_of(const std::vector<published_t>& got) {
    std::vector<uint32_t> out;
    for (const published_t& p : got)
        out.push_back(p.event());
    return out;
}

TEST(invitation_service_t, the_tick_comes_every_500_ms_after_a_first_1500_while_asked) {
    ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        ::test::fixed_session_t session(3, 1000);
        fixture_t f;
        f.service.start();
        ASSERT_TRUE(::test::fiber_wait_until([&] { return f.service.tick_timer() != nullptr; }));
        fiber::backoff_timer_t* tick = f.service.tick_timer();
        f.service.on_gui_event(invitation_msg_t(si_timer_start, invitation_t()));
        EXPECT_EQ(tick->last_delay(), 1500u);
        EXPECT_TRUE(tick->is_running());
        f.service.on_gui_event(invitation_msg_t(si_timer_start, invitation_t()));
        EXPECT_EQ(tick->last_delay(), 1500u) << "a second start while ticking does nothing";
        expire(f.service, tick);
        std::vector<published_t> got = drain(1);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0].event(), uint32_t(si_timer));
        EXPECT_EQ(tick->last_delay(), 500u);

        f.service.on_gui_event(invitation_msg_t(si_timer_stop, invitation_t()));
        (void)drain(0);
        expire(f.service, tick);
        ASSERT_TRUE(::test::run_until_idle());
        for (uint32_t e : events_of(drain(0)))
            EXPECT_NE(e, uint32_t(si_timer)) << "no tick after the stop";
        f.service.on_gui_event(invitation_msg_t(si_timer_start, invitation_t()));
        EXPECT_EQ(tick->last_delay(), 500u) << "a new start: 500 ms from now";
        f.service.stop();
    });
}

TEST(invitation_service_t, blocking_periods_grow_cool_down_and_reset_on_a_send) {
    ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        ::test::fixed_session_t session(3, 1000);
        fixture_t f;
        f.service.start();
        ASSERT_TRUE(
            ::test::fiber_wait_until([&] { return f.service.blocking_timer(1000) != nullptr; }));
        fiber::backoff_timer_t* blocking = f.service.blocking_timer(1000);
        fiber::backoff_timer_t* cooldown = f.service.cooldown_timer(1000);
        ASSERT_TRUE(cooldown);
        const invitation_t none;
        auto one_period = [&] {
            EXPECT_EQ(f.service.on_gui_event(invitation_msg_t(si_blocking_timer_start, none)),
                      uint32_t(si_blocking_timer_running));
            const uint32_t delay = blocking->last_delay();
            EXPECT_EQ(f.service.on_gui_event(invitation_msg_t(si_blocking_timer_ask, none)),
                      uint32_t(si_blocking_timer_running));
            expire(f.service, blocking);
            EXPECT_TRUE(::test::fiber_wait_until([&] { return cooldown->is_running(); }));
            EXPECT_EQ(cooldown->last_delay(), 300000u);
            const std::vector<uint32_t> events = events_of(drain(3));
            EXPECT_EQ(events,
                      (std::vector<uint32_t>{si_blocking_timer_running, si_blocking_timer_running,
                                             si_blocking_timer_ended}));
            EXPECT_EQ(f.service.on_gui_event(invitation_msg_t(si_blocking_timer_ask, none)),
                      uint32_t(si_blocking_timer_ended));
            (void)drain(1);
            return delay;
        };
        std::vector<uint32_t> periods;
        for (int i = 0; i < 6; ++i)
            periods.push_back(one_period());
        EXPECT_EQ(periods, (std::vector<uint32_t>{1000, 5000, 25000, 125000, 625000, 625000}));

        // Back to a 25000 ms period, ended: the next would last 125000.
        f.port.send_result = result_success;
        f.service.on_gui_event(invitation_msg_t(si_send_invite, invitation_t(9, {}, 0)));
        (void)drain(1);
        EXPECT_EQ(blocking->delay_for(0), 1000u) << "a send resets the growth";
        one_period();
        one_period();
        one_period();
        EXPECT_EQ(blocking->delay_for(0), 125000u);
        expire(f.service, cooldown);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return blocking->delay_for(0) == 25000; }));
        expire(f.service, cooldown);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return blocking->delay_for(0) == 5000; }));
        EXPECT_EQ(cooldown->last_delay(), 300000u) << "the cool-down goes on while armed";

        // A new period disarms the cool-down: its expiry changes nothing.
        f.service.on_gui_event(invitation_msg_t(si_blocking_timer_start, none));
        EXPECT_EQ(blocking->delay_for(0), 25000u);
        expire(f.service, cooldown);
        ASSERT_TRUE(::test::run_until_idle());
        EXPECT_EQ(blocking->delay_for(0), 25000u);
        (void)drain(1);
        f.service.stop();
    });
}

TEST(invitation_service_t, a_user_without_timers_is_never_blocked_for_long) {
    ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        ::test::fixed_session_t session(3, 1000);
        fixture_t f;
        f.service.start();
        ASSERT_TRUE(
            ::test::fiber_wait_until([&] { return f.service.blocking_timer(1000) != nullptr; }));
        session.switch_to(4, 2000);
        const invitation_t none;
        EXPECT_EQ(f.service.on_gui_event(invitation_msg_t(si_blocking_timer_ask, none)),
                  uint32_t(si_blocking_timer_ended))
            << "a user without an entry is not blocked";
        // The user's timers are made in the component's fiber, where their
        // expiries arrive.
        ASSERT_TRUE(
            ::test::fiber_wait_until([&] { return f.service.blocking_timer(2000) != nullptr; }));
        EXPECT_EQ(f.service.blocking_timer(2000)->bound_fiber(), f.service.get_fiber().get());
        (void)drain(1);

        // A period of user 1000 that ends while 2000 is active ends 2000's.
        session.switch_to(3, 1000);
        f.service.on_gui_event(invitation_msg_t(si_blocking_timer_start, none));
        session.switch_to(4, 2000);
        f.service.on_gui_event(invitation_msg_t(si_blocking_timer_start, none));
        expire(f.service, f.service.blocking_timer(1000));
        EXPECT_TRUE(
            ::test::fiber_wait_until([&] { return f.service.cooldown_timer(2000)->is_running(); }));
        EXPECT_EQ(f.service.on_gui_event(invitation_msg_t(si_blocking_timer_ask, none)),
                  uint32_t(si_blocking_timer_ended));
        (void)drain(4);
        f.service.stop();
    });
}

}  // namespace
}  // namespace collab
