// tests/support/name_scope.h: object-name prefixes that no other test or
// run uses, and the removal of the shared-memory objects and FIFOs made
// under them.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/text/string.h"

namespace test {

// Removes every file in `folder` whose name starts with `prefix`.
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

// Counts the files of `folder` whose name starts with `prefix`.
inline int count_prefixed(const std::string& folder, const std::string& prefix) {
    int n = 0;
    DIR* d = opendir(folder.c_str());
    if (!d)
        return 0;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) == 0)
            ++n;
    }
    closedir(d);
    return n;
}

// Removes the objects of scopes "<tag><pid>n..." whose process is gone (a
// death test's child, a crashed run).
inline void remove_stale_scopes(const std::string& folder, const std::string& tag) {
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, tag.size(), tag) != 0)
            continue;
        size_t i = tag.size();
        while (i < name.size() && name[i] >= '0' && name[i] <= '9')
            ++i;
        if (i == tag.size() || i >= name.size() || name[i] != 'n')
            continue;
        pid_t pid = pid_t(std::stol(name.substr(tag.size(), i - tag.size())));
        if (kill(pid, 0) != 0 && errno == ESRCH)
            unlink((folder + "/" + name).c_str());
    }
    closedir(d);
}

// A scope of names "<tag><pid>n<k>"; its objects in /dev/shm and /tmp are
// removed when it ends, with those of scopes of the same tag whose process
// is gone.
class name_scope_t {
public:
    explicit name_scope_t(const char* tag) : tag_(tag) {
        static std::atomic<int> counter{0};
        prefix_ = tag_ + std::to_string(::getpid()) + "n" + std::to_string(counter.fetch_add(1));
    }
    name_scope_t(const name_scope_t&) = delete;
    name_scope_t& operator=(const name_scope_t&) = delete;
    ~name_scope_t() { clean(); }

    void clean() const {
        remove_prefixed("/dev/shm", prefix_ + "_");
        remove_prefixed("/tmp", prefix_ + "_");
        remove_stale_scopes("/dev/shm", tag_);
        remove_stale_scopes("/tmp", tag_);
    }
    const std::string& text() const { return prefix_; }
    base::string_t prefix() const { return base::string_t(prefix_.c_str()); }
    int shm_objects() const { return count_prefixed("/dev/shm", prefix_ + "_"); }

private:
    std::string tag_;
    std::string prefix_;
};

// The pid of the test binary that was started by hand or by ctest, also
// inside the re-executed children of death tests (they inherit it), so a
// child uses, and the parent's teardown removes, the same names. Set
// before main, while no other thread runs.
inline const std::string scope_owner_pid = [] {
    if (!getenv("QX_TEST_SCOPE_PID"))
        setenv("QX_TEST_SCOPE_PID", std::to_string(getpid()).c_str(), 1);
    return std::string(getenv("QX_TEST_SCOPE_PID"));
}();

// "qxt<pid>_<test name>": object names of one test in one run, so tests
// running in parallel never meet each other's objects.
inline std::string unique_scope() {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return "qxt" + scope_owner_pid + "_" + (info ? info->name() : "none");
}

// Removes the shared-memory objects and /tmp FIFOs whose names begin with
// `prefix`.
inline void remove_objects_with_prefix(const std::string& prefix) {
    remove_prefixed("/dev/shm", prefix);
    remove_prefixed("/tmp", prefix);
}

}  // namespace test
