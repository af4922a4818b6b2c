#include "quiver/vexnet/vexnet_service_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "quiver/apartment.h"
#include "quiver/events.h"
#include "quiver/ids.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/message.h"
#include "quiver/runtime.h"
#include "quiver/vexnet/network_apartment.h"
#include "quiver/vexnet/quiver_debug_module.h"
#include "quiver/vexnet/quiver_impl_module.h"
#include "quiver/vexnet/rpc_handshake.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "tests/quiver/vexnet/connection_fixture.h"
#include "tests/relay/relay_mgr.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/blob_msg.h"

namespace quiver {
namespace {

using relay::test::use_relay;
using relay::test::wait_online;
using vexnet::test::run_in_fiber;

// Starts `host` with its event folder in `dir`, made private as the
// service's is, and waits for its service; false when none came.
bool start_host(vexnet_service_host_t& host, const ::test::temp_dir_t& dir) {
    chmod(dir.path().c_str(), 0700);
    host.set_event_folder(base::string_t(dir.path().c_str()));
    host.start(nullptr, nullptr, nullptr);
    return ::test::fiber_wait_until([&] { return host.service() != nullptr; });
}

// Client A opens a socket to client B by client ID through an in-process
// relay and speaks to it by hand; B's hub fiber hands the socket to a
// host whose service is online as B.
struct raw_peer_t {
    relay::test::relay_runner_t relay;
    std::unique_ptr<vexnet::test::vsock_pair_t> pair;
    uint32_t a_id = 0;
    uint32_t b_id = 0;
    vexnet_service_host_t host;
    vexnet_service_ref_t service{new vexnet_service_t(0)};
    vexnet::send_queue_ref_t queue;  // A's
    bool taken = false;
    bool hub_done = false;

    // Inside a fiber: both online, the socket open and B's hub fiber
    // waiting for its first record.
    bool open() {
        pair = std::make_unique<vexnet::test::vsock_pair_t>(use_relay(relay.port()));
        a_id = wait_online(*pair->a.get());
        b_id = wait_online(*pair->b.get());
        if (!a_id || !b_id)
            return false;
        service->set_identity(std::make_unique<rpc_service_identity_t>(
            0, service.get(), pair->b.get(), pair->b.store, nullptr, nullptr));
        service->online_changed(true);
        host.adopt_service(service);
        if (!pair->open(vexnet::address_t::from_client_id(b_id)))
            return false;
        queue = new vexnet::send_queue_t(pair->client.get(), true);
        install_handshake_reader(*queue);
        vexnet::any_socket_ref_t server = pair->server;
        fiber::spawn(
            *fiber::current_scheduler(),
            [this, server] {
                server->set_owner(fiber::current());
                vexnet::send_queue_ref_t q(new vexnet::send_queue_t(server.get(), true));
                host.install_rpc_hooks(*q);
                for (;;) {
                    fiber::msg_ref_t m = fiber::receive(true);
                    if (!m)
                        break;
                    if (fiber::msg_as_from<fiber::base_msg_t<void*>>(m, q.get())) {
                        taken = host.take_connection(m, server, q);
                        break;
                    }
                }
                q = nullptr;
                hub_done = true;
            },
            "hub");
        return true;
    }

    // Sends a request claiming `claimed`; the answer's kind (0: none).
    uint8_t handshake(uint64_t claimed) {
        send_handshake(*queue, claimed, rpc_handshake_t::request);
        fiber::timer_t t;
        t.start(::test::wait_ceiling_ms);
        while (fiber::msg_ref_t m = fiber::receive(true)) {
            if (auto h = handshake_from(queue.get(), m)) {
                EXPECT_EQ(h->client_id, b_id);
                return h->handshake_type;
            }
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
                return 0;
        }
        return 0;
    }

    void finish() {
        queue = nullptr;
        pair->client->close();
        EXPECT_TRUE(::test::fiber_wait_until([&] { return hub_done; }));
        service->set_identity(nullptr);
        pair.reset();
    }
};

TEST(vexnet_service_host_t, answers_handshakes_by_what_the_socket_proves) {
    struct row_t {
        const char* label;
        // Prepares B's service; the ID the request claims.
        std::function<uint64_t(raw_peer_t&)> prepare;
        bool accepted_when_b_smaller;
        bool accepted_when_b_larger;
        const char* logged;
        bool tie = false;
    } rows[] = {
        {"its own ID", [](raw_peer_t& r) { return uint64_t(r.a_id); }, true, true, ""},
        {"another client's ID", [](raw_peer_t& r) { return uint64_t(r.a_id) + 1; }, false, false,
         "claims another client ID"},
        {"its ID widened to 64 bits", [](raw_peer_t& r) { return uint64_t(r.a_id) | (1ull << 32); },
         false, false, "claims another client ID"},
        {"not on the access list",
         [](raw_peer_t& r) {
             r.service->set_admission([](uint32_t, const base::string_t&) { return false; });
             return uint64_t(r.a_id);
         },
         false, false, "access list"},
        {"B connects to A at the same time",
         [](raw_peer_t& r) {
             r.service->set_connecting(r.a_id, true);
             return uint64_t(r.a_id);
         },
         false, true, "", true},
        {"64 connections held",
         [](raw_peer_t& r) {
             for (uint64_t id = 1; id <= vexnet_service_t::max_connections; ++id)
                 EXPECT_TRUE(r.service->register_connection(
                     id << 33 >> 1,  // never a relay's client ID
                     new vexnet_service_connection_t(0, r.b_id, id, nullptr, nullptr, nullptr,
                                                     nullptr, false)));
             return uint64_t(r.a_id);
         },
         false, false, "too many connections"},
        {"8 connections held from its address",
         [](raw_peer_t& r) {
             const vexnet::peer_info_t& peer = r.pair->server->peer_info();
             EXPECT_TRUE(peer.flags & vexnet::peer_info_t::flag_online);
             const base::string_t from = peer.address.host_text();
             EXPECT_FALSE(from.empty());
             for (uint64_t id = 1; id <= vexnet_service_t::max_connections_per_address; ++id)
                 EXPECT_TRUE(r.service->register_connection(
                     id << 33 >> 1,
                     new vexnet_service_connection_t(0, r.b_id, id, nullptr, nullptr, nullptr,
                                                     nullptr, false),
                     from));
             return uint64_t(r.a_id);
         },
         false, false, "too many connections from its address"},
        {"8 connections held from another address",
         [](raw_peer_t& r) {
             for (uint64_t id = 1; id <= vexnet_service_t::max_connections_per_address; ++id)
                 EXPECT_TRUE(r.service->register_connection(
                     id << 33 >> 1,
                     new vexnet_service_connection_t(0, r.b_id, id, nullptr, nullptr, nullptr,
                                                     nullptr, false),
                     "192.0.2.7"));
             return uint64_t(r.a_id);
         },
         true, true, ""},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.label);
        ::test::trace_capture_t trace;
        run_in_fiber([&](fiber::scheduler_t&) {
            raw_peer_t peer;
            ASSERT_TRUE(peer.open());
            const uint64_t claimed = r.prepare(peer);
            const bool expect_accept =
                peer.b_id < peer.a_id ? r.accepted_when_b_smaller : r.accepted_when_b_larger;
            const size_t held = peer.service->connection_count();
            EXPECT_EQ(peer.handshake(claimed),
                      expect_accept ? rpc_handshake_t::accepted : rpc_handshake_t::rejected);
            if (expect_accept) {
                EXPECT_TRUE(::test::fiber_wait_until(
                    [&] { return peer.service->connection(peer.a_id) != nullptr; }));
                EXPECT_FALSE(peer.service->is_connection_expired(peer.a_id));
            } else {
                // A tie's loser closes the socket it opened, as a service
                // does; the winner waits for that close.
                if (r.tie) {
                    peer.queue = nullptr;
                    peer.pair->client->close();
                }
                EXPECT_TRUE(::test::fiber_wait_until([&] { return peer.hub_done; }))
                    << "a rejected socket is closed";
                EXPECT_EQ(peer.service->connection_count(), held);
            }
            peer.finish();
            EXPECT_TRUE(peer.taken);
            EXPECT_TRUE(peer.service->is_connection_expired(peer.a_id))
                << "an ended connection leaves the table";
        });
        if (*r.logged) {
            EXPECT_TRUE(trace.contains(r.logged));
        }
    }
}

// Once accepted, a look-up names only objects published for remote peers,
// and the answer carries this client's ID.
TEST(vexnet_service_host_t, an_accepted_peer_looks_up_published_objects) {
    run_in_fiber([&](fiber::scheduler_t&) {
        raw_peer_t peer;
        ASSERT_TRUE(peer.open());
        rpc_stub_address_t stub;
        stub.owner.process_id = 77;
        stub.object = 3;
        iface_ptr_t<i_base_t> published(new pipe_event_t());
        ASSERT_TRUE(peer.service->set_storage_object(vexnet_service_key, stub, published));
        EXPECT_FALSE(peer.service->set_storage_object(vexnet_service_key, rpc_stub_address_t()));
        EXPECT_EQ(peer.service->get_object(vexnet_service_key).peek(), published.peek())
            << "the first record stays";
        ASSERT_EQ(peer.handshake(peer.a_id), rpc_handshake_t::accepted);
        auto ask = [&](const base::guid_t& id) {
            base::shared_buffer_t bytes;
            iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&bytes, 0));
            iface_ptr_t<network_message_writer_t> w(new network_message_writer_t(out));
            w->write_u8(1);
            w->write_u64(11);
            w->write_u64(id.first);
            w->write_u64(id.second);
            (void)peer.queue->push(bytes.data(), w->position(), 3, 0);
            peer.queue->pump();
            fiber::timer_t t;
            t.start(::test::wait_ceiling_ms);
            while (fiber::msg_ref_t m = fiber::receive(true)) {
                if (auto* b = fiber::msg_as_from<vexnet::blob_msg_t>(m, peer.queue.get())) {
                    iface_ptr_t<network_message_reader_t> r(new network_message_reader_t(b->bytes));
                    EXPECT_EQ(r->read_u8(), 2);
                    EXPECT_EQ(r->read_u64(), 11u);
                    rpc_stub_address_t found;
                    read_record(*r.peek(), found);
                    return found;
                }
                if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
                    break;
            }
            ADD_FAILURE() << "no answer";
            return rpc_stub_address_t();
        };
        const rpc_stub_address_t found = ask(vexnet_service_key);
        EXPECT_EQ(found.object, 3u);
        EXPECT_EQ(found.owner.process_id, 77u);
        EXPECT_EQ(found.owner.client_id, peer.b_id);
        EXPECT_TRUE(peer.service->unset_storage_object(vexnet_service_key));
        EXPECT_FALSE(peer.service->unset_storage_object(vexnet_service_key));
        EXPECT_FALSE(peer.service->get_object(vexnet_service_key));
        EXPECT_TRUE(ask(vexnet_service_key) == rpc_stub_address_t());
        peer.finish();
    });
}

// A stopped service leaves no peer waiting on a connection it held.
TEST(vexnet_service_host_t, a_stop_closes_the_accepted_connections) {
    run_in_fiber([&](fiber::scheduler_t&) {
        raw_peer_t peer;
        ASSERT_TRUE(peer.open());
        test::service_listener_t client;
        test::listener_t listener;
        peer.service->register_client(test::address_of(1, 2, 3), &client, &listener);
        ASSERT_EQ(peer.handshake(peer.a_id), rpc_handshake_t::accepted);
        ASSERT_TRUE(::test::fiber_wait_until(
            [&] { return peer.service->connection(peer.a_id) != nullptr; }));
        peer.service->kill_event();
        EXPECT_TRUE(peer.service->stop_requested());
        EXPECT_EQ(peer.service->connection_count(), 0u);
        EXPECT_EQ(listener.closed.size(), 1u) << "the registered client hears the end";
        EXPECT_TRUE(::test::fiber_wait_until([&] { return peer.hub_done; }))
            << "the hub's fiber let the socket go";
        peer.finish();
    });
}

// Only this user's FIFOs stop the service: the quit event when no local
// client is left (now or at the sweep that removes the last), the kill
// event at once; a signal left from an earlier run is no request.
TEST(vexnet_service_host_t, the_stop_events_end_the_service_by_their_rules) {
    struct row_t {
        const char* label;
        const char* event;
        bool with_client;
        bool set_before_start;
        bool stops_at_once;
    } rows[] = {
        {"quit without clients", vexnet_quit_event_name, false, false, true},
        {"quit with a client", vexnet_quit_event_name, true, false, false},
        {"kill with a client", vexnet_kill_event_name, true, false, true},
        {"a quit left from before the start", vexnet_quit_event_name, false, true, false},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.label);
        ::test::temp_dir_t dir;
        chmod(dir.path().c_str(), 0700);
        const base::string_t folder(dir.path().c_str());
        run_in_fiber([&](fiber::scheduler_t&) {
            iface_ptr_t<named_event_t> setter(new named_event_t(folder, 0600, -1));
            ASSERT_TRUE(setter->open(base::string_t(r.event)));
            if (r.set_before_start)
                setter->set();
            vexnet_service_host_t host;
            host.set_event_folder(folder);
            host.start(nullptr, nullptr, nullptr);
            ASSERT_TRUE(::test::fiber_wait_until([&] { return host.service() != nullptr; }));
            vexnet_service_ref_t service = host.service();
            test::service_listener_t client;
            test::listener_t listener;
            if (r.with_client) {
                EXPECT_EQ(service->register_client(test::address_of(1, 2, 3), &client, &listener),
                          0u)
                    << "offline";
            }
            if (!r.set_before_start)
                setter->set();
            if (r.stops_at_once) {
                EXPECT_TRUE(::test::fiber_wait_until([&] { return !host.service(); }));
            } else if (r.with_client) {
                ASSERT_TRUE(::test::fiber_wait_until([&] { return service->quit_requested(); }));
                service->on_rpc_address_logout(rpc_address_logout_t());
                EXPECT_TRUE(host.service()) << "the client is alive: the service runs on";
                client.alive = false;
                listener.alive = false;
                service->on_rpc_address_logout(rpc_address_logout_t());
                EXPECT_TRUE(::test::fiber_wait_until([&] { return !host.service(); }))
                    << "the sweep removed the last client";
                EXPECT_EQ(service->client_count(), 0u);
            } else {
                (void)::test::fiber_wait_until([&] { return false; }, 300);
                EXPECT_TRUE(host.service());
                EXPECT_FALSE(service->quit_requested());
                setter->set();
                EXPECT_TRUE(::test::fiber_wait_until([&] { return !host.service(); }))
                    << "a new signal is heard";
            }
            host.stop();
        });
    }
}

// What a runtime that asks for the network apartment gets, as the
// program's start-up registers it: the running host's service on the
// host's thread, a clean rpc_apartment_not_supported without a service
// or on another thread.
TEST(vexnet_service_host_t, a_runtime_gets_the_network_apartment_while_a_host_runs) {
    register_vexnet_apartment();
    // The error a fiber of a fresh scheduler gets asking for one now (0:
    // it got one).
    const auto ask_elsewhere = [] {
        error_code_t got = e_fail;
        std::thread([&] {
            run_in_fiber([&](fiber::scheduler_t&) {
                try {
                    runtime_guard_t guard(flag_vexnet);
                    got = e_ok;
                } catch (const except_t& e) {
                    got = e.code();
                }
            });
        }).join();
        return got;
    };
    run_in_fiber([&](fiber::scheduler_t&) {
        const auto ask_here = [] {
            try {
                runtime_guard_t guard(flag_vexnet);
                iface_ptr_t<i_rpc_apartment_provider_t> provider =
                    query<i_rpc_apartment_provider_t>(get_runtime());
                EXPECT_TRUE(provider && provider->get_rpc_apartment(apartment_vexnet));
                return e_ok;
            } catch (const except_t& e) {
                return e.code();
            }
        };
        EXPECT_EQ(ask_here(), rpc_apartment_not_supported) << "no service in this process";
        EXPECT_FALSE(get_runtime()) << "the failed runtime is gone";

        ::test::temp_dir_t dir;
        vexnet_service_host_t host;
        ASSERT_TRUE(start_host(host, dir));
        EXPECT_EQ(ask_here(), e_ok) << "the host's service";
        EXPECT_EQ(ask_elsewhere(), rpc_apartment_not_supported) << "another thread";

        // A service the process named itself stays.
        vexnet_service_ref_t named(new vexnet_service_t(0));
        set_vexnet_apartment_service(named);
        host.stop();
        EXPECT_FALSE(host.service());
        EXPECT_EQ(ask_here(), e_ok) << "the named service outlives the host";
        set_vexnet_apartment_service(nullptr);
        EXPECT_EQ(ask_here(), rpc_apartment_not_supported);
    });
}

// While the host runs, every runtime of the process finds the service
// object under its key in the in-process object storage and asks it about
// connections, from the host's scheduler and from another thread; the key
// is free again once the host stopped.
TEST(vexnet_service_host_t, publishes_the_service_object_in_the_process) {
    register_vexnet_apartment();
    // What a runtime on the calling thread or fiber finds: -1 nothing,
    // else whether client 5's connection expired (none: it did) with the
    // link kind its information gives.
    const auto ask = [] {
        runtime_guard_t guard;
        iface_ptr_t<i_inproc_apartment_t> storage =
            query<i_inproc_apartment_t>(get_runtime()->get_inproc_object_storage());
        iface_ptr_t<i_base_t> found = storage->get_object(vexnet_service_key);
        auto lifecycle = query<quiver_debug::i_vexnet_connection_lifecycle_t>(found);
        auto info = query<quiver_impl::i_vexnet_connection_info_t>(found);
        if (!lifecycle || !info)
            return -1;
        const bool expired = lifecycle->is_connection_expired(vexnet_client_id_t{5});
        return int(expired) * 10 + int(info->get_connection_info(vexnet_client_id_t{5}).link_kind);
    };
    run_in_fiber([&](fiber::scheduler_t&) {
        EXPECT_EQ(ask(), -1) << "no host yet";
        ::test::temp_dir_t dir;
        vexnet_service_host_t host;
        ASSERT_TRUE(start_host(host, dir));
        EXPECT_EQ(ask(), 10) << "the host's scheduler";
        std::atomic<int> elsewhere{-2};
        std::thread other([&] { elsewhere = ask(); });
        EXPECT_TRUE(::test::fiber_wait_until([&] { return elsewhere.load() != -2; }));
        other.join();
        EXPECT_EQ(elsewhere.load(), 10) << "another thread";
        host.stop();
        EXPECT_EQ(ask(), -1) << "the stopped host withdrew it";
    });
}

// A runtime of a thread without the service that also has the
// inter-process apartment finds the host's service object in the
// installation's inter-process storage: its network apartment asks the
// service through it, is the service's client, and leaves at once when
// the runtime drops it. Without the published object the maker gives up
// after its attempts; without the inter-process apartment it does not
// look.
TEST(vexnet_service_host_t, a_runtime_elsewhere_reaches_the_service_between_processes) {
    ::test::name_scope_t scope("qxvh");
    base::set_custom_prefix(scope.text().c_str());
    register_interproc_apartment();
    register_vexnet_apartment();
    set_vexnet_service_search_attempts(3);
    // A plain thread's runtime with `flags`: whether it got an apartment
    // through the object, and its answers on client 5.
    struct answer_t {
        error_code_t code = e_fail;
        bool remote = false;
        bool expired = false;
        int32_t link_kind = -1;
    };
    const auto ask = [](uint32_t flags) {
        answer_t answer;
        std::thread([&] {
            try {
                runtime_guard_t guard(flags);
                iface_ptr_t<i_rpc_apartment_t> apartment =
                    query<i_rpc_apartment_provider_t>(get_runtime())
                        ->get_rpc_apartment(apartment_vexnet);
                auto* net = dynamic_cast<vexnet_apartment_t*>(apartment.peek());
                answer.remote = net && net->remote();
                if (net) {
                    answer.expired = net->is_connection_expired(5);
                    answer.link_kind = net->get_vexnet_connection_info(5).link_kind;
                }
                answer.code = e_ok;
            } catch (const except_t& e) {
                answer.code = e.code();
            }
        }).join();
        return answer;
    };
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(flag_interproc | flag_vexnet).code, rpc_apartment_not_exists)
        << "nothing published";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    run_in_fiber([&](fiber::scheduler_t&) {
        ::test::temp_dir_t dir;
        vexnet_service_host_t host;
        ASSERT_TRUE(start_host(host, dir));
        const size_t before = host.service()->client_count();
        const auto elsewhere = [&](uint32_t flags) {
            answer_t got;
            std::atomic<bool> done{false};
            std::thread other([&] {
                got = ask(flags);
                done = true;
            });
            EXPECT_TRUE(::test::fiber_wait_until([&] { return done.load(); }));
            other.join();
            return got;
        };
        const answer_t got = elsewhere(flag_interproc | flag_vexnet);
        EXPECT_EQ(got.code, e_ok);
        EXPECT_TRUE(got.remote) << "through the published object";
        EXPECT_TRUE(got.expired) << "no connection to client 5";
        EXPECT_EQ(got.link_kind, 0);
        EXPECT_EQ(elsewhere(flag_vexnet).code, rpc_apartment_not_supported)
            << "no inter-process apartment";

        // The asking threads' apartments leave with their runtimes, on
        // the service's own time.
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return host.service()->client_count() == before;
        })) << "the askers left";

        // A runtime that drops its network apartment and lives on.
        std::atomic<int> phase{0}, go{0};
        std::thread keeper([&] {
            runtime_guard_t guard(flag_interproc | flag_vexnet);
            phase = 1;
            (void)::test::wait_until([&] { return go.load() >= 1; });
            get_runtime()->set_flags(flag_interproc);
            phase = 2;
            (void)::test::wait_until([&] { return go.load() >= 2; });
        });
        EXPECT_TRUE(::test::fiber_wait_until([&] { return phase.load() == 1; }));
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return host.service()->client_count() == before + 1;
        })) << "registered with the service";
        go = 1;
        EXPECT_TRUE(::test::fiber_wait_until([&] { return phase.load() == 2; }));
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return host.service()->client_count() == before;
        })) << "the apartment left";
        go = 2;
        keeper.join();
        host.stop();
    });
    set_vexnet_service_search_attempts(50);
    base::set_custom_prefix(nullptr);
}

// A runtime on another thread of the service's process that ends with its
// network apartment still open: the service drops it as a client.
TEST(vexnet_service_host_t, a_runtime_ending_on_another_thread_leaves_the_service) {
    ::test::name_scope_t scope("qxve");
    base::set_custom_prefix(scope.text().c_str());
    register_interproc_apartment();
    register_vexnet_apartment();
    run_in_fiber([&](fiber::scheduler_t&) {
        ::test::temp_dir_t dir;
        vexnet_service_host_t host;
        ASSERT_TRUE(start_host(host, dir));
        const size_t before = host.service()->client_count();
        std::atomic<int> phase{0}, go{0};
        std::thread ender([&] {
            {
                runtime_guard_t guard(flag_interproc | flag_vexnet);
                phase = 1;
                (void)::test::wait_until([&] { return go.load() >= 1; });
            }
            phase = 2;
        });
        EXPECT_TRUE(::test::fiber_wait_until([&] { return phase.load() == 1; }));
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return host.service()->client_count() == before + 1;
        })) << "registered with the service";
        go = 1;
        EXPECT_TRUE(::test::fiber_wait_until([&] { return phase.load() == 2; }));
        EXPECT_TRUE(::test::fiber_wait_until([&] {
            return host.service()->client_count() == before;
        })) << "the ended runtime's apartment is no client any more";
        ender.join();
        host.stop();
    });
    base::set_custom_prefix(nullptr);
}

// When the service goes, a network apartment that reached it through its
// object clears the network bit of its runtime's flags, and the runtime
// closes the apartment; the other bits stay.
TEST(vexnet_service_host_t, a_runtime_elsewhere_loses_the_network_apartment_with_the_service) {
    ::test::name_scope_t scope("qxvg");
    base::set_custom_prefix(scope.text().c_str());
    register_interproc_apartment();
    register_vexnet_apartment();
    run_in_fiber([&](fiber::scheduler_t&) {
        ::test::temp_dir_t dir;
        vexnet_service_host_t host;
        ASSERT_TRUE(start_host(host, dir));
        std::atomic<int> phase{0};
        std::atomic<uint32_t> flags{0};
        std::atomic<bool> kept{true};
        std::thread other([&] {
            runtime_guard_t guard(flag_interproc | flag_vexnet);
            iface_ptr_t<i_runtime_t> runtime = get_runtime();
            iface_ptr_t<i_executor_t> loop = runtime->get_executor();
            phase = 1;
            (void)::test::wait_until([&] {
                (void)loop->run_once(20);
                return (runtime->get_flags() & flag_vexnet) == 0;
            });
            flags = runtime->get_flags();
            kept = bool(
                query<i_rpc_apartment_provider_t>(runtime)->get_rpc_apartment(apartment_vexnet));
            phase = 2;
        });
        EXPECT_TRUE(::test::fiber_wait_until([&] { return phase.load() == 1; }));
        EXPECT_TRUE(::test::fiber_wait_until([&] { return host.service()->client_count() == 1; }))
            << "registered with the service";
        host.stop();
        EXPECT_TRUE(::test::fiber_wait_until([&] { return phase.load() == 2; }));
        other.join();
        EXPECT_EQ(flags.load(), flag_interproc) << "only the network bit cleared";
        EXPECT_FALSE(kept.load()) << "the runtime closed its network apartment";
    });
    base::set_custom_prefix(nullptr);
}

// The service observers of such an apartment hear the runtime's new flag
// word once, after the runtime closed the apartment; one removed before
// hears nothing, and the closed apartment lets every observer go.
TEST(vexnet_service_host_t, service_observers_hear_the_flag_word_when_the_service_goes) {
    ::test::name_scope_t scope("qxvo");
    base::set_custom_prefix(scope.text().c_str());
    register_interproc_apartment();
    register_vexnet_apartment();
    class observer_t final : public object_t<i_vexnet_service_observer_t> {
    public:
        i_base_t* query_interface(const iid_t& id) override {
            if (id == i_vexnet_service_observer_t::iid || id == iid_base)
                return answer(static_cast<i_vexnet_service_observer_t*>(this));
            return nullptr;
        }
        void vexnet_service_flags_changed(uint32_t flags) override {
            told.push_back(flags);
            // Told after the close: the storage is empty by then.
            storage_then = bool(get_runtime()->get_vexnet_object_storage());
        }
        std::vector<uint32_t> told;
        bool storage_then = true;
    };
    iface_ptr_t<observer_t> kept(new observer_t()), removed(new observer_t());
    run_in_fiber([&](fiber::scheduler_t&) {
        ::test::temp_dir_t dir;
        vexnet_service_host_t host;
        ASSERT_TRUE(start_host(host, dir));
        std::atomic<int> phase{0};
        std::thread other([&] {
            runtime_guard_t guard(flag_interproc | flag_vexnet);
            iface_ptr_t<i_runtime_t> runtime = get_runtime();
            iface_ptr_t<i_executor_t> loop = runtime->get_executor();
            iface_ptr_t<i_vexnet_apartment_t> face =
                query<i_vexnet_apartment_t>(runtime->get_vexnet_object_storage());
            if (face) {
                for (observer_t* o : {kept.peek(), kept.peek(), removed.peek()})
                    face->register_vexnet_service_observer(
                        iface_ptr_t<i_vexnet_service_observer_t>(o));
                face->remove_vexnet_service_observer(
                    iface_ptr_t<i_vexnet_service_observer_t>(removed.peek()));
            }
            phase = face ? 1 : 3;
            (void)::test::wait_until([&] {
                (void)loop->run_once(20);
                return (runtime->get_flags() & flag_vexnet) == 0;
            });
            (void)::test::wait_until([&] {
                (void)loop->run_once(20);
                return !kept->told.empty();
            });
            phase = 2;
        });
        EXPECT_TRUE(::test::fiber_wait_until([&] { return phase.load() != 0; }));
        ASSERT_EQ(phase.load(), 1) << "the storage answered the apartment's interface";
        EXPECT_TRUE(::test::fiber_wait_until([&] { return host.service()->client_count() == 1; }));
        host.stop();
        EXPECT_TRUE(::test::fiber_wait_until([&] { return phase.load() == 2; }));
        other.join();
    });
    EXPECT_EQ(kept->told, std::vector<uint32_t>{flag_interproc}) << "once, the new word";
    EXPECT_FALSE(kept->storage_then);
    EXPECT_TRUE(removed->told.empty());
    EXPECT_EQ(kept->ref_count(), 1u) << "let go";
    EXPECT_EQ(removed->ref_count(), 1u);
    base::set_custom_prefix(nullptr);
}

}  // namespace
}  // namespace quiver
