// The NetworkManager monitor against a private dbus-daemon the test starts,
// with the test itself standing in for NetworkManager: it owns the name
// and emits StateChanged signals.
#include "vexnet/network_monitor.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_network_manager.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "vexnet/relay_conn.h"

namespace vexnet {
namespace {

using ::test::fake_nm_t;
using ::test::private_bus_t;

class recorder_t : public connectivity_listener_t {
public:
    void on_connectivity(int32_t value) override {
        std::lock_guard<std::mutex> lock(lock_);
        values_.push_back(value);
        changed_.notify_all();
    }
    // Waits until `n` values arrived (or `ms` passed): the values.
    std::vector<int32_t> wait_for(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return values_.size() >= n; });
        return values_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(lock_);
        values_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<int32_t> values_;
};

// Emits 70 until the monitor hears it: it has then subscribed.
bool wait_subscribed(fake_nm_t& nm, recorder_t& r) {
    for (int i = 0; i < 100; ++i) {
        nm.emit(70);
        if (!r.wait_for(1, 50).empty()) {
            r.clear();
            return true;
        }
    }
    return false;
}

TEST(network_monitor_t, folds_every_state_change_of_network_manager) {
    private_bus_t bus;
    ASSERT_TRUE(bus.running());
    fake_nm_t nm(bus.address());
    ASSERT_TRUE(nm.ok());
    recorder_t recorder;
    network_monitor_t monitor(&recorder, bus.address().c_str());
    EXPECT_EQ(monitor.state(), 3) << "before any signal";
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(wait_subscribed(nm, recorder)) << "the monitor never subscribed";

    // Unknown numbers (80, 15) are ignored; a repeated state is repeated.
    for (uint32_t s : {70u, 60u, 80u, 40u, 15u, 20u, 20u, 50u, 30u, 10u, 0u})
        nm.emit(s);
    const std::vector<int32_t> want{3, 2, 1, 0, 0, 2, 1, 0, 0};
    EXPECT_EQ(recorder.wait_for(want.size()), want);
    EXPECT_EQ(monitor.state(), 0);
    EXPECT_EQ(network_monitor_t::fold_state(80), -1);
}

TEST(network_monitor_t, a_malformed_signal_ends_the_monitor) {
    private_bus_t bus;
    fake_nm_t nm(bus.address());
    recorder_t recorder;
    network_monitor_t monitor(&recorder, bus.address().c_str());
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(wait_subscribed(nm, recorder));
    nm.emit_text("connected");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    nm.emit(20);
    EXPECT_TRUE(recorder.wait_for(1, 300).empty()) << "changes reported after a bad signal";
    EXPECT_EQ(monitor.state(), 3);
}

TEST(network_monitor_t, reconnects_after_the_bus_restarts) {
    private_bus_t bus;
    recorder_t recorder;
    network_monitor_t monitor(&recorder, bus.address().c_str());
    monitor.set_connect_wait(200);
    ASSERT_TRUE(monitor.start());
    {
        fake_nm_t nm(bus.address());
        ASSERT_TRUE(wait_subscribed(nm, recorder));
    }
    bus.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(recorder.wait_for(1, 100).empty()) << "a lost bus is no state change";
    bus.start();
    fake_nm_t again(bus.address());
    ASSERT_TRUE(again.ok());
    // The next connect phase comes within one (shortened) wait.
    bool heard = false;
    for (int i = 0; i < 40 && !heard; ++i) {
        again.emit(40);
        heard = !recorder.wait_for(1, 50).empty();
    }
    EXPECT_TRUE(heard) << "no new subscription after the bus came back";
}

TEST(network_monitor_t, without_a_bus_it_retries_and_stops_promptly) {
    ::test::temp_dir_t dir;
    recorder_t recorder;
    auto monitor =
        std::make_unique<network_monitor_t>(&recorder, ("unix:path=" + dir.file("none")).c_str());
    ASSERT_TRUE(monitor->start());
    ASSERT_TRUE(monitor->start()) << "a second start changes nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto before = std::chrono::steady_clock::now();
    monitor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_TRUE(recorder.wait_for(1, 10).empty());
}

}  // namespace
}  // namespace vexnet
