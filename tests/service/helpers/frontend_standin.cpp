// The stand-in front end of the session tests (frontend/frontend_session.cpp
// tells its arguments and what it prints).
#include <unistd.h>

#include "codec/colour_kernels.h"
#include "tests/service/helpers/frontend/frontend_session.h"

int main(int argc, char** argv) {
    // Its screen decoder on this processor's kernels, as a viewer's main
    // installs them; before any other thread runs.
    codec::select_colour_kernels();
    _exit(standin::frontend_main(argc, argv));
}
