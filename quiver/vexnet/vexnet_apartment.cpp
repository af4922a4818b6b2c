#include "quiver/vexnet/vexnet_apartment.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "quiver/except.h"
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

iface_ptr_t<i_rpc_apartment_t> make_vexnet_apartment(const apartment_args_t& args) {
    const apartment_service_t current = current_service();
    if (!current.service) {
        net_logger().error("no network RPC service in this process");
        throw except_t(rpc_apartment_not_supported);
    }
    // The apartment calls the service and its connections directly: from
    // another thread that would race with the service's own fibers.
    if (current.scheduler && current.scheduler != fiber::current_scheduler()) {
        net_logger().error("a network apartment runs only on the network RPC service's thread");
        throw except_t(rpc_apartment_not_supported);
    }
    iface_ptr_t<vexnet_apartment_t> apartment(new vexnet_apartment_t(args, current.service));
    try {
        apartment->start();
    } catch (...) {
        apartment->close();
        throw;
    }
    return iface_ptr_t<i_rpc_apartment_t>(static_cast<i_rpc_apartment_t*>(apartment.peek()));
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
rpc_address_t own_network_address(const vexnet_service_ref_t& service) {
    rpc_address_t address = current_rpc_address();
    address.process_id = uint32_t(::getpid());
    address.client_id = service->own_client_id();
    return address;
}

}  // namespace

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
    return !service_ || service_->is_connection_expired(client_id);
}

quiver_impl::vexnet_connection_info_t vexnet_apartment_t::get_vexnet_connection_info(
    uint64_t client_id) {
    check_thread("get_vexnet_connection_info");
    if (!service_)
        return {};
    return to_module_record(service_->get_connection_info(client_id));
}

void register_vexnet_apartment() {
    // The interfaces the network transport and its diagnostics are asked
    // through, in every process that may make the apartment.
    quiver_impl::quiver_impl_module_register();
    quiver_debug::quiver_debug_module_register();
    (void)set_apartment_maker(apartment_vexnet, &make_vexnet_apartment);
}

// Rung when a record arrives for the apartment; the executor then reads
// the inbox. An eventfd counter, read back on each wake-up.
class vexnet_apartment_t::bell_t final : public object_t<i_reactor_source_t> {
public:
    bell_t() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) {
            net_logger().error("eventfd failed: errno %d", errno);
            throw except_t(resource_error);
        }
    }
    ~bell_t() override { ::close(fd_); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_reactor_source_t::iid || id == iid_base)
            return answer(static_cast<i_reactor_source_t*>(this));
        return nullptr;
    }
    int get_handle() override { return fd_; }
    void reset() override {
        uint64_t rings;
        (void)!read(fd_, &rings, sizeof(rings));
    }
    bool is_valid() override { return fd_ >= 0; }
    void ring() {
        const uint64_t one = 1;
        (void)!write(fd_, &one, sizeof(one));
    }

private:
    int fd_;
};

vexnet_apartment_t::vexnet_apartment_t(const apartment_args_t& args,
                                       const vexnet_service_ref_t& service)
    : inproc_apartment_t(args, own_network_address(service), false), service_(service) {
    set_call_timeout(default_call_timeout_ms);
}

vexnet_apartment_t::~vexnet_apartment_t() = default;

void vexnet_apartment_t::start() {
    bell_ = iface_ptr_t<bell_t>(new bell_t());
    if (const iface_ptr_t<i_executor_t>& loop = executor()) {
        iface_ptr_t<i_reactor_source_t> source(bell_.peek());
        loop->add_source(source);
        loop->subscribe(source, iface_ptr_t<i_event_handler_t>(this));
    }
    (void)service_->register_client(own_address(), this, this);
}

iface_ptr_t<i_base_t> vexnet_apartment_t::get_remote_object(uint64_t client_id,
                                                            const base::guid_t& key) {
    if (client_id == 0)
        throw except_t(invalid_client_id);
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
    return bool(connection_to(target.client_id));
}

bool vexnet_apartment_t::transport_send(const rpc_address_t& target,
                                        const base::shared_buffer_t& message) {
    vexnet_service_connection_ref_t c = connection_to(target.client_id);
    if (!c)
        return false;
    base::shared_buffer_t record;
    iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&record, 0));
    iface_ptr_t<network_message_writer_t> writer(new network_message_writer_t(out));
    writer->write_u8(vexnet_service_connection_t::call);
    write_record(*writer.peek(), target);
    writer->write_raw(message);
    record.truncate(writer->position());
    c->post(record);
    return c->has_link();
}

void vexnet_apartment_t::push(arrival_t arrival) {
    if (stopped_)
        return;
    {
        base::spinlock_guard_t guard(lock_);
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
        return;
    }
    arrival_t arrival;
    arrival.from = client_id;
    try {
        iface_ptr_t<network_message_reader_t> reader(new network_message_reader_t(record));
        (void)reader->read_u8();
        rpc_address_t destination;
        read_record(*reader.peek(), destination);
        arrival.bytes = reader->read_raw(reader->remaining());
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
        taken.swap(inbox_);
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
        for (auto it = taken.rbegin(); it != taken.rend(); ++it)
            inbox_.push_front(std::move(*it));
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
        }
    }
    rest.clear();
    transport_signal();
}

void vexnet_apartment_t::transport_signal() {
    if (bell_)
        bell_->ring();
}

uint32_t vexnet_apartment_t::call_timeout_for(const rpc_address_t&) { return call_timeout(); }

void vexnet_apartment_t::transport_stop(std::deque<incoming_t>& unread) {
    stopped_ = true;
    base::spinlock_guard_t guard(lock_);
    for (arrival_t& arrival : inbox_)
        if (arrival.kind == arrival_t::message)
            unread.push_back(incoming_t{std::move(arrival.bytes), true, sender_of(arrival.from)});
    inbox_.clear();
}

void vexnet_apartment_t::transport_end() {
    alive_ = false;
    for (uint64_t client_id : std::exchange(acquired_, {}))
        service_->release_connection(client_id, own_address());
    // The service forgets this apartment as a client and listener.
    service_->on_rpc_address_logout(rpc_address_logout_t{own_address(), rpc_e_disconnected});
    if (bell_) {
        if (const iface_ptr_t<i_executor_t>& loop = executor()) {
            iface_ptr_t<i_reactor_source_t> source(bell_.peek());
            loop->unsubscribe(source, iface_ptr_t<i_event_handler_t>(this));
            loop->remove_source(source);
        }
    }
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
    const rpc_address_t& gone = arrival.record.address;
    const error_code_t code = error_code_t(arrival.record.code);
    if (arrival.kind == arrival_t::closed) {
        acquired_.erase(gone.client_id);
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

void vexnet_apartment_t::vexnet_connected(uint64_t) {}

void vexnet_apartment_t::vexnet_disconnected() {}

}  // namespace quiver
