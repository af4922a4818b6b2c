#include "quiver/vexnet/vexnet_apartment.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/time/clock.h"
#include "fiber/fiber.h"
#include "quiver/except.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/message.h"
#include "quiver/vexnet/quiver_debug_module.h"
#include "quiver/vexnet/quiver_impl_module.h"
#include "quiver/vexnet/vexnet_service_object.h"

namespace quiver {

namespace {

const base::logger_t& net_logger() {
    static const base::logger_t logger("vexnet_apartment");
    return logger;
}

base::spinlock_t service_lock;
// The service and the scheduler it runs on (null outside a fiber).
struct apartment_service_t {
    vexnet_service_ref_t service;
    fiber::scheduler_t* scheduler = nullptr;
};
apartment_service_t* apartment_service = nullptr;

apartment_service_t current_service() {
    base::spinlock_guard_t guard(service_lock);
    return apartment_service ? *apartment_service : apartment_service_t();
}

std::atomic<uint32_t> search_attempts{50};

iface_ptr_t<i_rpc_apartment_t> make_remote_vexnet_apartment(const apartment_args_t& args);

// Starts a new apartment; one whose start throws is closed.
static iface_ptr_t<i_rpc_apartment_t> started(iface_ptr_t<vexnet_apartment_t> apartment) {
    try {
        apartment->start();
    } catch (...) {
        apartment->close();
        throw;
    }
    return iface_ptr_t<i_rpc_apartment_t>(static_cast<i_rpc_apartment_t*>(apartment.peek()));
}

iface_ptr_t<i_rpc_apartment_t> make_vexnet_apartment(const apartment_args_t& args) {
    const apartment_service_t current = current_service();
    if (!current.service) {
        if (args.flags && (*args.flags & flag_interproc))
            return make_remote_vexnet_apartment(args);
        net_logger().error("no network RPC service in this process");
        throw except_t(rpc_apartment_not_supported);
    }
    // The apartment calls the service and its connections directly: from
    // another thread that would race with the service's own fibers. There
    // it reaches the service through its published object, as another
    // process does, when it may.
    if (current.scheduler && current.scheduler != fiber::current_scheduler()) {
        if (args.flags && (*args.flags & flag_interproc))
            return make_remote_vexnet_apartment(args);
        net_logger().error("a network apartment runs only on the network RPC service's thread");
        throw except_t(rpc_apartment_not_supported);
    }
    return started(iface_ptr_t<vexnet_apartment_t>(new vexnet_apartment_t(args, current.service)));
}

// What a message from `client_id` may speak for: the engine checks every
// address it names as its own (a reply's call, a request's reply address,
// the holder of a release, a logged-out address) against it, so a peer
// acts only for itself.
rpc_address_t sender_of(uint64_t client_id) {
    rpc_address_t sender;
    sender.client_id = client_id;
    return sender;
}

// This thread and fiber in this process of this client: remote peers
// reply to it, and the runtime routes every other client's address here.
rpc_address_t own_network_address(uint64_t client_id) {
    rpc_address_t address = current_rpc_address();
    address.process_id = uint32_t(::getpid());
    address.client_id = client_id;
    return address;
}

}  // namespace

// What the service of another process tells this apartment, handed on
// while the apartment lives. Called by the inter-process apartment of the
// apartment's thread.
class vexnet_apartment_t::remote_listener_t final
    : public object_t<quiver_impl::i_vexnet_connection_listener_t,
                      quiver_impl::i_vexnet_service_listener_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver_impl::i_vexnet_connection_listener_t::iid || id == iid_base)
            return answer(static_cast<quiver_impl::i_vexnet_connection_listener_t*>(this));
        if (id == quiver_impl::i_vexnet_service_listener_t::iid)
            return answer(static_cast<quiver_impl::i_vexnet_service_listener_t*>(this));
        return nullptr;
    }
    void attach(vexnet_apartment_t* apartment) { apartment_ = apartment; }

    void vexnet_connection_closed(const vexnet_client_id_t& peer, int32_t reason) override {
        if (apartment_)
            apartment_->vexnet_connection_closed(peer.id, error_code_t(reason));
    }
    // The service names the sending client in the record's address.
    void vexnet_connection_receive(const base::shared_buffer_t& message) override {
        if (!apartment_)
            return;
        uint64_t from = 0;
        try {
            iface_ptr_t<network_message_reader_t> reader(new network_message_reader_t(message));
            (void)reader->read_u8();
            rpc_address_t sender;
            read_record(*reader.peek(), sender);
            from = sender.client_id;
        } catch (const except_t& e) {
            net_logger().warning("record of the service dropped: %s", e.name());
            return;
        }
        if (from == 0)
            return;
        apartment_->vexnet_connection_receive(from, message);
    }
    void vexnet_connection_rpc_address_logout(const rpc_address_logout_t& record) override {
        if (apartment_)
            apartment_->vexnet_connection_rpc_address_logout(record);
    }
    void vexnet_disconnected() override {
        if (apartment_)
            apartment_->vexnet_disconnected();
    }
    void vexnet_connected(const vexnet_client_id_t& own) override {
        if (apartment_)
            apartment_->vexnet_connected(own.id);
    }

private:
    vexnet_apartment_t* apartment_ = nullptr;
};

// Tells the apartment when the pair with the service's process ends.
class vexnet_apartment_t::service_watch_t final : public object_t<i_rpc_address_observer_t> {
public:
    service_watch_t(vexnet_apartment_t* apartment, const rpc_address_t& owner)
        : apartment_(apartment), owner_(owner) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_rpc_address_observer_t::iid || id == iid_base)
            return answer(static_cast<i_rpc_address_observer_t*>(this));
        return nullptr;
    }
    void on_rpc_address_logout(const rpc_address_logout_t& record) override {
        if (apartment_ && record.address.process_id == owner_.process_id &&
            record.address.thread_id == owner_.thread_id && record.address.fiber == owner_.fiber)
            apartment_->service_gone(error_code_t(record.code));
    }
    void detach() { apartment_ = nullptr; }

private:
    vexnet_apartment_t* apartment_;
    rpc_address_t owner_;
};

namespace {

iface_ptr_t<i_rpc_apartment_t> make_remote_vexnet_apartment(const apartment_args_t& args) {
    iface_ptr_t<i_inproc_apartment_t> local;
    iface_ptr_t<i_interproc_apartment_t> storage;
    if (args.provider) {
        local = query<i_inproc_apartment_t>(args.provider->get_rpc_apartment(apartment_inproc));
        storage =
            query<i_interproc_apartment_t>(args.provider->get_rpc_apartment(apartment_interproc));
    }
    if (!storage) {
        net_logger().error("no inter-process apartment to find the network RPC service");
        throw except_t(rpc_apartment_not_exists);
    }
    // The service's process may still be starting. In that process the
    // object is taken from the in-process storage: its calls, references
    // and the end of this thread's runtime then all pass the in-process
    // apartments, where the service hears of that end.
    iface_ptr_t<quiver_impl::i_vexnet_service_t> service;
    iface_ptr_t<i_rpc_address_observer_registry_t> registry;
    const uint32_t attempts = search_attempts.load();
    for (uint32_t i = 0; i < attempts && !service; ++i) {
        if (i)
            base::sleep_ms(100);
        if (local && (service = query<quiver_impl::i_vexnet_service_t>(
                          local->get_object(vexnet_service_key)))) {
            registry = query<i_rpc_address_observer_registry_t>(local);
            break;
        }
        service = query<quiver_impl::i_vexnet_service_t>(storage->get_object(vexnet_service_key));
        registry = query<i_rpc_address_observer_registry_t>(storage);
    }
    if (!service) {
        net_logger().error("no network RPC service published in this installation");
        throw except_t(rpc_apartment_not_exists);
    }
    vexnet_apartment_t::remote_service_t remote;
    remote.service = service;
    remote.listener = iface_ptr_t<vexnet_apartment_t::remote_listener_t>(
        new vexnet_apartment_t::remote_listener_t());
    // Registered before the apartment exists: its address carries the
    // client ID the service answers.
    const vexnet_client_id_t own = service->register_client(
        own_network_address(0),
        iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>(
            static_cast<quiver_impl::i_vexnet_service_listener_t*>(remote.listener.peek())),
        iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>(
            static_cast<quiver_impl::i_vexnet_connection_listener_t*>(remote.listener.peek())));
    if (iface_ptr_t<i_proxy_control_t> proxy = query<i_proxy_control_t>(service))
        remote.owner = proxy->get_stub_address().owner;
    remote.registry = registry;
    return started(iface_ptr_t<vexnet_apartment_t>(new vexnet_apartment_t(args, remote, own.id)));
}

}  // namespace

void set_vexnet_service_search_attempts(uint32_t attempts) { search_attempts = attempts; }

void set_vexnet_apartment_service(const vexnet_service_ref_t& service) {
    base::spinlock_guard_t guard(service_lock);
    delete std::exchange(apartment_service, nullptr);
    if (service)
        apartment_service = new apartment_service_t{service, fiber::current_scheduler()};
}

bool offer_vexnet_apartment_service(const vexnet_service_ref_t& service) {
    base::spinlock_guard_t guard(service_lock);
    if (apartment_service || !service)
        return false;
    apartment_service = new apartment_service_t{service, fiber::current_scheduler()};
    return true;
}

void withdraw_vexnet_apartment_service(const vexnet_service_t* service) {
    base::spinlock_guard_t guard(service_lock);
    if (apartment_service && apartment_service->service.get() == service)
        delete std::exchange(apartment_service, nullptr);
}

bool vexnet_apartment_t::is_connection_expired(uint64_t client_id) {
    check_thread("is_connection_expired");
    core().check_open("is_connection_expired");
    if (remote_.service) {
        iface_ptr_t<quiver_debug::i_vexnet_connection_lifecycle_t> lifecycle =
            query<quiver_debug::i_vexnet_connection_lifecycle_t>(remote_.service);
        return !lifecycle || lifecycle->is_connection_expired(vexnet_client_id_t{client_id});
    }
    return !service_ || service_->is_connection_expired(client_id);
}

quiver_impl::vexnet_connection_info_t vexnet_apartment_t::get_vexnet_connection_info(
    uint64_t client_id) {
    check_thread("get_vexnet_connection_info");
    core().check_open("get_vexnet_connection_info");
    if (remote_.service) {
        iface_ptr_t<quiver_impl::i_vexnet_connection_info_t> info =
            query<quiver_impl::i_vexnet_connection_info_t>(remote_.service);
        if (!info) {
            net_logger().error("the network RPC service describes no connection");
            return {};
        }
        return info->get_connection_info(vexnet_client_id_t{client_id});
    }
    if (!service_)
        return {};
    return to_module_record(service_->get_connection_info(client_id));
}

void register_vexnet_apartment() {
    // The interfaces the network transport and its diagnostics are asked
    // through, and the network listener, in every process that may make
    // the apartment.
    quiver_impl::quiver_impl_module_register();
    quiver_debug::quiver_debug_module_register();
    quiver_module_register();
    (void)set_apartment_maker(apartment_vexnet, &make_vexnet_apartment);
}

vexnet_apartment_t::vexnet_apartment_t(const apartment_args_t& args,
                                       const vexnet_service_ref_t& service)
    : inproc_apartment_t(args, own_network_address(service->own_client_id()), false),
      service_(service),
      online_(service->own_client_id() != 0) {
    set_call_timeout(default_call_timeout_ms);
}

vexnet_apartment_t::vexnet_apartment_t(const apartment_args_t& args, const remote_service_t& remote,
                                       uint64_t own_client_id)
    : inproc_apartment_t(args, own_network_address(own_client_id), false),
      remote_(remote),
      online_(own_client_id != 0) {
    set_call_timeout(default_call_timeout_ms);
}

vexnet_apartment_t::~vexnet_apartment_t() = default;

void vexnet_apartment_t::start() {
    // In a fiber (the service's scheduler) the wake-up is a message to it,
    // no descriptor; elsewhere an event only this executor watches.
    if (fiber::current()) {
        bell_ = iface_ptr_t<i_event_t>(new fiber_event_t());
    } else {
        iface_ptr_t<pipe_event_t> pipe(new pipe_event_t());
        pipe->allow_edge();
        bell_ = iface_ptr_t<i_event_t>(static_cast<i_event_t*>(pipe.peek()));
    }
    if (const iface_ptr_t<i_executor_t>& loop = executor()) {
        iface_ptr_t<i_reactor_source_t> source(static_cast<i_reactor_source_t*>(bell_.peek()));
        loop->add_source(source);
        loop->subscribe(source, iface_ptr_t<i_event_handler_t>(this));
    }
    if (remote_.listener) {
        remote_.listener->attach(this);
        if (remote_.registry) {
            remote_.watch = iface_ptr_t<service_watch_t>(new service_watch_t(this, remote_.owner));
            remote_.registry->register_rpc_address_observer(
                iface_ptr_t<i_rpc_address_observer_t>(remote_.watch.peek()));
        }
    } else
        (void)service_->register_client(own_address(), this, this);
}

iface_ptr_t<i_base_t> vexnet_apartment_t::get_remote_object(uint64_t client_id,
                                                            const base::guid_t& key) {
    if (client_id == 0)
        throw except_t(invalid_client_id);
    if (remote_.service)
        return get_remote_object_through_service(client_id, key);
    if (client_id == own_address().client_id)
        return service_->get_object(key);
    vexnet_service_connection_ref_t connection = service_->acquire_connection(
        client_id, own_address(), static_cast<i_vexnet_connection_listener_t*>(this));
    acquired_.insert(client_id);
    // The connection's fiber reads the answer; this apartment keeps
    // serving its own traffic (call-backs among it) meanwhile.
    pending_call_t wait;
    rpc_stub_address_t stub;
    const uint64_t request = connection->begin_storage_lookup(
        key, [this, &wait, &stub](error_code_t code, const rpc_stub_address_t& found) {
            stub = found;
            wait.error = code;
            wait.state =
                code == e_ok ? pending_call_t::call_completed : pending_call_t::call_failed;
            transport_signal();
        });
    struct cancel_t {
        vexnet_service_connection_t* connection;
        uint64_t request;
        pending_call_t& wait;
        ~cancel_t() {
            if (wait.state == pending_call_t::call_waiting || wait.error == rpc_e_timeout ||
                wait.error == fiber_quit)
                connection->cancel_storage_lookup(request);
        }
    } cancel{connection.get(), request, wait};
    wait_for_reply(executor().peek(), as_fiber_reactor(executor().peek()), wait,
                   vexnet_service_connection_t::default_lookup_timeout_ms);
    if (wait.state != pending_call_t::call_completed)
        throw except_t(wait.error ? wait.error : rpc_e_disconnected);
    return proxy_for(client_id, stub);
}

iface_ptr_t<i_base_t> vexnet_apartment_t::get_remote_object_through_service(
    uint64_t client_id, const base::guid_t& key) {
    if (client_id == own_address().client_id)
        return remote_.service->get_object(key);
    iface_ptr_t<quiver_impl::i_vexnet_connection_t> connection = remote_connection(client_id);
    // The service's process waits for the peer's answer; this thread waits
    // for it in the inter-process apartment, which serves its traffic.
    return proxy_for(client_id, connection->get_storage_object(key));
}

iface_ptr_t<quiver_impl::i_vexnet_connection_t> vexnet_apartment_t::remote_connection(
    uint64_t client_id) {
    auto it = remote_connections_.find(client_id);
    if (it != remote_connections_.end())
        return it->second;
    iface_ptr_t<quiver_impl::i_vexnet_connection_t> c = remote_.service->acquire_connection(
        vexnet_client_id_t{client_id}, own_address(),
        iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>(
            static_cast<quiver_impl::i_vexnet_connection_listener_t*>(remote_.listener.peek())));
    if (!c)
        throw except_t(rpc_e_disconnected);
    remote_connections_[client_id] = c;
    acquired_.insert(client_id);
    return c;
}

iface_ptr_t<i_base_t> vexnet_apartment_t::proxy_for(uint64_t client_id,
                                                    const rpc_stub_address_t& stub) {
    if (stub.object == 0)
        return {};
    // The owner must be the client asked: a peer naming another client's
    // object would have this apartment send that client's calls to it.
    if (stub.owner.client_id != client_id) {
        net_logger().error("client %llu answered with an object of client %llu",
                           (unsigned long long)client_id, (unsigned long long)stub.owner.client_id);
        return {};
    }
    return acquire_rpc_stub(stub, true);
}

bool vexnet_apartment_t::remote_send(uint64_t client_id, const base::shared_buffer_t* record) {
    if (stopped_ || client_id == 0 || client_id == own_address().client_id)
        return false;
    try {
        iface_ptr_t<quiver_impl::i_vexnet_connection_t> c = remote_connection(client_id);
        if (record)
            c->post(*record);
        return true;
    } catch (const except_t& e) {
        net_logger().verbose("client %llu not reached: %s", (unsigned long long)client_id,
                             e.name());
        return false;
    }
}

vexnet_service_connection_ref_t vexnet_apartment_t::connection_to(uint64_t client_id) {
    if (stopped_ || client_id == 0 || client_id == own_address().client_id)
        return nullptr;
    vexnet_service_connection_ref_t c = service_->connection(client_id);
    if (c && c->has_link())
        return c;
    try {
        c = service_->acquire_connection(client_id, own_address(),
                                         static_cast<i_vexnet_connection_listener_t*>(this));
        acquired_.insert(client_id);
        return c;
    } catch (const except_t& e) {
        net_logger().verbose("client %llu not reached: %s", (unsigned long long)client_id,
                             e.name());
        return nullptr;
    }
}

bool vexnet_apartment_t::transport_reaches(const rpc_address_t& target) {
    if (remote_.service)
        return remote_send(target.client_id, nullptr);
    return bool(connection_to(target.client_id));
}

bool vexnet_apartment_t::transport_send(const rpc_address_t& target,
                                        const base::shared_buffer_t& message) {
    vexnet_service_connection_ref_t c;
    if (!remote_.service && !(c = connection_to(target.client_id)))
        return false;
    // The kind and the destination lead every record to one target: a run
    // of calls to it reuses them.
    if (!header_.has_storage() || !(header_target_ == target)) {
        base::shared_buffer_t header;
        iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&header, 0));
        iface_ptr_t<network_message_writer_t> writer(new network_message_writer_t(out));
        writer->write_u8(vexnet_service_connection_t::call);
        write_record(*writer.peek(), target);
        header.truncate(writer->position());
        header_ = header;
        header_target_ = target;
    }
    if (remote_.service) {
        const base::shared_buffer_t record = base::shared_buffer_t::concat(header_, message);
        return remote_send(target.client_id, &record);
    }
    // The connection's queue copies both parts: no record buffer per call.
    c->post(header_, message);
    return c->has_link();
}

void vexnet_apartment_t::push(arrival_t arrival) {
    if (stopped_)
        return;
    {
        base::spinlock_guard_t guard(lock_);
        unread_ += arrival.kind == arrival_t::message;
        inbox_.push_back(std::move(arrival));
    }
    transport_signal();
}

void vexnet_apartment_t::vexnet_connection_receive(uint64_t client_id,
                                                   const base::shared_buffer_t& record) {
    if (queued() >= max_queued_messages) {
        net_logger().warning("%u messages unread: the connection to %llu fails",
                             unsigned(max_queued_messages), (unsigned long long)client_id);
        if (vexnet_service_connection_ref_t c =
                service_ ? service_->connection(client_id) : vexnet_service_connection_ref_t())
            c->abort(resource_error);
        // A service in another process is not ours to fail: the message
        // is dropped, and the calls that wait on the client fail as if its
        // connection ended.
        if (remote_.service)
            push(arrival_t{arrival_t::closed,
                           {},
                           0,
                           rpc_address_logout_t{sender_of(client_id), resource_error}});
        return;
    }
    arrival_t arrival;
    arrival.from = client_id;
    try {
        // Only the leading address is read, by a reader on the stack.
        network_message_reader_t reader(record);
        (void)reader.read_u8();
        rpc_address_t destination;
        reader.read_address(destination);
        // Each record the queue delivers has a block of its own: the
        // message is read where it lies.
        arrival.bytes = record.slice(reader.position());
    } catch (const except_t& e) {
        net_logger().warning("call record dropped: %s", e.name());
        return;
    }
    push(std::move(arrival));
}

void vexnet_apartment_t::vexnet_connection_rpc_address_logout(const rpc_address_logout_t& record) {
    arrival_t arrival;
    arrival.kind = arrival_t::logout;
    arrival.record = record;
    push(std::move(arrival));
}

void vexnet_apartment_t::vexnet_connection_closed(uint64_t client_id, error_code_t code) {
    arrival_t arrival;
    arrival.kind = arrival_t::closed;
    arrival.record.address.client_id = client_id;
    arrival.record.code = code ? int32_t(code) : int32_t(rpc_e_disconnected);
    push(std::move(arrival));
}

void vexnet_apartment_t::transport_take(std::deque<incoming_t>& batch) {
    std::deque<arrival_t> taken;
    {
        base::spinlock_guard_t guard(lock_);
        // Cleared before the take: an arrival after it signals again.
        signalled_.store(false, std::memory_order_release);
        taken.swap(inbox_);
        unread_ = 0;
    }
    while (!taken.empty()) {
        arrival_t& next = taken.front();
        if (next.kind == arrival_t::message) {
            batch.push_back(incoming_t{std::move(next.bytes), true, sender_of(next.from)});
        } else if (batch.empty()) {
            handle_end(next);
        } else {
            // The messages before an end are read first; the end and what
            // came after it wait for the next pass.
            break;
        }
        taken.pop_front();
    }
    if (taken.empty())
        return;
    {
        base::spinlock_guard_t guard(lock_);
        for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
            unread_ += it->kind == arrival_t::message;
            inbox_.push_front(std::move(*it));
        }
    }
    transport_signal();
}

void vexnet_apartment_t::transport_put_back(std::deque<incoming_t>& rest) {
    if (rest.empty())
        return;
    {
        base::spinlock_guard_t guard(lock_);
        for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
            arrival_t arrival;
            arrival.bytes = std::move(it->message);
            arrival.from = it->sender.client_id;
            inbox_.push_front(std::move(arrival));
            ++unread_;
        }
    }
    rest.clear();
    transport_signal();
}

void vexnet_apartment_t::transport_signal() {
    // Once per burst: what arrives before the apartment takes the inbox
    // is read with it.
    if (bell_ && !signalled_.exchange(true, std::memory_order_acq_rel))
        bell_->set();
}

uint32_t vexnet_apartment_t::call_timeout_for(const rpc_address_t&) { return call_timeout(); }

void vexnet_apartment_t::transport_stop(std::deque<incoming_t>& unread) {
    stopped_ = true;
    base::spinlock_guard_t guard(lock_);
    for (arrival_t& arrival : inbox_)
        if (arrival.kind == arrival_t::message)
            unread.push_back(incoming_t{std::move(arrival.bytes), true, sender_of(arrival.from)});
    inbox_.clear();
    unread_ = 0;
}

void vexnet_apartment_t::transport_end() {
    alive_ = false;
    if (remote_.service) {
        // The service of the other process forgets this apartment when the
        // pair with this thread ends; what it tells meanwhile goes nowhere.
        if (remote_.listener)
            remote_.listener->attach(nullptr);
        // The watch stays with the inter-process apartment, told nothing
        // more: that apartment may be closed already (the runtime's end)
        // and drops its observers then.
        if (remote_.watch)
            remote_.watch->detach();
        remote_.watch.clear();
        remote_.registry.clear();
        remote_connections_.clear();
        for (uint64_t client_id : std::exchange(acquired_, {})) {
            try {
                remote_.service->release_connection(vexnet_client_id_t{client_id}, own_address());
            } catch (const except_t& e) {
                net_logger().verbose("release of %llu not sent: %s", (unsigned long long)client_id,
                                     e.name());
            }
        }
        // Client 0: this apartment leaves. With the runtime ending, the
        // inter-process apartment closed first and its pair's end tells it.
        try {
            remote_.service->release_connection(vexnet_client_id_t{0}, own_address());
        } catch (const except_t&) {}
        remote_.service.clear();
    } else {
        for (uint64_t client_id : std::exchange(acquired_, {}))
            service_->release_connection(client_id, own_address());
        // The service forgets this apartment as a client and listener.
        service_->on_rpc_address_logout(rpc_address_logout_t{own_address(), rpc_e_disconnected});
    }
    if (bell_) {
        if (const iface_ptr_t<i_executor_t>& loop = executor()) {
            iface_ptr_t<i_reactor_source_t> source(static_cast<i_reactor_source_t*>(bell_.peek()));
            loop->unsubscribe(source, iface_ptr_t<i_event_handler_t>(this));
            loop->remove_source(source);
        }
    }
}

void vexnet_apartment_t::service_gone(error_code_t code) {
    if (service_ended_)
        return;
    service_ended_ = true;
    net_logger().error("the network RPC service's process went: %s", error_name(code));
    std::set<uint64_t> clients = acquired_;
    for (const auto& [address, entries] : table_peers())
        if (address.client_id != 0 && address.client_id != own_address().client_id)
            clients.insert(address.client_id);
    remote_connections_.clear();
    for (uint64_t client_id : clients)
        vexnet_connection_closed(client_id, code ? code : rpc_e_disconnected);
    // After the ends of its clients (their waiting calls fail first), the
    // apartment is switched off in its runtime.
    arrival_t arrival;
    arrival.kind = arrival_t::service_ended;
    push(std::move(arrival));
}

namespace {

// Clears the network bit of the runtime whose network apartment is still
// `apartment`, from the executor's timer: outside the apartment's own
// receive, once the calls that waited on its clients have failed.
class network_bit_clearer_t final : public object_t<i_timer_handler_t> {
public:
    explicit network_bit_clearer_t(const iface_ptr_t<vexnet_apartment_t>& apartment)
        : apartment_(apartment) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_timer_handler_t::iid || id == iid_base)
            return answer(static_cast<i_timer_handler_t*>(this));
        return nullptr;
    }
    uint32_t on_timer(uint64_t, uint32_t) override {
        iface_ptr_t<vexnet_apartment_t> apartment = std::exchange(apartment_, {});
        iface_ptr_t<i_runtime_t> runtime = get_runtime();
        iface_ptr_t<i_rpc_apartment_provider_t> provider =
            query<i_rpc_apartment_provider_t>(runtime);
        if (!apartment || !provider ||
            provider->get_rpc_apartment(apartment_vexnet).peek() !=
                static_cast<i_rpc_apartment_t*>(apartment.peek()))
            return 0;
        // Taken before the runtime closes the apartment, which drops them.
        const std::vector<iface_ptr_t<i_vexnet_service_observer_t>> observers =
            apartment->service_observers();
        net_logger().info("no network RPC service: the network apartment is switched off");
        const uint32_t flags = runtime->get_flags() & ~flag_vexnet;
        runtime->set_flags(flags);
        for (const iface_ptr_t<i_vexnet_service_observer_t>& observer : observers)
            observer->vexnet_service_flags_changed(flags);
        return 0;
    }

private:
    iface_ptr_t<vexnet_apartment_t> apartment_;
};

}  // namespace

void vexnet_apartment_t::switch_off() {
    const iface_ptr_t<i_executor_t>& loop = executor();
    if (!loop)
        return;
    (void)loop->add_timer(1, iface_ptr_t<i_timer_handler_t>(
                                 new network_bit_clearer_t(iface_ptr_t<vexnet_apartment_t>(this))));
}

void vexnet_apartment_t::drop_client(uint64_t client_id, error_code_t code) {
    std::vector<rpc_address_t> gone;
    for (const auto& [address, entries] : table_peers())
        if (address.client_id == client_id)
            gone.push_back(address);
    for (const rpc_address_t& address : gone) {
        const bool had_proxies = drop_peer(address, code);
        rpc_address_logout(address, false);
        if (had_proxies)
            notify_observers(rpc_address_logout_t{address, code});
    }
}

void vexnet_apartment_t::handle_end(const arrival_t& arrival) {
    if (arrival.kind == arrival_t::service_ended) {
        switch_off();
        return;
    }
    if (arrival.kind == arrival_t::online || arrival.kind == arrival_t::offline) {
        tell_listener(arrival.kind == arrival_t::online, arrival.from);
        return;
    }
    const rpc_address_t& gone = arrival.record.address;
    const error_code_t code = error_code_t(arrival.record.code);
    if (arrival.kind == arrival_t::closed) {
        acquired_.erase(gone.client_id);
        remote_connections_.erase(gone.client_id);
        drop_client(gone.client_id, code);
        return;
    }
    if (gone.client_id == own_address().client_id)
        return;
    const bool had_proxies = drop_peer(gone, rpc_e_disconnected);
    rpc_address_logout(gone, false);
    if (had_proxies)
        notify_observers(arrival.record);
}

bool vexnet_apartment_t::storage_taken(const iid_t& id) {
    if (published_.count(id))
        return true;
    if (remote_.service)
        return false;  // the service's answer to the publication says
    return service_ && (service_->get_object(id) || service_->lookup_storage_object(id).object);
}

bool vexnet_apartment_t::storage_publish(const iid_t& id, const rpc_stub_address_t& stub,
                                         const iface_ptr_t<i_base_t>& object) {
    bool stored = false;
    try {
        if (remote_.service)
            stored = remote_.service->set_storage_object(
                id, quiver_impl::storage_object_t{stub, object});
        else if (service_)
            stored = service_->set_storage_object(id, stub, object);
    } catch (const except_t& e) {
        net_logger().error("object not published: %s", e.name());
    }
    if (!stored) {
        // Taken, or the service unreachable: the export is not kept for it.
        unpin_export(stub.object);
        return false;
    }
    published_[id] = publication_t{stub, object};
    return true;
}

bool vexnet_apartment_t::service_unset(const base::guid_t& id) {
    try {
        if (remote_.service)
            return remote_.service->unset_storage_object(id);
        return service_ && service_->unset_storage_object(id);
    } catch (const except_t& e) {
        // The service's process, or this runtime's way to it, went: that
        // end withdraws the records there.
        net_logger().verbose("withdrawal not sent: %s", e.name());
        return false;
    }
}

bool vexnet_apartment_t::storage_withdraw(const iid_t& id) {
    // Only this apartment's own publications: another's record is not
    // this apartment's to withdraw.
    auto it = published_.find(id);
    if (it == published_.end())
        return false;
    const uint64_t handle = it->second.stub.object;
    published_.erase(it);
    (void)service_unset(id);
    for (const auto& [other, publication] : published_)
        if (publication.stub.object == handle)
            return true;
    unpin_export(handle);
    return true;
}

bool vexnet_apartment_t::storage_find(const iid_t& id, rpc_stub_address_t& stub,
                                      iface_ptr_t<i_base_t>& object) {
    auto it = published_.find(id);
    if (it == published_.end())
        return false;
    stub = it->second.stub;
    object = it->second.object;
    return true;
}

void vexnet_apartment_t::storage_withdraw_own() {
    for (auto& [id, publication] : std::exchange(published_, {}))
        (void)service_unset(id);
}

void vexnet_apartment_t::vexnet_connected(uint64_t own_client_id) {
    // An apartment made while its client was offline has no client ID in
    // its address yet: its exports and replies name the client from now
    // on. Offline again, the address keeps the ID (the client's own, which
    // its peers' references name).
    if (own_client_id != 0 && own_client_id != own_address().client_id) {
        net_logger().info("client %llu online: the apartment's address names it",
                          (unsigned long long)own_client_id);
        set_own_client_id(own_client_id);
        header_ = base::shared_buffer_t();
    }
    online_ = own_client_id != 0;
    tell_listener(true, own_client_id);
}

void vexnet_apartment_t::vexnet_disconnected() {
    online_ = false;
    tell_listener(false, 0);
}

void vexnet_apartment_t::tell_listener(bool online, uint64_t own_client_id) {
    if (!listener_.load())
        return;
    // The service in this process tells on its own fiber: a listener that
    // is a proxy may be called only from the apartment's.
    if (!on_own_thread()) {
        arrival_t arrival;
        arrival.kind = online ? arrival_t::online : arrival_t::offline;
        arrival.from = own_client_id;
        push(std::move(arrival));
        return;
    }
    iface_ptr_t<i_vexnet_listener_t> listener = listener_.load();
    if (!listener)
        return;
    try {
        if (online)
            listener->vexnet_connected(vexnet_client_id_t{own_client_id});
        else
            listener->vexnet_disconnected();
    } catch (const except_t& e) {
        net_logger().warning("the network listener was not told: %s", e.name());
    }
}

i_base_t* vexnet_apartment_t::query_interface(const iid_t& id) {
    if (id == i_vexnet_apartment_t::iid)
        return answer(static_cast<i_vexnet_apartment_t*>(this));
    if (id == i_inproc_apartment_t::iid)
        return nullptr;
    return inproc_apartment_t::query_interface(id);
}

void vexnet_apartment_t::pre_close() {
    inproc_apartment_t::pre_close();
    listener_.clear();
    service_observers_.clear();
}

bool vexnet_apartment_t::set_object(const iid_t& id, const iid_t& iid,
                                    const iface_ptr_t<i_base_t>& object) {
    check_thread("set_object");
    core().check_open("set_object");
    if (!object)
        return false;
    if (query<i_proxy_control_t>(object)) {
        net_logger().error("set_object of a proxy refused: only local objects are published");
        return false;
    }
    return inproc_apartment_t::set_object(id, iid, object);
}

bool vexnet_apartment_t::unset_object(const iid_t& id) {
    return inproc_apartment_t::unset_object(id);
}

iface_ptr_t<i_base_t> vexnet_apartment_t::get_object(uint64_t client_id, const iid_t& id) {
    check_thread("get_object");
    core().check_open("get_object");
    if (!online_)
        throw except_t(::quiver::vexnet_disconnected);
    if (client_id == 0) {
        net_logger().verbose("get_object of client 0 refused");
        throw except_t(invalid_client_id);
    }
    return get_remote_object(client_id, id);
}

uint64_t vexnet_apartment_t::get_current_address() {
    check_thread("get_current_address");
    core().check_open("get_current_address");
    return online_ ? own_address().client_id : 0;
}

void vexnet_apartment_t::reset_vexnet_listener(const iface_ptr_t<i_vexnet_listener_t>& listener) {
    check_thread("reset_vexnet_listener");
    core().check_open("reset_vexnet_listener");
    listener_.reset(listener.peek());
}

void vexnet_apartment_t::vexnet_connect() {
    check_thread("vexnet_connect");
    core().check_open("vexnet_connect");
    if (online_)
        return;
    if (remote_.service)
        remote_.service->vexnet_reconnect();
    else if (service_)
        service_->vexnet_reconnect();
}

bool vexnet_apartment_t::is_vexnet_connected() {
    check_thread("is_vexnet_connected");
    return !core().closed() && online_;
}

quiver_impl::vexnet_connection_info_t vexnet_apartment_t::get_vexnet_connection_info(
    const iface_ptr_t<i_base_t>& object) {
    check_thread("get_vexnet_connection_info");
    core().check_open("get_vexnet_connection_info");
    iface_ptr_t<i_proxy_control_t> proxy = query<i_proxy_control_t>(object);
    if (!proxy)
        return {};
    return get_vexnet_connection_info(proxy->get_stub_address().owner.client_id);
}

void vexnet_apartment_t::register_vexnet_service_observer(
    const iface_ptr_t<i_vexnet_service_observer_t>& observer) {
    check_thread("register_vexnet_service_observer");
    core().check_open("register_vexnet_service_observer");
    if (observer)
        service_observers_.emplace(observer.peek(), observer);
}

void vexnet_apartment_t::remove_vexnet_service_observer(
    const iface_ptr_t<i_vexnet_service_observer_t>& observer) {
    check_thread("remove_vexnet_service_observer");
    core().check_open("remove_vexnet_service_observer");
    auto it = service_observers_.find(observer.peek());
    if (it == service_observers_.end())
        return;
    // Released after the entry is gone: the observer's end may call back.
    iface_ptr_t<i_vexnet_service_observer_t> held = std::move(it->second);
    service_observers_.erase(it);
}

std::vector<iface_ptr_t<i_vexnet_service_observer_t>> vexnet_apartment_t::service_observers()
    const {
    std::vector<iface_ptr_t<i_vexnet_service_observer_t>> copy;
    for (const auto& [pointer, observer] : service_observers_)
        copy.push_back(observer);
    return copy;
}

}  // namespace quiver
