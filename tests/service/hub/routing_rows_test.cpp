// The hub's routing rows as connected processes see them: session packets
// reach the sessions of the sender's desktop session, notices the tray or
// front end, requests their answering process and the answers their
// requester; flag and clipboard changes; print events; the tray's script
// process. Rows that refuse another desktop session's sender need a
// sender that is not root: with root they skip here and run with a child
// dropped to nobody (routing_rows_process_test.cpp).
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/prot/data_writer.h"
#include "ipc/message_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"
#include "service/admission/admission_msgs.h"
#include "service/hub/hub_packets.h"
#include "service/hub/routing_rows.h"
#include "service/hub/service_msgs.h"
#include "service/hub/service_packets.h"
#include "service/platform/trace_files.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/service/routing_sessions.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using kind_t = ipc::process_kind_t;
using test::arrived_t;
using test::body_of;
using test::recorded_sessions_t;
using test::session_item;
using test::wait_until;

const uint32_t own_session = uint32_t(getuid());
const uint32_t other_session = own_session + 1;

TEST(routing_rows, only_root_reaches_another_desktop_sessions_sessions) {
    EXPECT_TRUE(may_reach_session(1000, 5, 5));
    EXPECT_FALSE(may_reach_session(1000, 5, 6));
    EXPECT_TRUE(may_reach_session(0, 5, 6)) << "root may name any";
}

TEST(routing_rows, flag_changes_set_overwrite_and_clear) {
    base::hash_map_t<uint32_t, uint8_t> table;
    apply_flag_change(table, 0, 7, 1);
    apply_flag_change(table, 0, 7, 3);
    ASSERT_NE(table.find(7), nullptr);
    EXPECT_EQ(table.find(7)->value, 3) << "overwritten";
    apply_flag_change(table, 2, 7, 9);
    EXPECT_EQ(table.find(7)->value, 3) << "another op changes nothing";
    apply_flag_change(table, 1, 7, 0);
    apply_flag_change(table, 1, 8, 0);
    EXPECT_TRUE(table.empty()) << "cleared; clearing an absent key is no error";
}

// Session packets: the broadcast form reaches the sessions of the sender's
// desktop session only; a named one reaches its session when it is the
// sender's (root: any); an unknown one nothing, with an error line.
TEST(routing_rows, session_packets_reach_the_senders_sessions) {
    test::one_process_t service("rtitem", kind_t::control);
    recorded_sessions_t fakes(service.hub);
    const uint32_t mine_a = fakes.add_session(own_session);
    const uint32_t mine_b = fakes.add_session(own_session);
    const uint32_t theirs = fakes.add_session(other_session);
    const prot::sess_clipboard_pkt_t inner;
    test::in_client_fiber([&] {
        auto tray = test::greeted_client(service.names, service.row);
        tray->send(*session_item(every_own_session, inner));
        tray->send(*session_item(mine_b, inner));
        tray->send(*session_item(theirs, inner));
        tray->send(*session_item(4000000, inner));
        EXPECT_TRUE(wait_until([&] { return service.trace.contains("which does not exist"); }));
    });
    using forward_t = admission::forward_msg_t;
    EXPECT_EQ(fakes.packets<forward_t>(mine_a).size(), 1u);
    const auto to_b = fakes.packets<forward_t>(mine_b);
    ASSERT_EQ(to_b.size(), 2u);
    auto* item = dynamic_cast<prot::session_frame_pkt_t*>(to_b[0].get());
    ASSERT_NE(item, nullptr) << "the session gets the item itself";
    EXPECT_EQ(item->payload.size(), body_of(inner).size() + 1);
    const bool root = geteuid() == 0;
    EXPECT_EQ(fakes.packets<forward_t>(theirs).size(), root ? 1u : 0u)
        << "another desktop session's session only for root";
    EXPECT_EQ(service.trace.count("which does not exist"), 1u);
    EXPECT_EQ(service.trace.count("may not reach session"), root ? 0u : 1u);
}

// Notices go to the first tray or front end of the sender's desktop
// session (0x1a to every tray of it), never elsewhere.
TEST(routing_rows, notices_reach_the_tray_or_front_end_of_the_senders_desktop_session) {
    test::one_process_t service("rtntc", kind_t::frontend);
    recorded_sessions_t fakes(service.hub);
    const uint32_t tray_a = fakes.add_connection(uint32_t(kind_t::control), own_session);
    const uint32_t tray_b = fakes.add_connection(uint32_t(kind_t::control), own_session);
    const uint32_t viewer = fakes.add_connection(uint32_t(kind_t::frontend), own_session);
    const uint32_t far_tray = fakes.add_connection(uint32_t(kind_t::control), other_session);
    test::in_client_fiber([&] {
        auto sender = test::greeted_client(service.names, service.row);
        sender->send(ipc_pkt_1d_t(1, "notice"));
        sender->send(ipc_pkt_1a_t(2, 1));
        sender->send(ipc::ipc_pkt_75_t());
        sender->send(ipc::svc_value_pkt_t(1));
        EXPECT_TRUE(wait_until([&] { return fakes.got(tray_a).size() == 3; }));
    });
    auto codes = [&](uint32_t id) {
        std::vector<uint8_t> out;
        for (const prot::packet_ref_t& p : fakes.packets<send_packet_msg_t>(id))
            out.push_back(p->type_code());
        return out;
    };
    EXPECT_EQ(codes(tray_a), (std::vector<uint8_t>{0x1d, 0x1a, 0x75}));
    EXPECT_EQ(codes(tray_b), (std::vector<uint8_t>{0x1a})) << "only 0x1a goes to every tray";
    EXPECT_EQ(codes(far_tray), std::vector<uint8_t>{});
    EXPECT_EQ(codes(viewer), std::vector<uint8_t>{0x2d})
        << "the first front end, here the sender's";
}

// A print event reaches the front ends and backends of the desktop session
// it names, not the sender's; a finished one with a name writes one
// printer line; a wrong marker is dropped with an error line.
TEST(routing_rows, print_events_reach_the_named_desktop_session) {
    ::test::temp_dir_t folder;
    set_trace_folders((folder.path() + "/global").c_str(), folder.path().c_str());
    test::hub_store_t store;
    store.store.values["qx.features.file_transfer_log"] = "true";
    test::one_process_t service("rtprn", kind_t::backend, store.options());
    recorded_sessions_t fakes(service.hub);
    const uint32_t named_viewer = fakes.add_connection(uint32_t(kind_t::frontend), other_session);
    const uint32_t named_backend = fakes.add_connection(uint32_t(kind_t::backend), other_session);
    const uint32_t named_tray = fakes.add_connection(uint32_t(kind_t::control), other_session);
    const uint32_t own_viewer = fakes.add_connection(uint32_t(kind_t::frontend), own_session);
    test::in_client_fiber([&] {
        auto backend = test::greeted_client(service.names, service.row);
        ipc::ipc_pkt_4f_t event(2, other_session);
        event.record.kind = 5;
        event.record.data = base::shared_buffer_t::from_bytes("report.pdf", 10);
        backend->send(event);
        ipc::ipc_pkt_4f_t wrong(3, other_session);
        backend->send(wrong);
        EXPECT_TRUE(wait_until([&] { return service.trace.contains("print event with value 3"); }));
    });
    EXPECT_EQ(fakes.got(named_viewer).size(), 1u);
    EXPECT_EQ(fakes.got(named_backend).size(), 1u);
    EXPECT_EQ(fakes.got(named_tray).size(), 0u);
    EXPECT_EQ(fakes.got(own_viewer).size(), 0u);
    std::ifstream in(folder.file("file_transfer_trace.txt"));
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(service.trace.count("print event with value"), 1u);
    size_t lines = 0;
    for (size_t at = text.str().find("Printer"); at != std::string::npos;
         at = text.str().find("Printer", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << text.str();
    EXPECT_NE(text.str().find("'report.pdf'"), std::string::npos);
    set_trace_folders("", "");
}

// A request for a backend is answered at once when no backend runs; with
// one, its answer reaches the requester and the pending entry goes. After
// the requester closed, the answer is dropped and the entry goes as well;
// a requester's dispatcher told to quit takes its entries with it.
TEST(routing_rows, backend_requests_and_their_answers) {
    test::one_process_t service("rtbk", kind_t::frontend);
    test::row_t backend_row(service.names, kind_t::backend);
    auto pending = [&] {
        size_t n = 0;
        service.hub.on_scheduler([&] { n = service.hub.hub().pending_backend_requests.size(); });
        return n;
    };
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, service.row);
        viewer->send(ipc::svc_id_list_pkt_t(7, 0, {11, 12}));
        arrived_t answer = viewer->next();
        EXPECT_EQ(answer.type, 0x67);
        EXPECT_EQ(answer.body, body_of(ipc::svc_account_value_pkt_t(7))) << "no backend: at once";

        std::vector<uint8_t> greeting;
        auto backend = test::greeted_client(service.names, backend_row, &greeting);
        EXPECT_EQ(greeting.back(), 0x66) << "the collected items are replayed";
        viewer->send(ipc::svc_id_list_pkt_t(8, 0, {13}));
        arrived_t request = backend->next();
        EXPECT_EQ(request.type, 0x66);
        EXPECT_EQ(request.body, body_of(ipc::svc_id_list_pkt_t(8, 0, {13})));
        EXPECT_EQ(pending(), 1u);
        backend->send(ipc::svc_account_value_pkt_t(8));
        answer = viewer->next();
        EXPECT_EQ(answer.type, 0x67);
        EXPECT_EQ(answer.body, body_of(ipc::svc_account_value_pkt_t(8)));
        EXPECT_EQ(pending(), 0u);
        backend->send(ipc::svc_account_value_pkt_t(8));
        EXPECT_EQ(viewer->next(300).type, 0) << "an answer nobody waits for is dropped";

        viewer->send(ipc::svc_id_list_pkt_t(9, 0, {}));
        EXPECT_EQ(backend->next().type, 0x66);
        viewer.reset();
        EXPECT_TRUE(wait_until([&] { return service.trace.contains("connection of "); }));
        EXPECT_EQ(pending(), 1u) << "a closed requester's entry waits for the answer";
        backend->send(ipc::svc_account_value_pkt_t(9));
        EXPECT_TRUE(wait_until([&] { return pending() == 0; }));

        // A dispatcher told to quit drops its process's entries at once.
        test::row_t second_row(service.names, kind_t::frontend);
        auto second = test::greeted_client(service.names, second_row);
        second->send(ipc::svc_id_list_pkt_t(10, 0, {}));
        EXPECT_EQ(backend->next().type, 0x66);
        EXPECT_EQ(pending(), 1u);
        service.hub.on_scheduler([&] {
            // Held here: the dispatcher's end removes its entry.
            fiber::fiber_ref_t dispatcher;
            for (const service_t::connection_t& c : service.hub.hub().connections)
                if (c.identity.handle.tag == second_row.handle().tag)
                    dispatcher = c.fiber;
            fiber::join(dispatcher.get());
        });
        EXPECT_EQ(pending(), 0u);
    });
    std::set<uint64_t> items;
    service.hub.on_scheduler([&] { items = service.hub.hub().backend_broadcast_items; });
    EXPECT_EQ(items, (std::set<uint64_t>{11, 12, 13}));
    EXPECT_TRUE(service.trace.contains("is gone")) << service.trace.contents();
}

// A request for the tray is answered {key, value, 0} without a tray; with
// one, the tray's answer reaches the requester.
TEST(routing_rows, tray_requests_and_their_answers) {
    test::one_process_t service("rttr", kind_t::frontend);
    test::row_t tray_row(service.names, kind_t::control);
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, service.row);
        ipc::svc_pair_pkt_t ask;
        ask.first = 4;
        ask.second = 1;
        viewer->send(ask);
        arrived_t answer = viewer->next();
        EXPECT_EQ(answer.type, 0x6b);
        EXPECT_EQ(answer.body, body_of(ipc::svc_pair_flag_pkt_t(4, 1, false)));

        auto tray = test::greeted_client(service.names, tray_row);
        ask.first = 5;
        viewer->send(ask);
        EXPECT_EQ(tray->next().type, 0x6a);
        tray->send(ipc::svc_pair_flag_pkt_t(5, 1, true));
        answer = viewer->next();
        EXPECT_EQ(answer.type, 0x6b);
        EXPECT_EQ(answer.body, body_of(ipc::svc_pair_flag_pkt_t(5, 1, true)));
    });
    size_t left = 1;
    service.hub.on_scheduler([&] { left = service.hub.hub().pending_tray_requests.size(); });
    EXPECT_EQ(left, 0u);
}

// Flag changes reach the tray and the table; set then cleared leaves it
// as before; a table grown past its buckets goes to a new tray in bucket
// order.
TEST(routing_rows, flag_changes_reach_the_tray_and_the_table) {
    test::one_process_t service("rtflag", kind_t::settings);
    // The namespace holds one tray per desktop session at a time.
    auto tray_row = std::make_unique<test::row_t>(service.names, kind_t::control);
    test::in_client_fiber([&] {
        auto window = test::greeted_client(service.names, service.row);
        auto tray = test::greeted_client(service.names, *tray_row);
        window->send(ipc_pkt_6d_t(0, 42, 1));
        window->send(ipc_pkt_6d_t(1, 42, 0));
        EXPECT_EQ(tray->next().body, body_of(ipc_pkt_6d_t(0, 42, 1)));
        EXPECT_EQ(tray->next().body, body_of(ipc_pkt_6d_t(1, 42, 0)));
        size_t count = 1;
        service.hub.on_scheduler([&] { count = service.hub.hub().flag_table.count(); });
        EXPECT_EQ(count, 0u) << "as before";

        base::hash_map_t<uint32_t, uint8_t> expected;
        for (uint32_t key = 100; key < 112; ++key) {
            window->send(ipc_pkt_6d_t(0, key, uint8_t(key)));
            apply_flag_change(expected, 0, key, uint8_t(key));
            EXPECT_EQ(tray->next().type, 0x6d);
        }
        EXPECT_GT(expected.bucket_count(), 5u) << "the table grew";
        tray.reset();
        tray_row.reset();
        EXPECT_TRUE(wait_until([&] { return service.hub.connections().size() == 1; }));
        test::row_t late_row(service.names, kind_t::control);
        // A tray that comes now is greeted with the whole table.
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(service.names.prefix(), false));
        test::local_client_t late(space, late_row.handle(),
                                  space.find_service(service.names.prefix()));
        late.send(ipc::ipc_hello_pkt_t());
        arrived_t got = late.next();
        while (got.type != 0 && got.type != ipc_pkt_6f_t::type_code)
            got = late.next();
        ipc_pkt_6f_t expected_packet;
        expected_packet.flags = expected;
        EXPECT_EQ(got.body, body_of(expected_packet)) << "every entry, in bucket order";
    });
}

// Clipboard changes reach the other sessions of the named desktop session
// through their gates, never the session they came from.
TEST(routing_rows, clipboard_changes_reach_the_other_sessions_of_the_desktop_session) {
    test::one_process_t service("rtclip", kind_t::control);
    recorded_sessions_t fakes(service.hub);
    const uint32_t gates = clipboard_gate_text | clipboard_gate_files;
    const uint32_t origin = fakes.add_session(own_session, gates);
    const uint32_t open = fakes.add_session(own_session, gates);
    const uint32_t closed = fakes.add_session(own_session, 0);
    const uint32_t theirs = fakes.add_session(other_session, gates);
    test::in_client_fiber([&] {
        auto tray = test::greeted_client(service.names, service.row);
        ipc::svc_session_notice_pkt_t contents(1, own_session, origin);
        tray->send(contents);
        ipc::svc_session_notice_pkt_t files(2, own_session, origin);
        files.value = 77;
        tray->send(files);
        tray->send(ipc::svc_session_notice_pkt_t(9, own_session, origin));
        EXPECT_TRUE(wait_until([&] { return fakes.got(open).size() == 2; }));
    });
    using send_t = admission::send_packet_msg_t;
    const auto to_open = fakes.packets<send_t>(open);
    ASSERT_EQ(to_open.size(), 2u);
    EXPECT_EQ(to_open[0]->type_code(), prot::sess_clipboard_pkt_t::type_code);
    auto* list = dynamic_cast<prot::sess_clip_file_list_pkt_t*>(to_open[1].get());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->kind, 1);
    EXPECT_EQ(list->transfer_id, 77u);
    EXPECT_TRUE(fakes.got(origin).empty()) << "never back to its origin";
    EXPECT_TRUE(fakes.got(closed).empty()) << "held back by the session's gates";
    EXPECT_TRUE(fakes.got(theirs).empty()) << "another desktop session";
    EXPECT_EQ(service.trace.count("not sent back to session"), 3u) << "whatever the op";
}

// Naming another desktop session, or an origin there, reaches nothing and
// logs one line (a sender that is not root).
TEST(routing_rows, a_clipboard_change_for_another_desktop_session_reaches_nothing) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may name any desktop session; the nobody child covers it";
    test::one_process_t service("rtclx", kind_t::control);
    recorded_sessions_t fakes(service.hub);
    const uint32_t gates = clipboard_gate_text;
    const uint32_t mine = fakes.add_session(own_session, gates);
    const uint32_t theirs = fakes.add_session(other_session, gates);
    test::in_client_fiber([&] {
        auto tray = test::greeted_client(service.names, service.row);
        tray->send(ipc::svc_session_notice_pkt_t(ipc::svc_session_notice_pkt_t::kind_clipboard,
                                                 other_session, 0));
        tray->send(ipc::svc_session_notice_pkt_t(ipc::svc_session_notice_pkt_t::kind_clipboard,
                                                 own_session, theirs));
        EXPECT_TRUE(wait_until([&] { return service.trace.count("not the sender's") == 2; }));
    });
    EXPECT_TRUE(fakes.got(mine).empty());
    EXPECT_TRUE(fakes.got(theirs).empty());
}

// The tray of the session's desktop session reports its script process,
// which is kept with its start time; another kind of process, or a
// process the tray's user does not own, sets nothing.
TEST(routing_rows, only_the_tray_of_the_desktop_session_sets_the_script_process) {
    test::one_process_t service("rtscr", kind_t::control);
    test::row_t viewer_row(service.names, kind_t::frontend);
    recorded_sessions_t fakes(service.hub);
    const uint32_t session = fakes.add_session(own_session);
    const base::process_handle_t self = base::process_handle_from_pid(getpid());
    auto held_pid = [&] {
        int32_t pid = -1;
        service.hub.on_scheduler([&] { pid = fakes.record(session)->reported_script().pid(); });
        return pid;
    };
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, viewer_row);
        viewer->send(ipc_pkt_55_t(session, self));
        EXPECT_TRUE(wait_until([&] { return service.trace.contains("may not name the script"); }));
        EXPECT_EQ(held_pid(), 0) << "not the tray";

        auto tray = test::greeted_client(service.names, service.row);
        tray->send(ipc_pkt_55_t(4000000, self));
        EXPECT_TRUE(wait_until(
            [&] { return service.trace.contains("script process for session 4000000"); }));
        if (geteuid() != 0) {
            // pid 1 runs as root.
            tray->send(ipc_pkt_55_t(session, base::process_handle_from_pid(1)));
            EXPECT_TRUE(wait_until([&] { return service.trace.contains("is not a process of"); }));
            EXPECT_EQ(held_pid(), 0);
        }
        tray->send(ipc_pkt_55_t(session, self));
        EXPECT_TRUE(wait_until([&] { return held_pid() == getpid(); }));
    });
    bool same = false;
    service.hub.on_scheduler(
        [&] { same = fakes.record(session)->reported_script().same_process(); });
    EXPECT_TRUE(same) << "kept with its owner and start time";
}

// The reported script process is stopped while it is still the process
// the tray reported; one that ended (its pid free for another process) is
// not signalled.
TEST(routing_rows, a_reported_script_process_is_stopped_only_while_it_is_the_same) {
    test::one_process_t service("rtstop", kind_t::control);
    recorded_sessions_t fakes(service.hub);
    const uint32_t session = fakes.add_session(own_session);
    ::test::child_process_t running({"/bin/sleep", "30"}, {});
    ::test::child_process_t ended({"/bin/sleep", "30"}, {});
    auto report = [&](const ::test::child_process_t& script) {
        test::in_client_fiber([&] {
            auto tray = test::greeted_client(service.names, service.row);
            tray->send(ipc_pkt_55_t(session, base::process_handle_from_pid(script.pid())));
            EXPECT_TRUE(wait_until([&] {
                int32_t pid = 0;
                service.hub.on_scheduler(
                    [&] { pid = fakes.record(session)->reported_script().pid(); });
                return pid == script.pid();
            }));
        });
    };
    auto stop = [&] {
        bool stopped = false;
        service.hub.on_scheduler([&] { stopped = fakes.record(session)->stop_script(); });
        return stopped;
    };
    report(running);
    EXPECT_TRUE(stop());
    EXPECT_EQ(running.wait_exit_for(::test::wait_ceiling_ms), -SIGTERM);
    EXPECT_FALSE(stop()) << "once";

    report(ended);
    ended.kill(SIGKILL);
    EXPECT_EQ(ended.wait_exit_for(::test::wait_ceiling_ms), -SIGKILL);
    EXPECT_FALSE(stop()) << "an ended process is not signalled";
    EXPECT_TRUE(service.trace.contains("no longer ours"));
}

// A process that announces a session packet above the frame cap: its
// channel closes with a log line; the sessions and every other connection
// carry on.
TEST(routing_rows, an_oversize_session_packet_closes_only_its_channel) {
    test::one_process_t service("rtbig", kind_t::control);
    test::row_t viewer_row(service.names, kind_t::frontend);
    recorded_sessions_t fakes(service.hub);
    const uint32_t session = fakes.add_session(own_session);
    test::in_client_fiber([&] {
        auto viewer = test::greeted_client(service.names, viewer_row);
        // The tray's own stream refuses to send so much; this one writes
        // the frames itself.
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(service.names.prefix(), false));
        ipc::ipc_stream_ref_t tray(new ipc::ipc_stream_t(vexnet::framing_raw));
        tray->connect(space, service.row.handle(), space.find_service(service.names.prefix()));
        auto frame = [](uint32_t length, const std::vector<uint8_t>& bytes) {
            std::vector<uint8_t> out = {uint8_t(length >> 24), uint8_t(length >> 16),
                                        uint8_t(length >> 8), uint8_t(length)};
            out.insert(out.end(), bytes.begin(), bytes.end());
            return out;
        };
        std::vector<uint8_t> hello = {ipc::ipc_hello_pkt_t::type_code};
        const std::vector<uint8_t> hello_body = body_of(ipc::ipc_hello_pkt_t());
        hello.insert(hello.end(), hello_body.begin(), hello_body.end());
        const std::vector<uint8_t> greeting = frame(uint32_t(hello.size()), hello);
        EXPECT_EQ(tray->send(greeting.data(), uint32_t(greeting.size())), result_success);
        EXPECT_TRUE(wait_until([&] { return service.hub.connections().size() == 2; }));
        const std::vector<uint8_t> big = frame(70u << 20, std::vector<uint8_t>(4096, 0x03));
        EXPECT_EQ(tray->send(big.data(), uint32_t(big.size())), result_success);
        fiber::timer_t limit;
        limit.start(10000);
        bool closed = false;
        while (fiber::msg_ref_t m = fiber::receive(false)) {
            if (fiber::msg_as_from<vexnet::close_msg_t>(m, tray.get())) {
                closed = true;
                break;
            }
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
                break;
        }
        EXPECT_TRUE(closed) << "the tray's channel closes";
        tray->close();
        viewer->send(*session_item(session, prot::sess_clipboard_pkt_t()));
        ipc::svc_pair_pkt_t ask;
        ask.first = 3;
        viewer->send(ask);
        EXPECT_EQ(viewer->next().type, 0x6b) << "the other connection carries on";
    });
    EXPECT_EQ(fakes.packets<admission::forward_msg_t>(session).size(), 1u)
        << "the session takes the next packet";
    EXPECT_TRUE(service.trace.contains("exceeds the maximum")) << service.trace.contents();
}

}  // namespace
}  // namespace service
