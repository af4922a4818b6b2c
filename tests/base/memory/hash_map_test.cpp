#include "base/memory/hash_map.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "base/crypto/xxh32.h"
#include "base/text/string_containers.h"

namespace base {
namespace {

const char* const six_keys[] = {"one", "two", "three", "four", "five", "six"};

// Iteration walks the buckets in index order, so the bucket of each visited
// key must never decrease; and every key is visited exactly once.
template <typename M>
void expect_consistent(const M& map) {
    uint32_t previous = 0;
    uint32_t visited = 0;
    for (const auto& node : map) {
        uint32_t bucket = map.bucket_index(node.key);
        EXPECT_GE(bucket, previous);
        previous = bucket;
        ++visited;
        EXPECT_EQ(map.find(node.key), &node);
    }
    EXPECT_EQ(visited, map.count());
}

TEST(xxh32, matches_the_library) {
    const std::string inputs[] = {
        "", "a", "abcd", "twelve bytes", std::string(40, 'x'), std::string(1000, 'q')};
    for (const std::string& s : inputs) {
        SCOPED_TRACE(s.size());
        EXPECT_EQ(xxh32(s.data(), s.size(), 19), XXH32(s.data(), s.size(), 19));
        EXPECT_EQ(xxh32(s.data(), s.size(), 0), XXH32(s.data(), s.size(), 0));
    }
}

TEST(hash_map_t, bucket_is_the_library_xxh32_with_seed_19_modulo_the_buckets) {
    string_map_t map;
    std::vector<std::string> keys;
    for (int i = 0; i < 40; ++i)
        keys.push_back(std::string(size_t(i % 37), char('a' + i % 26)) + std::to_string(i));
    for (const std::string& k : keys) {
        ASSERT_TRUE(map.insert(string_t(k.c_str()), string_t("v")));
        for (const std::string& probe : keys) {
            if (map.find(string_t(probe.c_str())) == nullptr)
                continue;
            uint32_t expected = XXH32(probe.data(), probe.size(), 19) % map.bucket_count();
            ASSERT_EQ(map.bucket_index(string_t(probe.c_str())), expected) << probe;
        }
    }
    expect_consistent(map);

    // Integer keys hash their 4 bytes in memory order.
    hash_map_t<uint32_t, int> numbers;
    for (uint32_t k : {0u, 1u, 19u, 0xdeadbeefu, 0xffffffffu}) {
        numbers.insert(k, 1);
        EXPECT_EQ(numbers.bucket_index(k), XXH32(&k, 4, 19) % numbers.bucket_count());
    }
    expect_consistent(numbers);
}

TEST(hash_map_t, sixth_key_doubles_five_buckets_in_any_insertion_order) {
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    int orders_tried = 0;
    do {
        string_map_t map;
        EXPECT_EQ(map.bucket_count(), 5u);
        for (size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(map.bucket_count(), 5u);
            ASSERT_TRUE(map.insert(string_t(six_keys[order[i]]), string_t::format("%d", order[i])));
        }
        ASSERT_EQ(map.bucket_count(), 10u);
        ASSERT_EQ(map.count(), 6u);
        for (int k = 0; k < 6; ++k) {
            const auto* node = map.find(string_t(six_keys[k]));
            ASSERT_NE(node, nullptr) << six_keys[k];
            EXPECT_EQ(node->value, string_t::format("%d", k));
        }
        expect_consistent(map);
        ++orders_tried;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders_tried, 720);
}

TEST(hash_map_t, growth_keeps_the_count_at_most_the_bucket_count) {
    hash_map_t<uint32_t, uint32_t> map;
    std::vector<uint32_t> buckets_seen;
    for (uint32_t k = 0; k < 2000; ++k) {
        ASSERT_TRUE(map.insert(k * 7919u, k));
        ASSERT_LE(map.count(), map.bucket_count());
        if (buckets_seen.empty() || buckets_seen.back() != map.bucket_count())
            buckets_seen.push_back(map.bucket_count());
    }
    EXPECT_EQ(buckets_seen, (std::vector<uint32_t>{5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560}));
    for (uint32_t k = 0; k < 2000; ++k) {
        const auto* node = map.find(k * 7919u);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value, k);
    }
    EXPECT_EQ(map.find(1u), nullptr);
    expect_consistent(map);
    uint32_t visited = 0;
    for (hash_map_t<uint32_t, uint32_t>::const_iterator it = map.begin(); it != map.end(); ++it)
        ++visited;  // iterator converts to const_iterator
    EXPECT_EQ(visited, 2000u);
}

TEST(hash_map_t, present_key_keeps_its_value_and_remove_unlinks_one_node) {
    string_map_t map;
    EXPECT_TRUE(map.insert(string_t("key"), string_t("first")));
    EXPECT_FALSE(map.insert(string_t("key"), string_t("second")));
    EXPECT_EQ(map.count(), 1u);
    EXPECT_EQ(map.find(string_t("key"))->value, "first");

    // Keys that differ only in length or in the last byte stay apart.
    for (const char* k : {"ke", "key2", "kez", ""})
        EXPECT_TRUE(map.insert(string_t(k), string_t(k)));
    for (int i = 0; i < 20; ++i)
        map.insert(string_t::format("filler %d", i), string_t("x"));
    uint32_t buckets = map.bucket_count();

    EXPECT_TRUE(map.remove(string_t("key")));
    EXPECT_FALSE(map.remove(string_t("key")));
    EXPECT_EQ(map.find(string_t("key")), nullptr);
    EXPECT_EQ(map.find(string_t("kez"))->value, "kez");
    EXPECT_EQ(map.find(string_t(""))->value, "");
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(map.remove(string_t::format("filler %d", i)));
    EXPECT_EQ(map.count(), 4u);
    EXPECT_EQ(map.bucket_count(), buckets);  // never shrinks
    expect_consistent(map);
}

TEST(hash_map_t, cleared_or_moved_from_map_has_no_buckets_until_the_next_insert) {
    string_map_t map;
    for (const char* k : six_keys)
        map.insert(string_t(k), string_t(k));

    string_map_t copy(map);
    EXPECT_EQ(copy.bucket_count(), 10u);
    EXPECT_EQ(copy.count(), 6u);
    EXPECT_TRUE(copy.remove(string_t("one")));
    EXPECT_NE(map.find(string_t("one")), nullptr);  // independent
    expect_consistent(copy);

    string_map_t moved(std::move(map));
    EXPECT_EQ(moved.count(), 6u);
    for (string_map_t* empty : {&map, &moved}) {
        if (empty == &moved)
            moved.clear();
        EXPECT_EQ(empty->count(), 0u);
        EXPECT_EQ(empty->bucket_count(), 0u);
        EXPECT_EQ(empty->find(string_t("two")), nullptr);
        EXPECT_FALSE(empty->remove(string_t("two")));
        EXPECT_TRUE(empty->begin() == empty->end());
        EXPECT_TRUE(empty->insert(string_t("two"), string_t("2")));
        EXPECT_EQ(empty->bucket_count(), 5u);
        EXPECT_EQ(empty->find(string_t("two"))->value, "2");
    }

    copy = moved;
    EXPECT_EQ(copy.count(), 1u);
    moved = std::move(copy);
    EXPECT_EQ(moved.find(string_t("two"))->value, "2");
}

TEST(hash_map_t, rehash_moves_every_node) {
    hash_map_t<int> set;  // keys only
    for (int k = 0; k < 30; ++k)
        EXPECT_TRUE(set.insert(k));
    EXPECT_FALSE(set.insert(3));
    for (uint32_t buckets : {1u, 7u, 1000u, 0u}) {
        SCOPED_TRACE(buckets);
        set.rehash(buckets);
        EXPECT_EQ(set.bucket_count(), std::max(buckets, 1u));
        std::set<int> seen;
        for (const auto& node : set)
            seen.insert(node.key);
        EXPECT_EQ(seen.size(), 30u);
        for (int k = 0; k < 30; ++k)
            EXPECT_TRUE(set.contains(k));
        expect_consistent(set);
    }
    // Growth after a manual shrink: the count passes 1 bucket at once.
    EXPECT_TRUE(set.insert(100));
    EXPECT_EQ(set.bucket_count(), 31u);
}

}  // namespace
}  // namespace base
