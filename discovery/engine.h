// discovery/engine.h: the discovery engine's datagram protection and the
// acceptance check of received announcements.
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

namespace discovery {

class discovery_announcement_t;

class discovery_t {
public:
    static constexpr uint16_t envelope_magic = 23017;
    static constexpr uint16_t envelope_version = 3;
    static constexpr uint32_t iv_size = 16;
    static constexpr uint32_t digest_size = 32;

    discovery_t();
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

private:
    // The AES key of the current key text; the empty result when the
    // derivation failed.
    const base::shared_buffer_t& aes_key();

    base::logger_t log_;
    base::cipher_t cipher_;
    base::string_t key_text_;
    base::string_t network_id_;
    base::string_t derived_for_;
    base::shared_buffer_t derived_key_;
    bool derived_ = false;
};

}  // namespace discovery
