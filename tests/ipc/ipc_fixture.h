// tests/ipc/ipc_fixture.h: a unique object-name prefix per test (removed
// from /dev/shm and /tmp afterwards), trace capture, and small helpers of
// the IPC tests.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log.h"
#include "base/process.h"
#include "base/string.h"
#include "base/thread.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace ipc::test {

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

// Removes the objects of scopes "qxt<pid>n..." whose process is gone (a
// death test's child, a crashed run).
inline void remove_stale_scopes(const std::string& folder) {
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.compare(0, 3, "qxt") != 0)
            continue;
        size_t i = 3;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9')
            ++i;
        if (i == 3 || i >= name.size() || name[i] != 'n')
            continue;
        pid_t pid = pid_t(std::stol(name.substr(3, i - 3)));
        if (kill(pid, 0) != 0 && errno == ESRCH)
            unlink((folder + "/" + name).c_str());
    }
    closedir(d);
}

// A scope of names "qxt<pid>n<k>" no other test or run uses; its objects
// are removed when it ends, with those of scopes whose process is gone.
class name_scope_t {
public:
    name_scope_t() {
        static std::atomic<int> counter{0};
        prefix_ = "qxt" + std::to_string(::getpid()) + "n" + std::to_string(counter.fetch_add(1));
    }
    name_scope_t(const name_scope_t&) = delete;
    name_scope_t& operator=(const name_scope_t&) = delete;
    ~name_scope_t() { clean(); }

    void clean() const {
        remove_prefixed("/dev/shm", prefix_ + "_");
        remove_prefixed("/tmp", prefix_ + "_");
        remove_stale_scopes("/dev/shm");
        remove_stale_scopes("/tmp");
    }
    const std::string& text() const { return prefix_; }
    base::string_t prefix() const { return base::string_t(prefix_.c_str()); }
    int shm_objects() const { return count_prefixed("/dev/shm", prefix_ + "_"); }

private:
    std::string prefix_;
};

// Points the trace sink at a temporary file for one test.
class trace_capture_t {
public:
    trace_capture_t() : saved_(base::log_sink_path()), path_(dir_.file("ipc.trace")) {
        base::log_sink_set_path(base::string_t(path_.c_str()));
    }
    ~trace_capture_t() { base::log_sink_set_path(saved_); }
    std::string contents() const { return ::test::read_file(path_); }
    bool has(const std::string& text) const { return contents().find(text) != std::string::npos; }

private:
    ::test::temp_dir_t dir_;
    base::string_t saved_;
    std::string path_;
};

// This process under another tag: several endpoints in one test process.
inline base::process_handle_t self_handle(uint64_t tag) {
    base::process_handle_t h;
    h.pid = base::getpid();
    h.tag = tag;
    return h;
}

// One run of the helper program ipc_peer (see helpers/ipc_peer.cpp) with
// this process as its peer; killed and reaped if still running.
class helper_t {
public:
    helper_t(const std::string& mode, const name_scope_t& names, uint64_t own_tag, uint64_t peer_tag,
             uint32_t count = 0, int32_t peer_pid = 0) {
        std::string program = ::test::helper_path("ipc_peer");
        std::vector<std::string> args = {program, mode, names.text(), std::to_string(own_tag),
                                         std::to_string(peer_pid ? peer_pid : base::getpid()),
                                         std::to_string(peer_tag), std::to_string(count)};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
    }
    ~helper_t() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // SIGKILL and reap: an unreaped child still counts as alive.
    void kill_now() {
        kill(pid_, SIGKILL);
        wait_exit();
    }
    // The exit status, -1 for a signal or a helper that did not end.
    int wait_exit() {
        int status = 0;
        pid_t p = pid_;
        pid_ = 0;
        if (waitpid(p, &status, 0) != p || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

private:
    pid_t pid_ = 0;
};

}  // namespace ipc::test
