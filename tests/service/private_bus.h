// tests/service/private_bus.h: a dbus-daemon of the test's own (its socket
// in a temporary folder, everyone may own and call everything), standing
// in for the system bus through DBUS_SYSTEM_BUS_ADDRESS, and the polkit
// stand-in (helpers/fake_polkit) on it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service::test {

class private_bus_t {
public:
    private_bus_t() {
        ::test::write_file(
            dir_.file("bus.conf"),
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>custom</type><listen>unix:path=" +
                dir_.file("bus") +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n");
        ::test::child_options_t options;
        options.capture_output = true;
        daemon_ = std::make_unique<::test::child_process_t>(
            std::vector<std::string>{"/usr/bin/dbus-daemon",
                                     "--config-file=" + dir_.file("bus.conf"), "--nofork",
                                     "--print-address=1"},
            options);
        ready_ = !daemon_->read_line(::test::wait_ceiling_ms).empty();
    }
    bool running() const { return daemon_ && daemon_->started() && ready_; }
    std::string address() const { return "unix:path=" + dir_.file("bus"); }

private:
    ::test::temp_dir_t dir_;
    std::unique_ptr<::test::child_process_t> daemon_;
    bool ready_ = false;
};

// helpers/fake_polkit on `bus`, answering from `script` (yes, no,
// challenge, silent; the last word repeats). ok() once it owns the name.
class fake_polkit_t {
public:
    fake_polkit_t(const private_bus_t& bus, const std::vector<std::string>& script) {
        std::vector<std::string> argv = {::test::helper_path("fake_polkit"), bus.address()};
        argv.insert(argv.end(), script.begin(), script.end());
        ::test::child_options_t options;
        options.capture_output = true;
        child_ = std::make_unique<::test::child_process_t>(argv, options);
        ok_ = child_->read_line(::test::wait_ceiling_ms) == "ready";
    }
    bool ok() const { return ok_; }
    // The next "check ..." line with its "answer ..." line, joined by " ->
    // "; empty when none comes.
    std::string next_check() {
        const std::string check = child_->read_line(::test::wait_ceiling_ms);
        if (check.empty())
            return check;
        return check + " -> " + child_->read_line(::test::wait_ceiling_ms);
    }

private:
    std::unique_ptr<::test::child_process_t> child_;
    bool ok_ = false;
};

}  // namespace service::test
