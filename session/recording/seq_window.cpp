// session/recording/seq_window.cpp
#include "session/recording/seq_window.h"

#include <cstring>
#include <string>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/screen_packets.h"

namespace recording {
namespace {

using marker_t = prot::sess_stream_ack_pkt_t;

// A decoded message, or none when the type has no decoder (passed over
// without a line) or the body does not parse (the dispatcher logs it).
prot::packet_ref_t parse(base::prot::message_dispatcher_t& dispatcher, const uint8_t* bytes,
                         uint32_t length) {
    if (length == 0 || !dispatcher.has_decoder(bytes[0]))
        return prot::packet_ref_t();
    base::prot::data_reader_be_t reader(bytes, length);
    return dispatcher.dispatch(reader);
}

bool is_marker(const prot::packet_t& packet) { return packet.type_code() == marker_t::type_code; }

bool is_foreign_marker(const prot::packet_t& packet, uint32_t stream_id) {
    return is_marker(packet) && static_cast<const marker_t&>(packet).stream_kind != stream_id;
}

}  // namespace

playback_seq_window_t::playback_seq_window_t(int32_t stream_id, int32_t trace)
    : trace_(trace), logger_("playback_window"), stream_id_(stream_id) {
    dispatcher_.register_decoder(marker_t::type_code, &base::prot::decode_packet<marker_t>);
}

void playback_seq_window_t::reset() {
    state_ = running;
    base_ = first_ = last_ = 0;
    pending_.fill(0);
    open_.fill(0);
    reserved_.clear();
}

void playback_seq_window_t::close(uint8_t n) {
    open_[n] = 0;
    if (!reserved_.empty() && reserved_.front() == n) {
        reserved_.pop_front();
        ++base_;
    }
}

void playback_seq_window_t::mark(uint8_t n, uint8_t count) {
    if (!open_[n]) {
        pending_[n] = count;
        open_[n] = 1;
        if (uint8_t(n - first_) > uint8_t(last_ - first_))
            last_ = n;
    }
    if (pending_[n] != 0)
        --pending_[n];
    if (pending_[n] != 0 || n != first_)
        return;
    close(first_);
    if (first_ == last_) {
        first_ = last_ = uint8_t(last_ + 1);
        return;
    }
    ++first_;
    while (first_ != last_ && open_[first_] && pending_[first_] == 0) {
        close(first_);
        ++first_;
    }
    if (first_ != last_ || pending_[last_] != 0 || !open_[last_])
        return;
    close(last_);
    first_ = last_ = uint8_t(last_ + 1);
}

uint32_t playback_seq_window_t::reserved_before(uint8_t s) const {
    const uint8_t n = uint8_t(s + base_);
    if (reserved_.empty() || uint8_t(reserved_.front() - first_) > uint8_t(n - first_))
        return 0;
    uint32_t k = 0;
    for (uint8_t r : reserved_) {
        if (uint32_t(uint8_t(r - first_)) > uint32_t(uint8_t(n - first_)) + k)
            break;
        ++k;
    }
    return k;
}

int32_t playback_seq_window_t::map_and_mark(uint8_t s, uint8_t count, uint8_t& out) {
    if (state_ == complete)
        return 1;
    uint8_t n = uint8_t(s + base_);
    const uint32_t k = reserved_before(s);
    if (k > 0) {
        if (uint32_t(uint8_t(n - first_)) + k > 255)
            return state_ == running ? 2 : 1;
        n = uint8_t(n + k);
    }
    out = n;
    int32_t result = 1;
    if (uint8_t(n - first_) <= uint8_t(last_ - first_) || state_ == running) {
        mark(n, count);
        result = 0;
    }
    if (state_ == draining && is_empty()) {
        base_ = first_;
        state_ = complete;
    }
    return result;
}

int32_t playback_seq_window_t::reserve(uint8_t& out) {
    if (uint8_t(last_ + 1) == first_)
        return 2;
    uint8_t n;
    if (!is_empty()) {
        n = uint8_t(last_ + 1);
        reserved_.push_back(n);
    } else {
        ++base_;
        n = last_;
    }
    mark(n, 1);
    out = n;
    return 0;
}

int32_t playback_seq_window_t::finish() {
    if (is_empty()) {
        base_ = first_;
        state_ = complete;
        return 2;
    }
    state_ = draining;
    return 1;
}

int32_t playback_seq_window_t::process(uint8_t* bytes, uint32_t length) {
    prot::packet_ref_t packet = parse(dispatcher_, bytes, length);
    if (!packet) {
        if (length != 0 && dispatcher_.has_decoder(bytes[0]))
            logger_.error("a recorded message of type 0x%02x does not parse", bytes[0]);
        return 1;
    }
    if (!packet->is_sequenced())
        return state_ == running ? 0 : 1;
    if (is_foreign_marker(*packet, uint32_t(stream_id_)))
        return 1;
    const uint8_t number = uint8_t(packet->sequence());
    if (trace_ != 0)
        logger_.log_disabled("type 0x%02x number %u count %u", packet->type_code(), number,
                             packet->sequence_count());
    uint8_t mapped = number;
    const int32_t result = map_and_mark(number, uint8_t(packet->sequence_count()), mapped);
    if (result == 0 && mapped != number) {
        packet->set_sequence(mapped);
        base::prot::byte_buffer_t out(length + 16);
        base::prot::data_writer_be_t writer(out);
        base::prot::write_message(writer, *packet);
        // A message whose form changed length cannot be patched in place;
        // it keeps its number (never seen with the sequenced types).
        if (out.readable() == length)
            std::memcpy(bytes, out.read_pointer(), length);
        else
            logger_.error("a renumbered message of type 0x%02x changed its length",
                          packet->type_code());
    }
    return result;
}

int32_t playback_seq_window_t::process_if(uint8_t* bytes, uint32_t length, int32_t status) {
    return status == 1 ? process(bytes, length) : status;
}

void playback_seq_window_t::describe() const {
    std::string open_list, counts;
    for (uint32_t i = 0; i < 256; ++i) {
        if (open_[i])
            open_list += std::to_string(i) + ", ";
        if (pending_[i] != 0)
            counts += std::to_string(i) + ":" + std::to_string(pending_[i]) + ", ";
    }
    logger_.log_disabled("first %u last %u open [%s] pending [%s]", first_, last_,
                         open_list.c_str(), counts.c_str());
}

playback_resync_t::playback_resync_t(int32_t mode, uint8_t stream_id, i_playback_target_t& target)
    : target_(&target), stream_id_(stream_id), mode_(mode) {
    dispatcher_.register_decoder(marker_t::type_code, &base::prot::decode_packet<marker_t>);
}

playback_resync_t::~playback_resync_t() = default;

int32_t playback_resync_t::arm() {
    const int32_t previous = mode_;
    if (previous == off)
        mode_ = waiting;
    return previous;
}

void playback_resync_t::rebase() {
    if (mode_ == forwarding)
        offset_ = uint8_t(~last_);
}

bool playback_resync_t::accepts(const prot::packet_t& packet) const {
    return !is_foreign_marker(packet, stream_id_);
}

bool playback_resync_t::is_own_marker(const uint8_t* bytes, uint32_t length) const {
    // Type, stream id: a marker of another stream names it in its first
    // body byte; anything shorter is no marker at all.
    return !(length >= 2 && bytes[0] == marker_t::type_code && bytes[1] != stream_id_);
}

void playback_resync_t::forward(prot::packet_t& packet) {
    packet.set_sequence(uint8_t(packet.sequence() - offset_));
    last_ = uint8_t(packet.sequence());
    base::prot::byte_buffer_t out(64);
    base::prot::data_writer_be_t writer(out);
    base::prot::write_message(writer, packet);
    target_->deliver(out.read_pointer(), out.readable());
}

void playback_resync_t::on_bytes(const uint8_t* bytes, uint32_t length) {
    if (mode_ == off)
        return;
    prot::packet_ref_t packet = parse(dispatcher_, bytes, length);
    if (!packet)
        return;
    if (mode_ == forwarding) {
        if (!packet->is_sequenced())
            target_->deliver(bytes, length);
        else if (accepts(*packet))
            forward(*packet);
        return;
    }
    if (mode_ != waiting)
        return;
    if (!is_marker(*packet)) {
        if (packet->is_sequenced())
            held_.push_back(packet);
        return;
    }
    const auto& marker = static_cast<const marker_t&>(*packet);
    if (marker.stream_kind != stream_id_ || (marker.ack_flags & marker_t::flag_restart) == 0)
        return;
    mode_ = forwarding;
    offset_ = uint8_t(marker.sequence() + 1);
    std::vector<prot::packet_ref_t> held;
    held.swap(held_);
    for (prot::packet_ref_t& m : held)
        if (int8_t(uint8_t(m->sequence() - offset_)) >= 0)
            forward(*m);
}

}  // namespace recording
