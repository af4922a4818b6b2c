// app/roles/blocked_devices_sender.h: the backend's report of the local input
// devices it has taken off the desktop: after every change the ids go to
// the service (IPC 0x4a), which keeps the last list to give the devices
// back should the backend die while holding them.
#pragma once

#include <cstdint>
#include <vector>

#include "input/input_blocker.h"

namespace prot {
class packet_sink_t;
}

namespace app {

class blocked_devices_sender_t final : public input::i_blocked_devices_listener {
public:
    // `channel` is the backend's mailbox channel to the service, borrowed:
    // it outlives the sender and accepts sends from any thread.
    explicit blocked_devices_sender_t(prot::packet_sink_t& channel);
    ~blocked_devices_sender_t() override;

    // Any thread (the blocker reports from the X thread). An empty list
    // says nothing is blocked any more.
    void on_blocked_devices(const std::vector<int32_t>& device_ids) override;

private:
    prot::packet_sink_t& channel_;
};

}  // namespace app
