// tests/support/spare_port.h: loopback ports a test's own listener or
// service will bind later.
#pragma once

#include <cstdint>

namespace test {

// A TCP port nothing holds on loopback now, taken below the kernel's range
// for the local ports of outgoing connections: a connection made by a test
// running beside this one never takes it before it is bound. `v6`: free on
// ::1 as well. 0 when none is free.
uint16_t spare_port(bool v6 = false);

}  // namespace test
