// codec/vp8_tile.h: one 64 x 64 VP8 stream per tile position, for tiles
// that change like video. The three planes (Y, Cg, Co codes at (9, "420"))
// travel as an I420 picture; the codec does not care what they mean.
#pragma once

#include <cstdint>
#include <memory>

namespace base::prot {
class byte_buffer_t;
}

namespace codec {

// One tile position's encoder. One thread at a time.
class vp8_tile_encoder_t {
public:
    // `quality` 0-63; the minimum quantizer becomes 63 - quality. The codec
    // is created on the first encode.
    explicit vp8_tile_encoder_t(int32_t quality);
    vp8_tile_encoder_t(const vp8_tile_encoder_t&) = delete;
    vp8_tile_encoder_t& operator=(const vp8_tile_encoder_t&) = delete;
    ~vp8_tile_encoder_t();

    // Applied at once when the codec exists, else only stored.
    void set_quality(int32_t quality);
    uint32_t min_quantizer() const;
    bool is_initialised() const;
    // Frames encoded so far (the next time stamp).
    int64_t frame_counter() const;

    // Appends a u32 big-endian length and one frame (64 x 64 luma, 32 x 32
    // planes) to `out`; the pointer to the frame's bytes. When no frame
    // comes (or a plane is null) the length 0 is appended and null
    // returned, so later frames of a segment stay in place.
    const uint8_t* encode(const uint8_t* luma, const uint8_t* u, const uint8_t* v,
                          base::prot::byte_buffer_t& out, bool real_time);

private:
    struct state_t;
    std::unique_ptr<state_t> state_;
};

// One tile position's decoder. One thread at a time.
class vp8_tile_decoder_t {
public:
    vp8_tile_decoder_t();
    vp8_tile_decoder_t(const vp8_tile_decoder_t&) = delete;
    vp8_tile_decoder_t& operator=(const vp8_tile_decoder_t&) = delete;
    ~vp8_tile_decoder_t();

    // Reads a u32 big-endian length and that many bytes from the unread
    // part of `in` and decodes them into the planes (64 x 64, 32 x 32,
    // 32 x 32 bytes): decoded. truncated, with `in` unchanged, when the
    // prefix or the frame runs past what is left. skipped, with the frame
    // consumed and the planes as they were, for a length of 0, a key frame
    // that is not 64 x 64, a frame the library refuses, or no picture.
    enum class result_t { decoded, skipped, truncated };
    result_t decode(base::prot::byte_buffer_t& in, uint8_t* luma, uint8_t* u, uint8_t* v);

private:
    struct state_t;
    std::unique_ptr<state_t> state_;
};

}  // namespace codec
