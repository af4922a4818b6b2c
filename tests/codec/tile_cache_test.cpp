#include "codec/tile_cache.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace codec {
namespace {

// Fills every id with keys 1..65536, committed in frames of 4096.
void fill_all(tile_cache_t& cache) {
    for (uint64_t key = 1; key <= tile_cache_t::id_limit; ++key) {
        const tile_cache_t::lookup_t r = cache.look_up(key);
        ASSERT_FALSE(r.hit);
        ASSERT_EQ(key - 1, r.id);
        if (key % 4096 == 0)
            cache.commit();
    }
}

TEST(tile_cache, ids_in_order_then_least_recent_is_reused) {
    tile_cache_t cache;
    fill_all(cache);
    EXPECT_FLOAT_EQ(100.0f, cache.fill());
    const tile_cache_t::lookup_t fresh = cache.look_up(1'000'000);
    EXPECT_FALSE(fresh.hit);
    EXPECT_EQ(0u, fresh.id);  // key 1, the least recent
    cache.commit();
    EXPECT_FALSE(cache.contains(1));
    EXPECT_TRUE(cache.look_up(1'000'000).hit);
}

TEST(tile_cache, repeated_content_in_a_frame_misses_with_one_id_and_hits_next_frame) {
    tile_cache_t cache;
    const auto first = cache.look_up(42), second = cache.look_up(42);
    EXPECT_FALSE(first.hit);
    EXPECT_FALSE(second.hit);
    EXPECT_EQ(first.id, second.id);
    EXPECT_FALSE(cache.contains(42));
    cache.commit();
    const auto next = cache.look_up(42);
    EXPECT_TRUE(next.hit);
    EXPECT_EQ(first.id, next.id);
}

TEST(tile_cache, a_hit_is_made_recent_and_evicted_keys_stay_findable_in_their_frame) {
    tile_cache_t cache;
    fill_all(cache);
    EXPECT_TRUE(cache.look_up(1).hit);  // key 1 (id 0) now most recent
    const auto fresh = cache.look_up(2'000'000);
    EXPECT_EQ(1u, fresh.id);  // key 2 was least recent
    // Key 2 is evicted but the receiver holds it until the frame ends.
    EXPECT_TRUE(cache.contains(2));
    const auto old = cache.look_up(2);
    EXPECT_TRUE(old.hit);
    EXPECT_EQ(1u, old.id);
    cache.commit();
    EXPECT_FALSE(cache.contains(2));
}

TEST(tile_cache, pending_limit_grows_for_large_formats) {
    // 7680 x 4320 has 120 x 68 = 8160 tiles, all new in the first frame.
    tile_cache_t cache(120 * 68);
    std::set<uint32_t> ids;
    for (uint64_t key = 0; key < 8160; ++key)
        ids.insert(cache.look_up(key * 7919 + 3).id);
    EXPECT_EQ(8160u, ids.size());

    tile_cache_t small;
    for (uint64_t key = 0; key < 4096; ++key)
        (void)small.look_up(key + 10);
    EXPECT_EQ(0u, small.look_up(999'999).id);  // over the limit
    EXPECT_EQ(4096u, small.pending_count());
}

TEST(tile_cache, a_hit_is_blurred_while_the_last_frame_storing_its_id_stored_lossy_planes) {
    // Frames of stores under one content's id (each frame: the blurred
    // flags of its stores) and whether the next hit is blurred.
    struct case_t {
        const char* name;
        std::vector<std::vector<bool>> frames;
        bool blurred;
    };
    const case_t cases[] = {
        {"clean first store", {{false}}, false},
        {"blurred first store", {{true}}, true},
        {"stored over clean", {{true}, {false}}, false},
        {"clean and blurred in one frame", {{true}, {false, true}}, true},
        {"blurred after clean", {{false}, {true}}, true},
        {"a frame without stores keeps it", {{true}, {}}, true},
    };
    for (const case_t& c : cases) {
        tile_cache_t cache;
        const uint32_t id = cache.look_up(7).id;
        for (const std::vector<bool>& frame : c.frames) {
            for (const bool blurred : frame)
                cache.stored(id, blurred);
            cache.commit();
        }
        const tile_cache_t::lookup_t hit = cache.look_up(7);
        EXPECT_TRUE(hit.hit) << c.name;
        EXPECT_EQ(c.blurred, hit.blurred) << c.name;
    }
}

TEST(tile_cache, a_reused_id_forgets_the_lossy_planes_of_its_old_content) {
    tile_cache_t cache;
    fill_all(cache);
    cache.stored(0, true);  // key 1's planes, the least recent
    cache.commit();
    ASSERT_TRUE(cache.look_up(1).blurred);
    for (uint64_t key = 2; key <= tile_cache_t::id_limit; ++key)
        (void)cache.look_up(key);  // key 1 least recent again
    const tile_cache_t::lookup_t fresh = cache.look_up(1'000'000);
    ASSERT_EQ(0u, fresh.id);
    cache.commit();  // no store noted for it: the old planes' mark must not carry over
    EXPECT_FALSE(cache.look_up(1'000'000).blurred);
}

}  // namespace
}  // namespace codec
