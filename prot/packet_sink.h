// prot/packet_sink.h: the send and subscribe sides shared by mailbox
// channels and session channels, so that a session channel can sit on
// either as its parent.
#pragma once

#include <cstdint>

namespace base::prot {
class packet_handler_t;
}

namespace prot {

class packet_t;

// Counters of one sink; the third counter is kept for the record layout
// and stays 0.
struct traffic_stats_t {
    uint64_t bytes_sent = 0;
    uint64_t bytes_received = 0;
    uint32_t reserved = 0;
};

class packet_sink_t {
public:
    virtual ~packet_sink_t();
    // Writes `packet` out before returning; the packet is not kept.
    // `send_class` is the sender's priority (the service maps it onto a
    // send-queue channel); `channel` -1 means the sink's own channel.
    virtual void send(const packet_t& packet, uint8_t send_class, int32_t channel) = 0;
    virtual traffic_stats_t statistics() const = 0;
};

class packet_source_t {
public:
    virtual ~packet_source_t();
    // Installs the handler's decoder (the first decoder of a code stays)
    // and the handler; a second handler for a code ends the process.
    virtual void subscribe(const base::prot::packet_handler_t& handler) = 0;
    // Clears the decoder slot of the handler's code and the handler.
    virtual void unsubscribe(const base::prot::packet_handler_t& handler) = 0;
};

}  // namespace prot
