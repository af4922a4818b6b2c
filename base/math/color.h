// base/math/color.h: the colour value of the system, its packed 32-bit forms and
// straight-alpha compositing.
#pragma once

#include <cstdint>

namespace base {

// Four bytes r, g, b, a in this order; straight (not premultiplied) alpha,
// 255 opaque. Float conversions multiply by 255 in single precision,
// truncate toward zero and keep the low 8 bits.
struct color_t {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    static color_t make(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    static color_t from_argb(uint32_t argb);  // 0xAARRGGBB

    void clear();
    uint32_t to_argb() const;  // 0xAARRGGBB
    uint32_t to_rgba() const;  // 0xRRGGBBAA
    uint32_t to_abgr() const;  // 0xAABBGGRR

    float red() const;  // channel / 255
    float green() const;
    float blue() const;
    float alpha() const;

    bool equals(const color_t& other) const;
    bool not_equals(const color_t& other) const { return !equals(other); }
    bool is_transparent() const { return a == 0; }
    bool is_opaque() const { return a == 255; }
    void set_transparent() { a = 0; }
    void set_opaque() { a = 255; }
    void set_alpha(uint8_t alpha) { a = alpha; }
    void set_alpha_f(float alpha);

    // Composites `source` over this colour in place (integer arithmetic).
    // Both alphas 0 give all four bytes 0; a channel that the truncating
    // divisions would push past 255 is held at 255.
    void blend(const color_t& source);
    // This colour composited over a packed ABGR colour; the result packed
    // as ABGR.
    uint32_t blend_over_abgr(uint32_t abgr) const;

    // Exchanges bits 0-7 and 16-23 (ARGB <-> ABGR).
    static uint32_t swap_red_blue(uint32_t packed);
    // Packed ARGB values of white, black and grey with an alpha.
    static uint32_t white_alpha(uint8_t alpha);
    static uint32_t white_alpha_f(float alpha);
    static uint32_t black_alpha(uint8_t alpha);
    static uint32_t black_alpha_f(float alpha);
    static uint32_t grey_alpha(uint8_t value, uint8_t alpha);
    static uint32_t grey_alpha_f(uint8_t value, float alpha);
    static uint32_t grey_f_alpha_f(float value, float alpha);
    static uint32_t transparent_white();  // 0x00FFFFFF

    bool operator==(const color_t& other) const { return equals(other); }
};

// The colour that marks a client ID in lists: rgb(144, 144, 144) for IDs
// up to 99998, else a hue taken from the ID (saturation 0.6); `bright`
// picks full value over 0.6 of it and `shade` 0..1 darkens further. Opaque.
color_t client_id_colour(uint64_t client_id, bool bright, float shade);

}  // namespace base
