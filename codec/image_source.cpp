#include "codec/image_source.h"

namespace codec {

image_source_t::~image_source_t() = default;

void image_source_t::notify() {}

image_lease_t::image_lease_t(image_source_t& source)
    : source_(source), image_(source.get_image()) {}

image_lease_t::~image_lease_t() {
    if (image_.has_pixels())
        source_.release_image();
}

}  // namespace codec
