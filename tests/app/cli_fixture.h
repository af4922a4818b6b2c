// tests/app/cli_fixture.h: a unique object-name prefix per test with its
// shared objects removed afterwards, and trace capture.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/log/log.h"
#include "base/system/folders.h"
#include "base/text/string.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace app::test {

using ::test::remove_prefixed;
using ::test::trace_capture_t;

// Names "qxa<pid>n<k>" of the application tests.
class prefix_scope_t : public ::test::name_scope_t {
public:
    prefix_scope_t() : ::test::name_scope_t("qxa") {}
};

// The data folder a quenlix child with this prefix and HOME writes its
// trace to (the test's own HOME unless another is given); removed at the
// end.
class data_folder_t {
public:
    explicit data_folder_t(const prefix_scope_t& names)
        : data_folder_t(names, base::home_folder().c_str()) {}
    data_folder_t(const prefix_scope_t& names, const std::string& home)
        : path_(home + "/.quenlix_" + names.text()),
          trace_(path_ + "/quenlix_" + names.text() + ".trace") {}
    data_folder_t(const data_folder_t&) = delete;
    data_folder_t& operator=(const data_folder_t&) = delete;
    ~data_folder_t() { base::remove_tree(path_.c_str()); }
    std::string trace() const { return ::test::read_file(trace_); }
    // Waits until the trace holds `text`; false on the ceiling.
    [[nodiscard]] bool wait_for_trace(const std::string& text,
                                      uint32_t ceiling_ms = ::test::wait_ceiling_ms) const {
        return ::test::wait_for_file_text(trace_, text, ceiling_ms);
    }
    const std::string& path() const { return path_; }
    // The port the service's connection manager last said it listens on (0
    // when it said none). A taken configured port moves the service to a
    // next free one, so a test dials this one, never the configured one:
    // tests that run side by side may pick the same free port.
    uint16_t listen_port() const {
        const std::string text = trace();
        const size_t started = text.rfind("connection manager started");
        const size_t at = text.find(", port ", started);
        return at == std::string::npos ? 0 : uint16_t(std::stoul(text.substr(at + 7)));
    }

private:
    std::string path_;
    std::string trace_;
};

// "HOME=" the test process's own (private) home: children that get it
// keep their data where data_folder_t looks.
inline std::string home_variable() { return "HOME=" + std::string(base::home_folder().c_str()); }

// The program under test: <build>/app/quenlix, beside the <build>/tests
// folder of the test helpers.
inline std::string quenlix_path() { return ::test::helper_path("../app/quenlix"); }

}  // namespace app::test
