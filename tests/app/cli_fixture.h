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

namespace app::test {

using ::test::remove_prefixed;
using ::test::trace_capture_t;

// Names "qxa<pid>n<k>" of the application tests.
class prefix_scope_t : public ::test::name_scope_t {
public:
    prefix_scope_t() : ::test::name_scope_t("qxa") {}
};

// The data folder a quenlix child with this prefix writes its trace to
// (the home of the account entry, whatever HOME says); removed at the end.
class data_folder_t {
public:
    explicit data_folder_t(const prefix_scope_t& names)
        : path_(std::string(base::home_folder().c_str()) + "/.quenlix_" + names.text()),
          trace_(path_ + "/quenlix_" + names.text() + ".trace") {}
    data_folder_t(const data_folder_t&) = delete;
    data_folder_t& operator=(const data_folder_t&) = delete;
    ~data_folder_t() { base::remove_tree(path_.c_str()); }
    std::string trace() const { return ::test::read_file(trace_); }

private:
    std::string path_;
    std::string trace_;
};

// The program under test: build/app/quenlix, beside the build/tests
// folder of the test binaries.
inline std::string quenlix_path() {
    if (getenv("QX_TEST_HELPER_DIR"))
        return ::test::helper_path("../app/quenlix");
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    return path.substr(0, path.rfind('/')) + "/../../app/quenlix";
}

}  // namespace app::test
