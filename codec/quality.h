// codec/quality.h: how precisely a tile is coded: chroma subsampling and
// the luma and chroma bits that survive the colour transform.
#pragma once

#include <cstdint>

namespace base {
class string_t;
}

namespace codec {

inline constexpr uint32_t subsampling_420 = 0;  // one chroma sample per 2 x 2 pixels
inline constexpr uint32_t subsampling_444 = 1;  // one chroma sample per pixel

// A plain value. Qualities rebuilt from a peer's bit counts may be out of
// range: check is_valid() before any kernel runs with one.
class quality_t {
public:
    static constexpr uint8_t explicit_level = 255;
    static constexpr uint8_t default_level = 7;

    // Level 7, "420".
    quality_t();
    // Levels 0 (coarsest) to 9; above 9 counts as 9.
    quality_t(uint8_t level, uint32_t subsampling);
    // Explicit bit counts, stored unchanged, level 255.
    quality_t(uint32_t subsampling, uint8_t ybits, uint8_t cbits);

    uint32_t subsampling() const { return subsampling_; }
    uint8_t level() const { return level_; }
    uint8_t ybits() const { return ybits_; }
    uint8_t cbits() const { return cbits_; }

    // ybits 2-8, cbits 4-8 ("420") or 4-9 ("444"), subsampling 0 or 1.
    bool is_valid() const;

    // Shifts of the forward kernels: 8 - ybits and 9 - cbits.
    uint32_t luma_shift() const { return 8u - ybits_; }
    uint32_t chroma_shift() const { return 9u - cbits_; }
    // Expansion parameters of the inverse kernels; a multiplier holds its
    // 16-bit value in all four 16-bit lanes. 0 for an invalid quality.
    uint32_t luma_expand_shift() const;
    uint64_t luma_expand_multiplier() const;
    uint32_t chroma_expand_shift() const;
    uint64_t chroma_expand_multiplier() const;
    // The code of a grey chroma sample: 1 << (cbits - 1).
    uint32_t neutral_chroma() const;

    // Subsampling, ybits and cbits; the level is not compared.
    bool operator==(const quality_t& other) const;
    bool operator!=(const quality_t& other) const { return !(*this == other); }

    // "quality(subsampling=420, ybits=6, cbits=7)".
    base::string_t to_string() const;

private:
    uint32_t subsampling_;
    uint8_t level_;
    uint8_t ybits_;
    uint8_t cbits_;
};

}  // namespace codec
