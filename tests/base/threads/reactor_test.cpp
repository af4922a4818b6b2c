#include "base/threads/reactor.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/threads/pipe.h"
#include "base/threads/thread.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace base {
namespace {

constexpr uint32_t rd = reactor_t::flag_readable;
constexpr uint32_t wr = reactor_t::flag_writable;
constexpr uint32_t er = reactor_t::flag_error;

// Both ends of a stream socket pair, closed at the end.
struct socket_pair_t {
    int a = -1, b = -1;
    socket_pair_t() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~socket_pair_t() {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
    void close_b() {
        close(b);
        b = -1;
    }
};

struct plain_pipe_t {
    int r = -1, w = -1;
    plain_pipe_t() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        r = fds[0];
        w = fds[1];
    }
    ~plain_pipe_t() {
        if (r >= 0)
            close(r);
        if (w >= 0)
            close(w);
    }
};

// The results of the last wait as (key, flags) in entry order.
std::vector<std::pair<uint64_t, uint32_t>> ready_of(const reactor_t& reactor) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (reactor_t::ready_iterator_t it(reactor); it.valid(); it.next())
        out.emplace_back(it.key(), it.result());
    return out;
}

using ready_t = std::vector<std::pair<uint64_t, uint32_t>>;

TEST(reactor_t, readable_entries_report_their_keys_in_entry_order) {
    plain_pipe_t p1, p2, p3;
    reactor_handler_t h1(p1.r), h2(p2.r), h3(p3.r);
    reactor_t reactor;
    reactor.add(&h1, rd | er, 10);
    reactor.add(&h2, rd | er, 20);
    reactor.add(&h3, rd | er, 30);
    ASSERT_EQ(write(p3.w, "x", 1), 1);
    ASSERT_EQ(write(p1.w, "x", 1), 1);
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    EXPECT_EQ(ready_of(reactor), (ready_t{{10, rd}, {30, rd}}));
    // Level-triggered: unread data is reported again.
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    EXPECT_EQ(ready_of(reactor), (ready_t{{10, rd}, {30, rd}}));
}

TEST(reactor_t, result_flags_for_each_descriptor_state) {
    struct case_t {
        const char* name;
        uint32_t requested;
        bool peer_writes;
        bool peer_closes;
        wait_result_t expected;
        uint32_t flags;
    };
    const case_t cases[] = {
        {"idle socket, read", rd | er, false, false, wait_timeout, 0},
        {"data, read", rd | er, true, false, wait_ready, rd},
        {"idle socket, write", wr | er, false, false, wait_ready, wr},
        {"data, read and write", rd | wr | er, true, false, wait_ready, rd | wr},
        {"hang-up", rd | er, false, true, wait_ready, er},
        {"hang-up with data readable", rd | er, true, true, wait_ready, er},
        {"nothing requested", 0, true, false, wait_timeout, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        socket_pair_t s;
        if (c.peer_writes) {
            ASSERT_EQ(write(s.b, "data", 4), 4);
        }
        if (c.peer_closes) {
            // Both directions gone: EPOLLHUP.
            shutdown(s.a, SHUT_WR);
            s.close_b();
        }
        reactor_handler_t h(s.a);
        plain_pipe_t idle;  // keeps the list non-empty
        reactor_handler_t other(idle.r);
        reactor_t reactor;
        reactor.add(&h, c.requested, 1);
        reactor.add(&other, rd | er, 2);
        ASSERT_EQ(reactor.wait(20), c.expected);
        if (c.expected == wait_ready) {
            EXPECT_EQ(ready_of(reactor), (ready_t{{1, c.flags}}));
        }
    }
}

TEST(reactor_t, a_socket_is_watched_for_peer_shutdown_and_a_pipe_is_not) {
    socket_pair_t s;
    plain_pipe_t p;
    struct case_t {
        const char* name;
        int fd;
        uint32_t requested;
        uint32_t events;
    };
    const case_t cases[] = {
        {"socket, read", s.a, rd | er, EPOLLIN | EPOLLRDHUP | EPOLLERR},
        {"socket, write only", s.a, wr, EPOLLOUT},
        {"pipe, read", p.r, rd | er, EPOLLIN | EPOLLERR},
        {"pipe, read and write", p.r, rd | wr, EPOLLIN | EPOLLOUT},
        {"nothing", p.r, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reactor_t::epoll_events(c.fd, c.requested), c.events);
    }
    // Seen through a wait: the peer's shutdown of its sending side wakes a
    // reader with no data pending.
    shutdown(s.b, SHUT_WR);
    reactor_handler_t h(s.a);
    reactor_t reactor;
    reactor.add(&h, rd | er, 1);
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
}

TEST(reactor_t, an_empty_reactor_fails_its_wait) {
    reactor_t reactor;
    EXPECT_EQ(reactor.wait(10), wait_error);
    EXPECT_THROW(reactor_t::ready_iterator_t it(reactor), invalid_argument_exception_t);
}

TEST(reactor_t, the_list_is_the_whole_truth_between_waits) {
    // A descriptor removed (and closed) between waits is not watched any
    // more; one added later is; the same descriptor number reused by a new
    // pipe is watched as the new pipe.
    plain_pipe_t quiet;
    reactor_handler_t hq(quiet.r);
    reactor_t reactor;
    reactor.add(&hq, rd | er, 1);
    {
        plain_pipe_t loud;
        ASSERT_EQ(write(loud.w, "x", 1), 1);
        reactor_handler_t hl(loud.r);
        reactor.add(&hl, rd | er, 2);
        ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
        EXPECT_EQ(ready_of(reactor), (ready_t{{2, rd}}));
        EXPECT_TRUE(reactor.remove(&hl));
        EXPECT_EQ(reactor.wait(10), wait_timeout);
    }
    // `loud` is closed; its numbers are free again.
    plain_pipe_t reused;
    reactor_handler_t hr(reused.r);
    reactor.add(&hr, rd | er, 3);
    EXPECT_EQ(reactor.wait(10), wait_timeout);
    ASSERT_EQ(write(reused.w, "x", 1), 1);
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    EXPECT_EQ(ready_of(reactor), (ready_t{{3, rd}}));
    reactor.clear();
    EXPECT_EQ(reactor.count(), 0u);
    EXPECT_EQ(reactor.wait(10), wait_error);
}

TEST(reactor_t, a_reused_descriptor_number_watches_the_new_file_only) {
    // The old file stays open through a duplicate, so the kernel keeps
    // whatever was registered for it; only the new file under the same
    // number may be reported, and a ready old file must not end the wait.
    // A handler that swaps its file while listed says so (set_fd renews
    // its identity); a handler made anew, perhaps at a freed handler's
    // address, has an identity of its own.
    struct case_t {
        const char* name;
        bool removed_between;  // else: the same entry stays listed
    };
    const case_t cases[] = {
        {"entry removed, number reused by a new entry", true},
        {"same entry, file swapped underneath", false},
    };
    EXPECT_NE(reactor_handler_t(3).identity(), reactor_handler_t(3).identity());
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        plain_pipe_t old_pipe, new_pipe, idle;
        const int number = old_pipe.r;
        const int keep_old = dup(old_pipe.r);
        ASSERT_GE(keep_old, 0);
        reactor_handler_t first(number), second(number), quiet(idle.r);
        reactor_t reactor;
        reactor.add(&quiet, rd | er, 9);
        reactor.add(&first, rd | er, 1);
        ASSERT_EQ(reactor.wait(10), wait_timeout);

        if (c.removed_between) {
            ASSERT_TRUE(reactor.remove(&first));
            ASSERT_EQ(reactor.wait(10), wait_timeout);
        }
        // Put the new pipe under the old number.
        ASSERT_EQ(dup2(new_pipe.r, number), number);
        if (c.removed_between)
            reactor.add(&second, rd | er, 2);
        else
            first.set_fd(number);
        ASSERT_EQ(write(old_pipe.w, "x", 1), 1);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(reactor.wait(40), wait_timeout);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));

        ASSERT_EQ(write(new_pipe.w, "y", 1), 1);
        ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
        EXPECT_EQ(ready_of(reactor), (ready_t{{c.removed_between ? 2u : 1u, rd}}));
        close(keep_old);
    }
}

TEST(reactor_t, changes_between_waits_never_leave_a_stale_registration) {
    // The epoll set follows the list as it changes, not a scan at each
    // wait: every change made while nobody waits must reach the kernel
    // before the next wait, among idle entries that are never touched.
    struct case_t {
        const char* name;
        // Changes `subject` (listed with rd, key 1, its pipe already seen
        // by one wait) and returns the key the next readable wait reports,
        // 0 when the subject must not be reported.
        uint64_t (*change)(reactor_t& r, reactor_handler_t& subject, plain_pipe_t& p);
    };
    const case_t cases[] = {
        {"descriptor closed and its number reused by the same handler",
         [](reactor_t&, reactor_handler_t& subject, plain_pipe_t& p) -> uint64_t {
             const int number = p.r;
             close(p.r);
             close(p.w);
             int fds[2];
             EXPECT_EQ(pipe(fds), 0);
             // The lowest free number comes back for the read end.
             EXPECT_EQ(fds[0], number);
             p.r = fds[0];
             p.w = fds[1];
             subject.set_fd(p.r);
             return 1;
         }},
        {"modified to ask for nothing",
         [](reactor_t& r, reactor_handler_t& subject, plain_pipe_t&) -> uint64_t {
             EXPECT_TRUE(r.modify(&subject, 0, reactor_t::modify_and));
             return 0;
         }},
        {"modified to nothing and back",
         [](reactor_t& r, reactor_handler_t& subject, plain_pipe_t&) -> uint64_t {
             EXPECT_TRUE(r.modify(&subject, 0, reactor_t::modify_set));
             EXPECT_TRUE(r.modify(&subject, rd | er, reactor_t::modify_or));
             return 1;
         }},
        {"modified to writable only",
         [](reactor_t& r, reactor_handler_t& subject, plain_pipe_t&) -> uint64_t {
             // A pipe's read end is never writable.
             EXPECT_TRUE(r.modify(&subject, wr, reactor_t::modify_set));
             return 0;
         }},
        {"removed and added again",
         [](reactor_t& r, reactor_handler_t& subject, plain_pipe_t&) -> uint64_t {
             EXPECT_TRUE(r.remove(&subject));
             r.add(&subject, rd, 7);
             return 7;
         }},
        {"removed, closed, reused and added again",
         [](reactor_t& r, reactor_handler_t& subject, plain_pipe_t& p) -> uint64_t {
             EXPECT_TRUE(r.remove(&subject));
             const int number = p.r;
             close(p.r);
             close(p.w);
             int fds[2];
             EXPECT_EQ(pipe(fds), 0);
             EXPECT_EQ(fds[0], number);
             p.r = fds[0];
             p.w = fds[1];
             subject.set_fd(p.r);
             r.add(&subject, rd, 8);
             return 8;
         }},
        {"removed only",
         [](reactor_t& r, reactor_handler_t& subject, plain_pipe_t&) -> uint64_t {
             EXPECT_TRUE(r.remove(&subject));
             return 0;
         }},
        {"cleared and listed again",
         [](reactor_t& r, reactor_handler_t& subject, plain_pipe_t&) -> uint64_t {
             r.clear();
             r.add(&subject, rd, 9);
             return 9;
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<plain_pipe_t> idle(50);
        std::vector<std::unique_ptr<reactor_handler_t>> idle_handlers;
        plain_pipe_t p, marker;
        reactor_handler_t subject(p.r), marker_handler(marker.r);
        reactor_t reactor;
        for (plain_pipe_t& q : idle) {
            idle_handlers.push_back(std::make_unique<reactor_handler_t>(q.r));
            reactor.add(idle_handlers.back().get(), rd | er, 100);
        }
        reactor.add(&subject, rd | er, 1);
        reactor.add(&marker_handler, rd, 2);
        ASSERT_EQ(write(p.w, "x", 1), 1);
        ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
        EXPECT_EQ(ready_of(reactor), (ready_t{{1, rd}}));

        const uint64_t expected = c.change(reactor, subject, p);
        // The marker ends a wait that must not report the subject, whose
        // first pipe still holds a byte.
        if (expected != 0) {
            ASSERT_EQ(write(p.w, "y", 1), 1);
            ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
            EXPECT_EQ(ready_of(reactor), (ready_t{{expected, rd}}));
        } else {
            if (reactor.count() == 0)
                reactor.add(&marker_handler, rd, 2);
            ASSERT_EQ(write(marker.w, "m", 1), 1);
            ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
            EXPECT_EQ(ready_of(reactor), (ready_t{{2, rd}}));
        }
    }
}

TEST(reactor_t, a_forked_child_does_not_change_the_parents_watch_list) {
    int status = -1;
    const std::string helper = test::helper_path("reactor_fork_helper");
    pid_t pid = fork();
    if (pid == 0) {
        execl(helper.c_str(), helper.c_str(), nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(reactor_t, modify_contains_and_remove_act_on_the_first_entry) {
    plain_pipe_t p1, p2;
    reactor_handler_t h1(p1.r), h2(p2.r), absent(p2.w);
    reactor_t reactor;
    reactor.add(&h1, rd, 1);
    reactor.add(&h2, rd | er, 2);
    reactor.add(&h1, rd, 3);
    EXPECT_TRUE(reactor.contains(&h2));
    EXPECT_FALSE(reactor.contains(&absent));
    EXPECT_FALSE(reactor.modify(&absent, 0, reactor_t::modify_set));
    EXPECT_FALSE(reactor.remove(&absent));

    ASSERT_EQ(write(p1.w, "x", 1), 1);
    ASSERT_EQ(write(p2.w, "x", 1), 1);
    // Entry 1 stops asking for anything: the pipe is still reported through
    // the later entry of the same handler.
    EXPECT_TRUE(reactor.modify(&h1, 0, reactor_t::modify_and));
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    EXPECT_EQ(ready_of(reactor), (ready_t{{2, rd}, {3, rd}}));

    EXPECT_TRUE(reactor.modify(&h1, rd | er, reactor_t::modify_or));
    EXPECT_TRUE(reactor.modify(&h2, 0, reactor_t::modify_set));
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    // The descriptor listed twice is watched once; the first entry gets it.
    EXPECT_EQ(ready_of(reactor), (ready_t{{1, rd}}));

    EXPECT_TRUE(reactor.remove(&h1));
    EXPECT_EQ(reactor.count(), 2u);
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    EXPECT_EQ(ready_of(reactor), (ready_t{{3, rd}}));
}

TEST(reactor_t, ready_iterator_refuses_reads_past_the_end) {
    plain_pipe_t p;
    reactor_handler_t h(p.r);
    reactor_t reactor;
    reactor.add(&h, rd, 5);
    ASSERT_EQ(reactor.wait(10), wait_timeout);
    reactor_t::ready_iterator_t none(reactor);
    EXPECT_FALSE(none.valid());
    EXPECT_THROW(none.key(), invalid_argument_exception_t);
    EXPECT_THROW(none.result(), invalid_argument_exception_t);

    ASSERT_EQ(write(p.w, "x", 1), 1);
    ASSERT_EQ(reactor.wait(::test::wait_ceiling_ms), wait_ready);
    reactor_t::ready_iterator_t it(reactor);
    ASSERT_TRUE(it.valid());
    EXPECT_EQ(it.key(), 5u);
    it.next();
    EXPECT_FALSE(it.valid());
    it.next();
    EXPECT_FALSE(it.valid());
    EXPECT_THROW(it.key(), invalid_argument_exception_t);
}

TEST(reactor_t, a_wait_without_limit_is_woken_from_another_thread) {
    pipe_set_t set;
    reactor_t reactor;
    reactor.add(&set, rd | er, 0);
    std::atomic<bool> woke{false};
    std::atomic<int32_t> waiter_id{0};
    thread_t waiter([&] {
        waiter_id = ::test::current_thread_id();
        woke = reactor.wait(0) == wait_ready;
    });
    waiter.start("waiter");
    EXPECT_TRUE(::test::wait_until([&] { return waiter_id.load() != 0; }));
    EXPECT_TRUE(::test::wait_until_blocked(waiter_id.load()));
    EXPECT_FALSE(woke.load());
    set.signal();
    waiter.join();
    EXPECT_TRUE(woke.load());
    EXPECT_FALSE(set.is_signalled(0));
}

TEST(reactor_handler_t, base_implementation_wraps_one_descriptor) {
    reactor_handler_t none;
    EXPECT_EQ(none.fd(), -1);
    EXPECT_FALSE(none.is_valid());
    EXPECT_EQ(none.wait(), wait_error);
    none.set_fd(5);
    EXPECT_TRUE(none.is_valid());
    EXPECT_EQ(none.fd_at(3), 5);
    none.reset(0);
    none.resize(4);
    EXPECT_EQ(none.fd_at(3), 5);
}

TEST(reactor_t, misuse_ends_the_process) {
    struct case_t {
        const char* name;
        void (*run)();
    };
    const case_t cases[] = {
        {"base wait_for",
         [] {
             reactor_handler_t h(0);
             (void)h.wait_for(10);
         }},
        {"a descriptor that is not open",
         [] {
             reactor_handler_t h(1000000);
             reactor_t r;
             r.add(&h, rd, 0);
             (void)r.wait(10);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), "");
    }
}

}  // namespace
}  // namespace base
