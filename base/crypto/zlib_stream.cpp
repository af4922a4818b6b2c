#include "base/crypto/zlib_stream.h"

#include <zlib.h>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"

namespace base {

namespace {

constexpr int deflate_level = Z_DEFAULT_COMPRESSION;
constexpr int window_bits = 15;
constexpr int memory_level = 9;

}  // namespace

deflate_stream_t::deflate_stream_t(prot::byte_buffer_t& output)
    : logger_("deflate"), stream_(std::make_unique<z_stream_s>()), output_(&output) {
    const int result = deflateInit2(stream_.get(), deflate_level, Z_DEFLATED, window_bits,
                                    memory_level, Z_DEFAULT_STRATEGY);
    if (result != Z_OK)
        logger_.explode("Failed to create an zlib stream (%i).", result);
}

deflate_stream_t::~deflate_stream_t() { deflateEnd(stream_.get()); }

void deflate_stream_t::write(const void* bytes, int32_t length) {
    if (length < 0)
        throw invalid_argument_exception_t(string_t("length"), uint32_t(length));
    if (length == 0)
        return;
    compress(bytes, uint32_t(length), Z_NO_FLUSH);
    pending_ = true;
}

void deflate_stream_t::flush() {
    compress(nullptr, 0, Z_SYNC_FLUSH);
    pending_ = false;
}

void deflate_stream_t::flush_if_pending() {
    if (pending_)
        flush();
}

void deflate_stream_t::write_flush(const void* bytes, int32_t length, int32_t flush_mode) {
    if (length < 0)
        throw invalid_argument_exception_t(string_t("length"), uint32_t(length));
    compress(bytes, uint32_t(length), flush_mode);
}

void deflate_stream_t::reset() {
    deflateReset(stream_.get());
    pending_ = false;
}

void deflate_stream_t::set_level(int32_t level) {
    z_stream& s = *stream_;
    // A change of level compresses what is buffered first, into the output
    // space given here; zlib asks for more space with Z_BUF_ERROR.
    int result;
    do {
        s.next_out = output_->reserve(output_step);
        s.avail_out = output_step;
        result = deflateParams(&s, level, Z_DEFAULT_STRATEGY);
        output_->commit(output_step - s.avail_out);
    } while (result == Z_BUF_ERROR && s.avail_out == 0);
    s.next_out = nullptr;
    s.avail_out = 0;
    if (result != Z_OK)
        logger_.warning("level %i refused (%i)", level, result);
}

void deflate_stream_t::compress(const void* bytes, uint32_t length, int flush_mode) {
    z_stream& s = *stream_;
    s.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    s.avail_in = length;
    // Straight into the output's free space: no intermediate copy.
    do {
        s.next_out = output_->reserve(output_step);
        s.avail_out = output_step;
        if (deflate(&s, flush_mode) == Z_STREAM_ERROR)
            logger_.explode("error in stream");
        output_->commit(output_step - s.avail_out);
    } while (s.avail_out == 0);
    if (s.avail_in != 0)
        logger_.explode("unprocessed data left");
    // The output may move before the next call.
    s.next_in = nullptr;
    s.next_out = nullptr;
    s.avail_out = 0;
}

inflate_stream_t::inflate_stream_t(prot::byte_buffer_t* input)
    : logger_("inflate"), stream_(std::make_unique<z_stream_s>()), input_(input) {
    start();
}

inflate_stream_t::~inflate_stream_t() { inflateEnd(stream_.get()); }

void inflate_stream_t::start() {
    *stream_ = z_stream_s{};
    const int result = inflateInit(stream_.get());
    if (result != Z_OK)
        logger_.explode("Failed to create an zlib inflate stream (%i).", result);
    last_result_ = Z_OK;
}

void inflate_stream_t::init() {
    inflateEnd(stream_.get());
    start();
    over_limit_ = false;
}

void inflate_stream_t::set_input(prot::byte_buffer_t& input) { input_ = &input; }

uint32_t inflate_stream_t::inflate_into(void* destination, uint32_t size) {
    z_stream& s = *stream_;
    if (size == 0) {
        s.avail_out = 0;
        return 0;
    }
    const uint32_t available = input_ ? input_->readable() : 0;
    s.next_in = available ? input_->read_pointer() : nullptr;
    s.avail_in = available;
    s.next_out = static_cast<Bytef*>(destination);
    s.avail_out = size;
    const int result = inflate(&s, Z_NO_FLUSH);
    last_result_ = result;
    const uint32_t taken = available - s.avail_in;
    s.next_in = nullptr;
    s.avail_in = 0;
    s.next_out = nullptr;
    switch (result) {
    case Z_DATA_ERROR:
        // Nothing of this step counts: the input stays for the caller to
        // see, and no output is reported.
        logger_.error("corrupt compressed data (%s)", s.msg ? s.msg : "");
        s.avail_out = size;
        return 0;
    case Z_NEED_DICT: logger_.warning("the stream asks for a preset dictionary"); break;
    case Z_MEM_ERROR: logger_.explode("out of memory while inflating");
    case Z_STREAM_ERROR: logger_.error("inflate stream error (%s)", s.msg ? s.msg : ""); break;
    default: break;
    }
    if (taken)
        input_->consume(taken);
    return size - s.avail_out;
}

uint32_t inflate_stream_t::write(void* destination, int32_t size) {
    if (size < 0)
        throw invalid_argument_exception_t(string_t("size"), uint32_t(size));
    return size ? inflate_into(destination, uint32_t(size)) : 0;
}

uint32_t inflate_stream_t::drain_into(prot::byte_buffer_t& output) {
    uint32_t total = 0;
    for (;;) {
        uint8_t* space = output.reserve(drain_step);
        const uint32_t produced = inflate_into(space, drain_step);
        output.commit(produced);
        total += produced;
        if (produced < drain_step)
            break;
    }
    if (stream_->msg)
        logger_.debug("drain stopped: %i (%s)", last_result_, stream_->msg);
    return total;
}

result_t inflate_stream_t::drain_into(prot::byte_buffer_t& output, uint32_t max_output) {
    if (over_limit_)
        return result_limit_exceeded;
    const uint32_t before = output.readable();
    uint64_t total = 0;
    for (;;) {
        // Room for one byte past the maximum tells whether there is more.
        const uint64_t left = uint64_t(max_output) + 1 - total;
        const uint32_t step = left < drain_step ? uint32_t(left) : drain_step;
        uint8_t* space = output.reserve(step);
        const uint32_t produced = inflate_into(space, step);
        output.commit(produced);
        total += produced;
        if (last_result_ == Z_DATA_ERROR) {
            output.set_readable(before);
            return result_protocol_error;
        }
        if (total > max_output) {
            logger_.error("compressed data inflates to more than %u bytes", max_output);
            output.set_readable(before);
            over_limit_ = true;
            return result_limit_exceeded;
        }
        if (produced < step)
            return result_success;
    }
}

uint32_t inflate_stream_t::remaining_output() const { return stream_->avail_out; }

}  // namespace base
