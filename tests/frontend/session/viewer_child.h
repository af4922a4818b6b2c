// The viewer host (tests/session/helpers/viewer_host.cpp) as a child of a
// process test: A's front end reaching `address` with B's password.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/service/two_services.h"
#include "tests/support/child_process.h"

namespace session {

inline std::unique_ptr<service::two::line_child_t> viewer(
    service::two::two_services_t& s, const std::string& address, const std::string& password,
    const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {::test::helper_path("viewer_host"),
                                     "--namespace=" + s.a().prefix(), "--address=" + address,
                                     "--channels=61", "--timeout=180000"};
    if (!password.empty())
        argv.push_back("--password=" + password);
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<service::two::line_child_t>(argv, s.a().options());
}

}  // namespace session
