// The listener's credential gate: when its descriptor wakes the owner, and
// that every verified request is announced once, whichever call verified it.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/peer_credential.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace ipc {
namespace {

using test::self_handle;

bool readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

// One scripted step on a gate with the requests "a" and "b" of this
// process (the kernel vouches for both).
struct step_t {
    enum kind_t { add, credential, announce, take, wakes, sleeps } kind;
    char request = 0;        // add, credential, take ('-': none is taken)
    uint32_t announced = 0;  // announce
};

struct script_t {
    const char* name;
    std::vector<step_t> steps;
};

TEST(peer_credential, gate_wakes_its_owner_until_every_verified_request_is_announced) {
    using k = step_t::kind_t;
    const script_t scripts[] = {
        // What a backend saw with two sessions arriving together: the
        // second request's credential came first, and the first one's was
        // read by the accept of the second. Nothing else is left to ring.
        {"verified while another is taken",
         {{k::add, 'a'},
          {k::add, 'b'},
          {k::credential, 'b'},
          {k::announce, 0, 1},
          {k::credential, 'a'},
          {k::take, 'b'},
          {k::wakes},
          {k::announce, 0, 1},
          {k::sleeps},
          {k::take, 'a'},
          {k::sleeps},
          {k::announce, 0, 0}}},
        // A request taken before its announcement owes no call: the gate
        // does not keep waking a listener that has nothing to hand on.
        {"taken before its announcement",
         {{k::add, 'a'},
          {k::credential, 'a'},
          {k::take, 'a'},
          {k::sleeps},
          {k::announce, 0, 0},
          {k::take, '-'}}},
        // Announced and not taken yet: one call was made, none more.
        {"announced and waiting for its accept",
         {{k::add, 'a'},
          {k::credential, 'a'},
          {k::announce, 0, 1},
          {k::sleeps},
          {k::announce, 0, 0},
          {k::take, 'a'},
          {k::sleeps}}},
        // Both verified by one look: one announcement counts both.
        {"two verified together",
         {{k::add, 'a'},
          {k::add, 'b'},
          {k::credential, 'a'},
          {k::credential, 'b'},
          {k::wakes},
          {k::announce, 0, 2},
          {k::sleeps},
          {k::take, 'a'},
          {k::take, 'b'},
          {k::sleeps}}},
    };
    for (const script_t& script : scripts) {
        SCOPED_TRACE(script.name);
        ::test::temp_dir_t dir;
        const std::string path = dir.file("gate");
        credential_gate_t gate;
        ASSERT_TRUE(gate.open(path.c_str()));
        auto request_of = [](char name) {
            connect_request_t r;
            r.handle = self_handle(name == 'a' ? 5 : 6);
            r.incoming_id = name == 'a' ? 10 : 20;
            r.outgoing_id = r.incoming_id + 1;
            return r;
        };
        for (size_t i = 0; i < script.steps.size(); ++i) {
            const step_t& s = script.steps[i];
            SCOPED_TRACE(::testing::Message() << "step " << i);
            switch (s.kind) {
            case k::add: gate.add(request_of(s.request)); break;
            case k::credential:
                // Written whole before this returns: the gate's socket
                // exists.
                send_credential(path.c_str(), request_of(s.request));
                break;
            case k::announce: EXPECT_EQ(gate.announce(), s.announced); break;
            case k::take: {
                connect_request_t r;
                peer_credential_t c;
                const bool taken = gate.take(r, c);
                if (s.request == '-') {
                    EXPECT_FALSE(taken);
                    break;
                }
                ASSERT_TRUE(taken);
                EXPECT_EQ(r.incoming_id, request_of(s.request).incoming_id);
                EXPECT_EQ(r.handle.tag, request_of(s.request).handle.tag);
                EXPECT_EQ(c.pid, base::getpid());
                break;
            }
            case k::wakes: EXPECT_TRUE(readable(gate.fd(), int(::test::wait_ceiling_ms))); break;
            case k::sleeps: EXPECT_FALSE(readable(gate.fd(), 0)); break;
            }
        }
    }
}

TEST(peer_credential, a_listener_still_running_gets_its_credential_after_the_retry_window) {
    // A backend under load may listen long after its connector posted; the
    // credential must still come while its process runs, and not be tried
    // for ever for one that is gone.
    set_credential_retry_ms(0);
    ::test::temp_dir_t dir;
    const std::string late = dir.file("late"), gone = dir.file("gone");
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    connect_request_t r;
    r.handle = self_handle(7);
    r.incoming_id = 70;
    r.outgoing_id = 71;
    ::test::trace_capture_t log;
    send_credential(late.c_str(), r, base::getpid());
    send_credential(gone.c_str(), r, child);
    // The pass that gave up on the reaped listener tried the living one too.
    ASSERT_TRUE(::test::wait_until([&] { return log.contains(gone + " could not be sent"); }));
    EXPECT_FALSE(log.contains(late + " could not be sent"));
    credential_gate_t gate;
    ASSERT_TRUE(gate.open(late.c_str()));
    gate.add(r);
    EXPECT_TRUE(readable(gate.fd(), int(::test::wait_ceiling_ms)));
    EXPECT_TRUE(::test::wait_until([&] { return gate.announce() == 1; }));
    set_credential_retry_ms(10000);
}

}  // namespace
}  // namespace ipc
