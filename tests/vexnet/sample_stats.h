// tests/vexnet/sample_stats.h: a gathered statistics record with a value
// in every member, for the tests of the record, its packets and its road.
#pragma once

#include "vexnet/client_stats.h"

namespace vexnet::test {

inline client_stats_t sample_stats() {
    client_stats_t s;
    s.filled = 1;
    s.host_name = "box";
    s.user_name = "ann";
    s.os_desc = "D";
    s.os_bits = 64;
    s.installed = true;
    s.cpu_desc = "C";
    s.cpu_cores = 4;
    s.memory_mib = 0x1000;
    s.gpu_desc = "G";
    s.reserved_flag = 1;
    s.colour_depth = 24;
    s.monitors = {{1, 1920, 1080}};
    return s;
}

}  // namespace vexnet::test
