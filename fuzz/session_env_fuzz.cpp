// The environ blocks of other users' processes: any bytes, any number of
// NUL-separated strings, names and values of any length.
#include <cstddef>
#include <cstdint>

#include "x11/session_environment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    x11::environment_t env;
    x11::parse_environ(data, size, env);
    return 0;
}
