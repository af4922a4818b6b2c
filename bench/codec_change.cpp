// Change and scroll detection on the frame corpus: block hashes and their
// comparison, scroll detection with the tiles left after the copy mask,
// the copy mask itself, and the frame store's update per frame. Times are
// also given as multiples of copying one frame (x_frame_copy).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/system/kernels.h"
#include "bench/support/corpus.h"
#include "codec/block_hash.h"
#include "codec/block_mask.h"
#include "codec/colour_kernels.h"
#include "codec/frame_store.h"
#include "codec/image_source.h"
#include "codec/scroll.h"

namespace {

using frames_t = std::vector<codec::image_buffer_t>;

const frames_t* corpus_or_skip(benchmark::State& state, const char* sequence) {
    std::string error;
    const frames_t& frames = bench::load_sequence(sequence, error);
    if (frames.size() < 2) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    return &frames;
}

struct elapsed_t {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double per(benchmark::State& state) const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               double(state.iterations());
    }
};

void set_ratio(benchmark::State& state, double seconds) {
    state.counters["x_frame_copy"] = seconds / bench::frame_copy_seconds();
}

// The changed blocks between two frames, by block hashes.
codec::block_mask_t changes_between(const codec::image_buffer_t& a,
                                    const codec::image_buffer_t& b) {
    codec::block_hash_grid_t ga, gb;
    ga.compute_all(a);
    gb.compute_all(b);
    codec::block_mask_t mask(b.width(), b.height());
    (void)mask.compare_hashes(ga, gb);
    return mask;
}

// The fastest colour kernels this processor runs (the copy mask uses the
// table's block comparison).
void use_fastest_kernels() {
    codec::install_colour_kernels(base::kernel_level_for(base::cpu_features()));
}

const char* const sequences[] = {"static", "text-scroll", "window-drag", "video-region"};

// Whole-frame hash grid of the new frame plus the comparison with the
// previous frame's grid: the cost of change detection without a hint.
void hash_and_compare(benchmark::State& state) {
    const frames_t* frames = corpus_or_skip(state, sequences[state.range(0)]);
    if (!frames)
        return;
    bench::frame_copy_seconds();
    codec::block_hash_grid_t old_grid, new_grid;
    old_grid.compute_all((*frames)[0]);
    codec::block_mask_t changes((*frames)[0].width(), (*frames)[0].height());
    std::size_t next = 1;
    const elapsed_t timer;
    for (auto _ : state) {
        new_grid.compute_all((*frames)[next++ % frames->size()]);
        (void)changes.compare_hashes(old_grid, new_grid);
        old_grid.swap(new_grid);
    }
    set_ratio(state, timer.per(state));
    state.SetLabel(sequences[state.range(0)]);
}
BENCHMARK(hash_and_compare)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Re-hashing the hinted blocks of one tile (and of 16 tiles).
void hinted_rehash(benchmark::State& state) {
    const frames_t* frames = corpus_or_skip(state, "video-region");
    if (!frames)
        return;
    codec::block_hash_grid_t grid;
    grid.compute_all((*frames)[0]);
    codec::block_mask_t hint((*frames)[0].width(), (*frames)[0].height());
    const int32_t tiles = int32_t(state.range(0));
    for (int32_t t = 0; t < tiles; ++t)
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t c = 0; c < 4; ++c)
                hint.row(20 + r)[4 * uint32_t(t) + c] = 1;
    std::size_t next = 1;
    for (auto _ : state)
        grid.compute_masked((*frames)[next++ % frames->size()], hint);
    state.SetLabel(std::to_string(tiles) + " tiles hinted");
}
BENCHMARK(hinted_rehash)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);

class frame_source_t : public codec::image_source_t {
public:
    explicit frame_source_t(const codec::image_buffer_t& image) : image_(image) {}
    codec::image_buffer_t get_image() override { return image_; }
    void release_image() override {}
    void set(const codec::image_buffer_t& image) { image_ = image; }

private:
    codec::image_buffer_t image_;
};

// Tiles (64 x 64) holding a changed block that the copy mask does not
// cover: what the encoder still sends as pixels.
uint32_t tiles_needing_pixels(const codec::block_mask_t& changes,
                              const codec::block_mask_t& copyable) {
    const uint32_t tile_cols = (changes.cols() + 3) / 4, tile_rows = (changes.rows() + 3) / 4;
    std::vector<uint8_t> tiles(std::size_t(tile_cols) * tile_rows, 0);
    for (uint32_t r = 0; r < changes.rows(); ++r)
        for (uint32_t c = 0; c < changes.cols(); ++c)
            if (changes.at(c, r) && !copyable.at(c, r))
                tiles[(r / 4) * tile_cols + c / 4] = 1;
    return uint32_t(std::count(tiles.begin(), tiles.end(), 1));
}

// The best a block-granular copy can do: every changed full block that
// equals the old frame's content at `offset`, border blocks included.
codec::block_mask_t ideal_block_copy(const codec::block_mask_t& changes,
                                     const codec::image_buffer_t& old_image,
                                     const codec::image_buffer_t& new_image,
                                     base::int_pair_t offset) {
    codec::block_mask_t ideal(changes.width(), changes.height());
    for (uint32_t r = 0; r < changes.rows(); ++r)
        for (uint32_t c = 0; c < changes.cols(); ++c) {
            const int64_t x = c * 16, y = r * 16, sx = x - offset.x, sy = y - offset.y;
            if (!changes.at(c, r) || sx < 0 || sy < 0 || sx + 16 > old_image.width() ||
                sy + 16 > old_image.height() || x + 16 > new_image.width() ||
                y + 16 > new_image.height())
                continue;
            bool same = true;
            for (uint32_t k = 0; k < 16 && same; ++k)
                same = std::memcmp(new_image.row(uint32_t(y) + k) + x * 4,
                                   old_image.row(uint32_t(sy) + k) + sx * 4, 64) == 0;
            ideal.row(r)[c] = same;
        }
    return ideal;
}

// Scroll detection over the 29 text-scroll pairs with one detector, as a
// monitor capture runs it: detect time per pair, and the median of the
// tiles that still need pixels once the copy mask is applied.
void scroll_text(benchmark::State& state) {
    const frames_t* frames = corpus_or_skip(state, "text-scroll");
    if (!frames)
        return;
    bench::frame_copy_seconds();
    const std::size_t pairs = frames->size() - 1;
    use_fastest_kernels();
    std::vector<codec::block_mask_t> changes;
    for (std::size_t i = 0; i < pairs; ++i)
        changes.push_back(changes_between((*frames)[i], (*frames)[i + 1]));
    std::vector<uint32_t> remaining, changed_tiles, ideal_remaining;
    std::vector<double> detect_seconds;
    uint32_t found = 0;
    for (auto _ : state) {
        codec::scroll_detector_t detector(nullptr, 1);
        remaining.clear();
        changed_tiles.clear();
        ideal_remaining.clear();
        for (std::size_t i = 0; i < pairs; ++i) {
            frame_source_t previous((*frames)[i]);
            const auto start = std::chrono::steady_clock::now();
            const base::int_pair_t offset = detector.detect(previous, (*frames)[i + 1], changes[i]);
            detect_seconds.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            codec::block_mask_t copyable;
            copyable.copy_resize(changes[i]);
            if (offset.x != 0 || offset.y != 0) {
                ++found;
                if (!copyable.compute_copyable((*frames)[i], (*frames)[i + 1], offset.x, offset.y))
                    copyable.clear();
            } else {
                copyable.clear();
            }
            remaining.push_back(tiles_needing_pixels(changes[i], copyable));
            ideal_remaining.push_back(tiles_needing_pixels(
                changes[i], ideal_block_copy(changes[i], (*frames)[i], (*frames)[i + 1], offset)));
            codec::block_mask_t none(changes[i].width(), changes[i].height());
            changed_tiles.push_back(tiles_needing_pixels(changes[i], none));
        }
    }
    auto median = [](std::vector<uint32_t> v) {
        std::sort(v.begin(), v.end());
        return double(v[v.size() / 2]);
    };
    std::sort(detect_seconds.begin(), detect_seconds.end());
    state.counters["tiles_after_copy_median"] = median(remaining);
    state.counters["tiles_changed_median"] = median(changed_tiles);
    state.counters["tiles_after_ideal_block_copy_median"] = median(ideal_remaining);
    state.counters["tiles_after_copy_max"] =
        double(*std::max_element(remaining.begin(), remaining.end()));
    state.counters["scrolls_found_per_pass"] = double(found) / double(state.iterations());
    state.counters["detect_median_us"] = detect_seconds[detect_seconds.size() / 2] * 1e6;
    state.counters["detect_x_frame_copy"] =
        detect_seconds[detect_seconds.size() / 2] / bench::frame_copy_seconds();
    state.counters["detect_max_x_frame_copy"] = detect_seconds.back() / bench::frame_copy_seconds();
}
BENCHMARK(scroll_text)->Unit(benchmark::kMillisecond)->Iterations(3);

// The matcher's cost when nothing matches, the most a locate costs: today's
// 1080p search (the three windows within 128 px, by search) against the
// whole locate, whose far windows reach the picture's height, on the
// 1080p frame and on a 3840 x 2160 one made of it, in the same run.
// far_4k_x_near_1080p is the 4K locate over the 1080p near search (goal:
// a small constant, the columns cost the height in row hashes).
void scroll_search_reach(benchmark::State& state) {
    const frames_t* frames = corpus_or_skip(state, "text-scroll");
    if (!frames)
        return;
    // Searched in a picture of other content: no area matches.
    const frames_t* others = corpus_or_skip(state, "video-region");
    if (!others)
        return;
    const codec::image_buffer_t& hd = (*frames)[0];
    const codec::image_buffer_t& other = (*others)[0];
    const auto tiled = [](const codec::image_buffer_t& f) {
        codec::image_buffer_t out(2 * f.width(), 2 * f.height(), codec::pixel_format_x8r8g8b8);
        for (int32_t k = 0; k < 4; ++k)
            out.copy_rect_to(
                f, base::rect_t::make(0, 0, int32_t(f.width()), int32_t(f.height())),
                base::int_pair_t{k % 2 * int32_t(f.width()), k / 2 * int32_t(f.height())});
        return out;
    };
    const codec::image_buffer_t uhd = tiled(hd), uhd_other = tiled(other);
    const base::int_pair_t hd_centre{int32_t(hd.width()) / 2, int32_t(hd.height()) / 2};
    const base::int_pair_t uhd_centre{int32_t(uhd.width()) / 2 + 8, int32_t(uhd.height()) / 2};
    codec::scroll_matcher_t matcher;
    constexpr int rounds = 200;
    double near_s = 0, hd_s = 0, uhd_s = 0;
    uint32_t found = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            // A key no area has: every window is searched to its end.
            const uint32_t key = matcher.reference_hash() ^ 0x9e3779b9u;
            const int32_t cx = hd_centre.x, cy = hd_centre.y;
            const base::rect_t near[3] = {base::rect_t::make(cx - 32, cy - 160, cx + 32, cy - 32),
                                          base::rect_t::make(cx - 32, cy + 32, cx + 32, cy + 160),
                                          base::rect_t::make(cx - 96, cy - 96, cx + 96, cy + 96)};
            base::int_pair_t out, offset;
            auto start = std::chrono::steady_clock::now();
            for (const base::rect_t& window : near)
                found += matcher.search(other, window, key, out);
            near_s +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (void)matcher.prepare(hd, hd_centre);
            start = std::chrono::steady_clock::now();
            found += matcher.locate(other, base::int_pair_t{}, offset);
            hd_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (void)matcher.prepare(uhd, uhd_centre);
            start = std::chrono::steady_clock::now();
            found += matcher.locate(uhd_other, base::int_pair_t{}, offset);
            uhd_s +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }
    const double n = double(state.iterations()) * rounds;
    state.counters["near_1080p_us"] = near_s / n * 1e6;
    state.counters["locate_1080p_us"] = hd_s / n * 1e6;
    state.counters["locate_4k_us"] = uhd_s / n * 1e6;
    state.counters["far_1080p_x_near_1080p"] = hd_s / near_s;
    state.counters["far_4k_x_near_1080p"] = uhd_s / near_s;
    state.counters["false_matches"] = found;
}
BENCHMARK(scroll_search_reach)->Unit(benchmark::kMillisecond)->Iterations(3);

// The copy mask of each text-scroll pair at its true offset (0, -34 or
// -51, as found by the detector above).
void copyable_text(benchmark::State& state) {
    const frames_t* frames = corpus_or_skip(state, "text-scroll");
    if (!frames)
        return;
    use_fastest_kernels();
    const std::size_t pairs = frames->size() - 1;
    std::vector<codec::block_mask_t> changes;
    std::vector<base::int_pair_t> offsets;
    codec::scroll_detector_t detector(nullptr, 1);
    for (std::size_t i = 0; i < pairs; ++i) {
        changes.push_back(changes_between((*frames)[i], (*frames)[i + 1]));
        frame_source_t previous((*frames)[i]);
        offsets.push_back(detector.detect(previous, (*frames)[i + 1], changes.back()));
    }
    codec::block_mask_t mask;
    std::size_t i = 0;
    const elapsed_t timer;
    for (auto _ : state) {
        const std::size_t p = i++ % pairs;
        mask.copy_resize(changes[p]);
        (void)mask.compute_copyable((*frames)[p], (*frames)[p + 1], offsets[p].x, offsets[p].y);
    }
    set_ratio(state, timer.per(state));
}
BENCHMARK(copyable_text)->Unit(benchmark::kMicrosecond);

// The frame store's update per frame: arg 0 the sequence, arg 1 the hint
// (0 none: hash everything; 1 the exact changed blocks; 2 an empty hint).
void store_update(benchmark::State& state) {
    const frames_t* frames = corpus_or_skip(state, sequences[state.range(0)]);
    if (!frames)
        return;
    use_fastest_kernels();
    bench::frame_copy_seconds();
    const int hint_kind = int(state.range(1));
    std::vector<codec::block_mask_t> exact;
    for (std::size_t i = 0; i < frames->size(); ++i)
        exact.push_back(
            changes_between((*frames)[(i + frames->size() - 1) % frames->size()], (*frames)[i]));
    codec::scroll_detector_t detector(nullptr, 1);
    codec::frame_producer_t producer(base::string_t("bench"), &detector, 0);
    base::ref_ptr_t<codec::frame_reader_t> reader = producer.create_reader();
    std::vector<base::ref_ptr_t<frame_source_t>> sources;
    for (int i = 0; i < 3; ++i)
        sources.emplace_back(new frame_source_t((*frames)[0]));
    base::ref_ptr_t<codec::image_source_t> released;
    (void)producer.update(*sources[0], released);
    codec::block_mask_t hint;
    std::size_t next = 1, slot = 1;
    const elapsed_t timer;
    for (auto _ : state) {
        const std::size_t f = next++ % frames->size();
        frame_source_t& source = *sources[slot++ % sources.size()];
        source.set((*frames)[f]);
        codec::block_mask_t* hint_arg = nullptr;
        if (hint_kind == 1) {
            hint.copy_resize(exact[f]);
            hint_arg = &hint;
        } else if (hint_kind == 2) {
            hint.copy_resize(exact[f]);
            hint.clear();
            hint_arg = &hint;
        }
        (void)producer.update(source, released, hint_arg);
        (void)reader->fetch();  // one encoder keeping up
    }
    set_ratio(state, timer.per(state));
    static const char* hints[] = {"no hint", "exact hint", "empty hint"};
    state.SetLabel(std::string(sequences[state.range(0)]) + ", " + hints[hint_kind]);
}
BENCHMARK(store_update)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Args({0, 2})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
