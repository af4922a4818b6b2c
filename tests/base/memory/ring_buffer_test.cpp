#include "base/memory/ring_buffer.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/errors/exception.h"

namespace base {
namespace {

std::string pattern(uint32_t n, uint32_t start = 0) {
    std::string out(n, '\0');
    for (uint32_t i = 0; i < n; ++i)
        out[i] = char((start + i) * 7 + ((start + i) >> 8));
    return out;
}

std::string read_all(ring_buffer_t& ring, uint32_t n, bool peek = false) {
    std::string out(n, '\0');
    ring.read(out.data(), n, peek);
    return out;
}

std::string joined(const ring_regions_t& r) {
    std::string out(reinterpret_cast<const char*>(r.first), r.first_length);
    if (r.second)
        out.append(reinterpret_cast<const char*>(r.second), r.second_length);
    return out;
}

// Read position 4000, write position 4050 in a 4096-byte ring.
class ring_near_the_end_test : public testing::Test {
protected:
    void SetUp() override {
        const std::string head = pattern(4050);
        ring_.write(head.data(), 4050);
        ring_.skip(3950);
        std::string skipped = read_all(ring_, 50);
        ASSERT_EQ(skipped, head.substr(3950, 50));
        old_ = head.substr(4000);
        ASSERT_EQ(ring_.capacity(), 4096u);
        ASSERT_EQ(ring_.size(), 50u);
    }

    ring_buffer_t ring_;
    std::string old_;
};

TEST_F(ring_near_the_end_test, write_wraps_46_then_54) {
    const std::string fresh = pattern(100, 9000);
    ring_.write(fresh.data(), 100);
    EXPECT_EQ(ring_.capacity(), 4096u);
    const ring_regions_t r = ring_.readable_regions();
    EXPECT_EQ(r.first_length, 96u);   // 50 old + 46 new up to the end
    EXPECT_EQ(r.second_length, 54u);  // the rest at the start
    EXPECT_EQ(joined(r), old_ + fresh);
    EXPECT_EQ(read_all(ring_, 150), old_ + fresh);
    EXPECT_TRUE(ring_.empty());
}

TEST_F(ring_near_the_end_test, prepare_write_hands_out_both_regions) {
    const std::string fresh = pattern(100, 500);
    const ring_regions_t r = ring_.prepare_write(100);
    ASSERT_EQ(r.first_length, 46u);
    ASSERT_EQ(r.second_length, 54u);
    std::memcpy(r.first, fresh.data(), 46);
    std::memcpy(r.second, fresh.data() + 46, 54);
    EXPECT_EQ(ring_.size(), 150u);
    EXPECT_EQ(read_all(ring_, 150), old_ + fresh);
}

TEST_F(ring_near_the_end_test, growth_across_the_wrap_keeps_the_order) {
    const std::string fresh = pattern(5000, 77);
    ring_.write(fresh.data(), 100);
    ring_.write(fresh.data() + 100, 4900);  // needs 5051 bytes
    EXPECT_EQ(ring_.capacity(), 8192u);
    EXPECT_EQ(joined(ring_.readable_regions()), old_ + fresh);
    EXPECT_EQ(read_all(ring_, 5050), old_ + fresh);
}

TEST(ring_buffer_t, holds_capacity_minus_one_before_growing) {
    ring_buffer_t ring;
    const std::string data = pattern(4096);
    ring.write(data.data(), 4095);
    EXPECT_EQ(ring.capacity(), 4096u);
    EXPECT_EQ(ring.size(), 4095u);
    ring.write(data.data() + 4095, 1);
    EXPECT_EQ(ring.capacity(), 8192u);
    EXPECT_EQ(read_all(ring, 4096), data);
}

TEST(ring_buffer_t, reading_more_than_stored_throws_and_keeps_the_bytes) {
    ring_buffer_t ring;
    ring.write("abcde", 5);
    char out[10];
    try {
        ring.read(out, 10);
        FAIL() << "no exception";
    } catch (const invalid_argument_exception_t& e) {
        EXPECT_STREQ(e.what(), "The invalid value \"10\" was passed as parameter \"size\".");
    }
    EXPECT_THROW(ring.skip(6), invalid_argument_exception_t);
    EXPECT_EQ(ring.size(), 5u);
    EXPECT_EQ(read_all(ring, 2, true), "ab");  // peek
    EXPECT_EQ(ring.size(), 5u);
    ring.skip(1);
    EXPECT_EQ(read_all(ring, 4), "bcde");
    ring.write(nullptr, 0);
    EXPECT_TRUE(ring.empty());
}

TEST(ring_buffer_t, resize_keeps_the_unread_bytes) {
    ring_buffer_t ring;
    ring.resize(100);  // never below 4096
    EXPECT_EQ(ring.capacity(), 4096u);
    ring.resize(65536);
    EXPECT_EQ(ring.capacity(), 65536u);
    const std::string data = pattern(10000);
    ring.write(data.data(), 10000);
    ring.skip(3000);
    ring.resize(4096);  // too small for 7000 unread bytes
    EXPECT_GT(ring.capacity(), 7000u);
    EXPECT_EQ(read_all(ring, 7000), data.substr(3000));
    ring.clear();
    EXPECT_TRUE(ring.empty());
}

// Many small writes and reads of mixed sizes against a plain string.
TEST(ring_buffer_t, matches_a_simple_queue_through_many_wraps) {
    ring_buffer_t ring;
    std::string model;
    uint32_t next = 0;
    for (uint32_t step = 0; step < 3000; ++step) {
        const uint32_t n = (step * 37) % 700;
        const std::string fresh = pattern(n, next);
        next += n;
        ring.write(fresh.data(), n);
        model += fresh;
        const uint32_t take = std::min<uint32_t>(uint32_t(model.size()), (step * 53) % 690);
        ASSERT_EQ(read_all(ring, take), model.substr(0, take));
        model.erase(0, take);
        ASSERT_EQ(ring.size(), model.size());
    }
    EXPECT_EQ(joined(ring.readable_regions()), model);
}

}  // namespace
}  // namespace base
