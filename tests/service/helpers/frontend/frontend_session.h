// tests/service/helpers/frontend/frontend_session.h: the stand-in front
// end's whole run (its arguments, the session request, the viewer's part
// of the authentication and the running session; see frontend_session.cpp
// for the arguments and the lines it prints), as a function, so that a
// host of a real window can run the same session beside GTK.
#pragma once

#include <functional>

namespace prot {
class session_frame_pkt_t;
}  // namespace prot

namespace standin {

class frontend_files_t;

// What a host adds to the run; both called on the session's fiber.
struct frontend_hooks_t {
    // The file manager part, made before the session starts even without
    // --files (then no command is read).
    std::function<void(frontend_files_t&)> files;
    // Each record of the running session that no part took, after its line.
    std::function<void(const prot::session_frame_pkt_t&)> record;
};

// Runs the front end to its end on this thread: the exit code.
int frontend_main(int argc, char** argv, const frontend_hooks_t& hooks = {});

}  // namespace standin
