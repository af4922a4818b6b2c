#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threads/thread_pool.h"
#include "codec/screen_encoder.h"
#include "tests/support/wait.h"

namespace codec {
namespace {

using states_t = std::vector<int32_t>;
constexpr int32_t idle = base::worker_state_table_t::state_idle;
constexpr int32_t busy = base::worker_state_table_t::state_busy;
constexpr int32_t blocked = base::worker_state_table_t::state_blocked;

// A run of signals must wake as many workers: the pool's table still
// shows a woken worker idle until it runs.
TEST(stage_picker, a_run_of_picks_names_distinct_workers_idle_ones_first) {
    struct case_t {
        const char* name;
        states_t states;
        std::vector<uint32_t> ran_after;  // workers that ran after the first two picks
        std::vector<uint32_t> expect;     // six picks
    };
    const case_t cases[] = {
        {"all idle", {idle, idle, idle, idle}, {}, {0, 1, 2, 3, 0, 0}},
        {"idle ones before busy ones", {busy, idle, blocked, idle}, {}, {1, 3, 0, 2, 0, 0}},
        {"a worker that ran is named again", {idle, idle, idle}, {0}, {0, 1, 0, 2, 0, 0}},
        {"one worker", {idle}, {}, {0, 0, 0, 0, 0, 0}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        base::worker_state_table_t table(uint32_t(c.states.size()));
        for (uint32_t i = 0; i < c.states.size(); ++i) {
            if (c.states[i] == busy)
                table.set_busy(i);
            else if (c.states[i] == blocked)
                table.set_blocked(i, true);
        }
        stage_picker_t picker(table);
        std::vector<uint32_t> picks;
        for (int k = 0; k < 6; ++k) {
            picks.push_back(picker.pick());
            if (k == 1)
                for (uint32_t i : c.ran_after)
                    picker.ran(i);
        }
        EXPECT_EQ(c.expect, picks);
        picker.forget_all();
        EXPECT_EQ(c.expect[0], picker.pick()) << "forget_all starts over";
    }
}

// A stage on a pool of its own, started and stopped on the control
// thread; the work and done callables are the test's.
struct stage_rig_t {
    stage_rig_t(uint32_t workers, encode_stage_t::work_t work, encode_stage_t::done_t done)
        : pool(workers), stage(pool, std::move(work), std::move(done)) {
        pool.start();
        stage.start_async();
        pool.sync();
        // A worker marks itself idle just after the sync's job: a wake-up
        // given before then goes to the lowest busy worker instead, which
        // may be one the test's work holds.
        (void)::test::wait_until([&] {
            for (uint32_t i = 0; i < workers; ++i)
                if (pool.state_table().state(i) != base::worker_state_table_t::state_idle)
                    return false;
            return true;
        });
    }
    ~stage_rig_t() {
        stage.stop_async();
        pool.sync();
        stage.drop_jobs();
        pool.stop();
    }
    base::thread_pool_t pool;
    encode_stage_t stage;
};

std::unique_ptr<encode_job_t> job_of(uint32_t stage, uint32_t items) {
    auto job = std::make_unique<encode_job_t>();
    job->stage = stage;
    job->n = items;
    return job;
}

TEST(encode_stage, a_jobs_items_run_at_once_on_as_many_workers) {
    constexpr uint32_t items = 4;
    std::atomic<uint32_t> running{0};
    std::atomic<uint32_t> finished{0};
    std::atomic<bool> all_at_once{false};
    std::mutex mutex;
    std::set<std::thread::id> threads;
    stage_rig_t rig(
        items,
        [&](const encode_job_t&, uint32_t) {
            {
                std::lock_guard lock(mutex);
                threads.insert(std::this_thread::get_id());
            }
            ++running;
            // Each item holds its worker until every item runs: a stage that
            // woke fewer workers than items never gets there.
            if (::test::wait_until([&] { return running.load() == items; }, 10000))
                all_at_once = true;
        },
        [&](encode_job_t&) { ++finished; });
    rig.stage.append(job_of(0, items));
    ASSERT_TRUE(::test::wait_until([&] { return finished.load() == 1; }));
    EXPECT_TRUE(all_at_once.load());
    EXPECT_EQ(items, threads.size());
    EXPECT_EQ(0u, rig.stage.listed());
}

// The job a done callable lists is taken up by the worker that ran it,
// with no wake-up between: on a loaded machine a wake-up may wait a time
// slice. One-item jobs wake nobody else when a worker lists them.
TEST(encode_stage, the_next_stage_runs_on_the_worker_that_finished_the_last) {
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::thread::id>> ran;
    std::atomic<uint32_t> done_count{0};
    encode_stage_t* stage = nullptr;
    stage_rig_t rig(
        4,
        [&](const encode_job_t& job, uint32_t) {
            std::lock_guard lock(mutex);
            ran.emplace_back(job.stage, std::this_thread::get_id());
        },
        [&](encode_job_t& job) {
            if (job.stage < 5)
                stage->append(job_of(job.stage + 1, 1));
            ++done_count;
        });
    stage = &rig.stage;
    rig.stage.append(job_of(0, 1));
    ASSERT_TRUE(::test::wait_until([&] { return done_count.load() == 6; }));
    std::lock_guard lock(mutex);
    ASSERT_EQ(6u, ran.size());
    for (uint32_t i = 0; i < ran.size(); ++i) {
        EXPECT_EQ(i, ran[i].first);
        EXPECT_EQ(ran[0].second, ran[i].second) << "stage " << i << " moved to another worker";
    }
    EXPECT_EQ(0u, rig.stage.listed());
}

}  // namespace
}  // namespace codec
