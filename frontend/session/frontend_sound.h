// frontend/session/frontend_sound.h: the peer's sound in the viewer, a
// part of the session controller (frontend_session_t owns it). The
// session's sound packets go through the receiver, which honours the
// stream's pause and resume markers, into the playback device, which plays
// them on the local sound server.
//
// Threads: start and stop on "ctrl" (the session start, the teardown); the
// packets and markers on the channel's workers. One lock, sound_lock_,
// guards the device and its receiver, so the device's stop never overlaps
// a packet.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace audio {
class audio_playback_device_t;
class audio_receiver_t;
}  // namespace audio
namespace prot {
class sess_audio_frame_pkt_t;
}

namespace session {

class i_frontend_app_t;
class i_session_link_t;

class frontend_sound_t {
public:
    // Both borrowed: the application and the host outlive the part.
    frontend_sound_t(i_frontend_app_t& app, i_session_link_t& link);
    frontend_sound_t(const frontend_sound_t&) = delete;
    frontend_sound_t& operator=(const frontend_sound_t&) = delete;
    ~frontend_sound_t();

    // At the session start: the device and its receiver when the session
    // carries sound (`channel`) from another client than this one (not
    // `self`) and playback is on; the device reaches the sound server on
    // "ctrl" afterwards. A session with a peer then asks for the peer's
    // sound (option 2) when it is `wanted`.
    void start(bool channel, bool self, bool wanted);
    // The teardown: the receiver goes, then the device stops.
    void stop();
    void on_sound(prot::sess_audio_frame_pkt_t& packet);
    // A stream marker; only the sound's own (stream 2) reaches the
    // receiver.
    void stream_marker(uint8_t stream, uint64_t flags);

private:
    void start_output();

    i_frontend_app_t& app_;
    i_session_link_t& link_;
    std::mutex sound_lock_;
    std::unique_ptr<audio::audio_playback_device_t> sound_;
    std::unique_ptr<audio::audio_receiver_t> sound_receiver_;
    bool stopped_ = false;  // under sound_lock_
};

}  // namespace session
