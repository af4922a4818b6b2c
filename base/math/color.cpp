#include "base/math/color.h"

#include <cmath>

#include "base/math/geometry.h"

namespace base {

namespace {

// x * 255 in single precision, truncated, low 8 bits kept.
uint8_t byte_from_float(float x) { return uint8_t(uint32_t(truncate_to_i32(x * 255.0f))); }

// Source over destination, straight alpha.
color_t composite(const color_t& src, const color_t& dst) {
    uint32_t inv = 255u - src.a;
    uint32_t out_a = src.a + (inv * dst.a) / 255u;
    if (out_a == 0)
        return color_t{};
    auto channel = [&](uint32_t s, uint32_t d) -> uint8_t {
        uint32_t v = ((d * inv * dst.a) / 255u + s * src.a) / out_a;
        // Truncation of out.a can leave the quotient above 255 (source
        // alpha 1 over alpha 2, say); wrapping would flip the colour.
        return uint8_t(v > 255u ? 255u : v);
    };
    return color_t{channel(src.r, dst.r), channel(src.g, dst.g), channel(src.b, dst.b),
                   uint8_t(out_a)};
}

}  // namespace

color_t color_t::make(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return color_t{r, g, b, a}; }

color_t color_t::from_argb(uint32_t v) {
    return color_t{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
}

void color_t::clear() { r = g = b = a = 0; }

uint32_t color_t::to_argb() const {
    return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

uint32_t color_t::to_rgba() const {
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | a;
}

uint32_t color_t::to_abgr() const {
    return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(g) << 8 | r;
}

float color_t::red() const { return float(r) / 255.0f; }
float color_t::green() const { return float(g) / 255.0f; }
float color_t::blue() const { return float(b) / 255.0f; }
float color_t::alpha() const { return float(a) / 255.0f; }

bool color_t::equals(const color_t& o) const {
    return r == o.r && g == o.g && b == o.b && a == o.a;
}

void color_t::set_alpha_f(float alpha) { a = byte_from_float(alpha); }

void color_t::blend(const color_t& source) { *this = composite(source, *this); }

uint32_t color_t::blend_over_abgr(uint32_t abgr) const {
    color_t dst{uint8_t(abgr), uint8_t(abgr >> 8), uint8_t(abgr >> 16), uint8_t(abgr >> 24)};
    return composite(*this, dst).to_abgr();
}

uint32_t color_t::swap_red_blue(uint32_t v) {
    return (v & 0xff00ff00u) | (v & 0xffu) << 16 | (v >> 16 & 0xffu);
}

uint32_t color_t::white_alpha(uint8_t alpha) { return uint32_t(alpha) << 24 | 0xffffffu; }
uint32_t color_t::white_alpha_f(float alpha) { return white_alpha(byte_from_float(alpha)); }
uint32_t color_t::black_alpha(uint8_t alpha) { return uint32_t(alpha) << 24; }
uint32_t color_t::black_alpha_f(float alpha) { return black_alpha(byte_from_float(alpha)); }

uint32_t color_t::grey_alpha(uint8_t value, uint8_t alpha) {
    return uint32_t(alpha) << 24 | uint32_t(value) * 0x010101u;
}

uint32_t color_t::grey_alpha_f(uint8_t value, float alpha) {
    return grey_alpha(value, byte_from_float(alpha));
}

uint32_t color_t::grey_f_alpha_f(float value, float alpha) {
    return grey_alpha(byte_from_float(value), byte_from_float(alpha));
}

uint32_t color_t::transparent_white() { return 0x00ffffffu; }

color_t client_id_colour(uint64_t client_id, bool bright, float shade) {
    color_t c = color_t::make(0, 0, 0, 255);
    if (client_id <= 99998) {
        c.r = c.g = c.b = 144;
        return c;
    }
    const float hue = (1.0f - float(client_id % 999999999ull) / 1e9f) * 240.0f;
    const float s = 0.6f;
    const float v = (1.0f - 0.3f * shade) * (bright ? 1.0f : 0.6f);
    const float h = hue / 60.0f;
    const int sector = int(std::floor(h));
    const float f = h - float(sector);
    const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    float r, g, b;
    switch (((sector % 6) + 6) % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    c.r = uint8_t(uint32_t(int32_t(235.0f * r)) & 0xff);
    c.g = uint8_t(uint32_t(int32_t(155.0f * g)) & 0xff);
    c.b = uint8_t(uint32_t(int32_t(235.0f * b)) & 0xff);
    return c;
}

}  // namespace base
