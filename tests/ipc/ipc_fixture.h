// tests/ipc/ipc_fixture.h: a unique object-name prefix per test (removed
// from /dev/shm and /tmp afterwards), trace capture, and small helpers of
// the IPC tests.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "base/threads/thread.h"
#include "tests/support/child_process.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

extern char** environ;

namespace ipc::test {

using ::test::count_prefixed;
using ::test::remove_prefixed;
using ::test::trace_capture_t;

// Names "qxt<pid>n<k>" of the IPC tests. Credential sockets that a test
// left behind (a death test, a killed helper) go with the scope too.
class name_scope_t : public ::test::name_scope_t {
public:
    name_scope_t() : ::test::name_scope_t("qxt") {}
    ~name_scope_t() {
        remove_prefixed("/run/quenlix-ipc", text() + "_");
        ::test::remove_stale_scopes("/run/quenlix-ipc", "qxt");
    }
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
class helper_t : public ::test::child_process_t {
public:
    helper_t(const std::string& mode, const name_scope_t& names, uint64_t own_tag,
             uint64_t peer_tag, uint32_t count = 0, int32_t peer_pid = 0)
        : child_process_t({::test::helper_path("ipc_peer"), mode, names.text(),
                           std::to_string(own_tag),
                           std::to_string(peer_pid ? peer_pid : base::getpid()),
                           std::to_string(peer_tag), std::to_string(count)}) {}
    // SIGKILL and reap: an unreaped child still counts as alive.
    void kill_now() {
        kill(SIGKILL);
        wait_exit();
    }
};

}  // namespace ipc::test
