// vexnet/any_socket.h: the virtual socket: one peer conversation carried
// as a numbered virtual port inside a shared client connection (the relay
// tunnel, a direct connection or a managed connection), looking to its
// owner like any other packet stream. It listens, accepts or connects on
// a fiber of its own, and can move from the relay tunnel to a direct link
// while it runs without losing or reordering bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/threads/lock.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "vexnet/address.h"
#include "vexnet/client_conn.h"
#include "vexnet/conn_attr.h"
#include "vexnet/packet_stream.h"
#include "vexnet/peer_info.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {

class connection_mgr_t;

// Data started to flow over a new link.
class reroute_msg_t : public fiber::msg_impl_t<reroute_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "reroute_msg_t";
    using msg_impl_t::msg_impl_t;
    ~reroute_msg_t() override;
};

// The peer is offline and cannot be woken. Field 2: its client ID.
class error_offline_msg_t : public fiber::msg_impl_t<error_offline_msg_t, error_msg_t> {
public:
    static constexpr const char* class_name = "error_offline_msg_t";
    error_offline_msg_t(packet_stream_t* stream, result_t result, uint32_t peer_id);
    ~error_offline_msg_t() override;
    void* field(uint32_t index) override;
    uint32_t client_id;
};

// The peer is offline but can be woken. Field 1 the result, 2 its ID.
class offline_msg_t : public fiber::msg_impl_t<offline_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "offline_msg_t";
    offline_msg_t(packet_stream_t* stream, result_t outcome, uint32_t peer_id);
    ~offline_msg_t() override;
    void* field(uint32_t index) override;
    result_t result;
    uint32_t client_id;
};

namespace vsock {
// To the socket's own fiber: the owner wants a send notification.
class request_send_msg_t : public fiber::msg_impl_t<request_send_msg_t> {
public:
    static constexpr const char* class_name = "request_send_msg_t";
    ~request_send_msg_t() override;
};
}  // namespace vsock

class any_socket_t : public packet_stream_t {
public:
    enum state_t : int32_t {
        state_created = 0,
        state_listening = 1,
        state_accepting = 2,
        state_connecting = 3,
        state_connected = 4,
        state_ended = 5
    };
    // Control byte of every record.
    enum control_t : uint8_t { control_data = 0, control_switch = 1, control_confirm = 2 };
    static constexpr uint32_t keepalive_ms = 20000;
    // Below this backlog on the current link the owner may send at once;
    // above it the socket waits for the link to drain.
    static constexpr uint32_t send_window_bytes = 256u << 10;
    // Send-buffer sizes up to this leave the link's kernel sizing alone.
    static constexpr uint32_t link_grow_threshold_bytes = 4u << 20;
    // Entries a listening socket keeps for its owner at most.
    static constexpr size_t max_accept_queue = 64;

    // What the socket put on and took from its links, by link (0 the
    // set-up link, 1 the direct link): data records, and the socket's own
    // relay packets.
    struct traffic_t {
        uint64_t data_sent[2] = {};
        uint64_t data_received[2] = {};
        uint32_t moved_notices = 0;  // 0x0f with notice flags 1
        uint32_t keepalives = 0;     // 0x29
        uint32_t closes[2] = {};     // 0x0d
    };

    struct accept_entry_t {
        static constexpr int32_t kind_relay = 0;      // announced by the relay
        static constexpr int32_t kind_peer_conn = 1;  // over a peer connection
        int32_t kind = kind_relay;
        base::ref_ptr_t<client_conn_t> connection;
        uint64_t request = 0;
    };

    // `mode` is the packet stream's prefix mode: 5 for data sockets, 0
    // for a listening socket.
    any_socket_t(connection_mgr_t* manager, uint32_t mode);
    ~any_socket_t() override;

    // Set-up, each on a fiber of its own (results reach the owner as
    // messages).
    void listen();
    // Takes the first entry of `listening`'s queue: false when it is empty.
    bool accept(any_socket_t& listening);
    bool accept_from(any_socket_t& listening) { return accept(listening); }
    void connect(const address_t& address, conn_attr_t attr, const base::shared_buffer_t& payload);
    void connect(const address_t& address, conn_attr_t attr) { connect(address, attr, {}); }
    // Waits for the fiber's end (not from the fiber itself).
    void wait();
    // Tells the fiber to quit (close packets go out) and waits for it.
    void close();

    void set_notify_reroute(bool on) { notify_reroute_ = on; }
    // An accepted socket also posts connect_msg_t once its peer is known
    // (peer_info filled), as a connecting one always does.
    void set_notify_accepted(bool on) { notify_accepted_ = on; }
    void set_report_reroute(bool on) { set_notify_reroute(on); }
    void set_keepalive(bool on);
    // The stream's prefix mode; 3 and values above 5 are ignored.
    void set_length_mode(uint32_t mode);
    // 0 no link, 1 the set-up link (relay), 2 another link.
    uint32_t link_kind() const;
    uint32_t route_kind() const { return link_kind(); }
    bool link_is_private() const;
    base::string_t link_description() const;
    const peer_info_t& peer_info() const { return peer_; }
    conn_attr_t attr() const { return attr_; }
    uint64_t token() const { return token_; }
    conn_opts_t opts() const { return opts_; }
    int32_t state() const { return state_; }
    uint16_t local_port() const { return local_port_; }
    uint16_t remote_port() const { return remote_port_; }
    size_t accept_queue_count() const { return accept_queue_.size(); }
    size_t pending_count() const { return pending_.size(); }
    // The send-buffer size the owner asked for last.
    uint32_t send_buffer() const { return send_buffer_; }
    bool is_switching() const { return switching_; }
    // The socket's own fiber; null before a set-up started.
    fiber::fiber_ref_t socket_fiber() const { return fiber_.load(); }

    // Relay packets on the set-up link, stamped with the own port: 0 (and
    // nothing sent) without one.
    uint32_t send_setup_packet(const prot::packet_ref_t& packet,
                               const base::shared_buffer_t& bytes = {});
    uint32_t send_relay(const prot::packet_ref_t& packet, const base::shared_buffer_t& bytes) {
        return send_setup_packet(packet, bytes);
    }
    // 0x0f with notice flags 6 (flag true) or 4 and `value`.
    void send_notice(bool flag, uint32_t value);
    void answer(bool accepted, uint32_t outcome) { send_notice(accepted, outcome); }
    void send_keepalive();

    // Link operations (the socket's fiber).
    void switch_link(client_conn_t* link);
    void set_link(client_conn_t* link);
    void confirm_switch();
    // Installs links without a set-up.
    void attach_links(client_conn_t* setup_link, client_conn_t* direct_link, bool use_setup);
    // Serves the socket on a fiber of its own over links that are already
    // up (a set-up done elsewhere, stand-in links): subscribes to them,
    // becomes connected and runs the loop. `connecting` as for run.
    void start_with_links(client_conn_t* setup_link, client_conn_t* direct_link, bool use_setup,
                          bool connecting);
    // Serves an established socket until it ends; `connecting` says
    // whether this side connected.
    void run(bool connecting);
    void on_connected();
    // One received record (control byte, payload).
    void receive_record(const base::shared_buffer_t& record);
    const traffic_t& traffic() const { return traffic_; }
    // Tests shorten the keep-alive period.
    void set_keepalive_period(uint32_t ms) { keepalive_period_ms_ = ms; }

    bool request_send_notification() override;
    void set_send_buffer(uint32_t bytes) override;
    uint32_t write(const void* bytes, uint32_t length) override;
    uint32_t read(void* buffer, uint32_t length) override;

private:
    struct connect_record_t {
        address_t address;
        conn_attr_t attr;
        base::shared_buffer_t payload;
    };

    void listen_loop();
    // The frame of the connect and accept fibers: a port for the fiber's
    // life, the road, then the loop when the road succeeded.
    void run_setup(bool connecting, const std::function<bool()>& road);
    // Step 4 of the roads over a peer connection: it becomes the link.
    void use_peer_conn(const client_conn_ref_t& connection, uint16_t peer_port);
    void connect_loop(const connect_record_t& record);
    void accept_loop(const accept_entry_t& entry);
    bool connect_endpoint(const address_t& address);
    bool accept_on_conn(const accept_entry_t& entry);
    bool connect_via_relay(const address_t& address, conn_attr_t requested,
                           const base::shared_buffer_t& payload, bool accepting,
                           uint32_t accept_token);
    void finish_loop();
    // A port-end notice from the relay or the direct link, and the loss of
    // one of them: true when the socket ended (see `port_end_t`).
    [[nodiscard]] bool port_end_noticed(bool on_relay, result_t result);
    [[nodiscard]] bool port_end_link_lost(bool relay);
    bool port_ended() const;
    void send_record(const base::shared_buffer_t& record) { send_record_on(link_, record); }
    void send_record_on(client_conn_t* link, const base::shared_buffer_t& record);
    void send_control(uint8_t control);
    void flush_pending();
    void post_error(result_t result);
    void send_close_packets();
    client_conn_t* current_link() const { return link_; }
    void give_back(base::locked_ref_ptr_t<client_conn_t>& holder);
    void spawn(const char* name, base::callback_t<> body);

    base::logger_t log_;
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
    connection_mgr_t* manager_;
    base::locked_ref_ptr_t<client_conn_t> setup_link_;
    base::locked_ref_ptr_t<client_conn_t> direct_link_;
    client_conn_t* link_ = nullptr;
    // The link the {1} of a running switch went out on.
    client_conn_t* switched_from_ = nullptr;
    bool switching_ = false;
    // The peer's close arrives once per link, each behind the records the
    // peer sent on that link. The socket ends when every link that may
    // still carry the peer's records has delivered it (or is gone): the
    // relay link always, the direct link once the peer sent its {1} (or
    // without a relay link). So neither notice overtakes a record.
    struct port_end_t {
        bool peer_switched = false;  // the peer's {1} arrived
        bool relay_ended = false;    // notice or loss of the relay link
        bool direct_ended = false;   // notice or loss of the direct link
        bool noticed = false;        // a notice of either kind arrived
        result_t result;             // of the last notice
    };
    port_end_t port_end_;
    std::deque<base::shared_buffer_t> pending_;
    base::prot::byte_buffer_t rx_buffer_;
    int32_t state_ = state_created;
    bool notify_reroute_ = false;
    bool notify_accepted_ = false;
    bool keepalive_ = false;
    std::deque<accept_entry_t> accept_queue_;
    peer_info_t peer_;
    uint16_t local_port_ = 0;
    uint16_t remote_port_ = 0;
    conn_attr_t attr_;
    uint64_t token_ = 0;
    conn_opts_t opts_;
    uint32_t keepalive_period_ms_ = keepalive_ms;
    uint32_t send_buffer_ = 0;
    uint32_t max_send_buffer_ = 0;
    traffic_t traffic_;
};

using any_socket_ref_t = base::ref_ptr_t<any_socket_t>;

}  // namespace vexnet
