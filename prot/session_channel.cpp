#include "prot/session_channel.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/session_frame.h"

namespace prot {

session_channel_t::session_channel_t(packet_sink_t& sink, packet_source_t& source, int32_t number,
                                     bool standalone)
    : logger_("session_channel"),
      number_(number),
      standalone_(standalone),
      sink_(&sink),
      source_(&source),
      frame_handler_(this, &session_channel_t::on_frame) {
    if (!standalone_)
        source_->subscribe(frame_handler_);
}

session_channel_t::~session_channel_t() {
    if (!standalone_)
        source_->unsubscribe(frame_handler_);
}

void session_channel_t::send(const packet_t& packet, uint8_t send_class, int32_t channel) {
    send_impl(0, packet, send_class, channel);
}

void session_channel_t::send_impl(uint32_t value, const packet_t& packet, uint8_t send_class,
                                  int32_t channel) {
    session_frame_pkt_t frame;
    // The frame lives on the stack for the send only; the count keeps
    // the parent's references balanced.
    frame.add_ref();
    const uint32_t bytes = frame.set_packet(packet);
    {
        std::lock_guard lock(mutex_);
        stats_.bytes_sent += bytes;
    }
    frame.send_class = send_class;
    frame.frame_flags = 0;
    frame.channel = uint32_t(channel == -1 ? number_ : channel);
    frame.value = value;
    sink_->send(frame, 3, -1);
}

traffic_stats_t session_channel_t::statistics() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void session_channel_t::subscribe(const base::prot::packet_handler_t& handler) {
    // The handler first: a packet decoded at once finds it.
    handlers_.add(handler);
    std::lock_guard lock(mutex_);
    handler.attach(dispatcher_);
}

void session_channel_t::unsubscribe(const base::prot::packet_handler_t& handler) {
    {
        std::lock_guard lock(mutex_);
        dispatcher_.remove_handler(handler.type());
    }
    // Without the channel's lock: the handler still running may send.
    handlers_.remove(handler);
}

void session_channel_t::on_frame(session_frame_pkt_t& frame) {
    packet_ref_t packet;
    {
        std::lock_guard lock(mutex_);
        stats_.bytes_received += frame.payload.size();
        base::prot::data_reader_be_t reader(frame.payload);
        packet = dispatcher_.dispatch(reader);
    }
    if (packet)
        handlers_.dispatch(*packet);
}

}  // namespace prot
