#include "quiver/vexnet/vexnet_service_object.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "quiver/events.h"
#include "quiver/ids.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/message.h"
#include "quiver/runtime.h"

namespace quiver {

namespace {

// Whether two addresses name the same thread and fiber of one process,
// whatever client ID either carries. The in-process apartments name this
// process by 0.
bool same_apartment(const rpc_address_t& a, const rpc_address_t& b) {
    const auto process = [](uint32_t id) { return id ? id : uint32_t(::getpid()); };
    return process(a.process_id) == process(b.process_id) && a.thread_id == b.thread_id &&
           a.fiber == b.fiber;
}

// A connection as the network apartments of other processes use it: their
// records leave on it, and their look-ups wait on the service's fiber
// for the answer that the connection's own fiber reads.
class connection_object_t final : public object_t<quiver_impl::i_vexnet_connection_t> {
public:
    connection_object_t(const vexnet_service_connection_ref_t& c, const base::logger_t& logger)
        : connection_(c), logger_(logger) {}

    i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver_impl::i_vexnet_connection_t::iid || id == iid_base)
            return answer(static_cast<quiver_impl::i_vexnet_connection_t*>(this));
        return nullptr;
    }

    rpc_stub_address_t get_storage_object(const base::guid_t& key) override {
        struct answer_t {
            bool done = false;
            error_code_t code = e_ok;
            rpc_stub_address_t stub;
        };
        auto result = std::make_shared<answer_t>();
        const uint64_t request = connection_->begin_storage_lookup(
            key, [result](error_code_t code, const rpc_stub_address_t& stub) {
                result->done = true;
                result->code = code;
                result->stub = stub;
            });
        // The answer comes on the connection's fiber of this thread; this
        // fiber looks again at each short tick and keeps its own mail.
        fiber::timer_t deadline;
        deadline.start(vexnet_service_connection_t::default_lookup_timeout_ms);
        fiber::timer_t tick;
        fiber::msg_stash_t kept;
        error_code_t ended = e_ok;
        while (!result->done && ended == e_ok) {
            tick.start(2);
            fiber::msg_ref_t m = fiber::receive(false);
            if (!m)
                ended = fiber_quit;
            else if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &deadline))
                ended = rpc_e_timeout;
            else if (!fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &tick))
                kept.stash(m);
        }
        if (!result->done) {
            connection_->cancel_storage_lookup(request);
            throw except_t(ended);
        }
        if (result->code != e_ok)
            throw except_t(result->code);
        return result->stub;
    }

    void post(const base::shared_buffer_t& message) override {
        // Another process of the installation sends framework calls only:
        // the look-ups, closes and logouts of the connection stay the
        // service's own.
        if (message.size() == 0 || message.data()[0] != vexnet_service_connection_t::call) {
            logger_.warning("a record of kind %u from another process dropped",
                            message.size() ? unsigned(message.data()[0]) : 0u);
            return;
        }
        connection_->post(message);
    }

private:
    vexnet_service_connection_ref_t connection_;
    const base::logger_t& logger_;
};

}  // namespace

// An apartment of another process as the service's client: what the
// service tells it is carried over to that process on the object's
// thread, and it counts as gone once that process's pair ended or the
// object shut down.
class vexnet_service_object_t::remote_client_t final : public base::ref_counted_t,
                                                       public i_vexnet_connection_listener_t,
                                                       public i_vexnet_service_listener_t {
public:
    remote_client_t(vexnet_service_object_t* owner, const rpc_address_t& address,
                    const iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>& service,
                    const iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>& connection)
        : owner_(owner), address_(address), service_(service), connection_(connection) {}

    const rpc_address_t& address() const { return address_; }
    void end() {
        alive_ = false;
        owner_ = nullptr;
        service_.clear();
        connection_.clear();
    }

    void vexnet_connection_receive(uint64_t client_id,
                                   const base::shared_buffer_t& record) override {
        // The apartment learns the sending client from the record's address:
        // the service tells it (the destination is the apartment itself).
        base::shared_buffer_t forwarded;
        try {
            iface_ptr_t<network_message_reader_t> reader(new network_message_reader_t(record));
            const uint8_t kind = reader->read_u8();
            rpc_address_t destination;
            read_record(*reader.peek(), destination);
            rpc_address_t from;
            from.client_id = client_id;
            iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&forwarded, 0));
            iface_ptr_t<network_message_writer_t> writer(new network_message_writer_t(out));
            writer->write_u8(kind);
            write_record(*writer.peek(), from);
            writer->write_raw(reader->read_raw(reader->remaining()));
            forwarded.truncate(writer->position());
        } catch (const except_t&) {
            return;  // the connection read the same record before
        }
        forward([forwarded](remote_client_t& self) {
            if (self.connection_)
                self.connection_->vexnet_connection_receive(forwarded);
        });
    }
    void vexnet_connection_rpc_address_logout(const rpc_address_logout_t& record) override {
        forward([record](remote_client_t& self) {
            if (self.connection_)
                self.connection_->vexnet_connection_rpc_address_logout(record);
        });
    }
    void vexnet_connection_closed(uint64_t client_id, error_code_t code) override {
        forward([client_id, code](remote_client_t& self) {
            if (self.connection_)
                self.connection_->vexnet_connection_closed(vexnet_client_id_t{client_id},
                                                           int32_t(code));
        });
    }
    void vexnet_connected(uint64_t own_client_id) override {
        forward([own_client_id](remote_client_t& self) {
            if (self.service_)
                self.service_->vexnet_connected(vexnet_client_id_t{own_client_id});
        });
    }
    void vexnet_disconnected() override {
        forward([](remote_client_t& self) {
            if (self.service_)
                self.service_->vexnet_disconnected();
        });
    }
    bool is_alive() const override { return alive_; }

private:
    void forward(std::function<void(remote_client_t&)> call) {
        if (!alive_ || !owner_)
            return;
        base::ref_ptr_t<remote_client_t> self(this);
        owner_->defer([self, call] {
            if (!self->alive_)
                return;
            try {
                call(*self);
            } catch (const except_t&) {
                // Its process went: the sweep of its pair's end drops it.
                self->alive_ = false;
            }
        });
    }

    vexnet_service_object_t* owner_;
    rpc_address_t address_;
    iface_ptr_t<quiver_impl::i_vexnet_service_listener_t> service_;
    iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t> connection_;
    bool alive_ = true;
};

class vexnet_service_object_t::handler_t final : public object_t<i_event_handler_t> {
public:
    explicit handler_t(vexnet_service_object_t* owner) : owner_(owner) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_event_handler_t::iid || id == iid_base)
            return answer(static_cast<i_event_handler_t*>(this));
        return nullptr;
    }
    void handle_event(const iface_ptr_t<i_reactor_source_t>&) override {
        if (owner_)
            owner_->run_deferred();
    }
    vexnet_service_object_t* owner_;
};

vexnet_service_object_t::vexnet_service_object_t(const vexnet_service_ref_t& service)
    : service_(service) {}

vexnet_service_object_t::~vexnet_service_object_t() { shut_down(); }

i_base_t* vexnet_service_object_t::query_interface(const iid_t& id) {
    if (id == quiver_debug::i_vexnet_connection_lifecycle_t::iid || id == iid_base)
        return answer(static_cast<quiver_debug::i_vexnet_connection_lifecycle_t*>(this));
    if (id == quiver_impl::i_vexnet_connection_info_t::iid)
        return answer(static_cast<quiver_impl::i_vexnet_connection_info_t*>(this));
    if (id == quiver_impl::i_vexnet_service_t::iid)
        return answer(static_cast<quiver_impl::i_vexnet_service_t*>(this));
    if (id == i_rpc_address_observer_t::iid)
        return answer(static_cast<i_rpc_address_observer_t*>(this));
    return nullptr;
}

bool vexnet_service_object_t::is_connection_expired(const vexnet_client_id_t& client) {
    return !service_ || service_->is_connection_expired(client.id);
}

quiver_impl::vexnet_connection_info_t vexnet_service_object_t::get_connection_info(
    const vexnet_client_id_t& peer) {
    if (!service_)
        return {};
    return to_module_record(service_->get_connection_info(peer.id));
}

rpc_address_t vexnet_service_object_t::with_client_id(rpc_address_t address) const {
    if (address.client_id == 0 && service_)
        address.client_id = service_->own_client_id();
    return address;
}

bool vexnet_service_object_t::start_forwarding() {
    if (handler_)
        return true;
    iface_ptr_t<i_runtime_t> runtime = get_runtime();
    executor_ = runtime ? runtime->get_executor() : iface_ptr_t<i_executor_t>();
    if (!executor_) {
        service_->logger().error("no executor: apartments of other processes are refused");
        return false;
    }
    event_ = iface_ptr_t<pipe_event_t>(new pipe_event_t());
    handler_ = iface_ptr_t<handler_t>(new handler_t(this));
    iface_ptr_t<i_reactor_source_t> source(static_cast<i_reactor_source_t*>(event_.peek()));
    executor_->add_source(source);
    executor_->subscribe(source, iface_ptr_t<i_event_handler_t>(handler_.peek()));
    // The pairs with other processes end through the runtime's apartments.
    runtime->register_rpc_address_observer(
        iface_ptr_t<i_rpc_address_observer_t>(static_cast<i_rpc_address_observer_t*>(this)));
    observing_ = true;
    return true;
}

void vexnet_service_object_t::defer(std::function<void()> work) {
    {
        base::spinlock_guard_t guard(lock_);
        deferred_.push_back(std::move(work));
    }
    if (event_)
        event_->set();
}

void vexnet_service_object_t::run_deferred() {
    std::deque<std::function<void()>> batch;
    {
        base::spinlock_guard_t guard(lock_);
        batch.swap(deferred_);
    }
    for (auto& work : batch)
        work();
}

base::ref_ptr_t<vexnet_service_object_t::remote_client_t> vexnet_service_object_t::client_for(
    const rpc_address_t& address,
    const iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>& service_listener,
    const iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>& connection_listener) {
    auto it = find_remote(address);
    if (it != remote_.end() && it->second->is_alive())
        return it->second;
    if (it != remote_.end()) {
        // Its process went without its pair's end reaching here yet.
        it->second->end();
        retired_.push_back(it->second);
        remote_.erase(it);
        sweep(address);
    }
    base::ref_ptr_t<remote_client_t> client(
        new remote_client_t(this, address, service_listener, connection_listener));
    remote_[address] = client;
    return client;
}

vexnet_client_id_t vexnet_service_object_t::register_client(
    const rpc_address_t& address,
    const iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>& service_listener,
    const iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>& connection_listener) {
    if (!service_ || !service_listener || !connection_listener)
        throw except_t(e_invalidarg);
    if (!start_forwarding())
        throw except_t(rpc_apartment_not_supported);
    const rpc_address_t full = with_client_id(address);
    base::ref_ptr_t<remote_client_t> client =
        client_for(full, service_listener, connection_listener);
    return vexnet_client_id_t{service_->register_client(full, client.get(), client.get())};
}

bool vexnet_service_object_t::set_storage_object(const base::guid_t& key,
                                                 const quiver_impl::storage_object_t& entry) {
    if (!service_)
        return false;
    // Published by a registered apartment, for itself: its records go
    // when it goes, and nobody else's calls are sent its way.
    auto client = find_remote(with_client_id(entry.ref.owner));
    if (client == remote_.end() || !client->second->is_alive()) {
        service_->logger().warning("a record for %s, which is no client, refused",
                                   rpc_address_text(entry.ref.owner).c_str());
        return false;
    }
    if (!service_->set_storage_object(key, entry.ref, entry.object))
        return false;
    published_[key] = client->first;
    return true;
}

bool vexnet_service_object_t::unset_storage_object(const base::guid_t& key) {
    // Only what apartments published through this object: the records of
    // the service's own apartments are not theirs to withdraw.
    if (!published_.erase(key))
        return false;
    return service_ && service_->unset_storage_object(key);
}

iface_ptr_t<i_base_t> vexnet_service_object_t::get_object(const base::guid_t& key) {
    return service_ ? service_->get_object(key) : nullptr;
}

iface_ptr_t<quiver_impl::i_vexnet_connection_t> vexnet_service_object_t::acquire_connection(
    const vexnet_client_id_t& peer, const rpc_address_t& address,
    const iface_ptr_t<quiver_impl::i_vexnet_connection_listener_t>& listener) {
    if (!service_)
        throw except_t(rpc_e_disconnected);
    const rpc_address_t full = with_client_id(address);
    // A user that never registered as a client gets a record of its own.
    auto it = find_remote(full);
    base::ref_ptr_t<remote_client_t> client;
    if (it != remote_.end() && it->second->is_alive()) {
        client = it->second;
    } else {
        if (!listener || !start_forwarding())
            throw except_t(e_invalidarg);
        client =
            client_for(full, iface_ptr_t<quiver_impl::i_vexnet_service_listener_t>(), listener);
    }
    vexnet_service_connection_ref_t c = service_->acquire_connection(peer.id, full, client.get());
    return iface_ptr_t<quiver_impl::i_vexnet_connection_t>(
        new connection_object_t(c, service_->logger()));
}

void vexnet_service_object_t::release_connection(const vexnet_client_id_t& peer,
                                                 const rpc_address_t& address) {
    if (peer.id != 0) {
        if (service_)
            service_->release_connection(peer.id, with_client_id(address));
        return;
    }
    // No client: the apartment at `address` leaves.
    auto it = find_remote(with_client_id(address));
    if (it == remote_.end())
        return;
    const rpc_address_t gone = it->first;
    it->second->end();
    retired_.push_back(it->second);
    remote_.erase(it);
    sweep(gone);
}

void vexnet_service_object_t::vexnet_reconnect() {
    if (service_)
        service_->vexnet_reconnect();
}

std::map<rpc_address_t, base::ref_ptr_t<vexnet_service_object_t::remote_client_t>>::iterator
vexnet_service_object_t::find_remote(const rpc_address_t& address) {
    auto it = remote_.find(address);
    if (it != remote_.end() || address.client_id == 0)
        return it;
    // Registered while this client was offline: from now on known by the
    // address that names the client.
    rpc_address_t offline = address;
    offline.client_id = 0;
    auto old = remote_.find(offline);
    if (old == remote_.end())
        return old;
    base::ref_ptr_t<remote_client_t> client = old->second;
    remote_.erase(old);
    return remote_.emplace(address, client).first;
}

void vexnet_service_object_t::sweep(const rpc_address_t& address) {
    // The service holds its clients as plain pointers: the ended ones stay
    // until its sweep dropped them. Peers know the apartment by the
    // address that names this client.
    for (auto it = published_.begin(); it != published_.end();) {
        if (!same_apartment(it->second, address)) {
            ++it;
            continue;
        }
        if (service_)
            (void)service_->unset_storage_object(it->first);
        it = published_.erase(it);
    }
    if (service_)
        service_->on_rpc_address_logout(
            rpc_address_logout_t{with_client_id(address), rpc_e_disconnected});
    retired_.clear();
}

void vexnet_service_object_t::on_rpc_address_logout(const rpc_address_logout_t& record) {
    for (auto it = remote_.begin(); it != remote_.end();) {
        if (!same_apartment(it->first, record.address)) {
            ++it;
            continue;
        }
        const rpc_address_t address = it->first;
        it->second->end();
        retired_.push_back(it->second);
        it = remote_.erase(it);
        sweep(address);
    }
}

size_t vexnet_service_object_t::remote_client_count() const {
    size_t n = 0;
    for (const auto& [address, client] : remote_)
        n += client->is_alive();
    return n;
}

void vexnet_service_object_t::shut_down() {
    // One at a time: each sweep tells the peers of the one apartment gone.
    while (!remote_.empty()) {
        auto it = remote_.begin();
        const rpc_address_t address = it->first;
        it->second->end();
        retired_.push_back(it->second);
        remote_.erase(it);
        sweep(address);
    }
    if (handler_) {
        handler_->owner_ = nullptr;
        if (executor_) {
            iface_ptr_t<i_reactor_source_t> source(static_cast<i_reactor_source_t*>(event_.peek()));
            executor_->unsubscribe(source, iface_ptr_t<i_event_handler_t>(handler_.peek()));
            executor_->remove_source(source);
        }
    }
    if (observing_) {
        observing_ = false;
        if (iface_ptr_t<i_runtime_t> runtime = get_runtime())
            runtime->unregister_rpc_address_observer(iface_ptr_t<i_rpc_address_observer_t>(
                static_cast<i_rpc_address_observer_t*>(this)));
    }
    executor_.clear();
    handler_.clear();
    event_.clear();
    base::spinlock_guard_t guard(lock_);
    deferred_.clear();
}

vexnet_service_publication_t::vexnet_service_publication_t(const vexnet_service_ref_t& service,
                                                           const base::logger_t& logger)
    : object_(new vexnet_service_object_t(service)) {
    iface_ptr_t<i_runtime_t> runtime = get_runtime();
    if (!runtime)
        throw except_t(rpc_apartment_not_exists);
    iface_ptr_t<i_inproc_apartment_t> inproc =
        query<i_inproc_apartment_t>(runtime->get_inproc_object_storage());
    if (inproc &&
        inproc->set_object(
            vexnet_service_key, quiver_debug::i_vexnet_connection_lifecycle_t::iid,
            iface_ptr_t<i_base_t>(
                static_cast<quiver_debug::i_vexnet_connection_lifecycle_t*>(object_.peek()))))
        inproc_ = inproc;
    else
        logger.warning("the service object is not published in the process: the key is taken");
    if (!(runtime->get_flags() & flag_interproc))
        return;
    iface_ptr_t<i_interproc_apartment_t> interproc =
        query<i_interproc_apartment_t>(runtime->get_interproc_object_storage());
    if (interproc &&
        interproc->set_object(
            vexnet_service_key, quiver_impl::i_vexnet_service_t::iid,
            iface_ptr_t<i_base_t>(static_cast<quiver_impl::i_vexnet_service_t*>(object_.peek()))))
        interproc_ = interproc;
    else
        logger.warning("the service object is not published between processes: the key is taken");
}

vexnet_service_publication_t::~vexnet_service_publication_t() {
    try {
        if (interproc_)
            (void)interproc_->unset_object(vexnet_service_key);
        if (inproc_)
            (void)inproc_->unset_object(vexnet_service_key);
    } catch (const except_t&) {
        // the apartments closed first: their storages went with them
    }
    object_->shut_down();
}

quiver_impl::vexnet_connection_info_t to_module_record(const vexnet_connection_info_t& info) {
    quiver_impl::vexnet_connection_info_t record;
    if (info.route_kind == 1 || info.route_kind == 2)
        record.link_kind = info.route_kind;
    record.address = info.peer;
    if (record.link_kind == 0)
        return record;  // no active link: nothing private, no cipher
    record.private_address = info.route_flag != 0;
    record.cipher = info.route;
    return record;
}

}  // namespace quiver
