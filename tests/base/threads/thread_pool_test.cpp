#include "base/threads/thread_pool.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/executor.h"
#include "base/threads/job_thread.h"
#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/startable.h"
#include "base/threads/thread.h"
#include "tests/support/wait.h"

namespace base {
namespace {

using test::pause_ms;
using test::wait_until;

void on_ctrl(thread_pool_t& pool, const closure_t& job) { pool.ctrl_executor().invoke(job); }

// Always names one entry of a pipe set.
struct fixed_picker_t : pipe_picker_t {
    std::atomic<uint32_t> index{0};
    uint32_t pick() override { return index; }
};

// Counts calls and remembers the workers they ran on.
struct calls_t {
    std::mutex mutex;
    std::vector<int32_t> workers;
    void add() {
        worker_t* w = worker_t::current();
        std::lock_guard<std::mutex> lock(mutex);
        workers.push_back(w ? w->index() : -1);
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return workers.size();
    }
    std::vector<int32_t> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return workers;
    }
};

// A startable that counts its transitions and can run hooks inside them.
struct probe_t : startable_t {
    explicit probe_t(thread_pool_t& pool) : startable_t(pool) {}
    ~probe_t() override = default;
    std::atomic<int> starts{0}, stops{0};
    std::atomic<bool> stop_on_ctrl{false};
    std::function<void()> during_start, during_stop;
    void on_start() override {
        ++starts;
        if (during_start)
            during_start();
    }
    void on_stop() override {
        ++stops;
        stop_on_ctrl = pool().is_ctrl_thread();
        if (during_stop)
            during_stop();
    }
};

// Every worker of the pool's table is idle.
bool all_idle(thread_pool_t& pool) {
    for (uint32_t i = 0; i < pool.state_table().count(); ++i)
        if (pool.state_table().state(i) != worker_state_table_t::state_idle)
            return false;
    return true;
}

TEST(worker_state_table_t, pick_follows_idle_then_blocked_then_last_draw) {
    struct case_t {
        const char* name;
        std::vector<int32_t> states;
        std::vector<int> draws;  // what the random source returns, in order
        uint32_t expected;
        int expected_draws;
    };
    const case_t cases[] = {
        {"first idle wins", {1, 0, 1}, {}, 1, 0},
        {"idle at 0", {0, 0, 2}, {}, 0, 0},
        {"all blocked: random", {2, 2, 2}, {7}, 1, 1},
        {"none blocked: last of 6 draws", {1, 1, 1}, {0, 1, 2, 0, 1, 5}, 2, 6},
        {"stops at the first blocked draw", {1, 2, 1}, {0, 3, 4}, 1, 3},
        {"single busy worker", {1}, {9, 9}, 0, 2},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        worker_state_table_t table(static_cast<uint32_t>(c.states.size()));
        for (uint32_t i = 0; i < c.states.size(); ++i) {
            if (c.states[i] == 1)
                table.set_busy(i);
            if (c.states[i] == 2)
                table.set_blocked(i, true);
        }
        int used = 0;
        std::vector<int> draws = c.draws;
        table.set_rand_source([&used, draws]() mutable {
            return used < static_cast<int>(draws.size()) ? draws[used++] : (++used, 0);
        });
        EXPECT_EQ(table.pick(), c.expected);
        EXPECT_EQ(used, c.expected_draws);
    }
}

TEST(worker_state_table_t, marks_ignore_indexes_past_the_end) {
    worker_state_table_t table(2);
    table.set_blocked(1, true);
    EXPECT_TRUE(table.is_blocked(1));
    table.set_blocked(1, false);
    EXPECT_EQ(table.state(1), worker_state_table_t::state_busy);
    table.set_blocked(2, true);  // the dedicated worker's index
    table.set_busy(2);
    EXPECT_FALSE(table.is_blocked(2));
    table.set_idle(1);
    EXPECT_EQ(table.pick(), 0u);
}

TEST(thread_pool_t, names_ctrl_workers_and_the_realtime_worker) {
    thread_pool_t pool(8);
    pool.start();
    auto name_of = [](job_thread_t& t) {
        char buf[16];
        t.invoke([&] { get_thread_name(buf); });
        return std::string(buf);
    };
    EXPECT_EQ(name_of(pool.ctrl_thread()), "ctrl");
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(name_of(pool.worker(i)->thread()), "wrk" + std::to_string(i));
    ASSERT_NE(pool.dedicated_worker(), nullptr);
    EXPECT_EQ(name_of(pool.dedicated_worker()->thread()), "wrk8");
    EXPECT_EQ(pool.worker(8), nullptr);
    if (geteuid() == 0) {
        int policy = -1;
        pool.dedicated_worker()->thread().invoke([&] { policy = sched_getscheduler(0); });
        EXPECT_EQ(policy, SCHED_RR);
    }
    pool.stop();
    EXPECT_EQ(pool.worker(0), nullptr);
    EXPECT_EQ(pool.dedicated_worker(), nullptr);
}

TEST(thread_pool_t, default_worker_count_is_twice_the_processors_up_to_16) {
    uint32_t expected = std::min<uint32_t>(2 * get_nprocs(), 16);
    EXPECT_EQ(thread_pool_t::default_worker_count(true), expected);
    EXPECT_EQ(thread_pool_t::default_worker_count(false), 1u);
}

TEST(thread_pool_t, sync_returns_after_every_earlier_ctrl_job) {
    thread_pool_t pool(1);
    pool.start();
    std::atomic<int> done{0};
    for (int i = 0; i < 20; ++i)
        pool.run_on_ctrl([&] {
            pause_ms(1);  // slow jobs: sync must wait for them
            ++done;
        });
    pool.sync();
    EXPECT_EQ(done.load(), 20);
    // On ctrl itself it returns at once (no self-deadlock), and run_on_ctrl
    // runs inline there.
    bool inline_ran = false;
    on_ctrl(pool, [&] {
        pool.sync();
        pool.run_on_ctrl([&] { inline_ran = true; });
        EXPECT_TRUE(inline_ran);
    });
    pool.stop();
    pool.sync();  // a stopped pool has nothing to wait for
}

TEST(thread_pool_t, handler_on_a_shared_pipe_set_runs_once_per_signal_on_the_chosen_worker) {
    thread_pool_t pool(4);
    pool.start();
    pipe_set_t pipes;
    calls_t calls;
    pooled_handler_t h(pool, pipes, [&](uint32_t* code) {
        EXPECT_EQ(*code, 1u);
        calls.add();
    });
    on_ctrl(pool, [&] { h.start(); });
    EXPECT_EQ(pipes.count(), 4u);  // one pipe per worker

    // The process-wide picker is the pool's table: worker 0 looks busy, so
    // the first idle one, 1, is woken. The attach jobs of start leave each
    // worker busy for a moment: wait for all to settle first.
    ASSERT_TRUE(wait_until([&] { return all_idle(pool); }));
    pool.state_table().set_busy(0);
    pipes.signal();
    ASSERT_TRUE(wait_until([&] { return calls.count() == 1; }));
    pool.state_table().set_idle(0);

    // A picker of its own steers each signal to one worker.
    fixed_picker_t picker;
    pipes.set_picker(&picker);
    const uint32_t order[] = {2, 3, 0, 2, 1, 3};
    for (uint32_t w : order) {
        size_t before = calls.count();
        picker.index = w;
        pipes.signal();
        ASSERT_TRUE(wait_until([&] { return calls.count() == before + 1; }));
    }
    pause_ms(30);  // a quiet period: no signal is served twice
    EXPECT_EQ(calls.get(), (std::vector<int32_t>{1, 2, 3, 0, 2, 1, 3}));

    on_ctrl(pool, [&] { h.stop(); });
    pipes.signal();
    pause_ms(30);  // a quiet period: a stopped handler is not called
    EXPECT_EQ(calls.count(), 7u);
    pipes.set_picker(nullptr);
    pool.stop();
}

TEST(thread_pool_t, handler_is_never_called_once_stop_returned) {
    // After stop returns the owner may destroy what the handler uses, so no
    // worker may still be inside it or about to enter it.
    thread_pool_t pool(4);
    pool.start();
    pipe_set_t pipes;
    std::atomic<bool> stopped{false};
    std::atomic<int> calls{0}, late{0};
    pooled_handler_t h(pool, pipes, [&](uint32_t*) {
        if (stopped.load())
            ++late;
        ++calls;
        pipes.signal();  // keep the workers busy with it
    });
    std::atomic<bool> done{false};
    std::thread signaller([&] {
        while (!done) {
            pipes.signal();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        on_ctrl(pool, [&] { h.start(); });
        pause_ms(2);  // the race runs for a while in each round
        on_ctrl(pool, [&] {
            h.stop();
            stopped = true;
        });
        pause_ms(2);
        stopped = false;
    }
    done = true;
    signaller.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_EQ(late.load(), 0);
    pool.stop();
}

TEST(thread_pool_t, one_worker_and_dedicated_handlers) {
    thread_pool_t pool(3);
    pool.start();

    // One-worker mode: one event per start, on the picked (first idle) worker.
    wake_pipe_t once_pipe;
    calls_t once;
    pooled_handler_t one(
        pool, once_pipe, [&](uint32_t*) { once.add(); }, true, false);
    on_ctrl(pool, [&] { one.start(); });
    once_pipe.signal();
    ASSERT_TRUE(wait_until([&] { return once.count() == 1; }));
    once_pipe.signal();
    pause_ms(30);  // a quiet period: one event per start
    EXPECT_EQ(once.count(), 1u);
    on_ctrl(pool, [&] {
        one.stop();
        one.start();
    });
    ASSERT_TRUE(wait_until([&] { return once.count() == 2; }));  // the pending byte
    // The first pick names the first idle worker; the second may find it
    // still marked busy by the detach it just ran.
    EXPECT_EQ(once.get().front(), 0);
    on_ctrl(pool, [&] { one.stop(); });

    // Dedicated mode: runs on wrkN only.
    wake_pipe_t rt_pipe;
    calls_t rt;
    pooled_handler_t dedicated(
        pool, rt_pipe, [&](uint32_t*) { rt.add(); }, false, true);
    on_ctrl(pool, [&] { dedicated.start(); });
    EXPECT_EQ(pool.dedicated_worker()->handler_count(), 1u);
    EXPECT_EQ(pool.worker(0)->handler_count(), 0u);
    rt_pipe.signal();
    ASSERT_TRUE(wait_until([&] { return rt.count() == 1; }));
    EXPECT_EQ(rt.get(), (std::vector<int32_t>{3}));
    on_ctrl(pool, [&] { dedicated.stop(); });
    EXPECT_EQ(pool.dedicated_worker()->handler_count(), 0u);
    pool.stop();
}

TEST(thread_pool_t, one_worker_handler_gets_signals_the_picker_sends_elsewhere) {
    // The picker's choice may name a worker that does not hold the handler
    // (one busy a moment ago): the signal must still reach the one that does.
    thread_pool_t pool(3);
    pool.start();
    pipe_set_t set;
    fixed_picker_t elsewhere;
    elsewhere.index = 2;
    set.set_picker(&elsewhere);
    calls_t calls;
    pooled_handler_t one(
        pool, set, [&](uint32_t*) { calls.add(); }, true, false);
    on_ctrl(pool, [&] { one.start(); });  // every worker idle: wrk0
    set.signal();
    ASSERT_TRUE(wait_until([&] { return calls.count() == 1; }));
    EXPECT_EQ(calls.get(), (std::vector<int32_t>{0}));

    // A signal made while stopped waits for the next start, which lands on
    // another worker when wrk0 is busy.
    on_ctrl(pool, [&] { one.stop(); });
    set.signal();
    // The detach jobs of stop leave each worker busy for a moment: wait for
    // all to settle, so the pick names wrk1 (not wrk2, whose pipe holds the
    // byte).
    ASSERT_TRUE(wait_until([&] { return all_idle(pool); }));
    pool.state_table().set_busy(0);
    on_ctrl(pool, [&] { one.start(); });
    ASSERT_TRUE(wait_until([&] { return calls.count() == 2; }));
    EXPECT_EQ(calls.get(), (std::vector<int32_t>{0, 1}));
    on_ctrl(pool, [&] { one.stop(); });
    pool.state_table().set_idle(0);
    pool.stop();
}

TEST(thread_pool_t, stopping_a_one_worker_dedicated_handler_before_its_event_detaches_it) {
    // One-worker wins over dedicated on attach; stop must find it there.
    thread_pool_t pool(2);
    pool.start();
    wake_pipe_t pipe;
    std::atomic<int> calls{0};
    {
        pooled_handler_t h(
            pool, pipe, [&](uint32_t*) { ++calls; }, true, true);
        on_ctrl(pool, [&] { h.start(); });
        EXPECT_EQ(pool.worker(0)->handler_count(), 1u);
        on_ctrl(pool, [&] { h.stop(); });
        EXPECT_EQ(pool.worker(0)->handler_count(), 0u);
        EXPECT_EQ(pool.dedicated_worker()->handler_count(), 0u);
    }
    pipe.signal();
    pause_ms(30);  // a quiet period: the detached handler is not called
    EXPECT_EQ(calls.load(), 0);
    pool.stop();
}

TEST(startable_t, transitions_run_once_on_ctrl_and_async_requests_reach_ctrl) {
    thread_pool_t pool(2);
    pool.start();
    probe_t p(pool);
    on_ctrl(pool, [&] {
        p.start();
        p.start();
    });
    EXPECT_EQ(p.starts.load(), 1);
    EXPECT_EQ(p.state(), startable_t::state_started);
    on_ctrl(pool, [&] {
        p.stop();
        p.stop();
    });
    EXPECT_EQ(p.stops.load(), 1);
    EXPECT_EQ(p.state(), startable_t::state_stopped);

    // From a foreign thread the async forms are queued to ctrl.
    p.start_async();
    pool.sync();
    EXPECT_EQ(p.state(), startable_t::state_started);
    p.stop_async();
    pool.sync();
    EXPECT_EQ(p.state(), startable_t::state_stopped);
    EXPECT_TRUE(p.stop_on_ctrl.load());

    // The state seen from inside the transitions.
    int32_t seen_starting = -1, seen_stopping = -1;
    p.during_start = [&] { seen_starting = p.state(); };
    p.during_stop = [&] { seen_stopping = p.state(); };
    on_ctrl(pool, [&] {
        p.start();
        p.stop();
    });
    EXPECT_EQ(seen_starting, startable_t::state_starting);
    EXPECT_EQ(seen_stopping, startable_t::state_stopping);
    pool.stop();
}

TEST(startable_t, stop_async_from_a_worker_stops_on_ctrl) {
    thread_pool_t pool(2);
    pool.start();
    wake_pipe_t pipe;
    std::atomic<int> calls{0};
    struct self_stopping_t : pooled_handler_t {
        using pooled_handler_t::pooled_handler_t;
        std::atomic<bool> stopped_on_ctrl{false};
        void on_stop() override {
            stopped_on_ctrl = pool().is_ctrl_thread();
            pooled_handler_t::on_stop();
        }
    };
    self_stopping_t* self = nullptr;
    self_stopping_t h(pool, pipe, [&](uint32_t*) {
        ++calls;
        self->stop_async();
    });
    self = &h;
    on_ctrl(pool, [&] { h.start(); });
    pipe.signal();
    ASSERT_TRUE(wait_until([&] { return h.state() == startable_t::state_stopped; }));
    EXPECT_TRUE(h.stopped_on_ctrl.load());
    EXPECT_EQ(calls.load(), 1);
    pool.stop();
}

TEST(worker_t, blocking_scope_marks_the_worker_blocked_for_its_lifetime) {
    thread_pool_t pool(2);
    pool.start();
    wake_pipe_t pipe;
    std::atomic<int32_t> inside{-1}, after{-1};
    std::atomic<uint32_t> index{99};
    pooled_handler_t h(pool, pipe, [&](uint32_t*) {
        worker_t* w = worker_t::current();
        index = static_cast<uint32_t>(w->index());
        {
            worker_t::blocking_scope_t scope;
            inside = pool.state_table().state(index);
            EXPECT_TRUE(w->is_blocked());
        }
        after = pool.state_table().state(index);
    });
    on_ctrl(pool, [&] { h.start(); });
    pipe.signal();
    ASSERT_TRUE(wait_until([&] { return after.load() != -1; }));
    EXPECT_EQ(inside.load(), worker_state_table_t::state_blocked);
    EXPECT_EQ(after.load(), worker_state_table_t::state_busy);
    ASSERT_TRUE(wait_until(
        [&] { return pool.state_table().state(index) == worker_state_table_t::state_idle; }));
    { worker_t::blocking_scope_t off_worker; }  // nothing to mark here
    on_ctrl(pool, [&] { h.stop(); });
    pool.stop();
}

TEST(thread_pool_t, broadcast_runs_on_every_worker_then_the_completion_once) {
    thread_pool_t pool(4);
    pool.start();
    std::mutex m;
    std::set<int32_t> ran_on;
    std::atomic<int> completions{0};
    std::atomic<size_t> seen_at_completion{0};
    pool.broadcast(
        [&] {
            std::lock_guard<std::mutex> lock(m);
            ran_on.insert(gettid());
        },
        [&] {
            std::lock_guard<std::mutex> lock(m);
            seen_at_completion = ran_on.size();
            ++completions;
        });
    ASSERT_TRUE(wait_until([&] { return completions.load() == 1; }));
    EXPECT_EQ(seen_at_completion.load(), 4u);
    pause_ms(20);  // a quiet period: one completion only
    EXPECT_EQ(completions.load(), 1);
    pool.stop();
}

TEST(startable_t, misuse_ends_the_process) {
    struct case_t {
        const char* name;
        std::function<void()> misuse;
        const char* message;
    };
    const case_t cases[] = {
        {"stop from a worker",
         [] {
             thread_pool_t pool(1);
             pool.start();
             wake_pipe_t pipe;
             pooled_handler_t* self = nullptr;
             pooled_handler_t h(pool, pipe, [&](uint32_t*) { self->stop(); });
             self = &h;
             on_ctrl(pool, [&] { h.start(); });
             pipe.signal();
             pause_ms(test::wait_ceiling_ms);  // the worker's misuse ends the process
         },
         "off the control thread"},
        {"start off ctrl",
         [] {
             thread_pool_t pool(1);
             pool.start();
             probe_t p(pool);
             p.start();
         },
         "off the control thread"},
        {"start while stopping",
         [] {
             thread_pool_t pool(1);
             pool.start();
             probe_t p(pool);
             p.during_stop = [&] { p.start(); };
             on_ctrl(pool, [&] {
                 p.start();
                 p.stop();
             });
         },
         "while stopping"},
        {"stop while starting",
         [] {
             thread_pool_t pool(1);
             pool.start();
             probe_t p(pool);
             p.during_start = [&] { p.stop(); };
             on_ctrl(pool, [&] { p.start(); });
         },
         "while starting"},
        {"destroying a started startable",
         [] {
             thread_pool_t pool(1);
             pool.start();
             auto* p = new probe_t(pool);
             on_ctrl(pool, [&] { p->start(); });
             delete p;
         },
         "not stopped"},
        {"attach off ctrl",
         [] {
             thread_pool_t pool(1);
             pool.start();
             wake_pipe_t pipe;
             pooled_handler_t h(pool, pipe, [](uint32_t*) {});
             pool.attach(&h);
         },
         "attach called off the control thread"},
        {"sync on a worker",
         [] {
             thread_pool_t pool(1);
             pool.start();
             pool.worker(0)->thread().invoke([&] { pool.sync(); });
         },
         "sync called on worker wrk0"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.misuse(), testing::KilledBySignal(SIGABRT), c.message);
    }
}

}  // namespace
}  // namespace base
