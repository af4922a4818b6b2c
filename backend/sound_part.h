// backend/sound_part.h: one backend session's outgoing sound: the
// sender it registers with the process's capture device while the running
// session may and wants to send sound.
//
// Threads: apply on the application's GUI executor; set_quality under the
// adaptive record's lock; stop from the session's teardown thread; any
// may overlap. One mutex guards sender_ and stopped_, and is never held
// while another session lock is taken: the capture's thread sends through
// the session's send lock while the device holds its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "base/log/log.h"

namespace audio {
class audio_sender_t;
}

namespace prot {
class packet_sink_t;
}

namespace session {

class audio_devices_t;

class sound_part_t {
public:
    // `sink` (the session's locked channel) and `devices` (the
    // application's) are borrowed and outlive the part.
    sound_part_t(uint32_t session_number, prot::packet_sink_t& sink, audio_devices_t& devices);
    sound_part_t(const sound_part_t&) = delete;
    sound_part_t& operator=(const sound_part_t&) = delete;
    ~sound_part_t();

    // Registers a sender (and sends its start marker) when `wanted` and the
    // process has a capture device, removes it when not; nothing after
    // stop.
    void apply(bool wanted);
    // The capture's quality level 0..63 while this session sends (the
    // capture is the process's: the last session's choice holds).
    void set_quality(uint32_t level);
    // The ending: removes the sender for good.
    void stop();
    bool sending() const;

private:
    base::logger_t logger_;
    const uint32_t number_;
    prot::packet_sink_t& sink_;
    audio_devices_t& devices_;
    mutable std::mutex mutex_;
    std::unique_ptr<audio::audio_sender_t> sender_;
    bool stopped_ = false;
};

}  // namespace session
