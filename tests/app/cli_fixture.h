// tests/app/cli_fixture.h: a unique object-name prefix per test with its
// shared objects removed afterwards, and trace capture.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/folders.h"
#include "base/log.h"
#include "base/string.h"
#include "tests/support/temp_dir.h"

namespace app::test {

inline void remove_prefixed(const std::string& folder, const std::string& prefix) {
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0)
            unlink((folder + "/" + name).c_str());
    }
    closedir(d);
}

// Names "qxa<pid>n<k>" that no other test or run uses.
class prefix_scope_t {
public:
    prefix_scope_t() {
        static std::atomic<int> counter{0};
        prefix_ = "qxa" + std::to_string(::getpid()) + "n" + std::to_string(counter.fetch_add(1));
    }
    prefix_scope_t(const prefix_scope_t&) = delete;
    prefix_scope_t& operator=(const prefix_scope_t&) = delete;
    ~prefix_scope_t() {
        remove_prefixed("/dev/shm", prefix_ + "_");
        remove_prefixed("/tmp", prefix_ + "_");
    }
    const std::string& text() const { return prefix_; }
    base::string_t prefix() const { return base::string_t(prefix_.c_str()); }

private:
    std::string prefix_;
};

// Points the trace sink at a temporary file for one test.
class trace_capture_t {
public:
    trace_capture_t() : saved_(base::log_sink_path()), path_(dir_.file("app.trace")) {
        base::log_sink_set_path(base::string_t(path_.c_str()));
    }
    ~trace_capture_t() { base::log_sink_set_path(saved_); }
    const std::string& path() const { return path_; }
    std::string contents() const { return ::test::read_file(path_); }
    bool has(const std::string& text) const { return contents().find(text) != std::string::npos; }

private:
    ::test::temp_dir_t dir_;
    base::string_t saved_;
    std::string path_;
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
