// Framework calls between two processes: a child publishes an object in
// its inter-process apartment, the test process fetches and calls it.
#include "quiver/interproc/ipc_apartment.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "quiver/runtime.h"
#include "tests/quiver/code_of.h"
#include "tests/quiver/echo_module.h"
#include "tests/support/name_scope.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace quiver {
namespace {

using test::echo_object_t;
using test::i_echo_t;

constexpr iid_t served_id{0x1bc, 1};

// The child's object: bounce depth 0 answers 31, depth 1 calls back
// through the peer, depth 2 answers after 2 ms, depth 77 never answers;
// note 999 ends the child's run.
class served_t final : public object_t<i_echo_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == test::iid_echo || id == iid_base)
            return answer(static_cast<i_echo_t*>(this));
        return nullptr;
    }
    uint64_t bounce(const iface_ptr_t<i_echo_t>& peer, uint32_t depth) override {
        if (depth == 77)
            for (;;)
                pause();
        if (depth == 2)
            usleep(2000);
        if (depth == 1 && peer)
            return peer->bounce({}, 0) + 1000;
        const caller_t* caller = current_caller();
        return caller && caller->pid == getppid() ? 31 : 13;
    }
    void note(uint32_t n) override {
        if (n == 999)
            get_runtime()->quit();
        notes += n;
    }
    void fail(bool) override { throw except_t(object_storage_error); }
    uint32_t notes = 0;
};

iface_ptr_t<i_interproc_apartment_t> ipc_storage() {
    return query<i_interproc_apartment_t>(get_runtime()->get_interproc_object_storage());
}

// Steps the runtime until `done` or 3 s.
bool step_until(const std::function<bool()>& done) {
    // Children start, call and end meanwhile: seconds on a loaded machine.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(::test::wait_ceiling_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        get_runtime()->step();
    }
    return true;
}

// How a child serves.
struct server_t {
    bool in_fiber = false;  // its apartment runs in a fiber
    uint32_t notes = 5;     // the notes it must get before 999
    // Exit 3 when it logged a line with this text (empty: no check).
    std::string never_logged;
};

class ipc_apartment_test_t : public testing::Test {
protected:
    static void SetUpTestSuite() {
        app::register_module();
        test::register_echo_module();
        register_interproc_apartment();
    }
    ~ipc_apartment_test_t() override { base::set_custom_prefix(nullptr); }
    void TearDown() override {
        // A test that stopped early never told its server to end.
        for (pid_t child : children_)
            if (waitpid(child, nullptr, WNOHANG) == 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
        EXPECT_EQ(test::live_objects(), 0);
        EXPECT_EQ(scope_.shm_objects(), 0) << "objects left in /dev/shm";
    }

    // A child that serves `served_t` under served_id until note 999 (exit
    // 0) or a signal; returns once it has published.
    pid_t start_server(const server_t& how = {}) {
        int ready[2];
        if (pipe(ready) != 0)
            return -1;
        const pid_t child = fork();
        if (child == 0) {
            std::optional<::test::trace_capture_t> capture;
            if (!how.never_logged.empty())
                capture.emplace();
            int code = 0;
            auto serve = [&] {
                runtime_guard_t guard(flag_interproc);
                iface_ptr_t<served_t> object(new served_t());
                if (!ipc_storage()->set_object(served_id, test::iid_echo,
                                               iface_ptr_t<i_base_t>(object.peek())))
                    code = 1;
                (void)!write(ready[1], "r", 1);
                get_runtime()->run();
                if (object->notes != how.notes + 999)
                    code = 2;
            };
            if (how.in_fiber) {
                fiber::scheduler_t scheduler;
                fiber::spawn(scheduler, serve, "server");
                scheduler.run();
            } else {
                serve();
            }
            if (capture && capture->contains(how.never_logged))
                code = 3;
            capture.reset();  // its folder: _exit runs no destructor
            _exit(code);
        }
        if (child > 0)
            children_.push_back(child);
        char byte;
        const bool published = child > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        close(ready[1]);
        return published ? child : -1;
    }

    std::vector<pid_t> children_;
    ::test::name_scope_t scope_{"qxia"};
    bool prefix_set_ = (base::set_custom_prefix(scope_.text().c_str()), true);
};

TEST_F(ipc_apartment_test_t, another_process_is_called_and_calls_back) {
    const pid_t child = start_server();
    ASSERT_GT(child, 0);
    {
        runtime_guard_t guard(flag_interproc);
        iface_ptr_t<i_echo_t> remote = query<i_echo_t>(ipc_storage()->get_object(served_id));
        ASSERT_TRUE(remote);
        EXPECT_TRUE(query<i_proxy_control_t>(remote)) << "another process's object is a proxy";
        EXPECT_EQ(remote->bounce({}, 0), 31u) << "the callee sees this process as its caller";
        EXPECT_EQ(::test::code_of([&] { remote->fail(true); }), object_storage_error);
        // The callee calls back into this process while it waits.
        iface_ptr_t<echo_object_t> mine(new echo_object_t(7));
        EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 1), 1007u);
        EXPECT_EQ(mine->bounces.load(), 1);
        // The own publication comes back as the object itself.
        constexpr iid_t own_id{0x1bc, 2};
        iface_ptr_t<echo_object_t> published(new echo_object_t(8));
        EXPECT_TRUE(ipc_storage()->set_object(own_id, test::iid_echo,
                                              iface_ptr_t<i_base_t>(published.peek())));
        EXPECT_FALSE(
            ipc_storage()->set_object(own_id, test::iid_echo, iface_ptr_t<i_base_t>(mine.peek())));
        EXPECT_EQ(static_cast<void*>(ipc_storage()->get_object(own_id).peek()),
                  static_cast<void*>(static_cast<i_echo_t*>(published.peek())));
        EXPECT_TRUE(ipc_storage()->unset_object(own_id));
        EXPECT_FALSE(ipc_storage()->get_object(own_id));
        EXPECT_FALSE(ipc_storage()->get_object(iid_t{0x1bc, 3})) << "an id nobody published";
        remote->note(5);
        remote->note(999);  // the child ends its run and closes
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Its logout disconnects the proxy.
        EXPECT_TRUE(step_until([&] { return !query<i_proxy_control_t>(remote)->is_connected(); }));
        EXPECT_EQ(::test::code_of([&] { remote->bounce({}, 0); }), rpc_e_disconnected);
        EXPECT_TRUE(step_until([&] { return mine->ref_count() == 1; }))
            << "the child's count on this process's object came back";
        remote.clear();
        mine.clear();
        published.clear();
    }
}

TEST_F(ipc_apartment_test_t, a_callee_killed_during_a_call_fails_it_with_process_crashed) {
    const pid_t child = start_server();
    ASSERT_GT(child, 0);
    {
        runtime_guard_t guard(flag_interproc);
        iface_ptr_t<i_echo_t> remote = query<i_echo_t>(ipc_storage()->get_object(served_id));
        ASSERT_TRUE(remote);
        EXPECT_EQ(remote->bounce({}, 0), 31u);
        std::thread killer([child] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(child, SIGKILL);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(::test::code_of([&] { remote->bounce({}, 77); }), process_crashed);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        killer.join();
        waitpid(child, nullptr, 0);
        EXPECT_FALSE(query<i_proxy_control_t>(remote)->is_connected());
        EXPECT_EQ(::test::code_of([&] { remote->bounce({}, 0); }), rpc_e_disconnected);
        remote.clear();
    }
}

// Callers that come and go, each pairing anew (the callee's descriptor
// numbers come back), with calls one at a time so that the callee sleeps
// before each: every doorbell wakes it, on a thread and in a fiber, and
// its executor never meets a descriptor it still watched.
TEST_F(ipc_apartment_test_t, callers_that_come_and_go_wake_the_callee_every_time) {
    for (const bool in_fiber : {false, true}) {
        SCOPED_TRACE(in_fiber ? "fiber" : "thread");
        constexpr int callers = 6, calls = 300;
        const pid_t child = start_server({in_fiber, callers * calls, "descriptor"});
        ASSERT_GT(child, 0);
        for (int caller = 0; caller <= callers; ++caller) {
            runtime_guard_t guard(flag_interproc);
            iface_ptr_t<i_echo_t> remote = query<i_echo_t>(ipc_storage()->get_object(served_id));
            ASSERT_TRUE(remote);
            if (caller == callers) {
                remote->note(999);
                break;
            }
            for (int i = 0; i < calls; ++i) {
                ASSERT_EQ(remote->bounce({}, 0), 31u) << "call " << i;
                remote->note(1);
            }
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << " (exit 3: a descriptor warning)";
    }
}

// A thread's caller looks at its queues a short while for the reply before
// it sleeps, and a callee that answered looks for the next call: answers
// quicker and slower than the look, and calls that come soon and late
// after an answer, all arrive, the slow ones through the bell.
TEST_F(ipc_apartment_test_t, answers_quicker_and_slower_than_a_look_all_arrive) {
    const pid_t child = start_server({false, 20, ""});
    ASSERT_GT(child, 0);
    {
        runtime_guard_t guard(flag_interproc);
        iface_ptr_t<i_echo_t> remote = query<i_echo_t>(ipc_storage()->get_object(served_id));
        ASSERT_TRUE(remote);
        for (int i = 0; i < 80; ++i) {
            const uint32_t depth = (i / 5) % 2 == 0 ? 0 : 2;  // quick and slow in runs
            ASSERT_EQ(remote->bounce({}, depth), 31u) << "call " << i;
            if (i % 4 == 3) {
                remote->note(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a late next call
            }
        }
        remote->note(999);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Two apartments that reach for each other at the same moment: each one's
// handshake waits for the other, which serves it meanwhile.
TEST_F(ipc_apartment_test_t, two_apartments_pair_with_each_other_at_the_same_moment) {
    constexpr iid_t ids[2] = {{0x1bc, 10}, {0x1bc, 11}};
    std::atomic<int> published{0}, started{0};
    std::atomic<bool> done[2] = {false, false};
    uint64_t answers[2] = {0, 0};
    auto side = [&](int me) {
        runtime_guard_t guard(flag_interproc);
        iface_ptr_t<echo_object_t> mine(new echo_object_t(100 + uint64_t(me)));
        EXPECT_TRUE(
            ipc_storage()->set_object(ids[me], test::iid_echo, iface_ptr_t<i_base_t>(mine.peek())));
        ++published;
        while (published < 2)
            std::this_thread::yield();
        ++started;
        while (started < 2)
            std::this_thread::yield();
        iface_ptr_t<i_echo_t> other;
        try {
            other = query<i_echo_t>(ipc_storage()->get_object(ids[1 - me]));
            if (other)
                answers[me] = other->bounce({}, 0);
        } catch (const except_t& e) {
            ADD_FAILURE() << "side " << me << ": " << e.name();
        }
        done[me] = true;
        if (other && query<i_proxy_control_t>(other)->is_connected())
            other->note(1);  // wakes the other side if it still waits
        while (!done[1 - me])
            get_runtime()->step();
        other.clear();
        mine.clear();
    };
    const auto start = std::chrono::steady_clock::now();
    std::thread a(side, 0), b(side, 1);
    a.join();
    b.join();
    EXPECT_EQ(answers[0], 101u);
    EXPECT_EQ(answers[1], 100u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
        << "a handshake waited for its time-out";
}

// A peer speaks only for itself: a request naming another apartment as
// its reply address costs the peer its pair, and nothing else.
TEST_F(ipc_apartment_test_t, a_peer_that_names_another_sender_loses_its_pair) {
    runtime_guard_t guard(flag_interproc);
    rpc_address_t own = current_rpc_address();  // this thread's apartments
    own.process_id = uint32_t(getpid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        {
            rpc_address_t self;
            self.process_id = uint32_t(getpid());
            self.thread_id = uint32_t(getpid());
            qipc_gateway_t gateway(0, own);
            try {
                gateway.connect(self, 0x5eed);
                // A request whose reply address is some other apartment.
                rpc_address_t other = self;
                other.process_id = 1;
                base::shared_buffer_t bytes;
                iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&bytes, 0));
                iface_ptr_t<host_message_writer_t> writer(new host_message_writer_t(out));
                writer->write_bool(true);
                writer->write_id(test::mid_note);
                writer->write_bool(true);
                writer->write_u64(1);
                write_record(*writer.peek(), other);
                writer->write_u64(1);
                writer->write_u32(5);
                bytes.truncate(writer->position());
                gateway.send(bytes);
                for (int i = 0; i < 100 && gateway.is_open(); ++i) {
                    gateway.wait(20);
                    gateway.process_io();
                }
                code = gateway.is_open() ? 2 : 0;
            } catch (const except_t&) {
                code = 3;
            }
        }
        _exit(code);
    }
    int status = -1;
    EXPECT_TRUE(step_until([&] { return waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the peer did not see its pair end: " << status;
}

// Root's object answers with the uid of its caller; asked to call back,
// it calls the caller's object.
class root_served_t final : public object_t<i_echo_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == test::iid_echo || id == iid_base)
            return answer(static_cast<i_echo_t*>(this));
        return nullptr;
    }
    uint64_t bounce(const iface_ptr_t<i_echo_t>& peer, uint32_t depth) override {
        if (depth == 1 && peer)
            return peer->bounce({}, 0);
        const caller_t* caller = current_caller();
        return caller ? caller->uid : 1;
    }
    void note(uint32_t) override {}
    void fail(bool) override {}
};

// The user's object takes a second to answer.
class slow_t final : public object_t<i_echo_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == test::iid_echo || id == iid_base)
            return answer(static_cast<i_echo_t*>(this));
        return nullptr;
    }
    uint64_t bounce(const iface_ptr_t<i_echo_t>&, uint32_t) override {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        return 5;
    }
    void note(uint32_t) override {}
    void fail(bool) override {}
};

// A user's process reaches root's objects; root's calls into it have a
// deadline.
TEST_F(ipc_apartment_test_t, a_user_calls_root_and_roots_call_backs_have_a_deadline) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop a child to nobody";
    const uint32_t saved = ipc_apartment_t::cross_user_timeout_ms();
    ipc_apartment_t::set_cross_user_timeout_ms(300);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // Forked before this thread has a runtime: the child makes its own.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        char byte;
        if (read(ready[0], &byte, 1) != 1 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        {
            runtime_guard_t own(flag_interproc);
            iface_ptr_t<i_echo_t> root = query<i_echo_t>(ipc_storage()->get_object(served_id));
            iface_ptr_t<slow_t> slow(new slow_t());
            if (!root)
                code = 1;
            else if (root->bounce({}, 0) != 65534)
                code = 2;  // root saw another caller
            else if (::test::code_of([&] {
                         root->bounce(iface_ptr_t<i_echo_t>(slow.peek()), 1);
                     }) != rpc_e_timeout)
                code = 3;  // root's call back did not give up
            else if (root->bounce({}, 0) != 65534)
                code = 4;  // the pair did not stay
            root.clear();
        }
        _exit(code);
    }
    runtime_guard_t guard(flag_interproc);
    iface_ptr_t<root_served_t> served(new root_served_t());
    ASSERT_TRUE(
        ipc_storage()->set_object(served_id, test::iid_echo, iface_ptr_t<i_base_t>(served.peek())));
    ASSERT_EQ(write(ready[1], "g", 1), 1);
    int status = -1;
    EXPECT_TRUE(step_until([&] { return waitpid(child, &status, WNOHANG) == child; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(ipc_storage()->unset_object(served_id));
    served.clear();
    ipc_apartment_t::set_cross_user_timeout_ms(saved);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
}  // namespace quiver
