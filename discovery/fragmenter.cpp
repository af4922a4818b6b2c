#include "discovery/fragmenter.h"

#include <cstring>

#include "base/crypto/xxh32.h"
#include "base/prot/data_reader.h"
#include "fiber/fiber.h"

namespace discovery {

uint64_t fragment_message_id(const base::shared_buffer_t& message) {
    const uint64_t high = base::xxh32(message.data(), message.size(), 47);
    const uint64_t low = base::xxh32(message.data(), message.size(), 19);
    return high << 32 | low;
}

datagram_fragmenter_t::datagram_fragmenter_t(uint32_t max_payload,
                                             const base::clock_source_t* clock)
    : log_("fragmenter"), max_payload_(max_payload ? max_payload : 1), clock_(clock) {}

std::vector<base::shared_buffer_t> datagram_fragmenter_t::fragment(
    const base::shared_buffer_t& message) const {
    std::vector<base::shared_buffer_t> out;
    const uint32_t length = message.size();
    if (length == 0)
        return out;
    const uint64_t id = fragment_message_id(message);
    const uint32_t count = length / max_payload_ + (length % max_payload_ ? 1 : 0);
    out.reserve(count);
    uint16_t index = 0;
    for (uint32_t offset = 0; offset < length; offset += max_payload_, ++index) {
        const uint32_t n = std::min(max_payload_, length - offset);
        base::shared_buffer_t datagram(header_size + n);
        write_header(datagram.data(), id, index, uint16_t(count), n);
        std::memcpy(datagram.data() + header_size, message.data() + offset, n);
        out.push_back(std::move(datagram));
    }
    return out;
}

std::vector<base::shared_buffer_t> datagram_fragmenter_t::fragment_framed(
    base::shared_buffer_t framed) const {
    if (framed.size() <= header_size)
        return {};
    const base::shared_buffer_t message = framed.slice(header_size);
    const uint32_t length = message.size();
    if (length > max_payload_)
        return fragment(message);
    write_header(framed.data(), fragment_message_id(message), 0, 1, length);
    std::vector<base::shared_buffer_t> out;
    out.push_back(std::move(framed));
    return out;
}

void datagram_fragmenter_t::write_header(uint8_t* p, uint64_t id, uint16_t index, uint16_t count,
                                         uint32_t length) {
    *p++ = magic;
    for (int shift = 56; shift >= 0; shift -= 8)
        *p++ = uint8_t(id >> shift);
    *p++ = uint8_t(index >> 8);
    *p++ = uint8_t(index);
    *p++ = uint8_t(count >> 8);
    *p++ = uint8_t(count);
    for (int shift = 24; shift >= 0; shift -= 8)
        *p++ = uint8_t(length >> shift);
}

bool datagram_fragmenter_t::reassemble(const base::shared_buffer_t& datagram,
                                       const vexnet::address_t& sender) {
    expire();
    base::prot::data_reader_be_t reader(datagram.data(), datagram.size());
    uint8_t first = 0;
    reader.read_u8(first);
    if (reader.failed()) {
        log_.error("empty fragment from %s", sender.to_string().c_str());
        return false;
    }
    if (first != magic)
        return false;
    uint64_t id = 0;
    uint16_t index = 0;
    uint16_t count = 0;
    uint32_t length = 0;
    reader.read_u64(id);
    reader.read_u16(index);
    reader.read_u16(count);
    reader.read_u32(length);
    if (reader.failed()) {
        log_.error("fragment from %s ends inside its header", sender.to_string().c_str());
        return false;
    }
    if (index >= count || count > max_fragment_count || length > max_payload_) {
        log_.error("fragment %u of %u with %u bytes from %s refused", index, count, length,
                   sender.to_string().c_str());
        return false;
    }
    if (reader.remaining() < length) {
        log_.error("fragment from %s ends inside its payload", sender.to_string().c_str());
        return false;
    }
    base::shared_buffer_t payload = datagram.slice_range(reader.position(), length);

    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->id != id || !(it->sender == sender))
            continue;
        if (count != it->count) {
            log_.error("fragment from %s has count %u, its message %u", sender.to_string().c_str(),
                       count, it->count);
            return false;
        }
        if (it->filled[index])
            return true;
        it->slots[index] = payload;
        it->filled[index] = 1;
        ++it->received;
        it->bytes += length;
        pending_bytes_ += length;
        if (it->received == it->count) {
            pending_bytes_ -= it->bytes;
            pending_t done = std::move(*it);
            pending_.erase(it);
            complete(done);
        } else {
            while (pending_bytes_ > max_pending_bytes && pending_.size() > 1 &&
                   &pending_.front() != &*it)
                drop_front("pending bytes");
        }
        return true;
    }

    if (count == 1) {
        // Whole in one datagram (every announcement of usual size): handed
        // on as a slice, with nothing to keep.
        deliver(payload, sender);
        return true;
    }
    pending_t message{.id = id,
                      .count = count,
                      .received = 1,
                      .bytes = length,
                      .sender = sender,
                      .slots = std::vector<base::shared_buffer_t>(count),
                      .filled = std::vector<uint8_t>(count, 0),
                      .age = base::stopwatch_t(clock_)};
    message.slots[index] = payload;
    message.filled[index] = 1;
    while (!pending_.empty() &&
           (pending_.size() >= max_pending || pending_bytes_ + length > max_pending_bytes))
        drop_front("pending messages");
    pending_bytes_ += length;
    pending_.push_back(std::move(message));
    return true;
}

void datagram_fragmenter_t::expire() {
    uint32_t dropped = 0;
    uint64_t first_id = 0;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->age.elapsed_us() / 1000 >= expiry_us / 1000) {
            if (dropped++ == 0)
                first_id = it->id;
            pending_bytes_ -= it->bytes;
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (dropped)
        log_.warning("dropped %u incomplete message(s), first %016llx", dropped,
                     static_cast<unsigned long long>(first_id));
}

void datagram_fragmenter_t::drop_front(const char* why) {
    const pending_t& oldest = pending_.front();
    log_.warning("dropped incomplete message %016llx of %s: too many %s",
                 static_cast<unsigned long long>(oldest.id), oldest.sender.to_string().c_str(),
                 why);
    pending_bytes_ -= oldest.bytes;
    pending_.pop_front();
}

void datagram_fragmenter_t::complete(pending_t& message) {
    deliver(base::shared_buffer_t::join(message.slots), message.sender);
}

void datagram_fragmenter_t::deliver(const base::shared_buffer_t& message,
                                    const vexnet::address_t& sender) {
    if (sink_) {
        sink_(message, sender);
        return;
    }
    if (fiber::fiber_t* self = fiber::current())
        fiber::post(self, fiber::msg_ref_t(new fragment_data_t(message, sender)));
    else
        log_.warning("rebuilt message of %u bytes has no fiber to go to", message.size());
}

}  // namespace discovery
