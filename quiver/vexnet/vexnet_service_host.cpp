#include "quiver/vexnet/vexnet_service_host.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "fiber/timer.h"
#include "quiver/events.h"
#include "quiver/executor.h"
#include "quiver/ids.h"
#include "quiver/inproc_apartment.h"
#include "quiver/runtime.h"
#include "quiver/vexnet/rpc_handshake.h"
#include "quiver/vexnet/vexnet_apartment.h"
#include "quiver/vexnet/vexnet_service_object.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/socket_msgs.h"

namespace quiver {

namespace {

// The peer's address as the relay or the link names it; empty when it
// names none.
base::string_t peer_address_of(const vexnet::any_socket_t& socket) {
    const vexnet::peer_info_t& peer = socket.peer_info();
    if (!(peer.flags & vexnet::peer_info_t::flag_online))
        return {};
    return peer.address.host_text();
}

class event_handler_t final : public object_t<i_event_handler_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_event_handler_t::iid || id == iid_base)
            return answer(static_cast<i_event_handler_t*>(this));
        return nullptr;
    }
    void handle_event(const iface_ptr_t<i_reactor_source_t>& source) override {
        if (fired)
            fired(source.peek());
    }
    std::function<void(i_reactor_source_t*)> fired;
};

// Waits up to `ms` for the peer to end `socket`. Whatever else arrives
// meanwhile goes back to the fiber afterwards.
void wait_for_peer_close(vexnet::any_socket_t& socket, uint32_t ms) {
    fiber::timer_t deadline;
    deadline.start(ms);
    fiber::msg_stash_t kept;
    while (socket.state() == vexnet::any_socket_t::state_connected) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &deadline))
            return;
        auto* news = fiber::msg_as<vexnet::base_msg_t>(m.get());
        if (news && news->is_from(&socket) &&
            (fiber::msg_as<vexnet::close_msg_t>(m.get()) ||
             fiber::msg_as<vexnet::error_msg_t>(m.get())))
            return;
        kept.stash(m);
    }
}

}  // namespace

vexnet_service_host_t::vexnet_service_host_t() : logger_("quiver_vexnet_host") {}

vexnet_service_host_t::~vexnet_service_host_t() {
    base::spinlock_guard_t guard(lock_);
    service_ = nullptr;
}

void vexnet_service_host_t::start(vexnet::connection_mgr_t* manager, base::config_store_t* store,
                                  vexnet::any_socket_t* acceptor) {
    if (main_fiber_.load())
        return;
    main_fiber_.assign(
        fiber::spawn_child(
            *fiber::current_scheduler(),
            [this, manager, store, acceptor] { main_fiber(manager, store, acceptor); },
            base::string_t("quiver_vexnet_service"))
            .get());
}

void vexnet_service_host_t::stop() { fiber::join_and_reset_noexcept(main_fiber_); }

void vexnet_service_host_t::set_admission(vexnet_service_t::admission_t admits) {
    admits_ = std::move(admits);
    if (vexnet_service_ref_t s = service())
        s->set_admission(admits_);
}

void vexnet_service_host_t::main_fiber(vexnet::connection_mgr_t* manager,
                                       base::config_store_t* store,
                                       vexnet::any_socket_t* acceptor) {
    logger_.debug("network RPC service starting");
    vexnet_service_ref_t service(new vexnet_service_t(flags_));
    service->set_admission(admits_);
    if (store)
        service->set_identity(std::make_unique<rpc_service_identity_t>(
            flags_, service.get(), manager, *store,
            manager ? manager->get_relay_conn() : vexnet::relay_conn_ref_t(), acceptor));
    {
        base::spinlock_guard_t guard(lock_);
        service_ = service;
    }
    // This process's runtimes reach other clients through it, unless the
    // process named another service first.
    (void)offer_vexnet_apartment_service(service);
    // The loop waits on the stop events and the fiber's messages at once.
    iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
    iface_ptr_t<event_handler_t> handler(new event_handler_t());
    iface_ptr_t<named_event_t> quit(new named_event_t(event_folder_, 0600, -1));
    iface_ptr_t<named_event_t> kill(new named_event_t(event_folder_, 0600, -1));
    const auto watch = [&](const iface_ptr_t<named_event_t>& event, const char* name) {
        if (!event->open(base::string_t(name))) {
            logger_.warning("no %s: the service stops only with its process", name);
            return false;
        }
        // A signal left from an earlier run is no request to this one (a
        // set leaves at most one byte).
        event->reset();
        iface_ptr_t<i_reactor_source_t> source(static_cast<i_reactor_source_t*>(event.peek()));
        reactor->add_source(source);
        reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
        return true;
    };
    bool watched[2] = {watch(quit, vexnet_quit_event_name), watch(kill, vexnet_kill_event_name)};
    handler->fired = [&](i_reactor_source_t* source) {
        if (source == static_cast<i_reactor_source_t*>(quit.peek()))
            service->quit_event();
        else if (source == static_cast<i_reactor_source_t*>(kill.peek()))
            service->kill_event();
    };
    service->set_stop_handler([&] { reactor->wakeup(); });
    // Other runtimes of this process ask the service object whether a
    // client's connection expired; the network apartments of other
    // processes reach the service through it. Its apartments are served
    // by this loop.
    std::optional<runtime_guard_t> runtime;
    std::optional<vexnet_service_publication_t> publication;
    try {
        runtime.emplace(flag_interproc, iface_ptr_t<i_executor_t>(reactor.peek()));
    } catch (const except_t& e) {
        // A program that makes no inter-process apartment publishes in
        // this process only.
        logger_.verbose("no inter-process apartment: %s", e.name());
    }
    try {
        if (!runtime)
            runtime.emplace(0, iface_ptr_t<i_executor_t>(reactor.peek()));
        publication.emplace(service, logger_);
    } catch (const except_t& e) {
        logger_.warning("the service object is not published: %s", e.name());
    }
    logger_.info("network RPC service runs");
    while (!service->stop_requested()) {
        const uint32_t result = reactor->run_once(0);
        if (result == run_woken)
            break;
        if (result != run_message)
            continue;
        fiber::msg_ref_t m = reactor->take_message();
        rpc_service_identity_t* identity = service->identity();
        if (m && (!identity || !identity->handle_message(m)))
            logger_.verbose("message %s dropped", fiber::msg_name(m.get()).c_str());
    }
    service->set_stop_handler(nullptr);
    publication.reset();
    runtime.reset();
    const struct {
        iface_ptr_t<named_event_t>& event;
        const char* name;
        bool watched;
    } stops[] = {{quit, vexnet_quit_event_name, watched[0]},
                 {kill, vexnet_kill_event_name, watched[1]}};
    base::string_t fifo;
    for (const auto& stop : stops) {
        if (!stop.watched)
            continue;
        iface_ptr_t<i_reactor_source_t> source(static_cast<i_reactor_source_t*>(stop.event.peek()));
        reactor->unsubscribe(source, iface_ptr_t<i_event_handler_t>(handler.peek()));
        reactor->remove_source(source);
        // Nobody can stop a service that ended: its FIFOs go with it, and
        // the private folder when nothing else of this user is left there.
        stop.event->close();
        fifo = stop.event->path_for(base::string_t(stop.name));
        if (!fifo.empty() && ::unlink(fifo.c_str()) != 0 && errno != ENOENT)
            logger_.warning("%s stays: errno %d", fifo.c_str(), errno);
    }
    const char* slash = std::strrchr(fifo.c_str(), '/');
    if (event_folder_.empty() && slash)
        (void)::rmdir(std::string(fifo.c_str(), size_t(slash - fifo.c_str())).c_str());
    handler->fired = nullptr;
    reactor->close();
    {
        base::spinlock_guard_t guard(lock_);
        service_ = nullptr;
    }
    withdraw_vexnet_apartment_service(service.get());
    service->set_identity(nullptr);
    logger_.info("network RPC service ended");
}

void vexnet_service_host_t::install_rpc_hooks(vexnet::send_queue_t& queue) {
    install_handshake_reader(queue);
}

vexnet_service_ref_t vexnet_service_host_t::service() const {
    base::spinlock_guard_t guard(lock_);
    return service_;
}

bool vexnet_service_host_t::started() const { return bool(main_fiber_.load()); }

void vexnet_service_host_t::adopt_service(const vexnet_service_ref_t& service) {
    base::spinlock_guard_t guard(lock_);
    service_ = service;
}

bool vexnet_service_host_t::take_connection(const fiber::msg_ref_t& first,
                                            const vexnet::any_socket_ref_t& socket,
                                            const vexnet::send_queue_ref_t& queue) {
    base::ref_ptr_t<rpc_handshake_t> hello = handshake_from(queue.get(), first);
    if (!hello)
        return false;
    vexnet_service_ref_t service = this->service();
    if (!service) {
        logger_.info("a handshake while no network RPC service runs");
        socket->close();
        return true;
    }
    const uint32_t socket_id = socket->peer_info().client_id;
    const uint64_t own = service->own_client_id();
    using verdict_t = vexnet_service_t::verdict_t;
    const base::string_t peer_address = peer_address_of(*socket);
    const verdict_t verdict =
        service->judge_request(socket_id, socket->peer_info().name, hello->client_id, peer_address);
    if (verdict != verdict_t::accept) {
        static const char* const reasons[] = {"",
                                              "it keeps its own",
                                              "it claims another client ID",
                                              "the socket proves no client ID",
                                              "the access list does not admit it",
                                              "too many connections",
                                              "this side is offline",
                                              "too many connections from its address"};
        // A tie is the normal end of two clients connecting at once; the
        // others are a peer's fault or this side's limits.
        if (verdict == verdict_t::reject_tie)
            logger_.verbose("connection of %u rejected: %s", socket_id, reasons[int(verdict)]);
        else
            logger_.warning("connection of %u (claiming %llu) rejected: %s", socket_id,
                            (unsigned long long)hello->client_id, reasons[int(verdict)]);
        send_handshake(*queue, own, rpc_handshake_t::rejected);
        // A peer that lost a tie closes its socket as soon as it reads the
        // answer. A close from this side too would be a second close of the
        // same tunnel; reaching the relay after the first, it can end the
        // tunnel of the connection both sides keep, whose ports are often
        // the same numbers. So this side closes only when the peer does not.
        if (verdict == verdict_t::reject_tie)
            wait_for_peer_close(*socket, 2 * service->connect_wait_ms());
        socket->close();
        return true;
    }
    try {
        vexnet_service_connection_ref_t connection(new vexnet_service_connection_t(
            service->flags(), own, socket_id, service.get(), service.get(), socket, queue, true));
        // Registered before the answer: a peer told "accepted" uses a
        // connection this side keeps.
        if (service->register_connection(socket_id, connection, peer_address)) {
            send_handshake(*queue, own, rpc_handshake_t::accepted);
            logger_.verbose("connection of %u accepted", socket_id);
            connection->run();
            service->unregister_connection(socket_id, connection.get());
        } else {
            // The one registered meanwhile serves; the peer finds it there.
            send_handshake(*queue, own, rpc_handshake_t::rejected);
            wait_for_peer_close(*socket, 2 * service->connect_wait_ms());
        }
        connection->attach(nullptr, nullptr);
    } catch (const except_t& e) {
        logger_.error("accepting %u: %s", socket_id, e.name());
    }
    socket->close();
    return true;
}

}  // namespace quiver
