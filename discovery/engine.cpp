#include "discovery/engine.h"

#include <cstring>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "discovery/messages.h"
#include "fiber/msg.h"

namespace discovery {

namespace {
constexpr int64_t full_warning_interval_us = 60'000'000;
}  // namespace

void discovery_t::set_key(const base::string_t& key_text) {
    key_text_ = key_text;
    try_start();
}

bool discovery_t::keyed() {
    if (!derived_ || !derived_for_.equals(key_text_)) {
        (void)sealer_.set_key(base::derive_key(key_text_, datagram_sealer_t::key_size));
        derived_for_ = key_text_;
        derived_ = true;
    }
    return sealer_.keyed();
}

base::shared_buffer_t discovery_t::build_datagram(const discovery_announcement_t& announcement) {
    return sealed_datagram(announcement, 0);
}

std::vector<base::shared_buffer_t> discovery_t::build_fragments(
    const discovery_announcement_t& announcement) {
    const base::shared_buffer_t framed =
        sealed_datagram(announcement, datagram_fragmenter_t::header_size);
    if (!framed.has_storage())
        return {};
    return fragmenter_.fragment_framed(framed);
}

base::shared_buffer_t discovery_t::sealed_datagram(const discovery_announcement_t& announcement,
                                                   uint32_t room) {
    // The record is written into a buffer kept for the next announcement:
    // it is only read by the sealer, which writes the datagram after
    // `room` free bytes and the envelope.
    record_.reset();
    base::prot::data_writer_be_t writer(record_);
    announcement.write(writer);
    base::shared_buffer_t block;
    if (keyed())
        block = sealer_.seal(record_.read_pointer(), record_.readable(), room + 4);
    if (!block.has_storage()) {
        log_.error("announcement not sent: it could not be sealed");
        return {};
    }
    uint8_t* p = block.data() + room;
    p[0] = uint8_t(envelope_magic >> 8);
    p[1] = uint8_t(envelope_magic);
    p[2] = uint8_t(envelope_version >> 8);
    p[3] = uint8_t(envelope_version);
    return block;
}

bool discovery_t::seal(const base::shared_buffer_t& record, base::shared_buffer_t& body) {
    if (!keyed())
        return false;
    base::shared_buffer_t sealed = sealer_.seal(record.data(), record.size(), 0);
    if (!sealed.has_storage())
        return false;
    body = sealed;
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
    return keyed() && sealer_.open(body, record);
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

bool discovery_t::add_peer(const abook::abook_entry_t& entry) {
    if (entry.item.client_id == own_.entry.item.client_id)
        return false;
    const upsert_t result = discovery_peer_table_upsert(peers_, entry);
    if (result == upsert_t::full) {
        if (!warned_full_ || full_warning_.elapsed_us() >= full_warning_interval_us) {
            log_.warning("peer table holds %u clients: client %u and further new ones dropped",
                         max_peers, entry.item.client_id);
            warned_full_ = true;
            full_warning_.restart();
        }
        return false;
    }
    if (result == upsert_t::unchanged)
        return false;
    if (buffer_interval_ != 0) {
        buffer_change(entry);
        traffic_.debug("%zu buffered change(s)", buffered_.size());
    } else {
        log_.debug("peer %u changed", entry.item.client_id);
        post_peer(entry);
        // The whole table's text costs a line per peer: only when it is kept.
        if (log_.is_enabled() && base::log_max_level() >= base::log_debug)
            log_.debug("%s", discovery_peer_table_to_string(peers_).c_str());
    }
    return true;
}

void discovery_t::buffer_change(const abook::abook_entry_t& entry) {
    for (auto it = buffered_.begin(); it != buffered_.end(); ++it) {
        if (it->item.client_id == entry.item.client_id) {
            buffered_.erase(it);
            break;
        }
    }
    buffered_.push_back(entry);
}

void discovery_t::flush_changes() {
    if (owner_ && !buffered_.empty()) {
        log_.debug("reporting %zu changed peer(s)", buffered_.size());
        fiber::post(owner_, fiber::msg_ref_t(new list_updated_msg_t(buffered_)));
    }
    buffered_.clear();
}

void discovery_t::post_peer(const abook::abook_entry_t& entry) {
    if (owner_)
        fiber::post(owner_, fiber::msg_ref_t(new data_updated_msg_t(entry)));
}

void discovery_t::publish_state(uint32_t state) {
    if (owner_)
        fiber::post(owner_, fiber::msg_ref_t(new status_changed_msg_t(int32_t(state))));
}

}  // namespace discovery
