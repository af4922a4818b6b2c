#include "quiver/thread_runner.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "quiver/runtime.h"
#include "tests/quiver/echo_module.h"
#include "tests/support/wait.h"

namespace quiver {
namespace {

// Runs the runtime's loop after one call through the handed-over proxy.
class entry_t final : public object_t<i_thread_entry_t> {
public:
    entry_t() { ++test::live_objects(); }
    ~entry_t() override { --test::live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_thread_entry_t::iid || id == iid_base)
            return answer(static_cast<i_thread_entry_t*>(this));
        return nullptr;
    }
    void run(const iface_ptr_t<i_base_t>& argument) override {
        got_argument = bool(argument);
        if (iface_ptr_t<test::i_echo_t> echo = query<test::i_echo_t>(argument))
            answer_value = echo->bounce({}, 0);
        started = true;
        if (iface_ptr_t<i_runtime_t> runtime = get_runtime())
            runtime->run();
    }
    std::atomic<bool> started{false};
    std::atomic<bool> got_argument{false};
    std::atomic<uint64_t> answer_value{0};
};

TEST(thread_runner_t, runs_an_object_with_a_proxy_of_the_creator_and_stops_it) {
    app::register_module();
    test::register_echo_module();
    {
        runtime_guard_t guard;
        iface_ptr_t<test::echo_object_t> mine(new test::echo_object_t(21));
        iface_ptr_t<entry_t> entry(new entry_t());
        iface_ptr_t<i_thread_runner_t> runner =
            start_runtime_thread(iface_ptr_t<i_thread_entry_t>(entry.peek()), 0,
                                 iface_ptr_t<i_base_t>(static_cast<test::i_echo_t*>(mine.peek())));
        runner->quit();  // no job queue yet: nothing
        runner->start();
        // The entry calls back into this thread: serve until it has.
        while (!entry->started)
            get_runtime()->step();
        EXPECT_TRUE(entry->got_argument);
        EXPECT_EQ(entry->answer_value.load(), 21u);
        runner->quit();
        runner->join();
        runner.clear();
        (void)::test::wait_until([&] {
            get_runtime()->step();
            return mine->ref_count() == 1;
        });
        EXPECT_EQ(mine->ref_count(), 1u) << "the runner's counts came back";
        mine.clear();
        entry.clear();
    }
    EXPECT_EQ(test::live_objects(), 0);
}

class plain_entry_t final : public object_t<i_thread_entry_t> {
public:
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    void run(const iface_ptr_t<i_base_t>& argument) override {
        got_argument = bool(argument);
        had_runtime = bool(get_runtime());
        ::test::pause_ms(20);  // a body that runs for a while
    }
    std::atomic<bool> got_argument{true};
    std::atomic<bool> had_runtime{true};
};

TEST(thread_runner_t, without_a_runtime_the_object_gets_nothing_and_release_joins) {
    iface_ptr_t<plain_entry_t> entry(new plain_entry_t());
    iface_ptr_t<i_thread_runner_t> runner = start_runtime_thread(
        iface_ptr_t<i_thread_entry_t>(entry.peek()), iface_ptr_t<i_base_t>(entry.peek()));
    runner->start();
    runner.clear();  // blocks until the thread has ended
    EXPECT_FALSE(entry->got_argument);
    EXPECT_FALSE(entry->had_runtime);
}

}  // namespace
}  // namespace quiver
