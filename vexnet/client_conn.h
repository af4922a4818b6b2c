// vexnet/client_conn.h: the base of every connection the service keeps
// (relay connections, peer connections): state and observers, sends that
// go through the connection's own fiber, requests with time-outs, packets
// queued until the link is up, send notifications, port bytes for their
// owners and the echo of keep-alive probes.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "prot/packet.h"

namespace vexnet {

class conn_sender_t;
class connection_mgr_t;
class tcp_socket_t;

// An object that runs a fiber of its own.
class fiber_object_t {
public:
    fiber_object_t();
    fiber_object_t(const fiber_object_t&) = delete;
    fiber_object_t& operator=(const fiber_object_t&) = delete;
    virtual ~fiber_object_t();

    bool is_running() const;
    // Joins the fiber (it returns once the fiber ended), then lets it go.
    // Not from the fiber itself.
    void stop();

protected:
    void set_fiber(fiber::fiber_t* fiber) { fiber_.assign(fiber); }
    fiber::fiber_ref_t own_fiber() const;

private:
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
};

class client_conn_t : public base::ref_counted_t, public fiber_object_t {
public:
    enum state_t : uint32_t {
        state_created = 0,
        state_connected = 1,
        state_disconnected = 2,
        state_closed = 3
    };

    // `manager` is borrowed and may be null (tests, the stand-alone relay
    // connection).
    explicit client_conn_t(connection_mgr_t* manager);
    client_conn_t(const client_conn_t&) = delete;
    client_conn_t& operator=(const client_conn_t&) = delete;
    ~client_conn_t() override;

    // Starts the connection's fiber.
    virtual void start() = 0;
    // Sends the bytes of a virtual port.
    virtual void send_blob(uint16_t own_port, uint16_t peer_port,
                           const base::shared_buffer_t& bytes) = 0;
    // The TCP socket under the current link; null without one.
    virtual tcp_socket_t* tcp_socket() const;

    // Observers get connect_msg_t, disconnect_msg_t and close_msg_t (and
    // at once connect_msg_t or close_msg_t when the state already says so).
    void subscribe(fiber::fiber_t* observer);
    // The service hub's name for subscribe.
    void add_listener(fiber::fiber_t* observer) { subscribe(observer); }
    // With `purge`, also drops this connection's notifications not yet
    // received by `observer`.
    void unsubscribe(fiber::fiber_t* observer, bool purge);

    // The send operations only post to the connection's fiber, which does
    // the writing; false (nothing posted) unless connected. Attached bytes
    // travel only with the packet types that may carry them.
    [[nodiscard]] bool send_packet(const prot::packet_ref_t& packet,
                                   const base::shared_buffer_t& bytes = {});
    bool post_blob(int32_t peer_port, const base::shared_buffer_t& bytes);
    // The calling fiber gets one send_ntf_msg_t once the link can take bytes.
    void request_send();
    // Bytes handed to the connection and not yet on their way: posted
    // blobs its fiber has not written plus what the link's stream holds.
    uint32_t backlog() const;
    // Sent once connected (at once when connected); dropped when closed.
    void queue_packet(const prot::packet_ref_t& packet, const base::shared_buffer_t& bytes = {});

    // Sends `packet` (a relay_request_t: its id is stamped here) and waits
    // on the calling fiber for the answer: the answer's result with the
    // answer in `response`, or the failure of the link, result_timeout
    // after `timeout_ms` (0: no limit), result_quit when the fiber is told
    // to quit, close_reason at once on a closed connection. Other messages
    // that arrive meanwhile are delivered again afterwards, in order.
    [[nodiscard]] result_t request(const prot::packet_ref_t& packet, prot::packet_ref_t& response,
                                   const base::shared_buffer_t& bytes, uint32_t timeout_ms);
    // The same without waiting: the caller gets request_success_msg_t or
    // request_error_msg_t with the returned id. On a closed connection the
    // error is posted at once.
    uint32_t request_async(const prot::packet_ref_t& packet,
                           const base::shared_buffer_t& bytes = {});
    // An answer (a relay_response_t) for a pending request; an answer
    // nobody waits for any more is logged and dropped.
    void complete_request(const prot::packet_ref_t& response);
    void fail_requests(result_t result);
    void abort_requests_of(fiber::fiber_t* requester);
    void forget_request(uint32_t request_id);

    // Whether the link's peer has a private address (10/8, 172.16/12,
    // 192.168/16, 169.254/16, fc00::/7); false without a TCP link.
    bool is_private_peer() const;
    // The TLS cipher in use on the link, on one line; "" without TLS.
    base::string_t description() const;

    uint32_t state() const { return state_; }
    result_t close_reason() const { return close_reason_; }
    connection_mgr_t* manager() const { return manager_; }
    // The packet channel of the current link (owned by the connection's
    // fiber); null while not connected.
    conn_sender_t* sender() const;
    size_t pending_count() const { return pending_.size(); }
    // Tests start the counter elsewhere to see it wrap.
    void set_next_request_id(uint32_t id) { next_request_id_ = id; }

protected:
    // On the connection's fiber with the new link's channel, which stays
    // valid until on_disconnected.
    virtual void on_connected(conn_sender_t* channel);
    // The link is gone; `final` closes the connection for good.
    virtual void on_disconnected(result_t result, bool final);
    // One message of the connection's fiber: true when handled. Subclasses
    // handle their own packets first and fall back to this.
    virtual bool dispatch(const fiber::msg_ref_t& message);
    // Called with each request packet just before it is sent.
    virtual void prepare_request(prot::packet_t& packet);
    // The fiber that owns a virtual port; none without a manager.
    virtual fiber::fiber_ref_t find_port_owner(uint16_t port);
    // A closed connection asks its manager to let it go.
    virtual void request_cleanup();

    const base::logger_t& logger() const { return logger_; }
    const std::vector<fiber::fiber_ref_t>& observers() const { return observers_; }

private:
    struct pending_t {
        uint32_t id;
        fiber::fiber_ref_t requester;
        prot::packet_ref_t packet;
        bool sent;
        base::shared_buffer_t bytes;
    };
    struct queued_t {
        prot::packet_ref_t packet;
        base::shared_buffer_t bytes;
    };

    uint32_t take_request_id();
    // Steps 1 to 3 of a request; false when the connection is closed.
    bool add_request(const prot::packet_ref_t& packet, const base::shared_buffer_t& bytes,
                     uint32_t& id);
    bool remove_request(uint32_t id);
    void send_pending();
    void send_queued();
    void notify_observers(uint32_t kind, result_t result);
    bool is_prefixed_type(uint8_t code) const;

    base::logger_t logger_;
    uint32_t state_ = state_created;
    connection_mgr_t* manager_;
    uint32_t next_request_id_ = 0;
    std::vector<fiber::fiber_ref_t> observers_;
    result_t close_reason_{0, 0};
    std::vector<pending_t> pending_;
    std::vector<queued_t> queued_;
    std::vector<fiber::fiber_ref_t> send_waiters_;
    fiber::fiber_ref_t conn_fiber_;
    mutable base::spinlock_t sender_lock_;
    conn_sender_t* sender_ = nullptr;
    std::vector<uint8_t> prefixed_types_;
    std::atomic<uint32_t> posted_bytes_{0};
};

using client_conn_ref_t = base::ref_ptr_t<client_conn_t>;

}  // namespace vexnet
