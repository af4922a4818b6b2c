// codec/image_source.h: a shared frame image, as the grabber holds it and
// the frame store passes it on without copying pixels.
#pragma once

#include "base/memory/ref_counted.h"
#include "codec/image_buffer.h"

namespace codec {

// Counted (base::ref_counted_t): the store keeps one reference per slot.
class image_source_t : public base::ref_counted_t {
public:
    ~image_source_t() override;
    // A buffer viewing the current pixels (no copy).
    virtual image_buffer_t get_image() = 0;
    // Called once the caller is done with an image from get_image that had
    // pixels.
    virtual void release_image() = 0;
    virtual void notify();
};

// Calls release_image on scope exit when the image had pixels.
class image_lease_t {
public:
    explicit image_lease_t(image_source_t& source);
    image_lease_t(const image_lease_t&) = delete;
    image_lease_t& operator=(const image_lease_t&) = delete;
    ~image_lease_t();
    const image_buffer_t& image() const { return image_; }

private:
    image_source_t& source_;
    image_buffer_t image_;
};

}  // namespace codec
