// Blocks the local input with the "Device Enabled" method (by grabs with
// "grab"), holds keys and a button through XTest, prints the blocked ids and
// then dies as asked: "kill" and "grab" wait for SIGKILL, "crash" raises
// SIGSEGV on the X event thread with the input crash action installed. Run with "--unblock-input ids..."
// it is the recovery program the crash action starts (its own executable).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "input/input_blocker.h"
#include "input/keyboard.h"
#include "x11/layer.h"

namespace {

void on_crash(int) {
    input::local_input_blocker_t::crash_action();
    _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--unblock-input") == 0) {
        std::vector<int32_t> ids;
        for (int i = 2; i < argc; ++i)
            ids.push_back(std::atoi(argv[i]));
        return input::run_unblock_input(ids);
    }
    const bool crash = argc >= 2 && std::strcmp(argv[1], "crash") == 0;
    x11::layer_t layer;
    x11::init(layer, nullptr, true);
    const bool grab = argc >= 2 && std::strcmp(argv[1], "grab") == 0;
    static input::local_input_blocker_t blocker(
        nullptr, grab ? input::local_input_blocker_t::method_t::grab
                      : input::local_input_blocker_t::method_t::property);
    blocker.start();
    if (!blocker.block())
        return 2;
    static input::xkb_keyboard_t keyboard;
    (void)keyboard.fake_key(38, true, 0);
    (void)keyboard.fake_key(50, true, 0);
    auto display = x11::display();
    display->fake_button_event(1, true, 0);
    display->sync(false);
    std::string ids;
    for (int32_t id : blocker.blocked_ids())
        ids += std::to_string(id) + " ";
    std::printf("%s\n", ids.c_str());
    std::fflush(stdout);
    if (!crash) {
        for (;;)
            pause();
    }
    struct sigaction sa {};
    sa.sa_handler = on_crash;
    sigaction(SIGSEGV, &sa, nullptr);
    x11::event_dispatcher()->send(base::closure_t([] { raise(SIGSEGV); }));
    return 3;
}
