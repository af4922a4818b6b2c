// tests/x11/fake_randr.h: a fabricated XRandR layout that counts every
// query: outputs driven by CRTCs at given places, modes, gamma ramps.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "x11/randr.h"

namespace test {

// A fabricated XRandR layout; counts every query.
class fake_randr_t : public x11::randr_source_t {
public:
    bool screen(std::vector<unsigned long>& outputs,
                std::vector<x11::randr_mode_t>& modes) override {
        ++requests;
        outputs = output_order;
        modes = mode_list;
        return true;
    }
    bool output(unsigned long id, x11::randr_output_t& out) override {
        ++requests;
        auto it = outputs_.find(id);
        if (it == outputs_.end())
            return false;
        out = it->second;
        return true;
    }
    bool crtc(unsigned long id, x11::randr_crtc_t& out) override {
        ++requests;
        auto it = crtcs.find(id);
        if (it == crtcs.end())
            return false;
        out = it->second;
        return true;
    }
    unsigned long primary_output() override {
        ++requests;
        return primary;
    }
    bool root_size(int32_t& width, int32_t& height) override {
        ++requests;
        width = root_w;
        height = root_h;
        return true;
    }
    bool set_crtc_mode(unsigned long crtc_id, unsigned long mode) override {
        ++requests;
        crtcs[crtc_id].mode = mode;
        mode_changes.push_back(mode);
        return true;
    }
    int32_t gamma_size(unsigned long crtc_id) override {
        auto it = gamma_sizes.find(crtc_id);
        return it == gamma_sizes.end() ? 4 : it->second;
    }
    bool get_gamma(unsigned long crtc_id, std::vector<uint16_t>& ramps) override {
        if (unreadable_gamma.count(crtc_id))
            return false;
        auto it = gammas.find(crtc_id);
        ramps = it == gammas.end()
                    ? std::vector<uint16_t>{0, 100, 200, 300, 0, 100, 200, 300, 0, 100, 200, 300}
                    : it->second;
        return true;
    }
    void set_gamma(unsigned long crtc_id, const std::vector<uint16_t>& ramps) override {
        gammas[crtc_id] = ramps;
        ++gamma_writes[crtc_id];
    }

    // A connected output `id` driven by CRTC `id + 100` at (x, y).
    void add_monitor(unsigned long id, int32_t x, int32_t y, uint32_t w, uint32_t h) {
        output_order.push_back(id);
        outputs_[id] = x11::randr_output_t{id, true, id + 100};
        x11::randr_crtc_t c;
        c.id = id + 100;
        c.x = x;
        c.y = y;
        c.width = w;
        c.height = h;
        c.mode = 7;
        c.outputs = {id};
        crtcs[id + 100] = c;
    }

    std::vector<unsigned long> output_order;
    std::map<unsigned long, x11::randr_output_t> outputs_;
    std::map<unsigned long, x11::randr_crtc_t> crtcs;
    std::vector<x11::randr_mode_t> mode_list;
    std::vector<unsigned long> mode_changes;
    std::map<unsigned long, int32_t> gamma_sizes;  // 4 unless set
    std::map<unsigned long, std::vector<uint16_t>> gammas;
    std::map<unsigned long, int> gamma_writes;
    std::set<unsigned long> unreadable_gamma;
    unsigned long primary = 0;
    int32_t root_w = 1920, root_h = 1080;
    int requests = 0;
};

}  // namespace test
