// The online monitor on a scheduler of the test's own: a scripted source
// stands in for the relay and a small store holds the switch; the test's
// fiber is the owner that receives the state updates.
#include "abook/online_monitor.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/timer.h"
#include "tests/fiber/fiber_fixture.h"
#include "tests/support/fiber_wait.h"

namespace abook {
namespace {

// Answers from a table of states per client ID; can fail, answer short,
// or wait until its fiber is told to quit.
class scripted_source_t : public online_state_source_t {
public:
    result_t query_online_states(const std::vector<uint32_t>& ids,
                                 std::vector<uint8_t>& states) override {
        asked.push_back(ids);
        if (block) {
            while (fiber::receive(true)) {}
            return result_quit;
        }
        if (!result.succeeded())
            return result;
        for (uint32_t id : ids)
            states.push_back(table.count(id) ? table[id] : 0);
        states.resize(states.size() - std::min<size_t>(short_by, states.size()));
        return result;
    }

    std::vector<std::vector<uint32_t>> asked;
    std::map<uint32_t, uint8_t> table = {{1, 11}, {2, 12}, {3, 13}, {4, 14}, {5, 15}};
    result_t result = vexnet_success;
    size_t short_by = 0;
    bool block = false;
};

// The switch key alone, with its watcher.
class switch_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t* locked,
                  void*) const override {
        if (!(key == online_monitor_t::switch_key))
            return false;
        value = text.c_str();
        if (locked)
            *locked = 0;
        return true;
    }
    bool watch_keys(const base::string_t&, base::config_watcher_t* w) override {
        watcher = w;
        return true;
    }
    void unwatch_keys(base::config_watcher_t* w) override {
        if (watcher == w)
            watcher = nullptr;
    }
    void set(const std::string& value) {
        text = value;
        if (watcher)
            watcher->on_key_changed(online_monitor_t::switch_key, 7);
    }

    std::string text = "1000";
    base::config_watcher_t* watcher = nullptr;
};

struct update_t {
    bool arrived = false;
    result_t result;
    std::vector<online_pair_t> pairs;
};

// The next state update for the calling fiber within `ms`.
update_t next_update(uint32_t ms) {
    fiber::timer_t timer;
    timer.start(ms);
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (m->is<state_update_msg_t>()) {
            auto* u = static_cast<state_update_msg_t*>(m.get());
            return {true, u->result, u->pairs};
        }
        if (m->is<fiber::timer_t::expired_msg_t>())
            break;
    }
    return {};
}

// Lets other fibers run for `ms` without taking their updates.
void pause_ms(uint32_t ms) {
    fiber::timer_t timer;
    timer.start(ms);
    std::vector<fiber::msg_ref_t> kept;
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (m->is<fiber::timer_t::expired_msg_t>() &&
            fiber::msg_field0<fiber::timer_t*>(*m) == &timer)
            break;
        kept.push_back(m);
    }
    for (const fiber::msg_ref_t& m : kept)
        fiber::post(fiber::current(), m);
}

std::vector<online_pair_t> pairs(std::initializer_list<std::pair<uint32_t, uint8_t>> list) {
    std::vector<online_pair_t> out;
    for (const auto& [id, state] : list)
        out.push_back({id, state});
    return out;
}

uint64_t fake_now = 0;
uint64_t fake_clock() { return fake_now; }

TEST(online_monitor_t, the_first_list_starts_polling_at_once_then_each_interval) {
    fiber::test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        scripted_source_t source;
        switch_store_t store;
        {
            online_monitor_t monitor(source, store, 100);
            EXPECT_EQ(monitor.freshness_ms(), 90u);
            EXPECT_FALSE(monitor.monitor_fiber());
            monitor.set_watch_list({1, 2}, 7);
            ASSERT_TRUE(monitor.monitor_fiber());
            EXPECT_EQ(monitor.monitor_fiber()->name(), "online_monitor");
            const update_t first = next_update(2000);
            ASSERT_TRUE(first.arrived);
            EXPECT_EQ(first.result, vexnet_success);
            EXPECT_EQ(first.pairs, pairs({{1, 11}, {2, 12}}));
            // The timer's passes ask the relay again (the answers are stale).
            // A loaded run may fire two late passes back to back, the second
            // answered from the fresh cache: updates are taken until two
            // more asks came, within a bound.
            for (int i = 0; i < 20 && source.asked.size() < 3; ++i)
                ASSERT_TRUE(next_update(10000).arrived);
            EXPECT_GE(source.asked.size(), 3u);
        }
        EXPECT_EQ(store.watcher, nullptr);
        scheduler.request_quit();
    });
}

TEST(online_monitor_t, lists_join_into_one_union_and_the_last_empty_list_stops) {
    fiber::test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        scripted_source_t source;
        switch_store_t store;
        online_monitor_t monitor(source, store, 60000);
        monitor.set_watch_list({}, 9);  // unknown key: nothing
        EXPECT_FALSE(monitor.monitor_fiber());
        monitor.set_watch_list({1, 2}, 1);
        ASSERT_TRUE(next_update(2000).arrived);
        // The caller's own repeats are sent and collapse to one pair;
        // overlapping IDs of other keys are asked once.
        monitor.set_watch_list({2, 3, 3}, 2);
        const update_t joined = next_update(2000);
        ASSERT_TRUE(joined.arrived);
        ASSERT_EQ(source.asked.size(), 2u);
        EXPECT_EQ(source.asked[1], (std::vector<uint32_t>{2, 3, 3, 1}));
        EXPECT_EQ(joined.pairs, pairs({{2, 12}, {3, 13}, {1, 11}}));
        // The same key again replaces its list.
        monitor.set_watch_list({4}, 1);
        ASSERT_TRUE(next_update(2000).arrived);
        EXPECT_EQ(source.asked.back(), (std::vector<uint32_t>{4, 2, 3}));
        monitor.set_watch_list({}, 1);
        EXPECT_TRUE(monitor.monitor_fiber());
        monitor.set_watch_list({}, 2);
        EXPECT_FALSE(monitor.monitor_fiber());
        // A new first list starts a new fiber.
        monitor.set_watch_list({5}, 3);
        EXPECT_TRUE(monitor.monitor_fiber());
        EXPECT_TRUE(next_update(2000).arrived);
        scheduler.request_quit();
    });
}

TEST(online_monitor_t, fresh_answers_come_from_the_cache) {
    fiber::test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        scripted_source_t source;
        switch_store_t store;
        fake_now = 1000000000;
        online_monitor_t monitor(source, store, 15000, &fake_clock);
        monitor.set_watch_list({1, 2}, 1);
        ASSERT_TRUE(next_update(2000).arrived);
        fake_now += 13500 * 1000;  // at the limit: still fresh
        source.table[1] = 99;
        monitor.set_watch_list({2, 1}, 1);
        const update_t cached = next_update(2000);
        EXPECT_EQ(source.asked.size(), 1u);
        EXPECT_EQ(cached.result, vexnet_success);
        EXPECT_EQ(cached.pairs, pairs({{2, 12}, {1, 11}}));
        // One new ID: the whole list goes to the relay.
        monitor.set_watch_list({1, 2, 3}, 1);
        ASSERT_TRUE(next_update(2000).arrived);
        ASSERT_EQ(source.asked.size(), 2u);
        EXPECT_EQ(source.asked[1], (std::vector<uint32_t>{1, 2, 3}));
        // Past the limit, and an answer dated in the future: stale.
        fake_now += 13501 * 1000;
        monitor.set_watch_list({1}, 1);
        ASSERT_TRUE(next_update(2000).arrived);
        EXPECT_EQ(source.asked.size(), 3u);
        fake_now -= 60000 * 1000;  // the clock was set back
        monitor.set_watch_list({1, 2}, 1);
        ASSERT_TRUE(next_update(2000).arrived);
        EXPECT_EQ(source.asked.size(), 4u);
        scheduler.request_quit();
    });
}

TEST(online_monitor_t, short_and_failed_answers_leave_the_cache_alone) {
    fiber::test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        scripted_source_t source;
        switch_store_t store;
        online_monitor_t monitor(source, store, 60000);
        source.short_by = 1;
        monitor.set_watch_list({1, 2, 3}, 1);
        const update_t shorter = next_update(2000);
        EXPECT_EQ(shorter.result, vexnet_success);
        EXPECT_EQ(shorter.pairs, pairs({{1, 11}, {2, 12}}));
        source.short_by = 0;
        source.result = vexnet_closed;
        monitor.set_watch_list({1, 2}, 1);  // not cached: asked again
        const update_t failed = next_update(2000);
        EXPECT_EQ(source.asked.size(), 2u);
        EXPECT_EQ(failed.result, vexnet_closed);
        EXPECT_TRUE(failed.pairs.empty());
        source.result = vexnet_success;
        monitor.set_watch_list({1, 2}, 1);
        EXPECT_EQ(next_update(2000).pairs, pairs({{1, 11}, {2, 12}}));
        EXPECT_EQ(source.asked.size(), 3u);
        scheduler.request_quit();
    });
}

TEST(online_monitor_t, the_switch_pauses_polling_and_resumes_with_the_last_list) {
    fiber::test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        scripted_source_t source;
        switch_store_t store;
        online_monitor_t monitor(source, store, 50);
        monitor.set_watch_list({1}, 1);
        ASSERT_TRUE(next_update(2000).arrived);
        store.set("0");
        pause_ms(100);  // a timer expiry meanwhile finds the switch off
        const size_t asked = source.asked.size();
        monitor.set_watch_list({2}, 1);  // dropped while off
        EXPECT_FALSE(next_update(300).arrived);
        EXPECT_EQ(source.asked.size(), asked);
        // On again: an immediate pass over the list the fiber kept.
        source.table[1] = 21;
        store.set("#1");
        const update_t resumed = next_update(2000);
        ASSERT_TRUE(resumed.arrived);
        EXPECT_EQ(resumed.pairs, pairs({{1, 21}}));
        // A text that is no number counts as on, with an error line.
        fiber::test::log_capture_t log;
        store.set("x");
        EXPECT_TRUE(next_update(2000).arrived);
        EXPECT_TRUE(monitor.monitor_fiber());
        EXPECT_TRUE(log.has("uint32_t")) << log.text();
        scheduler.request_quit();
    });
}

TEST(online_monitor_t, destroyed_while_a_pass_waits_posts_nothing_afterwards) {
    fiber::test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        scripted_source_t source;
        switch_store_t store;
        source.block = true;
        auto monitor = std::make_unique<online_monitor_t>(source, store, 60000);
        monitor->set_watch_list({1, 2}, 1);
        (void)::test::fiber_wait_until([&] { return !source.asked.empty(); });
        ASSERT_EQ(source.asked.size(), 1u);
        fiber::fiber_ref_t worker = monitor->monitor_fiber();
        monitor.reset();  // joins the waiting fiber
        EXPECT_FALSE(next_update(200).arrived);
        scheduler.request_quit();
    });
}

TEST(online_monitor_t, without_a_relay_connection_the_pass_reports_offline) {
    fiber::test::run_in_fiber([](fiber::scheduler_t& scheduler) {
        relay_online_source_t source([]() -> vexnet::relay_conn_t* { return nullptr; });
        switch_store_t store;
        online_monitor_t monitor(source, store, 60000);
        monitor.set_watch_list({1}, 1);
        const update_t offline = next_update(2000);
        ASSERT_TRUE(offline.arrived);
        EXPECT_EQ(offline.result, result_relay_offline);
        EXPECT_TRUE(offline.pairs.empty());
        scheduler.request_quit();
    });
}

TEST(online_monitor_t, the_services_interval_takes_only_a_sane_override) {
    struct case_t {
        const char* text;  // null: unset
        uint32_t interval_ms;
    };
    const uint32_t fallback = online_monitor_t::default_interval_ms;
    for (const case_t& c : std::vector<case_t>{{nullptr, fallback},
                                               {"", fallback},
                                               {"500", 500},
                                               {"100", 100},
                                               {"99", fallback},
                                               {"15000", 15000},
                                               {"15001", fallback},
                                               {"-500", fallback},
                                               {"500ms", fallback},
                                               {"0", fallback}}) {
        SCOPED_TRACE(c.text ? c.text : "(unset)");
        if (c.text)
            setenv("QX_ONLINE_MONITOR_MS", c.text, 1);
        else
            unsetenv("QX_ONLINE_MONITOR_MS");
        EXPECT_EQ(online_monitor_t::service_interval_ms(), c.interval_ms);
    }
    unsetenv("QX_ONLINE_MONITOR_MS");
}

}  // namespace
}  // namespace abook
