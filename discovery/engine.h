// discovery/engine.h: the discovery engine: its datagram protection, the
// acceptance check of received announcements, and the table of peers with
// the change messages it posts to the fiber that owns it.
//
// A datagram is the envelope (magic 23017, version 3, big-endian words),
// a random 16-byte IV and the AES-128-CBC encryption of SHA-256(record)
// followed by the record. The AES key is PBKDF2-HMAC-SHA-256 of the
// network's discovery key text (no salt, 1000 iterations, 16 bytes); it is
// derived once per key text and kept, since every peer on the LAN can make
// us open datagrams.
#pragma once

#include <cstdint>

#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/time/clock.h"
#include "discovery/announcement.h"
#include "discovery/peer_table.h"

namespace fiber {
class fiber_t;
}

namespace discovery {

class discovery_t {
public:
    static constexpr uint16_t envelope_magic = 23017;
    static constexpr uint16_t envelope_version = 3;
    static constexpr uint32_t iv_size = 16;
    static constexpr uint32_t digest_size = 32;

    // `owner` (borrowed, may be null: nothing is posted) receives the
    // state and the table's changes; `clock` (borrowed, may be null) times
    // the warnings about a full table.
    explicit discovery_t(fiber::fiber_t* owner = nullptr,
                         const base::clock_source_t* clock = nullptr);
    discovery_t(const discovery_t&) = delete;
    discovery_t& operator=(const discovery_t&) = delete;

    // The discovery key text of the network; used from the next datagram on.
    void set_key(const base::string_t& key_text);
    const base::string_t& key() const { return key_text_; }
    void set_network_id(const base::string_t& network_id) { network_id_ = network_id; }
    const base::string_t& network_id() const { return network_id_; }

    // Envelope and sealed record; a buffer without storage when sealing
    // failed (nothing is then sent).
    base::shared_buffer_t build_datagram(const discovery_announcement_t& announcement);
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
    // The AES key of the current key text; the empty result when the
    // derivation failed.
    const base::shared_buffer_t& aes_key();

    base::logger_t log_;
    base::logger_t traffic_;
    fiber::fiber_t* owner_;
    discovery_announcement_t own_;
    peer_table_t peers_;
    peer_table_t buffered_;
    uint32_t buffer_interval_ = 15000;
    base::stopwatch_t full_warning_;
    bool warned_full_ = false;
    base::cipher_t cipher_;
    base::string_t key_text_;
    base::string_t network_id_;
    base::string_t derived_for_;
    base::shared_buffer_t derived_key_;
    bool derived_ = false;
};

}  // namespace discovery
