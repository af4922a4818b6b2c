// tests/support/private_bus.cpp: the private dbus-daemon.
#include "tests/support/private_bus.h"

#include <unistd.h>

#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace test {

private_bus_t::private_bus_t() {
    write_file(dir_.file("bus.conf"),
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>custom</type><listen>unix:path=" +
                   socket_path() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                   "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
    start();
}

private_bus_t::~private_bus_t() = default;

void private_bus_t::start() {
    unlink(socket_path().c_str());
    // The daemon prints its address once it accepts connections; the
    // socket file appears earlier, at its bind.
    child_options_t options;
    options.capture_output = true;
    // It complains of the file limit it may not raise; nobody reads that.
    options.error_file = dir_.file("daemon.log");
    daemon_ = std::make_unique<child_process_t>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + dir_.file("bus.conf"),
                                 "--nofork", "--print-address=1"},
        options);
    ready_ = !daemon_->read_line(wait_ceiling_ms).empty();
}

void private_bus_t::stop() {
    daemon_.reset();
    ready_ = false;
}

bool private_bus_t::running() const { return daemon_ && daemon_->started() && ready_; }

}  // namespace test
