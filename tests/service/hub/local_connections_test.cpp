// Local processes at the in-process service: who they are taken for, the
// first packet, the greeting by kind, refused duplicates, the signed
// configuration handed over before the greeting, session requests, the
// end of a connection and the packets the hub posts to it.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_info.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "ipc/ipc_packets.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "prot/session_frame.h"
#include "service/hub/desktop_accounts.h"
#include "service/hub/hub_packets.h"
#include "service/hub/internal/local_requests.h"
#include "service/hub/packet_msg.h"
#include "service/hub/service_msgs.h"
#include "service/hub/service_packets.h"
#include "tests/service/local_hub_fixture.h"
#include "tests/support/wait.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/address.h"
#include "vexnet/relay_config.h"

namespace service {
namespace {

using test::arrived_t;
using test::body_of;
using test::hub_store_t;
using test::in_client_fiber;
using test::local_client_t;
using test::local_hub_t;
using test::row_t;
using test::wait_until;

const service_t::connection_t* entry_of(const std::vector<service_t::connection_t>& entries,
                                        const base::process_handle_t& handle) {
    for (const auto& e : entries)
        if (e.identity.handle == handle)
            return &e;
    return nullptr;
}

TEST(local_connections, each_kind_is_greeted_with_its_packets_in_order) {
    struct case_t {
        const char* name;
        ipc::process_kind_t kind;
        bool discovery;
        bool backend_items;
        std::vector<uint8_t> greeting;
    };
    using kind_t = ipc::process_kind_t;
    const case_t cases[] = {
        {"tray", kind_t::control, true, true, {0x1a, 0x6f, 0x2a, 0x07}},
        {"front end with discovery", kind_t::frontend, true, true, {0x2a, 0x07, 0x46}},
        {"front end without discovery", kind_t::frontend, false, false, {0x2a, 0x07}},
        {"backend with collected items", kind_t::backend, true, true, {0x2a, 0x07, 0x66}},
        {"backend without items", kind_t::backend, true, false, {0x2a, 0x07}},
        {"settings", kind_t::settings, true, true, {0x2a, 0x07}},
    };
    test::uid_session_t sessions;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t names{"qxg"};
        hub_store_t store;
        if (!c.discovery)
            store.store.values["qx.features.discovery"] = "false";
        local_hub_t hub(names, store.options(), [&](service_t& s) {
            if (c.backend_items)
                s.backend_broadcast_items = {7, 9};
            s.flag_table.insert(5, 1);
        });
        row_t row(names, c.kind);
        in_client_fiber([&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            local_client_t client(space, row.handle(), space.find_service(names.prefix()));
            client.send(ipc::ipc_hello_pkt_t());
            std::vector<arrived_t> got;
            for (arrived_t a = client.next(500); a.type != 0; a = client.next(300))
                got.push_back(a);
            std::vector<uint8_t> types;
            for (const arrived_t& a : got) {
                types.push_back(a.type);
                std::vector<uint8_t> expected;
                switch (a.type) {
                case 0x2a: expected = {0}; break;                        // the hello is taken
                case 0x07: expected = body_of(ipc_pkt_07_t(13)); break;  // all layers
                case 0x1a: expected = body_of(ipc_pkt_1a_t(0, 0)); break;
                case 0x66: expected = body_of(ipc::svc_id_list_pkt_t(0, 0, {7, 9})); break;
                default: expected = a.body; break;
                }
                EXPECT_EQ(a.body, expected) << "packet " << int(a.type);
            }
            EXPECT_EQ(types, c.greeting);
            // The entry carries what the kernel said of this process.
            const auto entries = hub.connections();
            const service_t::connection_t* e = entry_of(entries, row.handle());
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->identity.kind, uint32_t(c.kind));
            EXPECT_EQ(e->identity.session, uint32_t(getuid()));
            EXPECT_EQ(e->credential.pid, getpid());
            EXPECT_EQ(e->credential.uid, uint32_t(getuid()));
        });
        EXPECT_EQ(hub.stop(), 1);
        EXPECT_TRUE(hub.hub().connections.empty()) << "the entry goes with its connection";
        EXPECT_EQ(hub.hub().tray_seen, c.kind == kind_t::control);
    }
}

// A hello asking to be the only one of its kind in its desktop session is
// refused while another is served; a hub refused so tells the first.
TEST(local_connections, a_second_unique_process_is_refused_and_a_hello_without_the_bit_is_served) {
    struct case_t {
        const char* name;
        ipc::process_kind_t kind;
        uint32_t second_flags;
        bool refused;
        bool first_told;  // the first gets 0x2d {2}
    };
    using kind_t = ipc::process_kind_t;
    const uint32_t unique = ipc::ipc_hello_pkt_t::flag_unique;
    const case_t cases[] = {
        {"second unique tray", kind_t::control, unique, true, false},
        {"second unique hub", kind_t::hub, unique, true, true},
        {"second tray without the bit", kind_t::control, 0, false, false},
    };
    test::uid_session_t sessions;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t names{"qxu"};
        local_hub_t hub(names);
        row_t row(names, c.kind);
        in_client_fiber([&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            const base::process_handle_t service = space.find_service(names.prefix());
            local_client_t first(space, row.handle(), service);
            ipc::ipc_hello_pkt_t hello;
            hello.flags = unique;
            first.send(hello);
            EXPECT_FALSE(first.arrived_types().empty()) << "the first is greeted";
            local_client_t second(space, row.handle(), service);
            hello.flags = c.second_flags;
            second.send(hello);
            if (c.refused) {
                const arrived_t refusal = second.next();
                EXPECT_EQ(refusal.type, 0x2a);
                EXPECT_EQ(refusal.body, std::vector<uint8_t>{1});
                EXPECT_EQ(second.next().type, 0);
                EXPECT_TRUE(second.closed());
            } else {
                EXPECT_EQ(second.arrived_types(), (std::vector<uint8_t>{0x1a, 0x6f, 0x2a, 0x07}));
            }
            const arrived_t told = first.next(300);
            if (c.first_told) {
                EXPECT_EQ(told.type, 0x2d);
                EXPECT_EQ(told.body, body_of(ipc::svc_value_pkt_t(2)));
            } else {
                EXPECT_EQ(told.type, 0);
            }
            EXPECT_FALSE(first.closed()) << "the first keeps its connection";
            const auto entries = hub.connections();
            EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                    [&](const service_t::connection_t& e) {
                                        return e.identity.kind == uint32_t(c.kind);
                                    }),
                      c.refused ? 1 : 2);
        });
    }
}

// What is not a served process: a connection whose handle the namespace
// does not know gets nothing; a first packet that is neither a hello nor a
// session request ends the connection.
TEST(local_connections, unknown_processes_and_other_first_packets_get_nothing) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxn"};
    ::test::trace_capture_t trace;
    local_hub_t hub(names);
    row_t row(names, ipc::process_kind_t::frontend);
    in_client_fiber([&] {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(names.prefix(), false));
        const base::process_handle_t service = space.find_service(names.prefix());
        base::process_handle_t stranger = row.handle();
        stranger.tag += 1000000;
        {
            local_client_t unknown(space, stranger, service);
            unknown.send(ipc::ipc_hello_pkt_t());
            EXPECT_EQ(unknown.next().type, 0);
            EXPECT_TRUE(unknown.closed());
        }
        {
            local_client_t other(space, row.handle(), service);
            other.send(ipc::ipc_delete_config_cache_pkt_t());
            EXPECT_EQ(other.next().type, 0);
            EXPECT_TRUE(other.closed());
        }
        EXPECT_TRUE(hub.connections().empty());
    });
    EXPECT_TRUE(trace.contains("is not known to the namespace: not served")) << trace.contents();
    EXPECT_TRUE(trace.contains("is neither a hello nor a session request")) << trace.contents();
    EXPECT_FALSE(trace.contains("request to delete the config cache"));
}

// With the configuration switched on and a signed configuration present,
// IPC 0x62 comes first and what the process sends before its 0x63 is
// handled after the greeting, in its order.
TEST(local_connections, the_signed_configuration_comes_before_the_greeting) {
    struct case_t {
        const char* name;
        const char* switch_value;  // null: absent
        bool configuration;
        bool handed_over;
    };
    const case_t cases[] = {
        {"switched on with a configuration", "true", true, true},
        {"switched on without one", "true", false, false},
        {"switched off", "false", true, false},
        {"absent", nullptr, true, false},
    };
    test::uid_session_t sessions;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t names{"qxc"};
        ::test::trace_capture_t trace;
        hub_store_t store;
        if (c.switch_value)
            store.store.values["qx.features.vexnet_config_layer"] = c.switch_value;
        local_hub_t hub(names, store.options(), [&](service_t& s) {
            const bool present = c.configuration;
            s.signed_configuration = [present] {
                return present ? base::ref_ptr_t<vexnet::relay_pkt_3d_t>(new vexnet::relay_pkt_3d_t)
                               : base::ref_ptr_t<vexnet::relay_pkt_3d_t>();
            };
        });
        row_t row(names, ipc::process_kind_t::settings);
        in_client_fiber([&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            local_client_t client(space, row.handle(), space.find_service(names.prefix()));
            client.send(ipc::ipc_hello_pkt_t());
            if (!c.handed_over) {
                EXPECT_EQ(client.arrived_types(), (std::vector<uint8_t>{0x2a, 0x07}));
                return;
            }
            EXPECT_EQ(client.next().type, 0x62);
            client.send(ipc::ipc_delete_config_cache_pkt_t());
            ipc::ipc_hello_pkt_t again;
            again.flags = 77;
            client.send(again);
            EXPECT_EQ(client.next(300).type, 0) << "no greeting before 0x63";
            client.send(ipc_pkt_63_t());
            EXPECT_EQ(client.arrived_types(), (std::vector<uint8_t>{0x2a, 0x07}));
        });
        if (!c.handed_over)
            continue;
        const std::string t = trace.contents();
        EXPECT_EQ(trace.count("before the configuration was taken: kept for later"), 2u) << t;
        const size_t greeted = t.find(" greeted");
        const size_t deleted = t.find("request to delete the config cache");
        const size_t again = t.find("(flags 77): ignored");
        ASSERT_NE(again, std::string::npos) << t;
        EXPECT_LT(greeted, deleted);
        EXPECT_LT(deleted, again);
    }
}

// A quit while the process has not confirmed the configuration ends the
// dispatcher without a greeting and without an entry left behind.
TEST(local_connections, a_quit_during_the_handover_leaves_no_greeting_and_no_entry) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxq"};
    ::test::trace_capture_t trace;
    hub_store_t store;
    store.store.values["qx.features.vexnet_config_layer"] = "true";
    local_hub_t hub(names, store.options(), [](service_t& s) {
        s.signed_configuration = [] {
            return base::ref_ptr_t<vexnet::relay_pkt_3d_t>(new vexnet::relay_pkt_3d_t);
        };
    });
    row_t row(names, ipc::process_kind_t::frontend);
    in_client_fiber([&] {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(names.prefix(), false));
        local_client_t client(space, row.handle(), space.find_service(names.prefix()));
        client.send(ipc::ipc_hello_pkt_t());
        EXPECT_EQ(client.next().type, 0x62);
        EXPECT_EQ(hub.connections().size(), 1u) << "entered before the handover";
        EXPECT_EQ(hub.stop(), 1);
        EXPECT_EQ(client.next().type, 0) << "no 0x07 after a quit";
        EXPECT_TRUE(client.closed());
    });
    EXPECT_TRUE(hub.hub().connections.empty());
    EXPECT_TRUE(trace.contains("told to quit while the configuration was handed over"));
    EXPECT_FALSE(trace.contains(" greeted")) << trace.contents();
}

// Session requests of a front end: the outgoing limit and the transport
// mode. This hub has no network side: an outgoing session is answered
// "not supported", a peer query with IPC 0x01 mode 0, and a playback of a
// path that names nothing, once the requester is ready, with (5, 15).
TEST(local_connections, session_requests_meet_the_outgoing_limit) {
    struct case_t {
        const char* name;
        const char* limit;   // qx.session.limit_outgoing, null: absent
        const char* direct;  // qx.vexnet.direct, null: absent
        uint32_t outgoing;   // outgoing sessions running
        uint32_t type;
        uint32_t flags;
        result_t answer;
        const char* mode;
    };
    const uint32_t no_direct = ipc::ipc_session_request_pkt_t::flag_no_direct;
    const case_t cases[] = {
        {"limit 2 reached", "2", nullptr, 2, 1, 0, outgoing_limit_reached, "direct"},
        {"below the limit", "2", nullptr, 1, 1, 0, result_not_supported, "direct"},
        {"limit 0: none", "0", nullptr, 5, 1, 0, result_not_supported, "direct"},
        {"not a number: none", "x", nullptr, 5, 1, 0, result_not_supported, "direct"},
        {"peer query not limited", "2", nullptr, 2, 2, 0, result_success, "direct"},
        {"playback not limited", "2", nullptr, 2, 3, 0, result_t::make_session_end(15), "direct"},
        {"direct off", nullptr, "false", 0, 1, 0, result_not_supported, "tunnel"},
        {"never direct asked", nullptr, "true", 0, 1, no_direct, result_not_supported, "tunnel"},
    };
    test::uid_session_t sessions;
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::name_scope_t names{"qxs"};
        ::test::trace_capture_t trace;
        hub_store_t store;
        if (c.limit)
            store.store.values["qx.session.limit_outgoing"] = c.limit;
        if (c.direct)
            store.store.values["qx.vexnet.direct"] = c.direct;
        local_hub_t hub(names, store.options(), [&](service_t& s) {
            for (uint32_t i = 0; i < c.outgoing; ++i) {
                base::ref_ptr_t<session_entry_t> e(new session_entry_t);
                e->kind = 2;
                s.sessions.push_back(e);
            }
            // An incoming session never counts.
            base::ref_ptr_t<session_entry_t> incoming(new session_entry_t);
            incoming->kind = 1;
            s.sessions.push_back(incoming);
        });
        row_t row(names, ipc::process_kind_t::frontend);
        in_client_fiber([&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            local_client_t client(space, row.handle(), space.find_service(names.prefix()));
            ipc::ipc_session_request_pkt_t request;
            request.kind = c.type;
            request.flags = c.flags;
            client.send(request);
            if (c.type == 3)
                client.send(ipc::ipc_recording_outgoing_pkt_t(false, ""));
            const arrived_t answer = client.next();
            if (c.type == 2) {
                EXPECT_EQ(answer.type, 0x01);
                EXPECT_EQ(answer.body, body_of(ipc::ipc_session_info_pkt_t()));
            } else {
                EXPECT_EQ(answer.type, 0x0b);
                EXPECT_EQ(answer.body, body_of(ipc::ipc_result_pkt_t(c.answer)));
            }
            EXPECT_EQ(client.next().type, 0);
            EXPECT_TRUE(client.closed());
        });
        EXPECT_TRUE(trace.contains(std::string("(") + c.mode + ")")) << trace.contents();
        size_t left = 0;
        hub.on_scheduler([&] { left = hub.hub().sessions.size(); });
        EXPECT_EQ(left, c.outgoing + 1) << "the request's record left the list";
    }
}

// Requests the process still waits on go when the dispatcher is told to
// quit and stay when its connection closes (their answers still come).
TEST(local_connections, pending_requests_go_on_a_quit_and_stay_on_a_close) {
    test::uid_session_t sessions;
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "close");
        ::test::name_scope_t names{"qxp"};
        ::test::trace_capture_t trace;
        local_hub_t hub(names);
        row_t row(names, ipc::process_kind_t::control);
        in_client_fiber([&] {
            ipc::ipc_namespace_t space;
            ASSERT_TRUE(space.open_existing(names.prefix(), false));
            auto client = std::make_unique<local_client_t>(space, row.handle(),
                                                           space.find_service(names.prefix()));
            client->send(ipc::ipc_hello_pkt_t());
            EXPECT_FALSE(client->arrived_types().empty());
            hub.on_scheduler([&] {
                service_t& s = hub.hub();
                ASSERT_EQ(s.connections.size(), 1u);
                const process_identity_t me = s.connections[0].identity;
                s.pending_backend_requests.push_back({1, me});
                s.pending_tray_requests.push_back({2, me});
                process_identity_t other = me;
                other.handle.tag += 1;
                s.pending_tray_requests.push_back({3, other});
            });
            if (quit) {
                EXPECT_EQ(hub.stop(), 1);
            } else {
                client.reset();
                EXPECT_TRUE(wait_until([&] { return trace.contains("connection of "); }));
                EXPECT_TRUE(wait_until([&] { return hub.connections().empty(); }));
            }
        });
        size_t backend = 0, tray = 0;
        if (quit) {
            backend = hub.hub().pending_backend_requests.size();
            tray = hub.hub().pending_tray_requests.size();
        } else {
            hub.on_scheduler([&] {
                backend = hub.hub().pending_backend_requests.size();
                tray = hub.hub().pending_tray_requests.size();
            });
        }
        EXPECT_EQ(backend, quit ? 0u : 1u);
        EXPECT_EQ(tray, quit ? 1u : 2u) << "another process's request stays";
    }
}

// What the hub posts to a connection reaches its process: a packet for a
// session as IPC 0x03 with the session's id, other packets unchanged, and
// a changed configuration layer as IPC 0x07.
TEST(local_connections, posted_packets_reach_the_process) {
    test::one_process_t p("qxf", ipc::process_kind_t::backend);
    p.serve([&](local_client_t& client, const std::vector<uint8_t>& greeting) {
        EXPECT_EQ(greeting, (std::vector<uint8_t>{0x2a, 0x07}));
        p.hub.on_scheduler([&] {
            service_t& s = p.hub.hub();
            const uint32_t me = uint32_t(getuid());
            EXPECT_TRUE(s.forward_to_connection(2, me, 77, new ipc_pkt_07_t(5)));
            EXPECT_TRUE(s.post_to_process(s.connections[0].identity, new ipc_pkt_07_t(9)));
            s.settings_changed(3);
        });
        prot::session_frame_pkt_t item;
        item.set_packet(ipc_pkt_07_t(5));
        item.channel = 77;
        const arrived_t forwarded = client.next();
        EXPECT_EQ(forwarded.type, 0x03);
        EXPECT_EQ(forwarded.body, body_of(item));
        const arrived_t posted = client.next();
        EXPECT_EQ(posted.type, 0x07);
        EXPECT_EQ(posted.body, body_of(ipc_pkt_07_t(9)));
        const arrived_t layer = client.next();
        EXPECT_EQ(layer.type, 0x07);
        EXPECT_EQ(layer.body, body_of(ipc_pkt_07_t(3)));
    });
}

// The account information cached for a desktop session goes with its last
// connection; the account link is one object per desktop session, shared
// by its connections.
TEST(local_connections, cached_account_information_goes_with_the_last_connection) {
    test::uid_session_t sessions;
    ::test::name_scope_t names{"qxa"};
    local_hub_t hub(names);
    row_t tray(names, ipc::process_kind_t::control);
    row_t front(names, ipc::process_kind_t::frontend);
    const uint32_t me = uint32_t(getuid());
    hub.on_scheduler([&] {
        account_info_t info;
        info.state = 1;
        info.text_a = "Ada";
        hub.hub().desktop_accounts().set(me, info);
        EXPECT_EQ(hub.hub().desktop_account_link(me).get(),
                  hub.hub().desktop_account_link(me).get());
        EXPECT_NE(hub.hub().desktop_account_link(me).get(),
                  hub.hub().desktop_account_link(me + 1).get());
    });
    auto cached = [&] {
        bool out = false;
        hub.on_scheduler([&] { out = hub.hub().desktop_accounts().cached(me); });
        return out;
    };
    in_client_fiber([&] {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(names.prefix(), false));
        const base::process_handle_t service = space.find_service(names.prefix());
        auto first = std::make_unique<local_client_t>(space, tray.handle(), service);
        auto second = std::make_unique<local_client_t>(space, front.handle(), service);
        first->send(ipc::ipc_hello_pkt_t());
        second->send(ipc::ipc_hello_pkt_t());
        EXPECT_FALSE(first->arrived_types().empty());
        EXPECT_FALSE(second->arrived_types().empty());
        first.reset();
        EXPECT_TRUE(wait_until([&] { return hub.connections().size() == 1; }));
        EXPECT_TRUE(cached()) << "another connection of the desktop session remains";
        second.reset();
        EXPECT_TRUE(wait_until([&] { return hub.connections().empty(); }));
        EXPECT_FALSE(cached()) << "the last connection took it along";
    });
}

// A message no row of the chain takes (a wrapper of IPC 0x37, a packet of
// another connection) is logged with its name and changes nothing: the
// connection is served on.
TEST(local_connections, a_message_no_row_takes_is_logged_and_the_connection_goes_on) {
    test::one_process_t p("qxm", ipc::process_kind_t::settings);
    p.serve([&](local_client_t& client, const std::vector<uint8_t>& greeting) {
        EXPECT_EQ(greeting, (std::vector<uint8_t>{0x2a, 0x07}));
        client.send(ipc_pkt_37_t());
        // A packet message whose source is another socket.
        p.post_to_connection(
            make_packet_msg<ipc_pkt_07_t>(&p.hub, prot::packet_ref_t(new ipc_pkt_07_t(4)), 0, 0));
        EXPECT_EQ(client.next(300).type, 0) << "nothing answers either";
        client.send(ipc::ipc_delete_config_cache_pkt_t());
        EXPECT_TRUE(
            wait_until([&] { return p.trace.contains("request to delete the config cache"); }));
        EXPECT_FALSE(client.closed());
    });
    EXPECT_EQ(p.trace.count("packet_msg_t from "), 2u) << p.trace.contents();
}

}  // namespace
}  // namespace service
