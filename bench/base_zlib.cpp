// zlib stream wrappers: sync-flushed deflate of 64 KiB screen-like chunks
// and piecewise inflate, each beside plain zlib on the same data (one
// stream with the same parameters, and compress2/uncompress per chunk).
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"

namespace {

constexpr size_t chunk_bytes = 65536;
constexpr int chunk_count = 16;

// Rows of 32-bit pixels: long runs of a few colours with some noise, and
// rows that repeat the row above, like a desktop.
const std::vector<std::string>& screen_chunks() {
    static const std::vector<std::string> chunks = [] {
        std::mt19937 rng(42);
        std::vector<std::string> out;
        for (int c = 0; c < chunk_count; ++c) {
            std::string chunk;
            std::string row;
            while (chunk.size() < chunk_bytes) {
                if (!row.empty() && rng() % 3 == 0) {
                    chunk += row;
                    continue;
                }
                row.clear();
                while (row.size() < 1024) {
                    const uint32_t colour = rng() % 5 == 0 ? rng() : 0xff3060a0u + rng() % 3;
                    const size_t run = 1 + rng() % 40;
                    for (size_t i = 0; i < run && row.size() < 1024; ++i)
                        row.append(reinterpret_cast<const char*>(&colour), 4);
                }
                chunk += row;
            }
            chunk.resize(chunk_bytes);
            out.push_back(std::move(chunk));
        }
        return out;
    }();
    return chunks;
}

void bm_deflate_stream_sync_flush(benchmark::State& state) {
    const auto& chunks = screen_chunks();
    base::prot::byte_buffer_t out;
    base::deflate_stream_t deflater(out);
    size_t compressed = 0;
    for (auto _ : state) {
        for (const std::string& chunk : chunks) {
            deflater.write(chunk.data(), int32_t(chunk.size()));
            deflater.flush();
            compressed += out.readable();
            out.reset();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk_count * chunk_bytes);
    state.counters["ratio"] =
        double(state.iterations()) * chunk_count * chunk_bytes / double(compressed);
}
BENCHMARK(bm_deflate_stream_sync_flush);

// Plain zlib, same parameters and flushes, into one fixed output block.
void bm_zlib_deflate_sync_flush(benchmark::State& state) {
    const auto& chunks = screen_chunks();
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
    std::vector<Bytef> out(2 * chunk_bytes);
    for (auto _ : state) {
        for (const std::string& chunk : chunks) {
            s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
            s.avail_in = uInt(chunk.size());
            s.next_out = out.data();
            s.avail_out = uInt(out.size());
            deflate(&s, Z_SYNC_FLUSH);
            benchmark::DoNotOptimize(out.data());
        }
    }
    deflateEnd(&s);
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk_count * chunk_bytes);
}
BENCHMARK(bm_zlib_deflate_sync_flush);

void bm_zlib_compress2(benchmark::State& state) {
    const auto& chunks = screen_chunks();
    std::vector<Bytef> out(compressBound(chunk_bytes));
    for (auto _ : state) {
        for (const std::string& chunk : chunks) {
            uLongf length = out.size();
            compress2(out.data(), &length, reinterpret_cast<const Bytef*>(chunk.data()),
                      chunk.size(), Z_DEFAULT_COMPRESSION);
            benchmark::DoNotOptimize(length);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk_count * chunk_bytes);
}
BENCHMARK(bm_zlib_compress2);

// The compressed form of all chunks, one sync flush each.
const std::string& compressed_stream() {
    static const std::string bytes = [] {
        base::prot::byte_buffer_t out;
        base::deflate_stream_t deflater(out);
        for (const std::string& chunk : screen_chunks()) {
            deflater.write(chunk.data(), int32_t(chunk.size()));
            deflater.flush();
        }
        return std::string(reinterpret_cast<const char*>(out.read_pointer()), out.readable());
    }();
    return bytes;
}

void bm_inflate_stream_drain(benchmark::State& state) {
    const std::string& wire = compressed_stream();
    base::prot::byte_buffer_t input;
    base::prot::byte_buffer_t output(8 * chunk_bytes);
    for (auto _ : state) {
        base::inflate_stream_t inflater(&input);
        input.append(wire.data(), uint32_t(wire.size()));
        inflater.drain_into(output);
        output.reset();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk_count * chunk_bytes);
}
BENCHMARK(bm_inflate_stream_drain);

// Exact-size inflate into caller memory, as the screen tiles do.
void bm_inflate_stream_exact(benchmark::State& state) {
    const std::string& wire = compressed_stream();
    base::prot::byte_buffer_t input;
    std::vector<uint8_t> tile(chunk_bytes);
    for (auto _ : state) {
        base::inflate_stream_t inflater(&input);
        input.append(wire.data(), uint32_t(wire.size()));
        for (int c = 0; c < chunk_count; ++c)
            inflater.inflate_into(tile.data(), uint32_t(tile.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk_count * chunk_bytes);
}
BENCHMARK(bm_inflate_stream_exact);

void bm_zlib_inflate(benchmark::State& state) {
    const std::string& wire = compressed_stream();
    std::vector<Bytef> tile(chunk_bytes);
    for (auto _ : state) {
        z_stream s{};
        inflateInit(&s);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data()));
        s.avail_in = uInt(wire.size());
        for (int c = 0; c < chunk_count; ++c) {
            s.next_out = tile.data();
            s.avail_out = uInt(tile.size());
            inflate(&s, Z_NO_FLUSH);
        }
        inflateEnd(&s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * chunk_count * chunk_bytes);
}
BENCHMARK(bm_zlib_inflate);

}  // namespace
