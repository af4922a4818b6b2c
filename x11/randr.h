// x11/randr.h: the XRandR answers the monitor list works from, behind a
// small interface: the real one asks the display, tests give fabricated
// layouts (Xvfb has one CRTC only).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "x11/display.h"

namespace x11 {

struct randr_output_t {
    unsigned long id = 0;
    bool connected = false;
    unsigned long crtc = 0;  // 0: none
};

struct randr_crtc_t {
    unsigned long id = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t rotation = 1;
    unsigned long mode = 0;
    std::vector<unsigned long> outputs;
};

struct randr_mode_t {
    unsigned long id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// Every call is one XRandR query (or change) of the display; false when the
// server gave no answer.
class randr_source_t {
public:
    virtual ~randr_source_t();
    // The outputs and all modes of the screen resources.
    virtual bool screen(std::vector<unsigned long>& outputs, std::vector<randr_mode_t>& modes) = 0;
    virtual bool output(unsigned long id, randr_output_t& out) = 0;
    virtual bool crtc(unsigned long id, randr_crtc_t& out) = 0;
    virtual unsigned long primary_output() = 0;
    virtual bool root_size(int32_t& width, int32_t& height) = 0;
    // Switches the CRTC to `mode`, keeping its position, rotation and outputs.
    virtual bool set_crtc_mode(unsigned long crtc, unsigned long mode) = 0;
    // Gamma ramps: red, green and blue of `size` entries each, one after
    // another. The size is 0 when the CRTC has no ramp.
    virtual int32_t gamma_size(unsigned long crtc) = 0;
    virtual bool get_gamma(unsigned long crtc, std::vector<uint16_t>& ramps) = 0;
    virtual void set_gamma(unsigned long crtc, const std::vector<uint16_t>& ramps) = 0;
    // Sends what is buffered without waiting for the server.
    virtual void flush() {}
};

// The real source on `display`.
std::shared_ptr<randr_source_t> xlib_randr_source(const base::x11_display_ptr_t& display);

}  // namespace x11
