// tests/quiver/peers/net_peer.cpp: one client of a vexnet network in a
// process of its own, online at a relay of another process, with its
// network RPC service and a network apartment. The network tests run two
// of these: one publishes an echo object, the other calls it by the
// first one's client ID.
//
//   net_peer PORT CA IDENTITY publish        serves the object until killed
//   net_peer PORT CA IDENTITY hold           publishes it, never answers
//   net_peer PORT CA IDENTITY call PEER      calls it with call-backs, exits
//   net_peer PORT CA IDENTITY wait-call PEER one call the peer never answers
//   net_peer PORT CA IDENTITY mutual         publishes, reads the peer's ID
//                                            on standard input, calls it
//   net_peer PORT CA IDENTITY forge PEER ID  a raw socket to PEER whose
//                                            handshake claims client ID (or
//                                            "self": its own)
//   net_peer PORT CA IDENTITY swarm PEER N   N clients of this process
//                                            (identities IDENTITY on)
//                                            each connect to PEER and hold
//                                            on until killed
//   net_peer PORT CA IDENTITY lookups PEER N N look-ups at once, twice, over
//                                            one connection to PEER
//   net_peer PORT CA IDENTITY flood PEER N   a raw socket to PEER that sends
//                                            N look-up requests at once
//   net_peer PORT CA IDENTITY serve          publishes its network RPC
//                                            service to the other processes
//                                            of its installation
//   net_peer - - - remote-call PEER          no service of its own: calls
//                                            PEER through the service that
//                                            a "serve" process published
//   net_peer - - - remote-wait-call PEER     the same with one call the peer
//                                            never answers (as wait-call)
//   net_peer - - - remote-publish            no service of its own: publishes
//                                            the echo object through the
//                                            service of a "serve" process
//                                            and serves it until killed
//
// "serve" and the "remote-" modes share the installation named by
// QX_NET_PEER_SCOPE (the prefix of its inter-process names); "serve" says
// "serving" once published and "clients N" when the number of apartments
// of other processes registered with it changes, "remote-call" says "online ID" with the ID its
// apartment got, then what "call" says ("link KIND" as the service tells
// it) and "expired 0|1" for the connection to PEER.
//
// PORT is the relay's, CA its certificate in the escaped form it prints,
// IDENTITY the stored client identity (0 to 11). Lines on standard output:
// "online ID" first; "published"; "note N" when a posted note arrived;
// "bounce DEPTH VALUE", "link KIND", "callbacks N", "listener released",
// "done"; "calling" and
// then "failed CODE-NAME" or "returned" for wait-call; "answer KIND" (0:
// none, 2 accepted, 3 rejected) and "closed"/"open" for forge; after a
// mutual call "incoming 0|1": whether the one connection to the peer is
// the one the peer opened; per swarm client "connected" or "error CODE",
// then "held"; for lookups "open N refused N answered N" per round; for
// flood "answers N" and "open"/"closed"; "error TEXT". With QX_NET_PEER_ADMIT set, the
// service admits only that client ID as a peer; with QX_NET_PEER_IDLE_MS
// its idle time is that, and a call run ends with "idle closed" once the
// unused connection went. With QX_NET_PEER_DIRECT set, direct links are
// allowed and a call run goes on calling until its socket moved to one
// ("moved" or "not moved" before "link KIND").
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/system/folders.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "quiver/executor.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"
#include "quiver/vexnet/rpc_handshake.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "quiver/vexnet/vexnet_service_object.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/vexnet/echo_publisher.h"
#include "tests/quiver/vexnet/two_clients.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/wait.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/any_socket.h"
#include "vexnet/blob_msg.h"
#include "vexnet/send_queue.h"

namespace {

using namespace quiver;
namespace qt = quiver::test;

void say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

// Serves (or holds) the echo object until the process is killed; tells
// each note that arrives.
int publish(qt::client_t& client, bool serve) {
    qt::echo_publisher_t publisher(client, serve);
    if (!::test::fiber_wait_until([&] { return publisher.apartment != nullptr; })) {
        say("error no apartment");
        return 1;
    }
    say("published");
    size_t told = 0;
    for (;;) {
        (void)::test::fiber_wait_until([&] { return publisher.object->notes.size() > told; });
        while (told < publisher.object->notes.size())
            say("note " + std::to_string(publisher.object->notes[told++]));
    }
}

// PEER's echo object through `apartment`; null, said, when PEER published
// none.
iface_ptr_t<qt::i_echo_t> published_echo(vexnet_apartment_t& apartment, uint64_t peer) {
    iface_ptr_t<qt::i_echo_t> remote =
        query<qt::i_echo_t>(apartment.get_remote_object(peer, qt::echo_key));
    if (!remote)
        say("error nothing published");
    return remote;
}

// One call the peer holds: says "calling", then how the call ended.
void call_held(qt::i_echo_t& remote, const iface_ptr_t<qt::echo_object_t>& mine) {
    say("calling");
    try {
        (void)remote.bounce(iface_ptr_t<qt::i_echo_t>(mine.peek()), 0);
        say("returned");
    } catch (const except_t& e) {
        say(std::string("failed ") + e.name());
    }
}

int call(qt::client_t& client, uint64_t peer, bool wait_only) {
    runtime_guard_t guard((set_vexnet_apartment_service(client.service), flag_vexnet));
    vexnet_apartment_t* apartment = qt::own_network_apartment();
    if (!apartment) {
        say("error no apartment");
        return 1;
    }
    try {
        iface_ptr_t<qt::i_echo_t> remote = published_echo(*apartment, peer);
        if (!remote)
            return 1;
        iface_ptr_t<qt::echo_object_t> mine(new qt::echo_object_t(4));
        if (wait_only) {
            call_held(*remote.peek(), mine);
            return 0;
        }
        // Depth 0 answers at the peer; each further level calls this
        // process back during the call.
        for (uint32_t depth : {0u, 1u, 2u, 3u})
            say("bounce " + std::to_string(depth) + " " +
                std::to_string(remote->bounce(iface_ptr_t<qt::i_echo_t>(mine.peek()), depth)));
        remote->note(7);
        // With direct links allowed, calls go on while the socket moves
        // off the relay; each must come back with its answer.
        int extra = 0;
        if (getenv("QX_NET_PEER_DIRECT")) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool moved = false;
            while (!moved && std::chrono::steady_clock::now() < until) {
                moved = client.service->get_connection_info(peer).route_kind == 2;
                if (remote->bounce(iface_ptr_t<qt::i_echo_t>(mine.peek()), 1) != 4) {
                    say("error wrong answer");
                    return 1;
                }
                ++extra;
            }
            say(moved ? "moved" : "not moved");
            // And on over the direct link.
            for (int i = 0; i < 20; ++i, ++extra)
                if (remote->bounce(iface_ptr_t<qt::i_echo_t>(mine.peek()), 1) != 4) {
                    say("error wrong answer");
                    return 1;
                }
            fprintf(stderr, "calls around the move: %d\n", extra);
        }
        say("link " + std::to_string(client.service->get_connection_info(peer).route_kind));
        // Each further call called this side back once.
        say("callbacks " + std::to_string(mine->bounces.load() - extra));
        // The peer's references to this side's object went with its calls:
        // only this function holds it again.
        say(::test::fiber_wait_until([&] {
            apartment->receive_and_invoke();  // the peer's releases
            return mine->ref_count() == 1;
        })
                ? "listener released"
                : "listener held " + std::to_string(mine->ref_count()));
    } catch (const except_t& e) {
        say(std::string("error ") + e.name());
        return 1;
    }
    say("done");
    return 0;
}

// Both sides publish and call each other once each learns the other's ID:
// of two connections opened at once one stays, shared by both calls.
int mutual(qt::client_t& client) {
    qt::echo_publisher_t publisher(client, true);
    if (!::test::fiber_wait_until([&] { return publisher.runtime != nullptr; })) {
        say("error no apartment");
        return 1;
    }
    say("published");
    static std::atomic<uint64_t> peer{0};
    std::thread([] {
        std::string line;
        if (std::getline(std::cin, line))
            peer = strtoull(line.c_str(), nullptr, 10);
    }).detach();
    while (!peer.load())
        (void)::test::fiber_wait_until([&] { return peer.load() != 0; });
    const int rc = call(client, peer.load(), false);
    if (rc == 0 &&
        ::test::fiber_wait_until([&] { return client.service->connection(peer) != nullptr; }))
        say(std::string("incoming ") +
            (client.service->connection(peer)->peer_initiated() ? "1" : "0"));
    // The peer may still be calling: serve on until killed.
    for (;;)
        (void)::test::fiber_wait_until([] { return false; });
}

// Publishes the service for the other processes of the installation and
// serves their apartments until killed.
int serve(qt::client_t& client) {
    iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
    runtime_guard_t guard(flag_interproc, iface_ptr_t<i_executor_t>(reactor.peek()));
    vexnet_service_publication_t publication(client.service, client.service->logger());
    if (!publication.between_processes()) {
        say("error not published");
        return 1;
    }
    say("serving");
    size_t told = 0;
    for (;;) {
        (void)reactor->run_once(100);
        const size_t clients = publication.object()->remote_client_count();
        if (clients != told)
            say("clients " + std::to_string(told = clients));
    }
}

// This thread's network apartment, reached through another process's
// service: says "online ID", or "error no apartment" and gives null.
vexnet_apartment_t* announced_remote_apartment() {
    vexnet_apartment_t* apartment = qt::own_network_apartment();
    if (!apartment || !apartment->remote()) {
        say("error no apartment");
        return nullptr;
    }
    say("online " + std::to_string(apartment->get_rpc_address().client_id));
    return apartment;
}

// An apartment whose service is another process's: gets PEER's object
// through it and calls it with call-backs, on this process's main thread.
int remote_call(uint64_t peer, bool wait_only) {
    try {
        runtime_guard_t guard(flag_interproc | flag_vexnet);
        vexnet_apartment_t* apartment = announced_remote_apartment();
        if (!apartment)
            return 1;
        iface_ptr_t<qt::i_echo_t> remote = published_echo(*apartment, peer);
        if (!remote)
            return 1;
        iface_ptr_t<qt::echo_object_t> mine(new qt::echo_object_t(4));
        if (wait_only) {
            const auto start = std::chrono::steady_clock::now();
            call_held(*remote.peek(), mine);
            fprintf(stderr, "the call ended after %lld ms\n",
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count());
            // Without the service the runtime switches its network
            // apartment off.
            const iface_ptr_t<i_runtime_t> runtime = get_runtime();
            const iface_ptr_t<i_executor_t> loop = runtime->get_executor();
            say(::test::wait_until([&] {
                (void)loop->run_once(20);
                return (runtime->get_flags() & flag_vexnet) == 0;
            })
                    ? "network off"
                    : "network on");
            return 0;
        }
        for (uint32_t depth : {0u, 1u, 2u, 3u})
            say("bounce " + std::to_string(depth) + " " +
                std::to_string(remote->bounce(iface_ptr_t<qt::i_echo_t>(mine.peek()), depth)));
        remote->note(7);
        say("link " + std::to_string(apartment->get_vexnet_connection_info(peer).link_kind));
        say(std::string("expired ") + (apartment->is_connection_expired(peer) ? "1" : "0"));
        say("callbacks " + std::to_string(mine->bounces.load()));
        (void)::test::wait_until(
            [&] {
                get_runtime()->step();  // the peer's releases
                return mine->ref_count() == 1;
            },
            60000);
        say(mine->ref_count() == 1 ? "listener released"
                                   : "listener held " + std::to_string(mine->ref_count()));
        remote.clear();
    } catch (const except_t& e) {
        say(std::string("error ") + e.name());
        return 1;
    }
    say("done");
    return 0;
}

// An apartment whose service is another process's publishes the echo
// object through it for remote peers; says "online ID", "published", then
// each note that arrives, serving on this process's main thread.
int remote_publish() {
    try {
        runtime_guard_t guard(flag_interproc | flag_vexnet);
        vexnet_apartment_t* apartment = announced_remote_apartment();
        if (!apartment)
            return 1;
        iface_ptr_t<qt::echo_object_t> object(new qt::echo_object_t(9));
        if (!apartment->set_object(
                qt::echo_key, qt::iid_echo,
                iface_ptr_t<i_base_t>(static_cast<qt::i_echo_t*>(object.peek())))) {
            say("error not published");
            return 1;
        }
        say("published");
        const iface_ptr_t<i_executor_t> loop = get_runtime()->get_executor();
        size_t told = 0;
        for (;;) {
            (void)loop->run_once(100);
            while (told < object->notes.size())
                say("note " + std::to_string(object->notes[told++]));
        }
    } catch (const except_t& e) {
        say(std::string("error ") + e.name());
        return 1;
    }
}

// A hostile client: its handshake names another client than the one its
// socket proves. Tells the answer's kind and whether the peer then closed
// the socket.
int forge(qt::client_t& client, uint64_t peer, uint64_t claimed) {
    vexnet::any_socket_ref_t socket(
        new vexnet::any_socket_t(client.mgr.get(), vexnet::framing_varint));
    socket->connect(vexnet::address_t::from_client_id(uint32_t(peer)), {});
    if (!vexnet::test::wait_from<vexnet::connect_msg_t>(socket.get(), 30000)) {
        say("error no socket");
        return 1;
    }
    vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
    install_handshake_reader(*queue);
    send_handshake(*queue, claimed, rpc_handshake_t::request);
    uint8_t kind = 0;
    fiber::timer_t t;
    t.start(30000);
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (auto h = handshake_from(queue.get(), m)) {
            kind = h->handshake_type;
            break;
        }
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
            break;
    }
    say("answer " + std::to_string(kind));
    const bool closed = ::test::fiber_wait_until(
        [&] { return socket->state() != vexnet::any_socket_t::state_connected; });
    say(closed ? "closed" : "open");
    return 0;
}

// A connection user that only needs the connection to exist.
struct holder_t : i_vexnet_connection_listener_t {
    void vexnet_connection_receive(uint64_t, const base::shared_buffer_t&) override {}
    void vexnet_connection_rpc_address_logout(const rpc_address_logout_t&) override {}
    void vexnet_connection_closed(uint64_t, error_code_t) override {}
    bool is_alive() const override { return true; }
};

rpc_address_t holder_address(uint32_t n) {
    rpc_address_t a;
    a.process_id = uint32_t(getpid());
    a.thread_id = 1;
    a.fiber = n;
    return a;
}

// The first client is `client`; the others come online here. Each opens
// its connection to `peer` in turn; all hold on until the process ends.
// With QX_NET_PEER_RETRY set a refused client tries again for a while.
int swarm(qt::client_t& client, uint64_t peer, int count,
          const std::function<void(vexnet::test::mgr_store_t&)>& prepare, int identity) {
    static holder_t holder;
    std::vector<std::unique_ptr<qt::client_t>> others;
    for (int i = 0; i < count; ++i) {
        qt::client_t* c = &client;
        if (i > 0) {
            others.push_back(std::make_unique<qt::client_t>((identity + i) % 12, prepare));
            c = others.back().get();
            if (!c->start()) {
                say("error offline");
                continue;
            }
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            try {
                (void)c->service->acquire_connection(peer, holder_address(uint32_t(i + 1)),
                                                     &holder);
                say("connected");
                break;
            } catch (const except_t& e) {
                if (getenv("QX_NET_PEER_RETRY") && std::chrono::steady_clock::now() < until)
                    continue;
                say(std::string("error ") + e.name());
                break;
            }
        }
    }
    say("held");
    for (;;)
        (void)::test::fiber_wait_until([] { return false; });
}

// `count` look-ups at once over one connection: those beyond the bound on
// open ones are refused at once, the others all answered; a second round
// finds the bound free again.
int lookups(qt::client_t& client, uint64_t peer, int count) {
    static holder_t holder;
    vexnet_service_connection_ref_t c;
    try {
        c = client.service->acquire_connection(peer, holder_address(1), &holder);
    } catch (const except_t& e) {
        say(std::string("error ") + e.name());
        return 1;
    }
    for (int round = 0; round < 2; ++round) {
        int open = 0, refused = 0, answered = 0, found = 0;
        for (int i = 0; i < count; ++i) {
            try {
                (void)c->begin_storage_lookup(
                    qt::echo_key, [&](error_code_t code, const rpc_stub_address_t& stub) {
                        ++answered;
                        found += code == e_ok && stub.owner.client_id == peer;
                    });
                ++open;
            } catch (const except_t& e) {
                if (e.code() != resource_error) {
                    say(std::string("error ") + e.name());
                    return 1;
                }
                ++refused;
            }
        }
        if (!::test::fiber_wait_until([&] { return answered == open; })) {
            say("error unanswered " + std::to_string(open - answered));
            return 1;
        }
        say("open " + std::to_string(open) + " refused " + std::to_string(refused) + " answered " +
            std::to_string(found));
    }
    return 0;
}

// A raw client that sends `count` look-up requests at once after an honest
// handshake and counts the answers; tells whether the socket stayed open.
int flood(qt::client_t& client, uint64_t peer, int count) {
    vexnet::any_socket_ref_t socket(
        new vexnet::any_socket_t(client.mgr.get(), vexnet::framing_varint));
    socket->connect(vexnet::address_t::from_client_id(uint32_t(peer)), {});
    if (!vexnet::test::wait_from<vexnet::connect_msg_t>(socket.get(), 30000)) {
        say("error no socket");
        return 1;
    }
    vexnet::send_queue_ref_t queue(new vexnet::send_queue_t(socket.get(), true));
    install_handshake_reader(*queue);
    send_handshake(*queue, client.id, rpc_handshake_t::request);
    auto put_u64 = [](std::vector<uint8_t>& out, uint64_t v) {
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    std::vector<uint8_t> record;
    for (int i = 0; i < count; ++i) {
        record.clear();
        record.push_back(1);  // a look-up request
        put_u64(record, uint64_t(i) + 1);
        put_u64(record, qt::echo_key.first);
        put_u64(record, qt::echo_key.second);
        (void)queue->push(record.data(), uint32_t(record.size()), 3, 0);
    }
    queue->pump();
    int answers = 0;
    bool accepted = false;
    fiber::timer_t t;
    t.start(60000);
    while (answers < count) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &t))
            break;
        if (auto h = handshake_from(queue.get(), m)) {
            accepted = h->handshake_type == rpc_handshake_t::accepted;
            continue;
        }
        if (auto* blob = fiber::msg_as_from<vexnet::blob_msg_t>(m, queue.get()))
            answers += blob->bytes.size() > 0 && blob->bytes.data()[0] == 2;
        auto* news = fiber::msg_as<vexnet::base_msg_t>(m.get());
        if (news && news->is_from(socket.get()) &&
            (fiber::msg_as<vexnet::close_msg_t>(m.get()) ||
             fiber::msg_as<vexnet::error_msg_t>(m.get())))
            break;
    }
    say(std::string(accepted ? "accepted" : "not accepted") + " answers " +
        std::to_string(answers));
    say(socket->state() == vexnet::any_socket_t::state_connected ? "open" : "closed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: net_peer PORT CA IDENTITY MODE [PEER]\n");
        return 2;
    }
    const std::string port = argv[1];
    const std::string ca = base::string_t(argv[2]).unescape().c_str();
    const int identity = atoi(argv[3]);
    const std::string mode = argv[4];
    const uint64_t peer = argc > 5 ? strtoull(argv[5], nullptr, 10) : 0;
    // "self": the ID the socket proves, the honest request.
    const bool honest = argc > 6 && std::string(argv[6]) == "self";
    const uint64_t claimed = argc > 6 ? strtoull(argv[6], nullptr, 10) : 0;
    if (identity < 0 || identity > 11) {
        fprintf(stderr, "identity 0 to 11\n");
        return 2;
    }
    qt::register_echo_module();
    register_interproc_apartment();
    register_vexnet_apartment();
    if (const char* scope = getenv("QX_NET_PEER_SCOPE"))
        base::set_custom_prefix(scope);
    if (mode == "remote-call" || mode == "remote-wait-call" || mode == "remote-publish") {
        const int rc = mode == "remote-publish" ? remote_publish()
                                                : remote_call(peer, mode == "remote-wait-call");
        fflush(stdout);
        _exit(rc);
    }

    int rc = 1;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            const auto prepare = [&](vexnet::test::mgr_store_t& s) {
                s.values["qx.vexnet.boot_addrs"] = "127.0.0.1:" + port;
                s.values["qx.vexnet.conn_methods"] = "direct:" + port + "!";
                s.values["qx.vexnet.ca_certs"] = ca;
                s.values["qx.vexnet.direct"] = getenv("QX_NET_PEER_DIRECT") ? "true" : "false";
            };
            qt::client_t client(identity, prepare);
            if (const char* admit = getenv("QX_NET_PEER_ADMIT")) {
                const uint64_t allowed = strtoull(admit, nullptr, 10);
                client.service->set_admission(
                    [allowed](uint32_t id, const base::string_t&) { return id == allowed; });
            }
            // The swarms of one test come from one address.
            if (const char* limit = getenv("QX_NET_PEER_ADDRESS_LIMIT"))
                client.service->set_address_limit(strtoul(limit, nullptr, 10));
            if (const char* idle = getenv("QX_NET_PEER_IDLE_MS"))
                client.service->set_idle_timeout_ms(uint32_t(strtoul(idle, nullptr, 10)));
            if (!client.start()) {
                say("error offline");
                return;
            }
            say("online " + std::to_string(client.id));
            if (mode == "publish" || mode == "hold")
                rc = publish(client, mode == "publish");
            else if (mode == "call" || mode == "wait-call") {
                rc = call(client, peer, mode == "wait-call");
                // With an idle time set, the connection no apartment uses
                // any more closes after it.
                if (rc == 0 && getenv("QX_NET_PEER_IDLE_MS"))
                    say(::test::fiber_wait_until([&] { return !client.service->connection(peer); })
                            ? "idle closed"
                            : "idle kept");
            } else if (mode == "mutual")
                rc = mutual(client);
            else if (mode == "forge")
                rc = forge(client, peer, honest ? client.id : claimed);
            else if (mode == "swarm")
                rc = swarm(client, peer, int(claimed), prepare, identity);
            else if (mode == "lookups")
                rc = lookups(client, peer, int(claimed));
            else if (mode == "flood")
                rc = flood(client, peer, int(claimed));
            else if (mode == "serve")
                rc = serve(client);
            else
                say("error mode");
            // The run's result is out; the process ends without taking
            // its connections down one by one.
            fflush(stdout);
            _exit(rc);
        },
        "net_peer");
    scheduler.run();
    return rc;
}
