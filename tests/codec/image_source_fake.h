// tests/codec/image_source_fake.h: an image source over one image buffer,
// counting the leases, for frame store and scroll detector tests.
#pragma once

#include <atomic>

#include "codec/image_buffer.h"
#include "codec/image_source.h"

namespace test {

class buffer_source_t : public codec::image_source_t {
public:
    explicit buffer_source_t(const codec::image_buffer_t& image) : image_(image) {}
    codec::image_buffer_t get_image() override {
        ++gets;
        return image_;
    }
    void release_image() override { ++releases; }
    codec::image_buffer_t& image() { return image_; }

    std::atomic<int> gets{0};
    std::atomic<int> releases{0};

private:
    codec::image_buffer_t image_;
};

}  // namespace test
