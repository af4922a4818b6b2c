// session/recording/playback_msgs.h: the messages between a recording's
// playback front, its reader and player fibers, and the owner that shows
// the played-back session to a viewer. Numbered fields as field() gives
// them; every class has its own type id.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "fiber/msg.h"

namespace recording {

// Front to player.
class set_speed_msg_t : public fiber::msg_impl_t<set_speed_msg_t, fiber::base_msg_t<double>> {
public:
    static constexpr const char* class_name = "set_speed_msg_t";
    using msg_impl_t::msg_impl_t;
};
class set_paused_msg_t : public fiber::msg_impl_t<set_paused_msg_t, fiber::base_msg_t<int32_t>> {
public:
    static constexpr const char* class_name = "set_paused_msg_t";
    using msg_impl_t::msg_impl_t;
};
// Field 0: the target in ms.
class seek_msg_t : public fiber::msg_impl_t<seek_msg_t, fiber::base_msg_t<uint64_t>> {
public:
    static constexpr const char* class_name = "seek_msg_t";
    using msg_impl_t::msg_impl_t;
};
class renderer_ready_msg_t
    : public fiber::msg_impl_t<renderer_ready_msg_t, fiber::base_msg_t<int32_t>> {
public:
    static constexpr const char* class_name = "renderer_ready_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Front or player to player or reader: start again at the first record.
class reset_playback_msg_t : public fiber::msg_impl_t<reset_playback_msg_t> {
public:
    static constexpr const char* class_name = "reset_playback_msg_t";
};
// Reader to player: back at the first record.
class reset_playback_ack_t : public fiber::msg_impl_t<reset_playback_ack_t> {
public:
    static constexpr const char* class_name = "reset_playback_ack_t";
};
// Player to reader: the next playable record, please.
class next_msg_t : public fiber::msg_impl_t<next_msg_t> {
public:
    static constexpr const char* class_name = "next_msg_t";
};
// Reader to player: one record (0: its packet, 1: its time stamp in ms).
class pck_msg_t : public fiber::msg_impl_t<pck_msg_t> {
public:
    static constexpr const char* class_name = "pck_msg_t";
    pck_msg_t(const base::shared_buffer_t& d, uint64_t t) : data(d), time(t) {}
    void* field(uint32_t index) override {
        return index == 0 ? static_cast<void*>(&data) : index == 1 ? &time : nullptr;
    }
    base::shared_buffer_t data;
    uint64_t time;
};
// Reader to player: no record left.
class stream_finished_msg_t : public fiber::msg_impl_t<stream_finished_msg_t> {
public:
    static constexpr const char* class_name = "stream_finished_msg_t";
};

// Player to owner: one session packet (type byte first) for the viewer.
class inject_msg_t : public fiber::msg_impl_t<inject_msg_t> {
public:
    static constexpr const char* class_name = "inject_msg_t";
    explicit inject_msg_t(const base::shared_buffer_t& b) : bytes(b) {}
    void* field(uint32_t index) override { return index == 0 ? &bytes : nullptr; }
    base::shared_buffer_t bytes;
};
// Player to owner: the playback time in ms.
class inject_time_msg_t : public fiber::msg_impl_t<inject_time_msg_t> {
public:
    static constexpr const char* class_name = "inject_time_msg_t";
    explicit inject_time_msg_t(uint64_t t) : time(t) {}
    void* field(uint32_t index) override { return index == 0 ? &time : nullptr; }
    uint64_t time;
};
// Player or reader to owner: 1 playback started or restarted (code 0),
// 0 playback failed with a file error code.
class inject_status_msg_t : public fiber::msg_impl_t<inject_status_msg_t> {
public:
    static constexpr const char* class_name = "inject_status_msg_t";
    inject_status_msg_t(int32_t s, int32_t c) : status(s), code(c) {}
    void* field(uint32_t index) override {
        return index == 0 ? static_cast<void*>(&status) : index == 1 ? &code : nullptr;
    }
    int32_t status;
    int32_t code;
};
// Player to owner: a seek to `target` ms is running (1) or ended (0).
class inject_seek_status_t : public fiber::msg_impl_t<inject_seek_status_t> {
public:
    static constexpr const char* class_name = "inject_seek_status_t";
    inject_seek_status_t(uint64_t t, uint8_t s) : target(t), status(s) {}
    void* field(uint32_t index) override {
        return index == 0 ? static_cast<void*>(&target) : index == 1 ? &status : nullptr;
    }
    uint64_t target;
    uint8_t status;
};
// Player to owner: the viewer is to say whether its renderer is ready.
class get_renderer_state_msg_t : public fiber::msg_impl_t<get_renderer_state_msg_t> {
public:
    static constexpr const char* class_name = "get_renderer_state_msg_t";
};

}  // namespace recording
