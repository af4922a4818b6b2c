// discovery/engine.h: the discovery engine: a fiber "discovery" with a
// UDP socket joined to a multicast group, announcing this client to the
// span of group ports and collecting the announcements of the others; its
// datagram protection, the acceptance check of received announcements, the
// table of peers with the change messages it posts to the fiber that owns
// it, and the settings and conditions under which it runs.
//
// A datagram is the envelope (magic 23017, version 3, big-endian words),
// a random 16-byte IV and the AES-128-CBC encryption of SHA-256(record)
// followed by the record. The AES key is PBKDF2-HMAC-SHA-256 of the
// network's discovery key text (no salt, 1000 iterations, 16 bytes); it is
// derived once per key text and kept, since every peer on the LAN can make
// us open datagrams.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"
#include "base/time/clock.h"
#include "discovery/announcement.h"
#include "discovery/fragmenter.h"
#include "discovery/peer_table.h"
#include "discovery/sealer.h"
#include "fiber/fiber.h"
#include "vexnet/address.h"

namespace base {
class config_store_t;
}
namespace fiber {
class timer_t;
}
namespace vexnet {
class udp_socket_t;
}

namespace discovery {

// The identity of the active desktop user as the hub knows it.
struct identity_t {
    base::string_t name = "-";
    base::shared_buffer_t picture;
};

class discovery_t {
public:
    static constexpr uint32_t state_running = 0;
    static constexpr uint32_t state_stopped = 1;
    static constexpr uint32_t state_starting = 2;
    static constexpr uint16_t default_port = 50001;
    static constexpr uint32_t max_fragment_payload = 8192;
    static constexpr uint64_t window_limit = 200;
    static constexpr uint32_t window_ms = 500;

    static constexpr uint16_t envelope_magic = 23017;
    static constexpr uint16_t envelope_version = 3;
    static constexpr uint32_t iv_size = 16;
    static constexpr uint32_t digest_size = 32;

    // `owner` (borrowed, may be null: nothing is posted) receives the
    // state and the table's changes; `clock` (borrowed, may be null) times
    // the warnings about a full table and about datagrams under another
    // key (one line a minute each).
    explicit discovery_t(fiber::fiber_t* owner = nullptr,
                         const base::clock_source_t* clock = nullptr);
    // The engine of a service: settings read from `store` (borrowed; it
    // must hold every key the engine reads, a missing one ends the
    // process) and watched; starts when every start condition holds. The
    // watch callbacks must run on the owner's scheduler thread inside a
    // fiber (the service reads changed layers on its main fiber).
    discovery_t(fiber::fiber_t* owner, base::config_store_t* store,
                const base::clock_source_t* clock = nullptr);
    discovery_t(const discovery_t&) = delete;
    discovery_t& operator=(const discovery_t&) = delete;
    ~discovery_t();

    // The discovery key text of the network; used from the next datagram
    // on, and may start the engine.
    void set_key(const base::string_t& key_text);

    // Life of the engine fiber. start only from stopped (on the calling
    // fiber's scheduler); stop waits for the fiber's end, so the state is
    // stopped when it returns.
    void start();
    void stop();
    uint32_t state() const { return state_; }
    // Tests: the attempts to open the group socket, `first_limit` of them
    // `first_ms` apart, then `later_limit` `later_ms` apart (5 at 1 s,
    // then 100,000 at a minute); before start.
    void set_retry_schedule(uint32_t first_ms, uint32_t first_limit, uint32_t later_ms,
                            uint32_t later_limit) {
        retry_plan_ = schedule_t{first_ms, first_limit, 0, {{later_ms, later_limit}}};
    }
    // Requests of the front ends and the hub.
    void request_start();
    void request_stop();
    void set_connectivity(bool connected);
    void set_identity(const identity_t& identity);
    void set_hidden(bool hidden);
    // Starts when the start request, client ID, network ID, connectivity
    // and key all allow it; never stops.
    void try_start();
    // Rebuilds the own record from the settings and the identity; a change
    // while running is announced once.
    void update_own_peer();

    // One announcement to every port of the span.
    void announce(bool response_needed);
    void send_announcement(const vexnet::address_t& to,
                           const discovery_announcement_t& announcement);

    const vexnet::address_t& group() const { return group_; }
    uint16_t first_port() const { return first_port_; }
    uint16_t last_port() const { return last_port_; }
    uint16_t port_range() const { return port_range_; }
    uint32_t repeat_interval() const { return repeat_interval_; }
    uint32_t repeat_limit() const { return repeat_limit_; }
    uint8_t start_requested() const { return start_request_; }
    // Bursts sent since construction (each a call of announce).
    uint64_t bursts() const { return bursts_; }
    const datagram_fragmenter_t& fragmenter() const { return fragmenter_; }
    // The engine fiber of the last start (null before it).
    fiber::fiber_ref_t engine_fiber() const { return fiber_.load(); }
    // For the hub's tests: the state and table of an engine that runs.
    void set_found(uint32_t state, peer_table_t peers) {
        state_ = state;
        peers_ = std::move(peers);
    }
    const base::string_t& key() const { return key_text_; }
    void set_network_id(const base::string_t& network_id) { network_id_ = network_id; }
    const base::string_t& network_id() const { return network_id_; }

    // Envelope and sealed record; a buffer without storage when sealing
    // failed (nothing is then sent).
    base::shared_buffer_t build_datagram(const discovery_announcement_t& announcement);
    // The same cut into the datagrams that go on the wire (what an
    // announcement costs): none when sealing failed.
    std::vector<base::shared_buffer_t> build_fragments(
        const discovery_announcement_t& announcement);
    // IV followed by the ciphertext of digest || record.
    [[nodiscard]] bool seal(const base::shared_buffer_t& record, base::shared_buffer_t& body);
    // The bytes after a matching envelope; false for a short datagram, an
    // empty body, another magic or version.
    [[nodiscard]] static bool split_envelope(const base::shared_buffer_t& datagram,
                                             base::shared_buffer_t& body);
    // The record of a sealed body; false when it does not decrypt or its
    // digest does not match.
    [[nodiscard]] bool unseal(const base::shared_buffer_t& body, base::shared_buffer_t& record);

    // Revision 0, our network ID (when we have one) and not hidden; each
    // refusal is logged.
    bool validate_announcement(const discovery_announcement_t& announcement) const;

    // The record this client announces.
    discovery_announcement_t& own_announcement() { return own_; }
    const discovery_announcement_t& own_announcement() const { return own_; }
    // 0: every change is posted at once as data_updated_msg_t; otherwise
    // changes wait for flush_changes.
    void set_buffer_interval(uint32_t ms) { buffer_interval_ = ms; }
    uint32_t buffer_interval() const { return buffer_interval_; }

    // Whether the table changed. Our own client ID never enters it.
    bool add_peer(const abook::abook_entry_t& entry);
    // The entry replaces an earlier change of the same client and goes last.
    void buffer_change(const abook::abook_entry_t& entry);
    // One list_updated_msg_t with the buffered changes (none when there are
    // none); the buffer is emptied.
    void flush_changes();
    void post_peer(const abook::abook_entry_t& entry);
    void publish_state(uint32_t state);
    const peer_table_t& peers() const { return peers_; }
    const peer_table_t& buffered() const { return buffered_; }
    void clear_peers() { discovery_peer_table_clear(peers_); }

private:
    class watcher_t;
    // A timer's spacing: an interval and a limit of steps, then further
    // phases; exhausted when the last phase reached its limit.
    struct schedule_t {
        uint32_t interval = 0;
        uint32_t limit = 0;
        uint32_t counter = 0;
        std::deque<std::pair<uint32_t, uint32_t>> phases;
        // One step: true when the timer was started again.
        bool step(fiber::timer_t& timer);
    };

    // Whether the sealer holds the AES key of the current key text
    // (derived when the text changed); false when the derivation failed.
    bool keyed();
    // The datagram after `room` free bytes of its block.
    base::shared_buffer_t sealed_datagram(const discovery_announcement_t& announcement,
                                          uint32_t room);

    void set_state(uint32_t state);
    void run();
    bool open_socket();
    bool bind_port_range();
    bool reopen();
    void handle(const fiber::msg_ref_t& message);
    void handle_datagram(const base::shared_buffer_t& datagram, const vexnet::address_t& sender);
    bool handle_announcement(const base::shared_buffer_t& record, const vexnet::address_t& sender,
                             uint32_t size);
    void reply(const discovery_announcement_t& announcement, const vexnet::address_t& sender);
    void leave_and_close();

    void read_settings();
    void read_multicast_address();
    uint32_t read_client_id();
    base::string_t read_text(const char* key) const;
    bool read_flag(const char* key) const;
    void on_key_changed(const base::string_t& key);
    void unwatch();

    base::logger_t log_;
    base::logger_t traffic_;
    base::logger_t settings_log_;
    fiber::fiber_t* owner_;
    base::config_store_t* store_ = nullptr;
    std::unique_ptr<watcher_t> watcher_;
    uint32_t state_ = state_stopped;
    base::locked_ref_ptr_t<fiber::fiber_t> fiber_;
    std::unique_ptr<vexnet::udp_socket_t> socket_;
    vexnet::address_t group_;
    uint32_t repeat_interval_ = 1000;
    uint32_t repeat_limit_ = 10;
    uint16_t port_range_ = 2;
    uint16_t first_port_ = default_port;
    uint16_t last_port_ = default_port + 1;
    uint64_t window_count_ = 0;
    uint64_t bursts_ = 0;
    datagram_fragmenter_t fragmenter_;
    // The engine fiber's timers while it runs.
    fiber::timer_t* repeat_timer_ = nullptr;
    fiber::timer_t* retry_timer_ = nullptr;
    fiber::timer_t* flush_timer_ = nullptr;
    fiber::timer_t* window_timer_ = nullptr;
    schedule_t repeat_;
    schedule_t retry_;
    schedule_t retry_plan_{1000, 5, 0, {{60000, 100000}}};
    bool leave_loop_ = false;
    identity_t identity_;
    uint8_t start_request_ = 0;
    uint8_t connectivity_ = 1;
    uint32_t client_id_ = 0;
    base::string_t alias_;
    discovery_announcement_t own_;
    peer_table_t peers_;
    peer_table_t buffered_;
    uint32_t buffer_interval_ = 15000;
    base::stopwatch_t full_warning_;
    bool warned_full_ = false;
    // Datagrams that did not open since the last line about them: anyone
    // on the LAN can send them, so they are logged once a minute.
    base::stopwatch_t key_warning_;
    bool warned_key_ = false;
    uint64_t unopened_ = 0;
    datagram_sealer_t sealer_;
    base::prot::byte_buffer_t record_;
    base::string_t key_text_;
    base::string_t network_id_;
    base::string_t derived_for_;
    bool derived_ = false;
};

}  // namespace discovery
