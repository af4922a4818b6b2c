// relay/relay_server.h: the relay itself: accepts TLS links from clients,
// gives each a client ID, answers registrations and look-ups, brokers
// tunnels between two clients and forwards their frames. Every link runs
// on a fiber of its own, on the server's scheduler or on one of its worker
// schedulers; the tables here are shared by all links under one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "fiber/fiber.h"
#include "relay/relay_accounts.h"
#include "relay/relay_codec.h"
#include "relay/relay_limits.h"
#include "relay/relay_roster.h"
#include "relay/relay_services.h"
#include "relay/relay_wol.h"
#include "vexnet/ip_address.h"
#include "vexnet/relay_wire.h"
#include "vexnet/tls_context.h"

namespace fiber {
class scheduler_t;
class timer_t;
}  // namespace fiber

namespace vexnet {
class buffered_stream_t;
class tcp_socket_t;
}  // namespace vexnet

namespace relay {

class registry_t;
struct relay_identity_t;

// Schedulers worth giving the links' I/O by default: one per CPU this
// process may run on, at most 4.
uint32_t default_relay_threads();

// Keeps the memory of forwarded frames with the process between bursts.
// A frame is allocated on the thread that reads it and freed on the one
// that writes it, so each burst leaves the reading thread's arena with a
// free top that glibc would hand back to the system at once, to be faulted
// in again by the next burst. For a process whose links spread over
// threads (quenlix-relay, and benchmarks that stand for it); it sets the
// process's allocator.
void keep_frame_memory();

struct server_settings_t {
    // Threads that carry the links (each link's TLS reads and writes): 1
    // runs every link on the server's own scheduler; more adds worker
    // schedulers, each on a thread of its own, and pins every new link to
    // the one serving the fewest.
    uint32_t threads = 1;
    vexnet::ip_address_t listen_ip = vexnet::ip_address_t::v4(127, 0, 0, 1);
    uint16_t listen_port = 0;  // 0: any free port
    // The relay's name in welcomes and relay groups; "" gives
    // "<listen address>:<port>", the text clients use to reach it.
    std::string name;
    // From the accepted connection to the hello.
    uint32_t handshake_ms = 10000;
    // A tunnel target that has not answered by then fails the request,
    // well before the requester's own 57500 ms.
    uint32_t tunnel_answer_ms = 30000;
    // Bytes queued towards one link: above pause_bytes the links that
    // forward to it stop reading until half of them left; above
    // max_queued_bytes it is dropped as too slow.
    uint32_t pause_bytes = 1u << 20;
    uint32_t max_queued_bytes = 16u << 20;
    // A link whose client took no byte for this long while links wait for
    // it to drain no longer holds them: they read on, so a client that
    // stopped reading reaches max_queued_bytes and is dropped, and its
    // senders' other traffic goes on.
    uint32_t stall_ms = 10000;
    // Tunnel requests of one link waiting for their target at a time; more
    // are refused (vexnet_conn_limit), so no client floods another with
    // offers.
    uint32_t max_pending_tunnels = 64;
    // Look-ups one link may make: a burst of lookup_burst, then
    // lookups_per_s; more are answered with vexnet_overload, so that the
    // directory of online clients cannot be walked at full speed.
    uint32_t lookup_burst = 50;
    uint32_t lookups_per_s = 10;
    // New client IDs handed out to one address per minute: an ID costs a
    // client only a new certificate, and each holds state here. Hellos
    // past it with an unknown certificate are refused (vexnet_overload);
    // known certificates always get their ID.
    uint32_t new_ids_per_minute = 20;
    // Descriptors kept free of links: the relay takes no more links than
    // its descriptor limit less these, so that the registry, served files
    // and the log can still open theirs when clients flood it. Accepts
    // that find no descriptor pause for accept_pause_ms, and refusals are
    // logged once per refusal_log_ms.
    uint32_t spare_descriptors = 64;
    uint32_t accept_pause_ms = 100;
    uint32_t refusal_log_ms = 10000;
    // Files the chunked transfer serves by plain name; "" serves none.
    std::string files_dir;
    // In-app messages "<channel>.msg" and the client-events log; "" none.
    // A changed message is announced to the online clients (0x39) within
    // messages_poll_ms.
    std::string messages_dir;
    uint32_t messages_poll_ms = 500;
    // What the update check announces (see parse_update_lines).
    std::vector<update_line_t> updates;
    // The telemetry server: answers 0x40 only when on; the clients' logs
    // go to telemetry_dir ("" keeps none).
    bool telemetry = false;
    std::string telemetry_dir;
    std::vector<telemetry_rule_line_t> telemetry_rules;
    // The network the relay names in its welcomes ("" none).
    std::string network_id;
    // The Wake-on-LAN registry's file ("" keeps it in memory).
    std::string wol_file;
    // Named values clients ask for ("discovery.key").
    std::map<std::string, std::string> named_values;
    // A client handed a "discovery.key" announces itself by multicast on
    // its machine's interfaces: with this on, one is made at random when
    // named_values has none; off, clients get one only from named_values.
    bool discovery_key = false;
    // Remote configuration entries, signed with `config_key` when set
    // (borrowed for the constructor only).
    std::vector<vexnet::config_entry_t> remote_config;
    const vexnet::tls_private_key_t* config_key = nullptr;
    // The account service: its file ("" keeps accounts in memory), key
    // derivation and token lifetime.
    account_settings_t accounts;
};

// What one client reported of its machine so far.
struct received_statistics_t {
    uint32_t count = 0;
    statistics_t last;
};

// A look-up answer that needs no link (test control).
struct static_peer_t {
    peer_record_t record;
    std::string alias;
};

class server_t {
public:
    // Held: the identity's key and certificates (copied into the TLS
    // context here) and `registry`, borrowed for the server's lifetime.
    server_t(const server_settings_t& settings, const relay_identity_t& identity,
             registry_t& registry);
    server_t(const server_t&) = delete;
    server_t& operator=(const server_t&) = delete;
    ~server_t();

    // Inside a fiber on the relay's scheduler: binds and starts accepting.
    // False (logged) when the address cannot be bound.
    [[nodiscard]] bool start();
    // Inside a fiber of the same scheduler: stops accepting, closes every
    // link and waits until their fibers ended.
    void stop();
    uint16_t port() const { return port_; }
    const std::string& name() const { return name_; }
    // The host clients reach the relay at: the listening address, or the
    // loopback address of its family when that is unspecified; IPv6 in
    // brackets. After start.
    const std::string& host_text() const { return host_text_; }

    // Test control; scheduler thread only (tests reach it through the
    // scheduler's invoke), holding tables_lock() while links may run on
    // worker threads.
    //
    // Hellos are answered with 0x03 {result, groups} while `result` is not
    // a success (vexnet_invalid_ver refuses the version; other codes with
    // groups redirect); result_success answers with the welcome again.
    void set_refusal(result_t result, const std::vector<vexnet::relay_group_t>& groups);
    // Answers to requests of `request_type`: delayed by `delay_ms`, or
    // withheld for a negative value; 0 restores prompt answers.
    void set_answer_rule(uint8_t request_type, int32_t delay_ms);
    // Answers to requests of `request_type` altered before they are sent:
    // `code` not 0 replaces the result code (and, except in 0x4f, whose
    // result comes before the request id, ends the answer after it, as a
    // failed answer ends); `revision` 0 to 255 replaces the revision
    // byte; `cut` bytes are taken off the end. A default fault restores.
    struct answer_fault_t {
        uint8_t code = 0;
        int32_t revision = -1;
        uint32_t cut = 0;
    };
    void set_answer_fault(uint8_t request_type, const answer_fault_t& fault);
    // Ends the client's link without a word; false when it is not online.
    bool drop_link(uint32_t client_id);
    // Sends 0x03 {result, value, groups} on the client's link and closes it
    // once the client went (or after 2000 ms).
    bool close_link(uint32_t client_id, result_t result, uint32_t value,
                    const std::vector<vexnet::relay_group_t>& groups);
    // Sends one frame as it stands (pushes, malformed packets).
    bool send_frame_to(uint32_t client_id, const base::shared_buffer_t& frame);
    void add_static_peer(const static_peer_t& peer);
    // Pushes every remote configuration entry (0x3d, request id 0).
    bool push_remote_config(uint32_t client_id);
    // To every online client; how many it reached.
    uint32_t push_remote_config_to_all();
    // Serves `entries` from now on, signed with `key` when given.
    void replace_remote_config(const std::vector<vexnet::config_entry_t>& entries,
                               const vexnet::tls_private_key_t* key);
    // Pushes a server notification 0x2e {kind, value; kind 1: the ids}
    // and the message-of-the-day notice 0x39 {first, second}.
    bool push_notification(uint32_t client_id, uint16_t kind, uint64_t value,
                           const std::vector<uint64_t>& ids);
    bool push_motd(uint32_t client_id, uint64_t first, uint32_t second);
    // A request of the relay's own to the client's service: 0x3a from
    // origin 0 carrying `packet` (type byte first) under a fresh request
    // number, which it returns; 0 when the client is not online or the
    // packet is empty. The service answers with a packet of the same type,
    // revision 0, under that number; each answer is kept (and handed to
    // the answer hook) once, anything else under a pending number of that
    // client is dropped with a log line. They end with the client's link.
    uint32_t ask_client(uint32_t client_id, const base::shared_buffer_t& packet);
    struct server_answer_t {
        uint32_t request_id = 0;
        uint32_t client_id = 0;
        uint8_t type = 0;
        base::shared_buffer_t body;  // after the request number
    };
    // The answers so far, oldest first; the list is emptied.
    std::vector<server_answer_t> take_server_answers();
    void set_server_answer_hook(std::function<void(const server_answer_t&)> hook) {
        answer_hook_ = std::move(hook);
    }
    size_t pending_server_requests() const { return asks_.size(); }
    // The address books behind roster requests (failures and faults per
    // request kind); answers to them also follow set_answer_rule(0x1b).
    roster_store_t& roster_store() { return roster_; }
    // The account token attached to the last roster request (empty for a
    // plain one).
    const base::shared_buffer_t& last_roster_token() const { return roster_token_; }
    bool is_online(uint32_t client_id) const { return online_.count(client_id) != 0; }
    size_t link_count() const { return links_.size(); }
    // The scheduler the client's link runs on: 0 the server's own, 1 and
    // up its workers; -1 when it is not online.
    int32_t scheduler_of(uint32_t client_id) const;
    // Kernel thread ids of the threads that carry links: the server's own
    // scheduler first, then the workers (0 for one not running yet).
    std::vector<int32_t> link_thread_ids() const;
    // Echo probes that came back (kind 0x02) so far.
    uint32_t echoes_received() const { return echoes_; }
    // Answers to requests of `request_type` withheld by set_answer_rule so
    // far: a test knows its request arrived and waits.
    uint32_t withheld_answers(uint8_t request_type) const {
        const auto it = withheld_.find(request_type);
        return it == withheld_.end() ? 0 : it->second;
    }
    registry_t& registry() { return registry_; }
    // The namespace each client registered in (0x44) with its fields;
    // null when it holds none.
    const namespace_request_t* namespace_of(uint32_t client_id) const;
    // The statistics each client reported (0x10): how many came and the
    // last; null when none did.
    const received_statistics_t* statistics_of(uint32_t client_id) const;
    // The answers to service requests (device identity controls).
    service_desk_t& services() { return desk_; }
    // Read on the relay's scheduler thread only.
    const wol_registry_t& wol() const { return wol_; }
    wol_registry_t& wol() { return wol_; }
    // The account service (scripts, revocations, inspection).
    account_store_t& accounts() { return accounts_; }
    // Guards every table above and each link's state. Never held across a
    // fiber switch: a fiber waiting for it would hold up its scheduler.
    std::recursive_mutex& tables_lock() const { return tables_; }

private:
    // One tunnel on one link, filed under the id this link sends on. Each
    // link's ids are its own: the relay gives every link ids that are free
    // on it and rewrites a frame's id as it crosses, so that requesters
    // that pick the same numbers never collide on their target's link.
    struct route_t {
        uint32_t peer_serial = 0;
        uint16_t peer_key = 0;    // the route's id on the peer's link
        uint16_t out_stream = 0;  // the id frames carry towards the peer
        uint16_t own_stream = 0;  // the id frames for this link carry
    };
    struct link_t;
    struct pending_tunnel_t {
        uint32_t requester = 0;  // link serials
        uint32_t target = 0;
        uint32_t request_id = 0;
        uint16_t requester_stream = 0;
        uint16_t target_key = 0;  // the id the target sends on, free on its link
        uint8_t attributes = 0;
        uint64_t token = 0;
        uint64_t due_ms = 0;
    };
    struct delayed_t {
        uint64_t due_ms = 0;
        uint32_t serial = 0;
        base::shared_buffer_t frame;
    };
    // A frame waiting for its link's fiber; a client notification also
    // names its sender and the answer that sender gets once it is written.
    struct outgoing_t {
        base::shared_buffer_t frame;
        uint32_t sender = 0;
        base::shared_buffer_t answer;
    };
    struct worker_t;

    void run_acceptor();
    void housekeeping();
    enum class accepted_t { one, none, paused };
    // one: a connection was taken (or refused); none: the queue is empty
    // or the accept failed; paused: the listener rests for want of
    // descriptors.
    accepted_t accept_one();
    // Counts one connection closed unserved; logs the count once per
    // refusal_log_ms.
    void note_refusal(const char* why);
    void run_link(uint32_t serial);
    // Handshake, hello and welcome; false when the link ends there.
    bool open_link(link_t& link);
    // The hello's checks and the tables' part of going online, under the
    // lock: the welcome to send, or the refusal (empty welcome, `close`).
    base::shared_buffer_t admit(link_t& link, const hello_t& hello, base::shared_buffer_t& close);
    void serve_link(link_t& link);
    // On the link's own fiber: writes what waits in its queue. The lock is
    // let go meanwhile, so the links of other workers forward on. The
    // answers owed to the senders of the client notifications written.
    std::vector<std::pair<uint32_t, base::shared_buffer_t>> flush(
        link_t& link, std::unique_lock<std::recursive_mutex>& lock);
    // The server's scheduler or the worker with the fewest links.
    uint32_t pick_scheduler();
    fiber::scheduler_t& scheduler_at(uint32_t index) const;
    void end_link(link_t& link, result_t why);
    void handle_frame(link_t& link, const base::shared_buffer_t& bytes);
    void handle_packet(link_t& link, uint8_t type, base::prot::data_reader_t& reader,
                       const base::shared_buffer_t& attached);
    void handle_alias(link_t& link, base::prot::data_reader_t& reader);
    void handle_namespace(link_t& link, base::prot::data_reader_t& reader);
    void handle_statistics(link_t& link, base::prot::data_reader_t& reader);
    void handle_lookup(link_t& link, base::prot::data_reader_t& reader);
    void handle_tunnel_request(link_t& link, base::prot::data_reader_t& reader,
                               const base::shared_buffer_t& payload);
    void handle_tunnel_answer(link_t& link, base::prot::data_reader_t& reader,
                              const base::shared_buffer_t& payload);
    void handle_stream_close(link_t& link, base::prot::data_reader_t& reader);
    void handle_client_notification(link_t& link, base::prot::data_reader_t& reader);
    // True when the frame answers one of the relay's own requests.
    bool take_server_answer(link_t& link, uint8_t type, const base::prot::data_reader_t& reader);
    void handle_account(link_t& link, base::prot::data_reader_t& reader,
                        const base::shared_buffer_t& attached);
    void handle_roster(link_t& link, base::prot::data_reader_t& reader,
                       const base::shared_buffer_t& token);
    void forward(link_t& link, uint16_t stream_id, const base::shared_buffer_t& bytes);
    // An id no route of `link` is filed under and no offer to it waits
    // with: `wanted` when it is free, else the lowest free one; 0 when all
    // are taken.
    uint16_t free_stream_id(const link_t& link, uint16_t wanted) const;
    // On the link's own fiber, while links wait for it: releases them
    // once its client stopped taking bytes.
    void check_stall(link_t& link, uint64_t now);
    // Bytes the link's socket has handed to the client's connection; on
    // the link's own fiber.
    static uint64_t bytes_taken(const link_t& link);

    // On the link's own fiber: sends, or drops a link whose queue is full.
    void send_now(link_t& link, const base::shared_buffer_t& frame);
    // The stream part of send_now, without the lock.
    void write_frame(link_t& link, const base::shared_buffer_t& frame);
    // On the link's own fiber, after a frame it read: writes the frame
    // forward chose for a peer on the same scheduler (link_t::direct_peer)
    // with the lock let go.
    void write_to_peer(link_t& link, std::unique_lock<std::recursive_mutex>& lock);
    // The tables' part after writes: what other links read of this one,
    // and the drain request and stall watch while links wait for it.
    void note_written(link_t& link);
    // From any link's fiber: to `serial`'s fiber (nothing when it is gone).
    void post_frame(uint32_t serial, const base::shared_buffer_t& frame);
    // Queues for the link's fiber, waking it once per batch.
    void queue_out(link_t& link, outgoing_t&& out);
    // A client notification's sender is answered once its target's fiber
    // wrote it (answer_msg_t to the sender's fiber, the answer rules
    // applied there).
    void answer_sender_of(uint32_t sender_serial, const base::shared_buffer_t& answer_frame);
    // An answer to a request of `request_type`, under the answer rules.
    void answer(link_t& link, uint8_t request_type, const base::shared_buffer_t& frame);
    void fail_tunnel(const pending_tunnel_t& pending, result_t result);
    // Whether client `requester_id` waits for `target` to answer its
    // tunnel request.
    bool offered_by(const link_t& target, uint32_t requester_id) const;
    bool find_peer(const lookup_request_t& request, peer_record_t& out, result_t& result) const;
    vexnet::relay_group_t own_group() const;
    link_t* find_link(uint32_t serial) const;
    link_t* online_link(uint32_t client_id) const;
    // Announces each message that appeared, changed or went since the last
    // look to every online client.
    void run_messages_watch();

    base::logger_t logger_;
    mutable std::recursive_mutex tables_;
    server_settings_t settings_;
    std::string name_;
    std::string host_text_;
    registry_t& registry_;
    service_desk_t desk_;
    wol_registry_t wol_;
    account_store_t accounts_;
    bool accounts_loaded_ = false;
    roster_store_t roster_;
    // Per client ID, kept across its reconnections.
    std::map<uint32_t, namespace_request_t> namespaces_;
    std::map<uint32_t, received_statistics_t> statistics_;
    base::shared_buffer_t roster_token_;
    vexnet::tls_context_ref_t tls_;
    base::ref_ptr_t<vexnet::tcp_socket_t> listener_;
    fiber::scheduler_t* owner_ = nullptr;  // the server's own scheduler
    std::vector<std::unique_ptr<worker_t>> workers_;
    // Links per scheduler: the server's own first, then the workers.
    std::vector<uint32_t> scheduler_links_;
    fiber::fiber_ref_t acceptor_;
    fiber::fiber_ref_t messages_watch_;
    uint16_t port_ = 0;
    // The links the descriptor limit leaves room for; no limit: 0.
    size_t max_links_ = 0;
    // Closed and reopened to turn away one connection when out of them.
    int spare_fd_ = -1;
    uint32_t refusals_ = 0;
    uint64_t refusal_logged_ms_ = 0;
    bool refusal_logged_ = false;
    std::atomic<bool> stopping_{false};

    uint32_t next_serial_ = 1;
    uint32_t next_attempt_ = 1;
    std::map<uint32_t, std::unique_ptr<link_t>> links_;
    std::map<uint32_t, uint32_t> online_;  // client ID -> link serial
    std::map<uint32_t, pending_tunnel_t> pending_;
    std::deque<delayed_t> delayed_;
    std::map<uint32_t, static_peer_t> static_peers_;

    result_t refusal_ = result_success;
    std::vector<vexnet::relay_group_t> refusal_groups_;
    // New IDs by the address that asked; under tables_.
    window_limiter_t new_ids_by_address_;
    std::map<uint8_t, int32_t> answer_rules_;
    std::map<uint8_t, answer_fault_t> answer_faults_;
    std::map<uint8_t, uint32_t> withheld_;
    uint32_t echoes_ = 0;
    struct ask_t {
        uint32_t client_id = 0;
        uint8_t type = 0;
    };
    std::map<uint32_t, ask_t> asks_;  // by request number
    uint32_t next_ask_ = 1;
    std::vector<server_answer_t> answers_;
    std::function<void(const server_answer_t&)> answer_hook_;
};

}  // namespace relay
