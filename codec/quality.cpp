#include "codec/quality.h"

#include "base/text/string.h"

namespace codec {

namespace {

constexpr uint8_t level_ybits[10] = {2, 3, 3, 4, 5, 5, 6, 6, 7, 8};
constexpr uint8_t level_cbits_420[10] = {4, 4, 5, 5, 5, 6, 6, 7, 7, 8};
constexpr uint8_t level_cbits_444[10] = {4, 4, 5, 5, 6, 6, 7, 7, 8, 9};

struct expansion_t {
    uint16_t multiplier;
    uint8_t shift;
};

// Indexed by bit count; each repeats the code's bits until the target
// width is filled, so the largest code becomes 255, 511 or 510.
constexpr expansion_t luma_expansion[9] = {{0, 0},    {0, 0},   {5440, 6}, {2336, 6}, {2176, 7},
                                           {1056, 7}, {520, 7}, {258, 7},  {128, 7}};
constexpr expansion_t chroma_expansion_420[9] = {{0, 0},    {0, 0},   {0, 0},   {0, 0},  {2184, 6},
                                                 {1056, 6}, {520, 6}, {258, 6}, {257, 7}};
constexpr expansion_t chroma_expansion_444[10] = {{0, 0},   {0, 0},   {0, 0},   {0, 0}, {136, 2},
                                                  {527, 5}, {519, 6}, {515, 7}, {2, 0}, {1, 0}};

uint64_t four_lanes(uint16_t v) { return uint64_t(v) * 0x0001000100010001ull; }

}  // namespace

quality_t::quality_t() : quality_t(default_level, subsampling_420) {}

quality_t::quality_t(uint8_t level, uint32_t subsampling)
    : subsampling_(subsampling),
      level_(level > 8 ? 9 : level),
      ybits_(level_ybits[level_]),
      cbits_(0) {
    if (subsampling == subsampling_420)
        cbits_ = level_cbits_420[level_];
    else if (subsampling == subsampling_444)
        cbits_ = level_cbits_444[level_];
}

quality_t::quality_t(uint32_t subsampling, uint8_t ybits, uint8_t cbits)
    : subsampling_(subsampling), level_(explicit_level), ybits_(ybits), cbits_(cbits) {}

bool quality_t::is_valid() const {
    if (ybits_ < 2 || ybits_ > 8 || cbits_ < 4)
        return false;
    if (subsampling_ == subsampling_420)
        return cbits_ <= 8;
    return subsampling_ == subsampling_444 && cbits_ <= 9;
}

uint32_t quality_t::luma_expand_shift() const {
    return is_valid() ? luma_expansion[ybits_].shift : 0;
}

uint64_t quality_t::luma_expand_multiplier() const {
    return is_valid() ? four_lanes(luma_expansion[ybits_].multiplier) : 0;
}

uint32_t quality_t::chroma_expand_shift() const {
    if (!is_valid())
        return 0;
    return subsampling_ == subsampling_444 ? chroma_expansion_444[cbits_].shift
                                           : chroma_expansion_420[cbits_].shift;
}

uint64_t quality_t::chroma_expand_multiplier() const {
    if (!is_valid())
        return 0;
    return four_lanes(subsampling_ == subsampling_444 ? chroma_expansion_444[cbits_].multiplier
                                                      : chroma_expansion_420[cbits_].multiplier);
}

uint32_t quality_t::neutral_chroma() const { return cbits_ ? 1u << (cbits_ - 1) : 0; }

bool quality_t::operator==(const quality_t& other) const {
    return subsampling_ == other.subsampling_ && ybits_ == other.ybits_ && cbits_ == other.cbits_;
}

base::string_t quality_t::to_string() const {
    const char* name = subsampling_ == subsampling_420   ? "420"
                       : subsampling_ == subsampling_444 ? "444"
                                                         : "ERROR";
    return base::string_t::format("quality(subsampling=%s, ybits=%u, cbits=%u)", name,
                                  unsigned(ybits_), unsigned(cbits_));
}

}  // namespace codec
