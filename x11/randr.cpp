#include "x11/randr.h"

#include <algorithm>

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace x11 {

randr_source_t::~randr_source_t() = default;

namespace {

class xlib_randr_t : public randr_source_t {
public:
    explicit xlib_randr_t(const base::x11_display_ptr_t& display) : display_(display) {}

    bool screen(std::vector<unsigned long>& outputs, std::vector<randr_mode_t>& modes) override {
        Display* d = display_->native();
        XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
        if (!res)
            return false;
        outputs.assign(res->outputs, res->outputs + res->noutput);
        modes.clear();
        for (int i = 0; i < res->nmode; ++i)
            modes.push_back(
                randr_mode_t{res->modes[i].id, res->modes[i].width, res->modes[i].height});
        XRRFreeScreenResources(res);
        return true;
    }

    bool output(unsigned long id, randr_output_t& out) override {
        Display* d = display_->native();
        XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
        if (!res)
            return false;
        XRROutputInfo* info = XRRGetOutputInfo(d, res, id);
        XRRFreeScreenResources(res);
        if (!info)
            return false;
        out = randr_output_t{id, info->connection == RR_Connected, info->crtc};
        XRRFreeOutputInfo(info);
        return true;
    }

    bool crtc(unsigned long id, randr_crtc_t& out) override {
        if (id == 0)
            return false;
        Display* d = display_->native();
        XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
        if (!res)
            return false;
        XRRCrtcInfo* info = XRRGetCrtcInfo(d, res, id);
        XRRFreeScreenResources(res);
        if (!info)
            return false;
        out.id = id;
        out.x = info->x;
        out.y = info->y;
        out.width = info->width;
        out.height = info->height;
        out.rotation = uint16_t(info->rotation);
        out.mode = info->mode;
        out.outputs.assign(info->outputs, info->outputs + info->noutput);
        XRRFreeCrtcInfo(info);
        return true;
    }

    unsigned long primary_output() override {
        Display* d = display_->native();
        return XRRGetOutputPrimary(d, DefaultRootWindow(d));
    }

    bool root_size(int32_t& width, int32_t& height) override {
        Display* d = display_->native();
        Window root;
        int x, y;
        unsigned int w = 0, h = 0, border, depth;
        if (!XGetGeometry(d, DefaultRootWindow(d), &root, &x, &y, &w, &h, &border, &depth))
            return false;
        width = int32_t(w);
        height = int32_t(h);
        return true;
    }

    bool set_crtc_mode(unsigned long crtc_id, unsigned long mode) override {
        Display* d = display_->native();
        XRRScreenResources* res = XRRGetScreenResources(d, DefaultRootWindow(d));
        if (!res)
            return false;
        XRRCrtcInfo* info = XRRGetCrtcInfo(d, res, crtc_id);
        if (!info) {
            XRRFreeScreenResources(res);
            return false;
        }
        XRRSetCrtcConfig(d, res, crtc_id, CurrentTime, info->x, info->y, mode, info->rotation,
                         info->outputs, info->noutput);
        XRRFreeCrtcInfo(info);
        XRRFreeScreenResources(res);
        XFlush(d);
        return true;
    }

    int32_t gamma_size(unsigned long crtc_id) override {
        return XRRGetCrtcGammaSize(display_->native(), crtc_id);
    }

    bool get_gamma(unsigned long crtc_id, std::vector<uint16_t>& ramps) override {
        XRRCrtcGamma* g = XRRGetCrtcGamma(display_->native(), crtc_id);
        if (!g)
            return false;
        const std::size_t n = std::size_t(g->size > 0 ? g->size : 0);
        ramps.resize(n * 3);
        std::copy(g->red, g->red + n, ramps.begin());
        std::copy(g->green, g->green + n, ramps.begin() + std::ptrdiff_t(n));
        std::copy(g->blue, g->blue + n, ramps.begin() + std::ptrdiff_t(2 * n));
        XRRFreeGamma(g);
        return true;
    }

    void set_gamma(unsigned long crtc_id, const std::vector<uint16_t>& ramps) override {
        const int n = int(ramps.size() / 3);
        XRRCrtcGamma* g = XRRAllocGamma(n);
        if (!g)
            return;
        std::copy(ramps.begin(), ramps.begin() + n, g->red);
        std::copy(ramps.begin() + n, ramps.begin() + 2 * n, g->green);
        std::copy(ramps.begin() + 2 * n, ramps.end(), g->blue);
        XRRSetCrtcGamma(display_->native(), crtc_id, g);
        XRRFreeGamma(g);
    }

    void flush() override { XFlush(display_->native()); }

private:
    base::x11_display_ptr_t display_;
};

}  // namespace

std::shared_ptr<randr_source_t> xlib_randr_source(const base::x11_display_ptr_t& display) {
    return std::make_shared<xlib_randr_t>(display);
}

}  // namespace x11
