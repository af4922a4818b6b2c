// The sender's pointer-shape cache against compressing the shape: a put of
// a shape the viewer already has against zlib's compress2 of a 32 x 32
// ARGB picture (goal: at most 0.05 of it), and a put of a new shape, which
// compresses it, against the same compress2 (goal: at most 1.1 of it).
#include <zlib.h>

#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "codec/image_buffer.h"
#include "x11/cursor_send_cache.h"
#include "x11/cursor_shape.h"

namespace {

using shape_ptr_t = base::ref_ptr_t<x11::cursor_shape_t>;
constexpr uint32_t side = 32;

// An arrow-like picture: opaque pixels below the diagonal, the rest
// transparent, `n` in the colour so that every picture has its own id.
codec::image_buffer_t picture(uint32_t n) {
    codec::image_buffer_t image(side, side, codec::pixel_format_x8r8g8b8);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
            reinterpret_cast<uint32_t*>(image.row(y))[x] =
                x <= y ? 0xFF000000u | (n & 0xFFFF) << 8 | (x * 7 + y) : 0;
    return image;
}

struct null_sender_t : x11::cursor_sender_t {
    void send_cursor(const shape_ptr_t& shape) override { benchmark::DoNotOptimize(shape.get()); }
};

void compress2_32x32(benchmark::State& state) {
    codec::image_buffer_t image = picture(1);
    std::vector<uint8_t> packed(side * side * 4);
    for (uint32_t y = 0; y < side; ++y)
        std::copy_n(image.row(y), side * 4, packed.data() + y * side * 4);
    std::vector<uint8_t> out(compressBound(uLong(packed.size())));
    for (auto _ : state) {
        uLongf length = uLongf(out.size());
        compress2(out.data(), &length, packed.data(), uLong(packed.size()), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(compress2_32x32);

void put_known_shape(benchmark::State& state) {
    null_sender_t sender;
    x11::cursor_send_cache_t cache(sender);
    // A full cache, the shape among its oldest entries half the time.
    std::vector<shape_ptr_t> shapes;
    for (uint32_t n = 0; n < x11::cursor_send_cache_t::capacity; ++n) {
        shapes.push_back(shape_ptr_t(new x11::cursor_shape_t(picture(n), 1, 1)));
        cache.put(shapes.back());
    }
    size_t at = 0;
    for (auto _ : state) {
        cache.put(shapes[at]);
        at = (at + 1) % shapes.size();
    }
}
BENCHMARK(put_known_shape);

void put_new_shape(benchmark::State& state) {
    null_sender_t sender;
    x11::cursor_send_cache_t cache(sender);
    // One more picture than the cache holds, in turn: every put misses.
    std::vector<codec::image_buffer_t> pictures;
    for (uint32_t n = 0; n <= x11::cursor_send_cache_t::capacity; ++n)
        pictures.push_back(picture(n));
    size_t at = 0;
    for (auto _ : state) {
        // A fresh capture each time, as the X thread makes one per change.
        state.PauseTiming();
        shape_ptr_t shape(new x11::cursor_shape_t(pictures[at], 1, 1));
        at = (at + 1) % pictures.size();
        state.ResumeTiming();
        cache.put(shape);
        state.PauseTiming();
        shape = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(put_new_shape);

}  // namespace
