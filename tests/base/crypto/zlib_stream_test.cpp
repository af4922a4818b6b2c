#include "base/crypto/zlib_stream.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "base/errors/exception.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"
#include "tests/support/trace_capture.h"

namespace base {
namespace {

using prot::byte_buffer_t;
using test::trace_capture_t;

std::string readable_text(const byte_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.read_pointer()), b.readable());
}

// Screen-like bytes: runs of a few values with some noise.
std::string screen_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < n) {
        const char value = char(rng() % 4 * 60);
        out.append(std::min<size_t>(n - out.size(), rng() % 200), value);
        if (rng() % 3 == 0 && out.size() < n)
            out.push_back(char(rng()));
    }
    return out;
}

std::string random_bytes_of(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out)
        c = char(rng());
    return out;
}

// The sender writes several messages with a flush after each; the receiver
// gets the compressed bytes in pieces of every size and, after the bytes of
// each flush, has inflated exactly the messages sent so far.
TEST(inflate_stream_t, sync_flushed_messages_inflate_in_any_pieces) {
    const std::vector<std::string> messages = {
        screen_like(70000, 1),  "short", screen_like(1, 2), random_bytes_of(5000, 3),
        screen_like(200000, 4),
    };
    byte_buffer_t wire;
    std::vector<size_t> flush_ends;
    deflate_stream_t deflater(wire);
    for (const std::string& m : messages) {
        // Two writes per message: the dictionary spans writes.
        deflater.write(m.data(), int32_t(m.size() / 2));
        deflater.write(m.data() + m.size() / 2, int32_t(m.size() - m.size() / 2));
        EXPECT_TRUE(deflater.has_pending());
        deflater.flush();
        EXPECT_FALSE(deflater.has_pending());
        flush_ends.push_back(wire.readable());
    }
    const std::string compressed = readable_text(wire);

    for (size_t piece :
         {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096), compressed.size()}) {
        SCOPED_TRACE(piece);
        byte_buffer_t input;
        inflate_stream_t inflater(&input);
        byte_buffer_t output;
        std::string expected;
        size_t fed = 0;
        size_t next_flush = 0;
        while (fed < compressed.size()) {
            const size_t n = std::min(piece, compressed.size() - fed);
            input.append(compressed.data() + fed, uint32_t(n));
            fed += n;
            inflater.drain_into(output);
            bool crossed = false;
            while (next_flush < flush_ends.size() && fed >= flush_ends[next_flush]) {
                expected += messages[next_flush++];
                crossed = true;
            }
            // Everything flushed so far is out (and maybe part of the next).
            if (crossed) {
                ASSERT_EQ(readable_text(output).substr(0, expected.size()), expected);
            }
        }
        EXPECT_EQ(readable_text(output), expected);
        EXPECT_EQ(input.readable(), 0u);
    }
}

TEST(deflate_stream_t, empty_writes_and_flush_flags) {
    byte_buffer_t out;
    deflate_stream_t deflater(out);
    deflater.write("", 0);
    EXPECT_FALSE(deflater.has_pending());
    EXPECT_EQ(out.readable(), 0u);
    deflater.flush_if_pending();  // nothing pending: no bytes
    EXPECT_EQ(out.readable(), 0u);
    deflater.write("abc", 3);
    const uint32_t before_flush = out.readable();
    deflater.flush_if_pending();
    EXPECT_GT(out.readable(), before_flush);
    // A sync flush ends with the empty stored block 00 00 ff ff.
    const std::string bytes = readable_text(out);
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\0\0\xff\xff", 4));
    EXPECT_THROW(deflater.write("x", -1), invalid_argument_exception_t);
}

TEST(deflate_stream_t, a_megabyte_of_random_bytes_takes_several_steps) {
    const std::string data = random_bytes_of(1 << 20, 5);
    byte_buffer_t out;
    deflate_stream_t deflater(out);
    deflater.write(data.data(), int32_t(data.size()));
    deflater.flush();
    // Incompressible: more than a megabyte, so at least 9 output steps.
    EXPECT_GT(out.readable(), uint32_t(data.size()));
    EXPECT_GT(out.readable(), 8 * deflate_stream_t::output_step);

    inflate_stream_t inflater(&out);
    byte_buffer_t back;
    EXPECT_EQ(inflater.drain_into(back), data.size());
    EXPECT_TRUE(readable_text(back) == data);
}

// The output is plain zlib format: zlib's own one-shot uncompress reads it
// once the stream is finished.
TEST(deflate_stream_t, output_is_rfc_1950) {
    const std::string data = screen_like(100000, 6);
    byte_buffer_t out;
    deflate_stream_t deflater(out);
    deflater.write(data.data(), 50000);
    deflater.flush();
    deflater.write_flush(data.data() + 50000, 50000, Z_FINISH);
    const std::string compressed = readable_text(out);
    EXPECT_EQ(uint8_t(compressed[0]), 0x78);  // deflate, 32 KiB window
    EXPECT_EQ((uint8_t(compressed[0]) * 256 + uint8_t(compressed[1])) % 31, 0);
    std::string back(data.size(), '\0');
    uLongf length = back.size();
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &length,
                         reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()),
              Z_OK);
    EXPECT_EQ(length, data.size());
    EXPECT_TRUE(back == data);
}

TEST(deflate_stream_t, reset_and_level_changes_keep_the_stream_readable) {
    const std::string first = screen_like(30000, 7);
    const std::string second = screen_like(30000, 8);
    byte_buffer_t out;
    deflate_stream_t deflater(out);
    deflater.write(first.data(), 10000);
    deflater.set_level(1);  // buffered input is compressed first
    deflater.write(first.data() + 10000, 10000);
    {
        trace_capture_t trace;
        deflater.set_level(42);  // refused: a warning, level kept
        EXPECT_EQ(trace.lines(), 1u);
    }
    deflater.set_level(9);
    deflater.write(first.data() + 20000, 10000);
    deflater.flush();

    inflate_stream_t inflater(&out);
    byte_buffer_t back;
    inflater.drain_into(back);
    EXPECT_TRUE(readable_text(back) == first);

    // After reset the compressor starts a new stream with its own header,
    // which only a fresh decompressor reads.
    deflater.reset();
    EXPECT_EQ(out.readable(), 0u);
    deflater.write(second.data(), int32_t(second.size()));
    deflater.flush();
    EXPECT_EQ(uint8_t(*out.read_pointer()), 0x78);
    inflater.init();
    back.reset();
    inflater.drain_into(back);
    EXPECT_TRUE(readable_text(back) == second);
}

TEST(inflate_stream_t, exact_sizes_fill_caller_memory) {
    const std::string tile = screen_like(64 * 64 * 4, 9);
    byte_buffer_t wire;
    deflate_stream_t deflater(wire);
    for (int i = 0; i < 3; ++i) {
        deflater.write(tile.data(), int32_t(tile.size()));
        deflater.flush();
    }
    inflate_stream_t inflater;
    inflater.set_input(wire);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string image(tile.size(), '\0');
        EXPECT_EQ(inflater.write(image.data(), int32_t(image.size())), tile.size());
        EXPECT_EQ(inflater.remaining_output(), 0u);
        EXPECT_TRUE(image == tile);
    }
    char spare[16];
    EXPECT_EQ(inflater.write(spare, 0), 0u);
    EXPECT_EQ(inflater.write(spare, sizeof spare), 0u);  // nothing left
    EXPECT_EQ(inflater.remaining_output(), sizeof spare);
    EXPECT_THROW(inflater.write(spare, -1), invalid_argument_exception_t);
}

// Corrupt bytes: one error line, nothing consumed, nothing produced.
TEST(inflate_stream_t, corrupt_input_stays_in_the_buffer) {
    struct case_t {
        const char* name;
        std::string bytes;
    };
    byte_buffer_t good;
    {
        deflate_stream_t deflater(good);
        deflater.write("hello hello hello", 17);
        deflater.flush();
    }
    std::string damaged = readable_text(good);
    damaged[2] = char(0xff);  // reserved block type
    const case_t cases[] = {
        {"bad header", "\x12\x34garbage"},
        {"bad block", damaged},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        trace_capture_t trace;
        byte_buffer_t input;
        input.append(c.bytes.data(), uint32_t(c.bytes.size()));
        inflate_stream_t inflater(&input);
        byte_buffer_t output;
        EXPECT_EQ(inflater.drain_into(output), 0u);
        EXPECT_EQ(output.readable(), 0u);
        EXPECT_EQ(readable_text(input), c.bytes);
        EXPECT_EQ(inflater.last_result(), Z_DATA_ERROR);
        EXPECT_EQ(trace.lines(), 1u) << trace.contents();
    }
}

// `n` zero bytes deflated and flushed: a few hundred bytes that inflate
// to much more.
std::string zeros_deflated(size_t n) {
    byte_buffer_t wire;
    deflate_stream_t deflater(wire);
    const std::string zeros(65536, '\0');
    for (size_t done = 0; done < n; done += zeros.size())
        deflater.write(zeros.data(), int32_t(std::min(zeros.size(), n - done)));
    deflater.flush();
    return readable_text(wire);
}

TEST(inflate_stream_t, a_bounded_drain_refuses_output_past_its_maximum) {
    const std::string bomb = zeros_deflated(size_t(64) << 20);
    ASSERT_LT(bomb.size(), 100000u);
    struct case_t {
        const char* name;
        size_t inflated;  // bytes the input holds
        uint32_t maximum;
        result_t result;
    };
    const case_t cases[] = {
        {"well below", 1000, 1 << 20, result_success},
        {"exactly the maximum", 3 * inflate_stream_t::drain_step, 3 * inflate_stream_t::drain_step,
         result_success},
        {"one byte over", 3 * inflate_stream_t::drain_step + 1, 3 * inflate_stream_t::drain_step,
         result_limit_exceeded},
        {"maximum 0, nothing to inflate", 0, 0, result_success},
        {"maximum 0, one byte", 1, 0, result_limit_exceeded},
        {"64 MiB of zeros into 1 MiB", size_t(64) << 20, 1 << 20, result_limit_exceeded},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        trace_capture_t trace;
        const std::string wire =
            c.inflated == (size_t(64) << 20) ? bomb : zeros_deflated(c.inflated);
        byte_buffer_t input;
        input.append(wire.data(), uint32_t(wire.size()));
        inflate_stream_t inflater(&input);
        byte_buffer_t output;
        output.append("kept", 4);
        EXPECT_EQ(inflater.drain_into(output, c.maximum), c.result);
        if (c.result == result_success) {
            EXPECT_EQ(output.readable(), 4 + c.inflated);
            continue;
        }
        // Nothing of a refused drain is appended, the output never grew
        // far past the maximum, and the stream stays refused.
        EXPECT_EQ(readable_text(output), "kept");
        EXPECT_LE(output.capacity(), 2 * c.maximum + 2 * inflate_stream_t::drain_step);
        EXPECT_EQ(inflater.drain_into(output, UINT32_MAX), result_limit_exceeded);
        EXPECT_EQ(trace.lines(), 1u) << trace.contents();
    }
}

TEST(inflate_stream_t, a_bounded_drain_reports_corrupt_input) {
    trace_capture_t trace;
    byte_buffer_t input;
    input.append("\x12\x34garbage", 9);
    inflate_stream_t inflater(&input);
    byte_buffer_t output;
    EXPECT_EQ(inflater.drain_into(output, 1 << 20), result_protocol_error);
    EXPECT_EQ(output.readable(), 0u);
    EXPECT_EQ(input.readable(), 9u);
}

}  // namespace
}  // namespace base
