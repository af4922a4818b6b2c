// prot/session_channel.h: the channel through which a session controller
// sends and receives session packets: each packet travels inside a
// session frame handed to the parent (the mailbox channel or another
// session channel).
#pragma once

#include <cstdint>
#include <mutex>

#include "base/log/log.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"

namespace prot {

class session_frame_pkt_t;

// Any thread may send, subscribe and unsubscribe while frames arrive on
// the parent's receiving thread: an unsubscribe returns once the
// handler's call running on another thread has returned, and no packet
// reaches the handler after that (packet_handler_table_t). A parent has
// at most one channel that is not standalone (it holds the parent's
// handler of code 3); further channels below it are standalone and their
// owner decodes their frames.
class session_channel_t final : public packet_sink_t, public packet_source_t {
public:
    // `sink` and `source` are the two sides of the parent, borrowed: the
    // parent outlives the channel. `number` goes into the frames of sends
    // with channel -1 (-1 for a session's root channel). Unless
    // `standalone`, the channel subscribes its frame handler at the parent.
    session_channel_t(packet_sink_t& sink, packet_source_t& source, int32_t number,
                      bool standalone);
    // Either kind of parent: a mailbox channel or a session channel.
    template <typename P>
    session_channel_t(P& parent, int32_t number, bool standalone)
        : session_channel_t(static_cast<packet_sink_t&>(parent),
                            static_cast<packet_source_t&>(parent), number, standalone) {}
    session_channel_t(const session_channel_t&) = delete;
    session_channel_t& operator=(const session_channel_t&) = delete;
    // Unsubscribes the frame handler (not standalone), so that a new
    // channel can be built on the same parent.
    ~session_channel_t() override;

    // send_impl with frame value 0.
    void send(const packet_t& packet, uint8_t send_class, int32_t channel) override;
    // Wraps `packet` in a frame (`value`, `send_class`, frame flags 0,
    // `channel` or this channel's number for -1) and sends it through the
    // parent with class 3 and channel -1. bytes_sent grows by the payload.
    void send_impl(uint32_t value, const packet_t& packet, uint8_t send_class, int32_t channel);
    traffic_stats_t statistics() const override;

    void subscribe(const base::prot::packet_handler_t& handler) override;
    void unsubscribe(const base::prot::packet_handler_t& handler) override;

    // The receive path: counts the payload, decodes it with this channel's
    // decoders and hands the packet to its handler. A payload that does
    // not decode, or has no handler, is logged and dropped.
    void on_frame(session_frame_pkt_t& frame);

    int32_t channel_number() const { return number_; }
    bool standalone() const { return standalone_; }

private:
    base::logger_t logger_;
    int32_t number_;
    bool standalone_;
    packet_sink_t* sink_;
    packet_source_t* source_;
    // Guards the decoder slots and the counts; the handler table has its
    // own lock, never held while a handler runs.
    mutable std::mutex mutex_;
    base::prot::message_dispatcher_t dispatcher_;
    base::prot::packet_handler_table_t handlers_;
    base::prot::member_packet_handler_t<session_channel_t, session_frame_pkt_t> frame_handler_;
    traffic_stats_t stats_;
};

}  // namespace prot
