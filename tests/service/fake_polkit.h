// tests/service/fake_polkit.h: the polkit stand-in (helpers/fake_polkit)
// on a test's private bus (tests/support/private_bus.h), standing in for
// the system bus through DBUS_SYSTEM_BUS_ADDRESS.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/private_bus.h"
#include "tests/support/wait.h"

namespace service::test {

// helpers/fake_polkit on `bus`, answering from `script` (yes, no,
// challenge, silent; the last word repeats). ok() once it owns the name.
class fake_polkit_t {
public:
    fake_polkit_t(const ::test::private_bus_t& bus, const std::vector<std::string>& script) {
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
