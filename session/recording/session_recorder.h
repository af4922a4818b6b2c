// session/recording/session_recorder.h: records one session into a
// ".quenlix" file. The session hands over every packet it passes with its
// direction; the sinks' stream filters keep the recorded types and
// renumber streams 0 and 2 from their first reset; records before the
// first frame packet wait in memory with time stamp 0, and the file is
// opened once the first frame packet came and recording is permitted.
// The header is rewritten with the totals at the end. Used only from the
// session's fiber; no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/time/clock.h"
#include "session/recording/recording_file.h"
#include "session/recording/seq_window.h"

namespace recording {

class session_recorder_t;

// Told whether the recorder is recording or armed.
class i_recording_listener_t {
public:
    virtual ~i_recording_listener_t() = default;
    virtual void on_recording_state(bool active) = 0;
};

// The filters of one direction: stream 0 (screen, chat, state notices,
// markers) and stream 2 (sound and its markers).
class recording_sink_t final : public i_playback_target_t {
public:
    recording_sink_t(uint32_t kind, session_recorder_t& owner, bool active);
    void deliver(const uint8_t* bytes, uint32_t length) override;  // on_packet

    void feed(const uint8_t* bytes, uint32_t length);
    void arm();
    void clear();
    void rebase();
    uint32_t kind() const { return kind_; }

private:
    uint32_t kind_;
    session_recorder_t* owner_;
    playback_resync_t stream0_;
    playback_resync_t stream2_;
};

struct recording_names_t {
    std::string folder;   // where files go
    std::string pattern;  // printf pattern with one %i
    base::string_t remote_alias;
    uint32_t remote_id = 0;
    base::string_t local_alias;
    uint32_t local_id = 0;
};

class session_recorder_t {
public:
    enum state_t : int32_t { waiting = 0, buffering = 1, recording = 2, off = 3, armed = 4 };
    // More buffered records than this while waiting for the permission
    // end the recording.
    static constexpr uint32_t max_buffered_for_permission = 12;
    // Bytes kept before the first frame packet (a session without a
    // screen would otherwise keep every sound frame in memory).
    static constexpr uint64_t max_buffered_bytes = 16u << 20;

    // Creates the file at the path: a descriptor, or -errno. The service
    // passes one that creates it with the requester's rights.
    using opener_t = std::function<int(const std::string& path)>;
    // Whether a file of that name exists (the first free name).
    using exists_t = std::function<bool(const std::string& path)>;

    // `listener` is borrowed and must outlive the recorder; `clock` may
    // be null (the system's).
    session_recorder_t(bool auto_start, bool incoming, const recording_names_t& names,
                       i_recording_listener_t& listener,
                       const base::clock_source_t* clock = nullptr);
    ~session_recorder_t();  // finish

    // Applies to the next file: an open file keeps the names written at
    // its start.
    void set_names(const recording_names_t& names);
    void set_opener(opener_t opener) { opener_ = std::move(opener); }
    void set_exists(exists_t exists) { exists_ = std::move(exists); }

    // A packet the session passed: kind 0 from the controlled side, 1
    // from the viewing side.
    void feed(const uint8_t* bytes, uint32_t length, uint32_t direction);
    void on_permission(bool allowed);
    // The user's start command; `feature_text` is qx.features.sess_record
    // (null when absent). Starts only when it reads true and the recorder
    // is off.
    void start_manual(const char* feature_text);
    bool is_off() const { return state_ == off; }
    void add_flags(uint64_t value) { flags_ |= value; }
    uint64_t flags() const { return flags_; }
    void rebase_streams();
    void finish();

    state_t state() const { return state_t(state_); }
    const std::string& path() const { return path_; }
    size_t buffered() const { return buffered_.size(); }

    // The sinks' callback: a packet to record, after transform.
    void on_packet(const uint8_t* bytes, uint32_t length, uint32_t kind);
    // The substitute for a reset marker (see the .cpp), or empty.
    std::vector<uint8_t> transform(const uint8_t* bytes, uint32_t length);

private:
    struct buffered_record_t {
        uint64_t time_ms;
        uint32_t kind;
        base::shared_buffer_t bytes;
    };
    void record(const uint8_t* bytes, uint32_t length, uint32_t kind);
    void buffer(uint64_t time_ms, uint32_t kind, const uint8_t* bytes, uint32_t length);
    void open_file();
    bool write_all(const void* bytes, size_t length);
    void write_record(uint64_t time_ms, const uint8_t* bytes, uint32_t length, uint32_t kind);
    void abort_recording();
    void clear_filters();
    void close_file();
    void notify_listener();
    uint64_t elapsed_ms() const { return uint64_t(stopwatch_.elapsed_us() / 1000); }

    base::logger_t logger_;
    int32_t state_ = off;
    recording_names_t names_;
    recording_header_t header_;  // what the open file's header holds
    int fd_ = -1;
    std::string path_;
    base::stopwatch_t stopwatch_;
    uint64_t flags_ = 0;
    std::vector<buffered_record_t> buffered_;
    uint64_t buffered_bytes_ = 0;
    std::unique_ptr<recording_sink_t> sinks_[2];
    i_recording_listener_t* listener_;
    std::vector<uint8_t> format_;  // the last screen format packet (0x0a)
    opener_t opener_;
    exists_t exists_;
};

}  // namespace recording
