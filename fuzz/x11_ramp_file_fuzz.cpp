// The saved-ramps file an earlier process left behind: any bytes must be
// read back safely, and only ramps of the CRTCs' real sizes are loaded.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/text/string.h"
#include "x11/privacy.h"
#include "x11/randr.h"

namespace {

class fake_randr_t : public x11::randr_source_t {
public:
    bool screen(std::vector<unsigned long>&, std::vector<x11::randr_mode_t>&) override {
        return true;
    }
    bool output(unsigned long, x11::randr_output_t&) override { return false; }
    bool crtc(unsigned long, x11::randr_crtc_t&) override { return false; }
    unsigned long primary_output() override { return 0; }
    bool root_size(int32_t& w, int32_t& h) override {
        w = h = 1;
        return true;
    }
    bool set_crtc_mode(unsigned long, unsigned long) override { return true; }
    int32_t gamma_size(unsigned long crtc) override {
        return crtc % 3 == 0 ? 256 : int32_t(crtc % 7);
    }
    bool get_gamma(unsigned long, std::vector<uint16_t>&) override { return false; }
    void set_gamma(unsigned long crtc, const std::vector<uint16_t>& ramps) override {
        if (ramps.size() != std::size_t(gamma_size(crtc)) * 3)
            __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/qx_ramp_fuzz_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    fake_randr_t randr;
    x11::gamma_control_t::restore_leftover_ramps(randr, base::string_t(path.c_str()));
    if (access(path.c_str(), F_OK) == 0)
        __builtin_trap();  // always removed
    return 0;
}
