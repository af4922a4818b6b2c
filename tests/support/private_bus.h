// tests/support/private_bus.h: a dbus-daemon of the test's own in a
// temporary folder, as system or session bus of the code under test; it
// lets every connection own any name and send anywhere.
#pragma once

#include <memory>
#include <string>

#include "tests/support/temp_dir.h"

namespace test {

class child_process_t;

class private_bus_t {
public:
    // Starts the daemon and waits until it accepts connections.
    private_bus_t();
    private_bus_t(const private_bus_t&) = delete;
    private_bus_t& operator=(const private_bus_t&) = delete;
    ~private_bus_t();

    // Starts it again after stop(), on the same address.
    void start();
    void stop();
    bool running() const;
    std::string socket_path() const { return dir_.file("bus"); }
    // The address for DBUS_SYSTEM_BUS_ADDRESS or DBUS_SESSION_BUS_ADDRESS.
    std::string address() const { return "unix:path=" + socket_path(); }

private:
    temp_dir_t dir_;
    std::unique_ptr<child_process_t> daemon_;
    bool ready_ = false;
};

}  // namespace test
