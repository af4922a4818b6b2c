// vexnet/chunk_download.h: one named file fetched from the relay's file
// service in chunks (relay 0x1f, answered by 0x20): up to 10 chunks
// requested ahead of the delivery point, answers put back in order, the
// whole file's SHA-256 checked against the relay's, progress reported.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/crypto/digest.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/time/clock.h"
#include "fiber/msg.h"

namespace vexnet {

class client_conn_t;
class relay_conn_t;

// What a download hands on; both do nothing unless overridden.
class chunk_listener_t {
public:
    virtual ~chunk_listener_t();
    // The next bytes of the file, in order.
    virtual void on_chunk(const base::shared_buffer_t& data);
    // After every chunk and once more at the end (`final`); rate in bytes
    // per millisecond.
    virtual void on_progress(uint64_t elapsed_ms, uint32_t total_size, uint32_t delivered,
                             uint32_t rate, bool final);
};

// The four steps of a transfer; relay_conn_t's by default, scripted in
// tests. Chunk answers arrive at the calling fiber as request_success_msg_t
// or request_error_msg_t from sender().
class chunk_transport_t {
public:
    virtual ~chunk_transport_t();
    virtual result_t query(const base::string_t& name, base::shared_buffer_t& info,
                           uint32_t& total_size, uint32_t& chunk_size) = 0;
    virtual result_t open(const base::string_t& name, uint32_t& handle, bool wait) = 0;
    // The request id of the chunk request.
    virtual uint32_t fetch(uint32_t handle, uint32_t chunk_index) = 0;
    virtual result_t close(uint32_t handle) = 0;
    virtual client_conn_t* sender() const = 0;
};

// The four steps over `relay`'s file service; the transport holds a
// reference on the connection for its own life.
std::unique_ptr<chunk_transport_t> make_relay_transport(relay_conn_t* relay);

class chunk_download_t {
public:
    static constexpr uint32_t window = 10;
    static constexpr uint32_t inactivity_limit_ms = 30000;

    // Borrowed for the object's life.
    explicit chunk_download_t(relay_conn_t* relay);
    // A transport of the caller's and the clock of the stopwatches (null:
    // the system's); the loop's tick runs on the scheduler's clock.
    chunk_download_t(chunk_transport_t* transport, const base::clock_source_t* clock);
    ~chunk_download_t();

    void set_listener(chunk_listener_t* listener) { listener_ = listener; }
    // The largest file taken (0: any); a larger announced size is refused
    // before the transfer opens.
    void set_size_limit(uint32_t bytes) { size_limit_ = bytes; }

    // Runs on the calling fiber until the transfer ends: result_success,
    // result_quit, result_timeout, result_invalid_state,
    // result_hash_mismatch, result_limit_exceeded (too large a file),
    // result_invalid_packet (a chunk larger than announced), or the result
    // of a failed step.
    result_t download(const base::string_t& name, bool wait);

    // For tests: the most chunks requested or held beyond the next one to
    // deliver at any time.
    uint32_t peak_in_window() const { return peak_; }

private:
    struct outstanding_t {
        int32_t request_id;
        uint32_t index;
    };
    struct received_t {
        uint32_t index;
        base::shared_buffer_t data;
    };

    void request_more();
    result_t receive_loop();
    result_t on_answer(const fiber::msg_ref_t& message);
    result_t deliver();
    bool from_transport(fiber::msg_t* message) const;
    bool is_outstanding(uint32_t request_id) const;

    base::logger_t logger_;
    std::unique_ptr<chunk_transport_t> own_transport_;
    chunk_transport_t* transport_;
    chunk_listener_t* listener_ = nullptr;
    base::hash_t digest_;
    base::shared_buffer_t expected_digest_;
    base::stopwatch_t total_watch_;
    base::stopwatch_t rate_watch_;
    base::stopwatch_t inactivity_watch_;
    uint32_t bytes_at_rate_ = 0;
    uint32_t rate_ = 0;
    uint32_t total_size_ = 0;
    uint32_t chunk_size_ = 0;
    uint32_t handle_ = 0;
    uint32_t chunk_count_ = 0;
    uint32_t size_limit_ = 0;
    std::vector<outstanding_t> outstanding_;
    std::vector<received_t> received_;
    uint32_t next_request_ = 0;
    uint32_t next_deliver_ = 0;
    uint32_t delivered_ = 0;
    uint32_t peak_ = 0;
};

}  // namespace vexnet
