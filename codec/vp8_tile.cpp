#include "codec/vp8_tile.h"

#include <cstring>

#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"

namespace codec {

namespace {

constexpr uint32_t tile_pixels = 64;
constexpr uint32_t chroma_pixels = 32;

const base::logger_t& vp8_logger() {
    static const base::logger_t logger("vp8_tile");
    return logger;
}

void put_u32_be(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}

uint32_t get_u32_be(const uint8_t* in) {
    return uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3];
}

uint32_t quantizer_for(int32_t quality) {
    if (quality < 0)
        quality = 0;
    if (quality > 63)
        quality = 63;
    return uint32_t(63 - quality);
}

}  // namespace

struct vp8_tile_encoder_t::state_t {
    vpx_codec_ctx_t codec{};
    vpx_codec_enc_cfg_t config{};
    bool initialised = false;
    int64_t frame_counter = 0;
};

vp8_tile_encoder_t::vp8_tile_encoder_t(int32_t quality) : state_(std::make_unique<state_t>()) {
    const vpx_codec_err_t err =
        vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &state_->config, 0);
    if (err != VPX_CODEC_OK)
        vp8_logger().explode("no default VP8 configuration: %s", vpx_codec_err_to_string(err));
    state_->config.g_w = tile_pixels;
    state_->config.g_h = tile_pixels;
    state_->config.rc_min_quantizer = quantizer_for(quality);
}

vp8_tile_encoder_t::~vp8_tile_encoder_t() {
    if (state_->initialised && vpx_codec_destroy(&state_->codec) != VPX_CODEC_OK)
        vp8_logger().error("VP8 encoder not destroyed cleanly");
}

void vp8_tile_encoder_t::set_quality(int32_t quality) {
    state_->config.rc_min_quantizer = quantizer_for(quality);
    // A minimum above the maximum would be refused.
    if (state_->config.rc_max_quantizer < state_->config.rc_min_quantizer)
        state_->config.rc_max_quantizer = state_->config.rc_min_quantizer;
    if (!state_->initialised)
        return;
    const vpx_codec_err_t err = vpx_codec_enc_config_set(&state_->codec, &state_->config);
    if (err != VPX_CODEC_OK)
        vp8_logger().error("VP8 quality not applied: %s", vpx_codec_err_to_string(err));
}

uint32_t vp8_tile_encoder_t::min_quantizer() const { return state_->config.rc_min_quantizer; }
bool vp8_tile_encoder_t::is_initialised() const { return state_->initialised; }
int64_t vp8_tile_encoder_t::frame_counter() const { return state_->frame_counter; }

const uint8_t* vp8_tile_encoder_t::encode(const uint8_t* luma, const uint8_t* u, const uint8_t* v,
                                          base::prot::byte_buffer_t& out, bool real_time) {
    uint8_t* length = out.extend(4);
    put_u32_be(length, 0);
    if (!luma || !u || !v)
        return nullptr;
    if (!state_->initialised) {
        const vpx_codec_err_t err =
            vpx_codec_enc_init(&state_->codec, vpx_codec_vp8_cx(), &state_->config, 0);
        if (err != VPX_CODEC_OK)
            vp8_logger().explode("VP8 encoder not created: %s", vpx_codec_err_to_string(err));
        state_->initialised = true;
    }
    vpx_image_t image;
    std::memset(&image, 0, sizeof(image));
    vpx_img_wrap(&image, VPX_IMG_FMT_I420, tile_pixels, tile_pixels, 1, const_cast<uint8_t*>(luma));
    image.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(luma);
    image.planes[VPX_PLANE_U] = const_cast<uint8_t*>(u);
    image.planes[VPX_PLANE_V] = const_cast<uint8_t*>(v);
    image.stride[VPX_PLANE_Y] = tile_pixels;
    image.stride[VPX_PLANE_U] = chroma_pixels;
    image.stride[VPX_PLANE_V] = chroma_pixels;
    if (real_time)
        vpx_codec_control(&state_->codec, VP8E_SET_CPUUSED, 15);
    const vpx_codec_err_t err =
        vpx_codec_encode(&state_->codec, &image, state_->frame_counter++, 1, 0, VPX_DL_REALTIME);
    if (err != VPX_CODEC_OK) {
        vp8_logger().error("VP8 frame not encoded: %s", vpx_codec_err_to_string(err));
        return nullptr;
    }
    // The length slot may move when the buffer grows: remember its offset.
    const uint32_t length_offset = uint32_t(length - out.read_pointer());
    const uint8_t* frame = nullptr;
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&state_->codec, &iter)) {
        if (packet->kind != VPX_CODEC_CX_FRAME_PKT || frame)
            continue;
        const auto size = uint32_t(packet->data.frame.sz);
        uint8_t* bytes = out.extend(size);
        std::memcpy(bytes, packet->data.frame.buf, size);
        put_u32_be(out.read_pointer() + length_offset, size);
        frame = bytes;
    }
    return frame;
}

struct vp8_tile_decoder_t::state_t {
    vpx_codec_ctx_t codec{};
    bool initialised = false;
};

vp8_tile_decoder_t::vp8_tile_decoder_t() : state_(std::make_unique<state_t>()) {}

vp8_tile_decoder_t::~vp8_tile_decoder_t() {
    if (state_->initialised && vpx_codec_destroy(&state_->codec) != VPX_CODEC_OK)
        vp8_logger().error("VP8 decoder not destroyed cleanly");
}

vp8_tile_decoder_t::result_t vp8_tile_decoder_t::decode(base::prot::byte_buffer_t& in,
                                                        uint8_t* luma, uint8_t* u, uint8_t* v) {
    const uint8_t* prefix = in.peek(4);
    if (!prefix)
        return result_t::truncated;
    const uint32_t length = get_u32_be(prefix);
    if (length > in.readable() - 4)
        return result_t::truncated;
    const uint8_t* frame = prefix + 4;
    in.consume(4);
    if (length == 0)
        return result_t::skipped;
    // Consumed whatever follows: the next tile's frame starts after it.
    struct consume_t {
        base::prot::byte_buffer_t& buffer;
        uint32_t n;
        ~consume_t() { buffer.consume(n); }
    } consume{in, length};

    // A peer must not make a position's decoder allocate a picture of its
    // choosing: key frames are checked before decoding.
    vpx_codec_stream_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.sz = sizeof(info);
    const vpx_codec_err_t peek =
        vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), frame, length, &info);
    if (peek == VPX_CODEC_OK && info.is_kf) {
        if (info.w != tile_pixels || info.h != tile_pixels) {
            vp8_logger().error("VP8 tile frame of %ux%u refused", info.w, info.h);
            return result_t::skipped;
        }
    } else if (peek == VPX_CODEC_OK || !state_->initialised) {
        // An inter frame needs a decoder that has seen a key frame.
        return result_t::skipped;
    }
    if (!state_->initialised) {
        const vpx_codec_err_t err =
            vpx_codec_dec_init(&state_->codec, vpx_codec_vp8_dx(), nullptr, 0);
        if (err != VPX_CODEC_OK)
            vp8_logger().explode("VP8 decoder not created: %s", vpx_codec_err_to_string(err));
        state_->initialised = true;
    }
    const vpx_codec_err_t err = vpx_codec_decode(&state_->codec, frame, length, nullptr, 0);
    if (err != VPX_CODEC_OK) {
        vp8_logger().error("VP8 tile frame not decoded: %s", vpx_codec_err_to_string(err));
        return result_t::skipped;
    }
    vpx_codec_iter_t iter = nullptr;
    const vpx_image_t* image = vpx_codec_get_frame(&state_->codec, &iter);
    if (!image) {
        vp8_logger().error("VP8 tile frame without picture");
        return result_t::skipped;
    }
    if (image->fmt != VPX_IMG_FMT_I420 || image->d_w != tile_pixels || image->d_h != tile_pixels) {
        vp8_logger().error("VP8 tile picture of %ux%u refused", image->d_w, image->d_h);
        return result_t::skipped;
    }
    for (uint32_t y = 0; y < tile_pixels; ++y)
        std::memcpy(luma + y * tile_pixels,
                    image->planes[VPX_PLANE_Y] + y * image->stride[VPX_PLANE_Y], tile_pixels);
    for (uint32_t y = 0; y < chroma_pixels; ++y) {
        std::memcpy(u + y * chroma_pixels,
                    image->planes[VPX_PLANE_U] + y * image->stride[VPX_PLANE_U], chroma_pixels);
        std::memcpy(v + y * chroma_pixels,
                    image->planes[VPX_PLANE_V] + y * image->stride[VPX_PLANE_V], chroma_pixels);
    }
    if (vpx_codec_get_frame(&state_->codec, &iter))
        vp8_logger().warning("VP8 tile frame gave a second picture");
    return result_t::decoded;
}

}  // namespace codec
