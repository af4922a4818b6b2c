// quiver/vexnet/vexnet_service_connection.h: the framework traffic between
// this client and one remote client over one virtual socket: records on
// channel 3 of its send queue, each a kind byte and a big-endian body.
//
// | kind | record |
// |---|---|
// | 1 | storage look-up: u64 request ID, object ID (two u64) |
// | 2 | its answer: u64 request ID, stub address record |
// | 5 | framework call or reply: destination address record, the message |
// | 6 | address logout record |
// | 8 | close request (no body) |
// | 9 | close refused (no body) |
//
// The handshake (type 0xff) shares the channel; no kind is 0xff.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/threads/lock.h"
#include "fiber/msg.h"
#include "quiver/vexnet/vexnet_interfaces.h"
#include "vexnet/any_socket.h"
#include "vexnet/send_queue.h"

namespace quiver {

// Lives and is used on one fiber (the one that runs it); the service and
// the local clients it calls back run on the same scheduler thread.
class vexnet_service_connection_t : public base::ref_counted_t {
public:
    enum kind_t : uint8_t {
        lookup_request = 1,
        lookup_reply = 2,
        call = 5,
        address_logout = 6,
        close_request = 8,
        close_refused = 9,
    };
    // Storage look-ups this side may have open at once: a caller that
    // asks for more gets resource_error.
    static constexpr uint32_t max_pending_lookups = 256;
    // How long a look-up waits for the peer's answer on a live link.
    static constexpr uint32_t default_lookup_timeout_ms = 60000;

    // `lookup` and `callback` (the service) are borrowed. An outgoing
    // connection gets its socket and queue by attach; one for an accepted
    // socket gets them here (`incoming`), and runs only when the peer
    // asked for it.
    vexnet_service_connection_t(uint32_t flags, uint64_t own_client_id, uint64_t peer_client_id,
                                i_vexnet_storage_lookup_t* lookup,
                                i_vexnet_service_callback_t* callback,
                                const vexnet::any_socket_ref_t& socket,
                                const vexnet::send_queue_ref_t& queue, bool incoming);
    ~vexnet_service_connection_t() override;

    void attach(const vexnet::any_socket_ref_t& socket, const vexnet::send_queue_ref_t& queue);

    // Asks the peer for the export of an object it published for remote
    // peers and waits for the answer, serving the connection meanwhile.
    // Throws except_t: rpc_e_disconnected without a link (or when it ends
    // meanwhile), resource_error with too many open, rpc_e_timeout. All
    // zero when the fiber was told to quit.
    rpc_stub_address_t get_storage_object(const base::guid_t& object_id);
    // The same look-up for a caller on another fiber, without a wait:
    // `done` hears the answer, or the code when the connection fails
    // first, on the connection's fiber, unless the request (returned) was
    // cancelled before. Throws like get_storage_object before sending.
    using lookup_done_t = std::function<void(error_code_t code, const rpc_stub_address_t& stub)>;
    uint64_t begin_storage_lookup(const base::guid_t& object_id, lookup_done_t done);
    void cancel_storage_lookup(uint64_t request);
    // Sends one framework message (kind byte first) as it is; nothing
    // without a link.
    void post(const base::shared_buffer_t& message);
    // The same with the message in two parts (a cached leading part and
    // the call): queued whole without a buffer of its own per message.
    void post(const base::shared_buffer_t& head, const base::shared_buffer_t& body);

    // Listeners are borrowed until removed or told that the connection
    // closed.
    void add_listener(const rpc_address_t& address, i_vexnet_connection_listener_t* listener);
    void remove_listener(const rpc_address_t& address);
    void set_listeners(const std::map<rpc_address_t, i_vexnet_connection_listener_t*>& listeners);
    size_t listener_count() const { return listeners_.size(); }

    // false: asks the peer to close (rpc_e_disconnected without a link);
    // true: closes now, telling every listener socket_closed.
    void close(bool force);
    // Ends the connection now with `code`: its waits and listeners hear
    // it, and its owner closes the socket once the loop returns.
    void abort(error_code_t code);
    void reject_close();
    void on_rpc_address_logout(const rpc_address_logout_t& record);
    vexnet_connection_info_t get_connection_info() const;

    // Serves the connection on the calling fiber until it is closed, told
    // to quit or its socket ends; an ending socket fails it with the
    // socket's code (see code_of).
    void run();
    // One message of the connection's fiber: a record of its queue, the
    // socket's end (fails the connection, then throws except_t with the
    // code) or anything else (logged and dropped).
    void handle_message(const fiber::msg_ref_t& message);
    // One received record; a short or malformed one throws except_t.
    void receive_record(const base::shared_buffer_t& record);

    // What a socket's end means to the framework.
    static error_code_t code_of(const result_t& result);

    uint64_t peer_client_id() const { return peer_client_id_; }
    void set_peer_client_id(uint64_t id) { peer_client_id_ = id; }
    bool peer_initiated() const { return peer_initiated_; }
    void set_peer_initiated(bool on) { peer_initiated_ = on; }
    bool close_pending() const { return close_pending_; }
    bool running() const { return running_; }
    bool has_link() const;
    size_t pending_lookups() const { return pending_.size(); }
    vexnet::send_queue_ref_t queue() const;
    vexnet::any_socket_ref_t socket() const;
    // The look-up time-out (a test seam).
    void set_lookup_timeout_ms(uint32_t ms) { lookup_timeout_ms_ = ms; }

private:
    struct wait_t {
        bool done = false;
        error_code_t code = e_ok;
        rpc_stub_address_t result;
        lookup_done_t done_handler;
    };

    uint64_t send_lookup(const base::guid_t& object_id, lookup_done_t done);
    // Hands a finished look-up to its handler, once.
    void finish_handled(uint64_t request);

    void fail(error_code_t code);
    void release_link();
    void withdraw_close();
    void send_record(const base::shared_buffer_t& record);

    base::logger_t logger_;
    uint32_t flags_;
    uint64_t own_client_id_;
    uint64_t peer_client_id_;
    i_vexnet_storage_lookup_t* lookup_;
    i_vexnet_service_callback_t* callback_;
    bool incoming_;
    bool running_;
    bool peer_initiated_;
    bool close_pending_ = false;
    bool looping_ = false;   // run() reads fiber_'s messages
    bool pump_due_ = false;  // a pump message is on its way to fiber_
    // Where a two-part message is joined before the queue copies it; kept
    // for the next one.
    std::vector<uint8_t> joined_;
    mutable base::spinlock_t link_lock_;
    vexnet::any_socket_ref_t socket_;
    vexnet::send_queue_ref_t queue_;
    uint64_t next_request_ = 1;
    std::map<uint64_t, wait_t> pending_;
    std::map<rpc_address_t, i_vexnet_connection_listener_t*> listeners_;
    fiber::fiber_t* fiber_ = nullptr;
    uint32_t lookup_timeout_ms_ = default_lookup_timeout_ms;
};

using vexnet_service_connection_ref_t = base::ref_ptr_t<vexnet_service_connection_t>;

}  // namespace quiver
