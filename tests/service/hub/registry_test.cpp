// The connection registry: which entries each posting operation reaches,
// the settings broadcast, the forward, the session-ended notice, the
// clean-up after a process stop and the session lookups.
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/service_packets.h"
#include "service/hub/hub_packets.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/service/peer_fibers.h"

namespace service {
namespace {

using ipc::test::run_in_fiber;

using test::peers_t;

process_identity_t identity(uint32_t kind, uint32_t session, int32_t pid) {
    process_identity_t id;
    id.label = base::string_t::format("%d", pid);
    id.handle.pid = pid;
    id.kind = kind;
    id.session = session;
    return id;
}

prot::packet_ref_t packet() { return prot::packet_ref_t(new ipc::ipc_pkt_75_t); }

TEST(connection_registry, postings_reach_kind_and_desktop_session_as_asked) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_t hub(service_options_t{});
        peers_t p;
        EXPECT_FALSE(hub.post_to_all_connections(3, 2, packet())) << "empty list";
        EXPECT_FALSE(hub.post_to_connections(3, any_desktop_session, packet(), false));
        EXPECT_FALSE(hub.forward_to_connection(3, 2, 1, packet()));
        fiber::fiber_t* a = p.add(scheduler);
        fiber::fiber_t* b = p.add(scheduler);
        fiber::fiber_t* c = p.add(scheduler);
        fiber::fiber_t* tray = p.add(scheduler);
        hub.add_connection(a, identity(3, 2, 100));
        hub.add_connection(b, identity(3, 2, 101));
        hub.add_connection(c, identity(3, 5, 102));
        hub.add_connection(tray, identity(4, 5, 103));

        EXPECT_TRUE(hub.post_to_all_connections(3, 2, packet()));
        p.settle();
        EXPECT_EQ(p.count(a), 1u);
        EXPECT_EQ(p.count(b), 1u);
        EXPECT_EQ(p.count(c), 0u);
        EXPECT_TRUE(fiber::msg_as<send_packet_msg_t>(p.got[a][0]));

        EXPECT_TRUE(hub.post_to_all_connections(3, any_desktop_session, packet()));
        p.settle();
        EXPECT_EQ(p.count(a) + p.count(b) + p.count(c), 5u);
        EXPECT_EQ(p.count(tray), 0u);

        EXPECT_TRUE(hub.post_to_connections(3, any_desktop_session, packet(), false));
        p.settle();
        EXPECT_EQ(p.count(a), 3u) << "only the earliest entry";
        EXPECT_EQ(p.count(b), 2u);

        EXPECT_TRUE(hub.post_to_process(identity(3, 5, 102), packet()));
        EXPECT_FALSE(hub.post_to_process(identity(3, 2, 102), packet()));
        EXPECT_FALSE(hub.forward_to_connection(3, any_desktop_session, 1, packet()))
            << "no wildcard for the forward";
        EXPECT_TRUE(hub.forward_to_connection(3, 5, 77, packet()));
        p.settle();
        ASSERT_EQ(p.count(c), 3u);
        auto* fwd = fiber::msg_as<forward_packet_msg_t>(p.got[c][2]);
        ASSERT_TRUE(fwd);
        EXPECT_EQ(fwd->session, 77u);
        EXPECT_EQ(fwd->kind, 3);

        hub.remove_connection(b);
        EXPECT_EQ(hub.connections.size(), 3u);
        p.finish();
    });
}

TEST(connection_registry, settings_broadcast_skips_the_reporter_but_reaches_the_main_fiber) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_t hub(service_options_t{});
        peers_t p;
        fiber::fiber_t* main = p.add(scheduler);
        hub.set_main_fiber(main);
        hub.broadcast_settings_update(13, nullptr);  // empty list: the main fiber alone
        fiber::fiber_t* a = p.add(scheduler);
        fiber::fiber_t* b = p.add(scheduler);
        hub.add_connection(a, identity(3, 2, 100));
        hub.add_connection(b, identity(6, 2, 101));
        hub.broadcast_settings_update(7, a);
        p.settle();
        EXPECT_EQ(p.count(a), 0u);
        ASSERT_EQ(p.count(b), 1u);
        EXPECT_EQ(fiber::msg_as<settings_update_msg_t>(p.got[b][0])->layer, 7);
        ASSERT_EQ(p.count(main), 2u);
        EXPECT_EQ(fiber::msg_as<settings_update_msg_t>(p.got[main][0])->layer, 13);
        int made = 0;
        hub.post_to_every_connection([&] {
            ++made;
            return fiber::msg_ref_t(new flush_telemetry_msg_t);
        });
        p.settle();
        EXPECT_EQ(made, 2);
        EXPECT_EQ(p.count(a), 1u);
        hub.set_main_fiber(nullptr);
        p.finish();
    });
}

TEST(connection_registry, session_end_is_told_to_the_first_control_process_of_its_session) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_t hub(service_options_t{});
        peers_t p;
        fiber::fiber_t* other = p.add(scheduler);
        fiber::fiber_t* tray = p.add(scheduler);
        fiber::fiber_t* second = p.add(scheduler);
        hub.add_connection(other, identity(4, 9, 100));
        hub.add_connection(tray, identity(4, 2, 101));
        hub.add_connection(second, identity(4, 2, 102));
        base::ref_ptr_t<session_entry_t> s(new session_entry_t);
        s->desktop_session = 2;
        s->set_session_fiber(second);
        hub.notify_session_ended(*s);
        p.settle();
        ASSERT_EQ(p.count(tray), 1u);
        EXPECT_EQ(p.count(second), 0u);
        EXPECT_EQ(p.count(other), 0u);
        prot::packet_ref_t sent = fiber::msg_as<send_packet_msg_t>(p.got[tray][0])->packet.load();
        auto* notice = static_cast<ipc::svc_session_notice_pkt_t*>(sent.get());
        EXPECT_EQ(notice->kind, 3);
        EXPECT_EQ(notice->first, 2u);
        EXPECT_EQ(notice->second, fiber::id(second));
        p.finish();
    });
}

TEST(connection_registry, a_stopped_process_leaves_its_items_and_backend_requests) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_t hub(service_options_t{});
        peers_t p;
        fiber::fiber_t* backend_a = p.add(scheduler);
        fiber::fiber_t* backend_b = p.add(scheduler);
        hub.add_connection(backend_a, identity(2, 2, 100));
        hub.add_connection(backend_b, identity(2, 5, 101));
        const process_identity_t gone = identity(3, 2, 200);
        const process_identity_t stays = identity(3, 2, 201);
        hub.backend_items_by_process.push_back({gone, {7, 8}});
        hub.backend_items_by_process.push_back({stays, {9}});
        hub.backend_broadcast_items = {7, 8, 9};
        hub.pending_backend_requests = {{1, gone}, {2, stays}, {3, gone}};
        hub.pending_tray_requests = {{4, gone}};
        hub.clean_up_process(gone.handle);
        p.settle();
        ASSERT_EQ(p.count(backend_a), 1u) << "exactly one backend connection";
        EXPECT_EQ(p.count(backend_b), 0u);
        prot::packet_ref_t sent =
            fiber::msg_as<send_packet_msg_t>(p.got[backend_a][0])->packet.load();
        auto* list = static_cast<ipc::svc_id_list_pkt_t*>(sent.get());
        EXPECT_EQ(list->value, 0u);
        EXPECT_EQ(list->flag, 1);
        EXPECT_EQ(list->ids, (std::vector<uint64_t>{7, 8}));
        EXPECT_EQ(hub.backend_broadcast_items, (std::set<uint64_t>{9}));
        EXPECT_EQ(hub.backend_items_by_process.size(), 1u);
        ASSERT_EQ(hub.pending_backend_requests.size(), 1u);
        EXPECT_EQ(hub.pending_backend_requests[0].key, 2u);
        EXPECT_EQ(hub.pending_tray_requests.size(), 1u) << "tray requests untouched";
        p.finish();
    });
}

TEST(connection_registry, a_front_ends_download_reaches_the_front_ends_of_its_session_only) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_options_t o;
        o.make_download_packet = [](const telemetry::download_job_t&) { return packet(); };
        service_t hub(std::move(o));
        peers_t p;
        fiber::fiber_t* a = p.add(scheduler);
        fiber::fiber_t* b = p.add(scheduler);
        fiber::fiber_t* elsewhere = p.add(scheduler);
        fiber::fiber_t* tray = p.add(scheduler);
        hub.add_connection(a, identity(3, 2, 100));
        hub.add_connection(b, identity(3, 2, 101));
        hub.add_connection(elsewhere, identity(3, 5, 102));
        hub.add_connection(tray, identity(4, 2, 103));
        telemetry::download_job_t job(nullptr, nullptr);
        job.set_requester(2, 3);
        job.set_state(telemetry::download_job_t::state_downloading, 0);
        hub.on_info_received(job);
        hub.on_state_changed(job);
        job.set_requester(2, 1);  // the service's own job
        hub.on_state_changed(job);
        p.settle();
        EXPECT_EQ(p.count(a), 2u);
        EXPECT_EQ(p.count(b), 2u);
        EXPECT_EQ(p.count(elsewhere), 0u);
        EXPECT_EQ(p.count(tray), 0u);
        p.finish();
    });
}

// What a front end hears of its download: each state change as 0x3e with
// the job's fields, in order.
TEST(connection_registry, a_download_reaches_front_ends_as_0x3e_with_state_and_progress) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_options_t o;
        o.make_download_packet = download_packet;
        service_t hub(std::move(o));
        peers_t p;
        fiber::fiber_t* a = p.add(scheduler);
        hub.add_connection(a, identity(3, 2, 100));
        telemetry::download_job_t job(nullptr, nullptr);
        job.set_requester(2, 3);
        job.set_target("update.deb", "/tmp/dl");
        job.set_info(4096, base::shared_buffer_t());
        struct step_t {
            uint8_t state;
            int32_t progress;
        };
        const step_t steps[] = {{telemetry::download_job_t::state_downloading, 0},
                                {telemetry::download_job_t::state_downloading, 99},
                                {telemetry::download_job_t::state_complete, 100},
                                {telemetry::download_job_t::state_failed, 0}};
        hub.on_info_received(job);
        for (const step_t& s : steps) {
            job.set_state(s.state, s.progress);
            hub.on_state_changed(job);
        }
        p.settle();
        ASSERT_EQ(p.count(a), 5u);
        for (size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            auto* send = fiber::msg_as<send_packet_msg_t>(p.got[a][i]);
            ASSERT_NE(send, nullptr);
            prot::packet_ref_t packet = send->packet.load();
            ASSERT_EQ(packet->type_code(), ipc_pkt_3e_t::type_code);
            const auto& pkt = static_cast<const ipc_pkt_3e_t&>(*packet);
            EXPECT_EQ(pkt.file_name, "update.deb");
            EXPECT_EQ(pkt.folder, "/tmp/dl");
            EXPECT_EQ(pkt.number, 4096u);
            EXPECT_EQ(pkt.state, i ? steps[i - 1].state : 0u);
            EXPECT_EQ(int32_t(pkt.progress), i ? steps[i - 1].progress : 0);
        }
        p.finish();
    });
}

TEST(connection_registry, session_lookups_skip_records_without_a_fiber) {
    run_in_fiber([](fiber::scheduler_t& scheduler) {
        service_t hub(service_options_t{});
        peers_t p;
        fiber::fiber_t* f = p.add(scheduler);
        base::ref_ptr_t<session_entry_t> early(new session_entry_t);
        base::ref_ptr_t<session_entry_t> running(new session_entry_t);
        running->set_session_fiber(f);
        running->kind = 1;
        running->flags = 0x6;
        early->kind = 1;
        hub.sessions = {early, running};
        EXPECT_EQ(hub.find_session(fiber::id(f)), running.get());
        EXPECT_EQ(hub.find_session(0), nullptr);
        EXPECT_EQ(hub.count_sessions(0x2, 1), 1u);
        EXPECT_EQ(hub.count_sessions(0, 1), 2u);
        EXPECT_EQ(hub.count_sessions(0, 2), 0u);
        hub.sessions.clear();
        p.finish();
    });
}

}  // namespace
}  // namespace service
