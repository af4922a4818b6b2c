// The GUI thread's executor and the dispatcher handles: order, the one idle
// source, owners, detach, close.
#include "ui/executor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "base/log/log.h"
#include "base/threads/lock.h"
#include "tests/support/trace_capture.h"

namespace ui {
namespace {

// The test thread is the GUI thread; the default main context is iterated
// by hand.
void iterate_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done() && g_get_monotonic_time() < end)
        g_main_context_iteration(nullptr, FALSE);
}

void iterate_all() {
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

// An object a closure can be bound to; counts its calls and its closures'
// destructions.
struct owner_t {
    int runs = 0;
    void run() { ++runs; }
};

// Counts how many copies of a capture were destroyed.
struct death_counter_t {
    std::shared_ptr<std::atomic<int>> deaths;
    std::shared_ptr<std::atomic<int>> runs;
    bool live = true;
    death_counter_t(std::shared_ptr<std::atomic<int>> d, std::shared_ptr<std::atomic<int>> r)
        : deaths(std::move(d)), runs(std::move(r)) {}
    death_counter_t(const death_counter_t& o) : deaths(o.deaths), runs(o.runs) {}
    ~death_counter_t() { ++*deaths; }
    void operator()() const { ++*runs; }
};

TEST(gui_executor_t, workers_posts_run_on_the_gui_thread_in_order_from_one_source) {
    iterate_all();
    gui_context_t context;
    constexpr int workers = 3, posts = 10000;
    std::vector<int> last(workers, -1);
    std::atomic<int> done{0};
    std::atomic<int> off_thread{0}, out_of_order{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < posts; ++i) {
                ASSERT_TRUE(context.executor().post(
                    [&, w, i] {
                        if (!context.is_gui_thread())
                            ++off_thread;
                        if (last[w] != i - 1)
                            ++out_of_order;
                        last[w] = i;
                        ++done;
                    },
                    nullptr));
            }
        });
    }
    iterate_until([&] { return done.load() == workers * posts; });
    for (std::thread& t : threads)
        t.join();
    iterate_all();
    EXPECT_EQ(done.load(), workers * posts);
    EXPECT_EQ(off_thread.load(), 0);
    EXPECT_EQ(out_of_order.load(), 0);
    EXPECT_EQ(context.executor().max_pending_sources(), 1u);
    EXPECT_LT(context.executor().sources_scheduled(), uint64_t(workers * posts));
}

// A worker posting faster than the closures run must not keep the GUI
// thread inside one drain: a timer of the main loop still fires.
TEST(gui_executor_t, a_posting_worker_does_not_hold_the_gui_thread_in_one_drain) {
    gui_context_t context;
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0};
    std::thread worker([&] {
        while (!stop.load(std::memory_order_relaxed))
            context.post([&] {
                ++ran;
                g_usleep(20);  // slower than posting
            });
    });
    // The timer only proves something once the worker's closures are
    // draining: a loaded machine may start the worker late.
    iterate_until([&] { return ran.load() > 0; });
    if (ran.load() == 0) {
        stop = true;
        worker.join();
        FAIL() << "no posted closure ran";
    }
    bool fired = false;
    g_timeout_add(
        20,
        [](gpointer f) {
            *static_cast<bool*>(f) = true;
            return G_SOURCE_REMOVE;
        },
        &fired);
    iterate_until([&] { return fired; });
    stop = true;
    worker.join();
    EXPECT_TRUE(fired);
    EXPECT_EQ(context.executor().max_pending_sources(), 1u);
    context.executor().close();
    iterate_all();
}

TEST(gui_executor_t, invoke_on_the_gui_thread_runs_before_queued_posts) {
    gui_context_t context;
    std::vector<int> order;
    for (int i = 1; i <= 5; ++i)
        context.post([&, i] { order.push_back(i); });
    context.invoke([&] { order.push_back(0); });
    EXPECT_EQ(order, std::vector<int>{0});
    iterate_all();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(gui_executor_t, a_closure_posted_by_a_closure_runs_in_the_same_drain) {
    gui_context_t context;
    int inner = 0;
    context.post([&] { context.post([&] { ++inner; }); });
    // One dispatch of the one source runs both.
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(inner, 1);
}

TEST(gui_executor_t, cross_thread_invoke_returns_after_the_closure_ran) {
    gui_context_t context;
    std::atomic<bool> returned{false};
    int value = 0;
    bool ran_on_gui = false;
    std::thread worker([&] {
        context.invoke([&] {
            value = 42;
            ran_on_gui = context.is_gui_thread();
        });
        returned = true;
    });
    iterate_until([&] { return returned.load(); });
    worker.join();
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(ran_on_gui);
}

TEST(gui_executor_t, close_wakes_a_waiting_invoker_without_running_its_closure) {
    auto context = std::make_unique<gui_context_t>();
    std::atomic<bool> returned{false};
    std::atomic<bool> ran{false};
    std::thread worker([&] {
        context->invoke([&] { ran = true; });
        returned = true;
    });
    // Wait until the worker's job is handed over (its idle source exists).
    while (!g_main_context_pending(nullptr))
        g_usleep(1000);
    context->executor().close();
    worker.join();
    EXPECT_TRUE(returned.load());
    iterate_all();
    EXPECT_FALSE(ran.load());
    // Closed: posts are refused, invokes do nothing.
    EXPECT_FALSE(context->post([&] { ran = true; }));
    context->invoke([&] { ran = true; });
    EXPECT_FALSE(ran.load());
}

TEST(gui_executor_t, destroyed_with_queued_closures_none_runs_later) {
    auto deaths = std::make_shared<std::atomic<int>>(0);
    auto runs = std::make_shared<std::atomic<int>>(0);
    {
        gui_context_t context;
        for (int i = 0; i < 100; ++i)
            context.post(death_counter_t(deaths, runs));
    }
    // The idle source was removed with the executor: iterating again must
    // not touch freed memory (ASan) nor run anything.
    iterate_all();
    EXPECT_EQ(runs->load(), 0);
    EXPECT_GE(deaths->load(), 100);
}

TEST(ui_dispatcher_t, detached_handle_refuses_with_one_debug_line) {
    gui_context_t context;
    owner_t owner;
    ui_dispatcher_t d(context.executor(), &owner);
    test::trace_capture_t trace;
    const uint32_t level = base::log_max_level();
    base::log_set_max_level(base::log_debug);
    ui_dispatcher_post(d, base::closure_t(&owner, &owner_t::run), nullptr);
    base::log_set_max_level(level);
    iterate_all();
    EXPECT_EQ(owner.runs, 0);
    EXPECT_EQ(trace.count("post to a detached dispatcher dropped"), 1u) << trace.contents();
    EXPECT_EQ(ui_dispatcher_attach(d), 0);
    EXPECT_TRUE(ui_dispatcher_is_attached(d));
    ui_dispatcher_post(d, base::closure_t(&owner, &owner_t::run), nullptr);
    iterate_all();
    EXPECT_EQ(owner.runs, 1);
}

// Detach drops the owner's closures, both those bound to it and those
// posted with its pointer (lambdas); another owner's still run.
TEST(ui_dispatcher_t, detach_drops_every_closure_of_the_owner) {
    gui_context_t context;
    owner_t owner, other;
    ui_dispatcher_t mine(context.executor(), &owner), theirs(context.executor(), &other);
    ui_dispatcher_attach(mine);
    ui_dispatcher_attach(theirs);
    auto deaths = std::make_shared<std::atomic<int>>(0);
    auto runs = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 3; ++i)
        ui_dispatcher_post(mine, base::closure_t(&owner, &owner_t::run), nullptr);
    for (int i = 0; i < 2; ++i)
        ui_dispatcher_post(mine, death_counter_t(deaths, runs), &owner);
    for (int i = 0; i < 2; ++i)
        ui_dispatcher_post(theirs, base::closure_t(&other, &owner_t::run), nullptr);
    ui_dispatcher_detach(mine);
    EXPECT_FALSE(ui_dispatcher_is_attached(mine));
    iterate_all();
    EXPECT_EQ(owner.runs, 0);
    EXPECT_EQ(runs->load(), 0);
    EXPECT_EQ(other.runs, 2);
    const int deaths_after = deaths->load();
    EXPECT_GE(deaths_after, 2);  // the queued copies were destroyed
}

TEST(ui_dispatcher_t, foreign_closure_ends_the_process) {
    auto post_foreign = [] {
        gui_context_t context;
        owner_t owner, stranger;
        ui_dispatcher_t d(context.executor(), &owner);
        ui_dispatcher_attach(d);
        ui_dispatcher_post(d, base::closure_t(&stranger, &owner_t::run), nullptr);
    };
    EXPECT_EXIT(post_foreign(), testing::KilledBySignal(SIGABRT), "closure for");
}

// A worker posts in a tight loop while the GUI thread detaches and frees
// the owner: nothing of the owner runs after detach returns.
TEST(ui_dispatcher_t, detach_races_a_posting_worker) {
    gui_context_t context;
    for (int round = 0; round < 1000; ++round) {
        struct target_t {
            std::atomic<int> runs{0};
            void run() { ++runs; }
        };
        auto* target = new target_t;
        auto* d = new ui_dispatcher_t(context.executor(), target);
        ui_dispatcher_attach(*d);
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            while (!stop.load(std::memory_order_relaxed))
                ui_dispatcher_post(*d, base::closure_t(target, &target_t::run), nullptr);
        });
        if (round % 2)
            g_main_context_iteration(nullptr, FALSE);
        ui_dispatcher_detach(*d);
        delete target;  // ASan reports a closure that still runs on it
        stop = true;
        worker.join();
        iterate_all();
        delete d;
    }
}

}  // namespace
}  // namespace ui
