// backend/peer_sink.h: a backend session's one road to the viewer.
// Every send takes one lock: the session channel keeps counters without
// one of its own, and the screen, the receivers, the sound and the session
// all send on it. The root channel's packets travel on their send class
// (the service hands each frame to the peer's send queue on the frame's
// channel).
//
// Threads: any. One mutex guards every call into the channel.
#pragma once

#include <cstdint>

#include "base/threads/lock.h"
#include "prot/packet_sink.h"

namespace session {

class peer_sink_t final : public prot::packet_sink_t {
public:
    // `channel` (the session channel) is borrowed and outlives the sink.
    explicit peer_sink_t(prot::packet_sink_t& channel);
    peer_sink_t(const peer_sink_t&) = delete;
    peer_sink_t& operator=(const peer_sink_t&) = delete;
    ~peer_sink_t() override;

    // `channel` -1 sends on the channel numbered by `send_class`.
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) override;
    prot::traffic_stats_t statistics() const override;

private:
    prot::packet_sink_t& channel_;
    mutable base::recursive_mutex_t mutex_;
};

}  // namespace session
