// bench/ui_main_doubles.h: a front end that never connects, for the main
// window's benchmarks: its pages only need one to exist.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/main/bar_interfaces.h"

namespace bench {

struct idle_frontend_t final : ui::main::i_frontend_t {
    void connect(const base::string_t&, uint32_t, const base::string_t*, uint32_t,
                 const std::vector<uint8_t>&, const base::string_t&,
                 const base::string_t&) override {}
    bool has_session() const override { return false; }
    void launch_frontend(const base::string_t&, uint32_t) override {}
    bool vpn_available() const override { return false; }
};

}  // namespace bench
