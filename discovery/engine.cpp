#include "discovery/engine.h"

#include <cstring>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "discovery/announcement.h"

namespace discovery {

discovery_t::discovery_t() : log_("discovery") {}

void discovery_t::set_key(const base::string_t& key_text) { key_text_ = key_text; }

const base::shared_buffer_t& discovery_t::aes_key() {
    if (!derived_ || !derived_for_.equals(key_text_)) {
        derived_key_ = base::derive_key(key_text_, 16);
        derived_for_ = key_text_;
        derived_ = true;
    }
    return derived_key_;
}

base::shared_buffer_t discovery_t::build_datagram(const discovery_announcement_t& announcement) {
    base::shared_buffer_t body;
    if (!seal(announcement.to_bytes(), body)) {
        log_.error("announcement not sent: it could not be sealed");
        return {};
    }
    base::shared_buffer_t envelope(4);
    uint8_t* p = envelope.data();
    p[0] = uint8_t(envelope_magic >> 8);
    p[1] = uint8_t(envelope_magic);
    p[2] = uint8_t(envelope_version >> 8);
    p[3] = uint8_t(envelope_version);
    return base::shared_buffer_t::concat(envelope, body);
}

bool discovery_t::seal(const base::shared_buffer_t& record, base::shared_buffer_t& body) {
    const base::shared_buffer_t plain =
        base::shared_buffer_t::concat(base::sha256(record), record);
    const base::shared_buffer_t iv = base::try_random_bytes(int32_t(iv_size));
    if (iv.size() != iv_size) {
        log_.error("no random bytes for the IV");
        return false;
    }
    const base::shared_buffer_t& key = aes_key();
    base::shared_buffer_t cipher_text;
    if (key.size() != 16 || !cipher_.encrypt(key, iv, plain, cipher_text))
        return false;
    body = base::shared_buffer_t::concat(iv, cipher_text);
    return true;
}

bool discovery_t::split_envelope(const base::shared_buffer_t& datagram,
                                 base::shared_buffer_t& body) {
    if (datagram.size() <= 4)
        return false;
    const uint8_t* p = datagram.data();
    const uint16_t magic = uint16_t(p[0] << 8 | p[1]);
    const uint16_t version = uint16_t(p[2] << 8 | p[3]);
    if (magic != envelope_magic || version != envelope_version)
        return false;
    body = datagram.slice(4);
    return true;
}

bool discovery_t::unseal(const base::shared_buffer_t& body, base::shared_buffer_t& record) {
    if (body.size() < iv_size)
        return false;
    const base::shared_buffer_t& key = aes_key();
    base::shared_buffer_t plain;
    if (key.size() != 16 ||
        !cipher_.decrypt(key, body.slice_range(0, iv_size), body.slice(iv_size), plain))
        return false;
    if (plain.size() < digest_size)
        return false;
    base::shared_buffer_t rest = plain.slice(digest_size);
    const base::shared_buffer_t digest = base::sha256(rest);
    if (digest.size() != digest_size || std::memcmp(digest.data(), plain.data(), digest_size) != 0)
        return false;
    record = rest;
    return true;
}

bool discovery_t::validate_announcement(const discovery_announcement_t& announcement) const {
    if (announcement.revision != 0) {
        log_.warning("announcement of revision %u dropped", announcement.revision);
        return false;
    }
    if (!network_id_.empty() && !network_id_.equals(announcement.network_id)) {
        log_.info("announcement of network \"%s\" dropped (ours is \"%s\")",
                  announcement.network_id.c_str(), network_id_.c_str());
        return false;
    }
    if (announcement.is_hidden()) {
        log_.info("hidden announcement of %u dropped", announcement.entry.item.client_id);
        return false;
    }
    return true;
}

}  // namespace discovery
