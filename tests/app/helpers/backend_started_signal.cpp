// Signals the "backend_started" event as a backend started elevated does.
// Arguments: prefix, uid. Exit 0 when an event was signalled, 1 when none
// was waiting, 2 for bad arguments.
#include <cstdlib>

#include "ipc/backend_started.h"

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    return ipc::signal_backend_started(argv[1], uint32_t(strtoul(argv[2], nullptr, 10))) ? 0 : 1;
}
