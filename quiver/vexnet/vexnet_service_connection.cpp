#include "quiver/vexnet/vexnet_service_connection.h"

#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include "fiber/timer.h"
#include "quiver/message.h"
#include "vexnet/blob_msg.h"
#include "vexnet/socket_msgs.h"

namespace quiver {

namespace {

// Ends the loop of a connection closed from another fiber.
class stop_msg_t : public fiber::msg_impl_t<stop_msg_t, fiber::base_msg_t<void*>> {
public:
    static constexpr const char* class_name = "vexnet_connection_stop_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Sends what was posted to a connection since the last such message.
class pump_msg_t : public fiber::msg_impl_t<pump_msg_t, fiber::base_msg_t<void*>> {
public:
    static constexpr const char* class_name = "vexnet_connection_pump_msg_t";
    using msg_impl_t::msg_impl_t;
};

// One record: the kind byte, then what `body` writes in network order.
template <typename F>
base::shared_buffer_t make_record(uint8_t kind, F&& body) {
    base::shared_buffer_t bytes;
    iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&bytes, 0));
    iface_ptr_t<network_message_writer_t> writer(new network_message_writer_t(out));
    writer->write_u8(kind);
    body(*writer.peek());
    bytes.truncate(writer->position());
    return bytes;
}

base::shared_buffer_t make_record(uint8_t kind) {
    return make_record(kind, [](network_message_writer_t&) {});
}

}  // namespace

vexnet_service_connection_t::vexnet_service_connection_t(
    uint32_t flags, uint64_t own_client_id, uint64_t peer_client_id,
    i_vexnet_storage_lookup_t* lookup, i_vexnet_service_callback_t* callback,
    const vexnet::any_socket_ref_t& socket, const vexnet::send_queue_ref_t& queue, bool incoming)
    : logger_("quiver_vexnet_connection"),
      flags_(flags),
      own_client_id_(own_client_id),
      peer_client_id_(peer_client_id),
      lookup_(lookup),
      callback_(callback),
      incoming_(incoming),
      running_(!incoming),
      peer_initiated_(incoming),
      socket_(socket),
      queue_(queue) {
    logger_.set_verbose((flags_ & 0x80) != 0);
    logger_.verbose("connection to %llu built", (unsigned long long)peer_client_id_);
}

vexnet_service_connection_t::~vexnet_service_connection_t() {
    logger_.verbose("connection to %llu released", (unsigned long long)peer_client_id_);
}

void vexnet_service_connection_t::attach(const vexnet::any_socket_ref_t& socket,
                                         const vexnet::send_queue_ref_t& queue) {
    base::spinlock_guard_t guard(link_lock_);
    socket_ = socket;
    queue_ = queue;
}

bool vexnet_service_connection_t::has_link() const {
    base::spinlock_guard_t guard(link_lock_);
    return bool(queue_);
}

vexnet::send_queue_ref_t vexnet_service_connection_t::queue() const {
    base::spinlock_guard_t guard(link_lock_);
    return queue_;
}

vexnet::any_socket_ref_t vexnet_service_connection_t::socket() const {
    base::spinlock_guard_t guard(link_lock_);
    return socket_;
}

void vexnet_service_connection_t::send_record(const base::shared_buffer_t& record) {
    if (vexnet::send_queue_ref_t q = queue()) {
        (void)q->push(record.data(), record.size(), 3, 0);
        q->pump();
    }
}

uint64_t vexnet_service_connection_t::send_lookup(const base::guid_t& object_id,
                                                  lookup_done_t done) {
    if (!has_link())
        throw except_t(rpc_e_disconnected);
    if (pending_.size() >= max_pending_lookups)
        throw except_t(resource_error);
    // A counter, never an address: the peer learns nothing of this
    // process's memory from it.
    uint64_t id = next_request_++;
    while (id == 0 || pending_.count(id))
        id = next_request_++;
    pending_[id].done_handler = std::move(done);
    send_record(make_record(lookup_request, [&](network_message_writer_t& w) {
        w.write_u64(id);
        w.write_u64(object_id.first);
        w.write_u64(object_id.second);
    }));
    return id;
}

uint64_t vexnet_service_connection_t::begin_storage_lookup(const base::guid_t& object_id,
                                                           lookup_done_t done) {
    return send_lookup(object_id, std::move(done));
}

void vexnet_service_connection_t::cancel_storage_lookup(uint64_t request) {
    pending_.erase(request);
}

void vexnet_service_connection_t::finish_handled(uint64_t request) {
    auto it = pending_.find(request);
    if (it == pending_.end() || !it->second.done || !it->second.done_handler)
        return;
    const wait_t wait = std::move(it->second);
    pending_.erase(it);
    wait.done_handler(wait.code, wait.result);
}

rpc_stub_address_t vexnet_service_connection_t::get_storage_object(const base::guid_t& object_id) {
    const uint64_t id = send_lookup(object_id, nullptr);
    if (fiber_ == nullptr)
        fiber_ = fiber::current();
    fiber::timer_t deadline;
    deadline.start(lookup_timeout_ms_);
    auto finished = [&]() -> const wait_t* {
        auto it = pending_.find(id);
        return it != pending_.end() && it->second.done ? &it->second : nullptr;
    };
    while (running_ && !finished()) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            running_ = false;
            break;
        }
        if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &deadline)) {
            pending_.erase(id);
            throw except_t(rpc_e_timeout);
        }
        try {
            handle_message(m);
        } catch (const except_t& e) {
            // Even a clean end of the link leaves the question unanswered.
            pending_.erase(id);
            throw except_t(e.code() == e_ok ? rpc_e_disconnected : e.code());
        } catch (...) {
            pending_.erase(id);
            throw;
        }
    }
    auto it = pending_.find(id);
    if (it == pending_.end())
        return rpc_stub_address_t();
    const wait_t wait = it->second;
    pending_.erase(it);
    if (wait.code != e_ok)
        throw except_t(wait.code);
    return wait.result;
}

void vexnet_service_connection_t::post(const base::shared_buffer_t& message) {
    post(message, base::shared_buffer_t());
}

void vexnet_service_connection_t::post(const base::shared_buffer_t& head,
                                       const base::shared_buffer_t& body) {
    // Posted from another fiber, records wait for the connection's fiber
    // to send them together: a burst of posted calls leaves in a few
    // writes instead of one each.
    vexnet::send_queue_ref_t q = queue();
    if (!q || !looping_ || fiber_ == fiber::current()) {
        send_record(body.size() ? base::shared_buffer_t::concat(head, body) : head);
        return;
    }
    // The queue copies the record at once: two parts are joined in a
    // buffer kept for the next record, needed only until push returns.
    const uint8_t* bytes = head.data();
    uint32_t size = head.size();
    if (body.size()) {
        joined_.resize(size_t(head.size()) + body.size());
        if (head.size())
            std::memcpy(joined_.data(), head.data(), head.size());
        std::memcpy(joined_.data() + head.size(), body.data(), body.size());
        bytes = joined_.data();
        size = uint32_t(joined_.size());
    }
    (void)q->push(bytes, size, 3, 0);
    if (!std::exchange(pump_due_, true))
        fiber::post(fiber_, fiber::msg_ref_t(new pump_msg_t(this)));
}

void vexnet_service_connection_t::add_listener(const rpc_address_t& address,
                                               i_vexnet_connection_listener_t* listener) {
    listeners_[address] = listener;
}

void vexnet_service_connection_t::remove_listener(const rpc_address_t& address) {
    listeners_.erase(address);
}

void vexnet_service_connection_t::set_listeners(
    const std::map<rpc_address_t, i_vexnet_connection_listener_t*>& listeners) {
    listeners_ = listeners;
}

void vexnet_service_connection_t::close(bool force) {
    if (!force) {
        if (!has_link())
            throw except_t(rpc_e_disconnected);
        logger_.verbose("asking %llu to close", (unsigned long long)peer_client_id_);
        close_pending_ = true;
        send_record(make_record(close_request));
        return;
    }
    logger_.verbose("closing the connection to %llu", (unsigned long long)peer_client_id_);
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (auto& [address, listener] : listeners)
        listener->vexnet_connection_closed(peer_client_id_, socket_closed);
    vexnet::any_socket_ref_t s = socket();
    release_link();
    // The peer learns of the end at once, whoever else holds the socket.
    if (s)
        s->close();
    running_ = false;
    if (fiber_ && fiber_ != fiber::current())
        fiber::post(fiber_, fiber::msg_ref_t(new stop_msg_t(this)));
}

void vexnet_service_connection_t::abort(error_code_t code) {
    logger_.warning("connection to %llu aborted: %s", (unsigned long long)peer_client_id_,
                    error_name(code));
    fail(code);
    if (fiber_ && fiber_ != fiber::current())
        fiber::post(fiber_, fiber::msg_ref_t(new stop_msg_t(this)));
}

void vexnet_service_connection_t::reject_close() { send_record(make_record(close_refused)); }

void vexnet_service_connection_t::on_rpc_address_logout(const rpc_address_logout_t& record) {
    bool erased = false;
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (it->second->is_alive()) {
            ++it;
            continue;
        }
        rpc_address_logout_t sent = record;
        if (sent.address.process_id == 0)
            sent.address.process_id = uint32_t(getpid());
        if (sent.address.client_id == 0)
            sent.address.client_id = own_client_id_;
        send_record(make_record(address_logout,
                                [&](network_message_writer_t& w) { write_record(w, sent); }));
        it = listeners_.erase(it);
        erased = true;
    }
    if (erased && listeners_.empty())
        close(true);
}

vexnet_connection_info_t vexnet_service_connection_t::get_connection_info() const {
    vexnet_connection_info_t info;
    vexnet::any_socket_ref_t s = socket();
    if (!s) {
        logger_.warning("no socket to describe");
        return info;
    }
    info.route_kind = int32_t(s->link_kind());
    info.route_flag = s->link_is_private() ? 1 : 0;
    info.peer = s->peer_info().address.host_text();
    info.route = s->link_description();
    return info;
}

void vexnet_service_connection_t::run() {
    fiber_ = fiber::current();
    looping_ = true;
    if (incoming_)
        running_ = peer_initiated_;
    try {
        while (running_) {
            fiber::msg_ref_t m = fiber::receive(true);
            if (!m) {
                running_ = false;
                break;
            }
            handle_message(m);
        }
    } catch (const except_t& e) {
        logger_.verbose("connection to %llu ended: %s", (unsigned long long)peer_client_id_,
                        e.name());
    }
    looping_ = false;
    if (std::exchange(pump_due_, false))
        if (vexnet::send_queue_ref_t q = queue())
            q->pump();
    logger_.verbose("connection to %llu stopped", (unsigned long long)peer_client_id_);
}

void vexnet_service_connection_t::handle_message(const fiber::msg_ref_t& message) {
    vexnet::send_queue_ref_t q = queue();
    vexnet::any_socket_ref_t s = socket();
    if (auto* blob = q ? fiber::msg_as_from<vexnet::blob_msg_t>(message, q.get()) : nullptr) {
        try {
            receive_record(blob->bytes);
        } catch (const except_t& e) {
            logger_.warning("record from %llu not read: %s", (unsigned long long)peer_client_id_,
                            e.name());
        }
        return;
    }
    auto* ended = fiber::msg_as<vexnet::base_msg_t>(message.get());
    if (ended && s && ended->is_from(s.get())) {
        result_t result;
        if (auto* closed = fiber::msg_as<vexnet::close_msg_t>(message.get()))
            result = closed->result();
        else if (auto* error = fiber::msg_as<vexnet::error_msg_t>(message.get()))
            result = error->result();
        else
            return;  // the socket's other news (connect, reroute) changes nothing here
        logger_.verbose("socket to %llu ended: %s", (unsigned long long)peer_client_id_,
                        result.to_name().c_str());
        const error_code_t code = code_of(result);
        fail(code);
        throw except_t(code);
    }
    if (fiber::msg_as_from<pump_msg_t>(message, this)) {
        pump_due_ = false;
        if (q)
            q->pump();
        return;
    }
    if (fiber::msg_as_from<stop_msg_t>(message, this)) {
        running_ = false;
        return;
    }
    logger_.error("unexpected message %s", fiber::msg_name(message.get()).c_str());
}

void vexnet_service_connection_t::withdraw_close() {
    if (!close_pending_)
        return;
    close_pending_ = false;
    if (callback_)
        callback_->close_withdrawn(peer_client_id_);
}

void vexnet_service_connection_t::receive_record(const base::shared_buffer_t& record) {
    // Read here and dropped here: no reader of its own on the heap per
    // record.
    network_message_reader_t reader(record);
    const uint8_t kind = reader.read_u8();
    switch (kind) {
    case lookup_request: {
        withdraw_close();
        const uint64_t id = reader.read_u64();
        base::guid_t object;
        object.first = reader.read_u64();
        object.second = reader.read_u64();
        const rpc_stub_address_t found =
            lookup_ ? lookup_->lookup_storage_object(object) : rpc_stub_address_t();
        send_record(make_record(lookup_reply, [&](network_message_writer_t& w) {
            w.write_u64(id);
            write_record(w, found);
        }));
        return;
    }
    case lookup_reply: {
        const uint64_t id = reader.read_u64();
        auto it = pending_.find(id);
        // An answer nobody asked for (or asked and gave up on) is dropped.
        if (it == pending_.end() || it->second.done)
            return;
        rpc_stub_address_t result;
        read_record(reader, result);
        it->second.result = result;
        it->second.done = true;
        finish_handled(id);
        return;
    }
    case call: {
        withdraw_close();
        rpc_address_t destination;
        reader.read_address(destination);
        auto it = listeners_.find(destination);
        if (it != listeners_.end())
            it->second->vexnet_connection_receive(peer_client_id_, record);
        return;
    }
    case address_logout: {
        rpc_address_logout_t logout;
        read_record(reader, logout);
        // The peer speaks only for its own apartments: another client's
        // logout would drop that client's references here.
        if (logout.address.client_id != peer_client_id_) {
            logger_.warning("%llu sent the logout of an address of client %llu: ignored",
                            (unsigned long long)peer_client_id_,
                            (unsigned long long)logout.address.client_id);
            return;
        }
        // A listener may go while it hears of the logout.
        std::vector<i_vexnet_connection_listener_t*> listeners;
        for (auto& [address, listener] : listeners_)
            listeners.push_back(listener);
        for (i_vexnet_connection_listener_t* listener : listeners)
            listener->vexnet_connection_rpc_address_logout(logout);
        return;
    }
    case close_request:
        if (callback_)
            callback_->close_requested(peer_client_id_);
        return;
    case close_refused:
        logger_.verbose("%llu refused to close", (unsigned long long)peer_client_id_);
        withdraw_close();
        return;
    default:
        logger_.warning("record of unknown kind %u from %llu", unsigned(kind),
                        (unsigned long long)peer_client_id_);
    }
}

void vexnet_service_connection_t::fail(error_code_t code) {
    running_ = false;
    std::vector<uint64_t> handled;
    for (auto& [id, wait] : pending_) {
        wait.done = true;
        wait.code = code == e_ok ? rpc_e_disconnected : code;
        if (wait.done_handler)
            handled.push_back(id);
    }
    for (uint64_t id : handled)
        finish_handled(id);
    release_link();
    close_pending_ = false;
    auto listeners = std::move(listeners_);
    listeners_.clear();
    for (auto& [address, listener] : listeners)
        listener->vexnet_connection_closed(peer_client_id_, code);
}

void vexnet_service_connection_t::release_link() {
    vexnet::send_queue_ref_t q;
    vexnet::any_socket_ref_t s;
    {
        base::spinlock_guard_t guard(link_lock_);
        q.swap(queue_);
        s.swap(socket_);
    }
}

error_code_t vexnet_service_connection_t::code_of(const result_t& result) {
    const uint32_t category = result.category();
    const uint32_t code = result.code();
    if (category == 0 && code == 1)
        return e_ok;
    if (category == 0 && code == 12)
        return client_id_offline;
    if (category <= 1 && code == 3)
        return invalid_client_id;
    if (category <= 1 && code == 34)
        return client_id_offline;
    return socket_closed;
}

}  // namespace quiver
