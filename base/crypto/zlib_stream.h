// base/crypto/zlib_stream.h: zlib-format (RFC 1950) compression into a byte
// buffer with sync flushes, and the matching piecewise decompression.
#pragma once

#include <cstdint>
#include <memory>

#include "base/errors/result.h"  // returned by value
#include "base/log/log.h"        // held by value

struct z_stream_s;

namespace base::prot {
class byte_buffer_t;
}

namespace base {

// One compressed channel: a single zlib stream (default level, window bits
// 15, memory level 9) that is never finished; each flush ends the data so
// far on a byte boundary so that the receiver can inflate all of it. The
// dictionary carries over from write to write. One thread at a time.
class deflate_stream_t {
public:
    // Compressed bytes are appended to the output in steps of this many.
    static constexpr uint32_t output_step = 131072;

    // `output` is borrowed and must outlive the stream. A failing zlib
    // set-up is logged at level explode.
    explicit deflate_stream_t(prot::byte_buffer_t& output);
    deflate_stream_t(const deflate_stream_t&) = delete;
    deflate_stream_t& operator=(const deflate_stream_t&) = delete;
    ~deflate_stream_t();

    // Compresses without flushing and marks the stream pending; a length of
    // 0 does nothing. A negative length throws invalid_argument_exception_t
    // ("length").
    void write(const void* bytes, int32_t length);
    // Emits everything buffered (Z_SYNC_FLUSH) and clears pending.
    void flush();
    void flush_if_pending();
    // Compresses with zlib flush mode `flush_mode` (Z_NO_FLUSH ...
    // Z_FINISH); pending is not changed.
    void write_flush(const void* bytes, int32_t length, int32_t flush_mode);
    bool has_pending() const { return pending_; }
    // Starts a new zlib stream (a new header) on the same output.
    void reset();
    // deflateParams with `level` (-1, 0..9); a refusal is logged at level
    // warning and the level stays.
    void set_level(int32_t level);

private:
    void compress(const void* bytes, uint32_t length, int flush_mode);

    logger_t logger_;
    std::unique_ptr<z_stream_s> stream_;
    prot::byte_buffer_t* output_;
    bool pending_ = false;
};

// The receiving side: inflates the unread bytes of an input byte buffer,
// consuming what zlib takes. Corrupt input (Z_DATA_ERROR) is logged at
// level error and left in the input; the stream stays broken until init().
// One thread at a time.
class inflate_stream_t {
public:
    // drain_into reserves output in steps of this many bytes.
    static constexpr uint32_t drain_step = 16384;

    // `input` is borrowed (may be null: set_input later) and must outlive
    // its use. A failing zlib set-up is logged at level explode.
    explicit inflate_stream_t(prot::byte_buffer_t* input = nullptr);
    inflate_stream_t(const inflate_stream_t&) = delete;
    inflate_stream_t& operator=(const inflate_stream_t&) = delete;
    ~inflate_stream_t();

    // Starts a new zlib stream (expects a new header), dropping the old
    // state.
    void init();
    void set_input(prot::byte_buffer_t& input);

    // One inflate step from all unread input into `destination` (room for
    // `size` bytes). Returns the bytes produced; 0 after corrupt input,
    // which is then not consumed. Callers that know the exact decompressed
    // size pass exactly that size.
    uint32_t inflate_into(void* destination, uint32_t size);
    // inflate_into when size is not 0; a negative size throws
    // invalid_argument_exception_t ("size").
    uint32_t write(void* destination, int32_t size);
    // Inflates the unread input into the end of `output` until a step does
    // not fill its output space. Returns the bytes appended. Unbounded: for
    // data of this process only.
    uint32_t drain_into(prot::byte_buffer_t& output);
    // The same for bytes from a peer, appending at most `max_output` bytes:
    // result_success; result_limit_exceeded when the input would inflate
    // to more (logged at level error; the stream then refuses every drain
    // until init()); result_protocol_error for corrupt input. On failure
    // nothing is appended to `output`.
    [[nodiscard]] result_t drain_into(prot::byte_buffer_t& output, uint32_t max_output);

    // Output space left by the last step.
    uint32_t remaining_output() const;
    // zlib's result of the last step (Z_OK, Z_STREAM_END, Z_BUF_ERROR,
    // Z_DATA_ERROR ...); Z_OK before any step.
    int32_t last_result() const { return last_result_; }

private:
    void start();

    logger_t logger_;
    std::unique_ptr<z_stream_s> stream_;
    prot::byte_buffer_t* input_;
    int32_t last_result_ = 0;
    bool over_limit_ = false;  // until init()
};

}  // namespace base
