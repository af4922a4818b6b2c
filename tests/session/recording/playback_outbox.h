// tests/session/recording/playback_outbox.h: what a recording's player
// sent to a test fiber standing in for its owner (and its reader).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "fiber/msg.h"
#include "session/recording/playback_msgs.h"

namespace recording {

// What the engine sent to its owner and its reader since the last look.
struct outbox_t {
    using bytes_t = std::vector<uint8_t>;

    int next = 0;     // records asked for
    int rewinds = 0;  // reset_playback_msg_t to the reader
    int renderer_asks = 0;
    std::vector<bytes_t> injected;
    std::vector<uint64_t> times;
    std::vector<std::pair<int32_t, int32_t>> statuses;
    std::vector<std::pair<uint64_t, int>> seeks;
    std::vector<fiber::msg_ref_t> timers;
    // Markers among the injected packets (type, stream, number, u64
    // flags), by flag.
    int markers(uint64_t flags) const {
        int n = 0;
        for (const bytes_t& b : injected)
            n += b.size() == 11 && b[0] == 0x43 && b[10] == flags;
        return n;
    }
    std::vector<bytes_t> media() const {  // injected packets that are no markers
        std::vector<bytes_t> out;
        for (const bytes_t& b : injected)
            if (b[0] != 0x43)
                out.push_back(b);
        return out;
    }
};

// Empties the mailbox of `self` (without filters) into an outbox.
inline outbox_t take_outbox(fiber::fiber_t* self) {
    outbox_t out;
    while (fiber::msg_ref_t m = fiber::poll(self, false)) {
        if (m->is<next_msg_t>())
            ++out.next;
        else if (m->is<reset_playback_msg_t>())
            ++out.rewinds;
        else if (m->is<get_renderer_state_msg_t>())
            ++out.renderer_asks;
        else if (auto* i = fiber::msg_as<inject_msg_t>(m))
            out.injected.emplace_back(i->bytes.data(), i->bytes.data() + i->bytes.size());
        else if (auto* t = fiber::msg_as<inject_time_msg_t>(m))
            out.times.push_back(t->time);
        else if (auto* s = fiber::msg_as<inject_status_msg_t>(m))
            out.statuses.emplace_back(s->status, s->code);
        else if (auto* k = fiber::msg_as<inject_seek_status_t>(m))
            out.seeks.emplace_back(k->target, k->status);
        else if (m->is<fiber::timer_msg_t>())
            out.timers.push_back(m);
    }
    return out;
}

}  // namespace recording
