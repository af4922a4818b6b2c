// The real local service against a process of its own user that writes
// the namespace's shared objects: random bytes over the process table
// leave a tray able to reach the service, and bytes flooding the
// namespace's event cost the service a bounded share of a core.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/roles/roles.h"
#include "base/ipc/named_event.h"
#include "base/ipc/shared_memory.h"
#include "ipc/namespace.h"
#include "tests/ipc/fifo_flood.h"
#include "tests/service/real_service.h"
#include "tests/support/child_process.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using test::lines_until;
using test::packets_in;
using test::real_service_t;
using test::standin;

// User and system CPU time of process `pid` so far, in milliseconds.
uint64_t cpu_ms(int32_t pid) {
    const std::string stat = ::test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos)
        return 0;
    // Fields after the name: state is the 3rd field, utime the 14th.
    const char* at = stat.c_str() + name_end + 2;
    unsigned long long utime = 0, stime = 0;
    if (sscanf(at, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return 0;
    return (utime + stime) * 1000u / uint64_t(sysconf(_SC_CLK_TCK));
}

base::object_name_t local_namespace(const real_service_t& real) {
    return ipc::ipc_namespace_t::namespace_name(real.names.text().c_str(), false);
}

// A tray of the service's user is greeted as in local_peer_process.
void expect_tray_served(const real_service_t& real) {
    std::unique_ptr<::test::child_process_t> tray = standin({real.names.text(), "0", "4", "1"});
    EXPECT_EQ(packets_in(lines_until(*tray, "packet 07")),
              (std::vector<std::string>{"1a", "6f", "2a", "07"}));
    tray->close_input();
    EXPECT_EQ(tray->wait_exit_for(::test::wait_ceiling_ms), 0);
}

TEST(namespace_process, random_bytes_over_the_table_leave_the_tray_served) {
    (void)app::record_program_version();
    real_service_t real;
    ASSERT_TRUE(real.serving);
    {
        base::shared_memory_t raw;
        ASSERT_TRUE(raw.open_existing(local_namespace(real).with_suffix("shm")));
        ASSERT_EQ(raw.size(), ipc::ipc_namespace_t::table_bytes);
        std::mt19937 random(642);
        auto* words = static_cast<uint32_t*>(raw.address());
        for (uint32_t i = 0; i < raw.size() / sizeof *words; ++i)
            words[i] = random();
    }
    expect_tray_served(real);
    EXPECT_TRUE(real.data.wait_for_trace("were no process's registration: dropped"))
        << real.data.trace();
}

TEST(namespace_process, a_flooded_event_costs_the_service_a_bounded_share_of_a_core) {
    (void)app::record_program_version();
    real_service_t real;
    ASSERT_TRUE(real.serving);
    const std::string fifo =
        base::named_event_t::channel_path(local_namespace(real).with_suffix("evt"), 0).c_str();
    constexpr uint32_t flood_ms = 2000;
    // A quarter of the flood's time: serving each byte took a whole core.
    constexpr uint64_t cpu_bound_ms = flood_ms / 4;
    const uint64_t before = cpu_ms(real.service->pid());
    std::atomic<uint64_t> written{0};
    std::thread flood([&] { written = ::test::flood_fifo(fifo, flood_ms); });
    flood.join();
    const uint64_t used = cpu_ms(real.service->pid()) - before;
    printf("service CPU over a %u ms flood of %llu bytes: %llu ms\n", flood_ms,
           (unsigned long long)written.load(), (unsigned long long)used);
    EXPECT_GT(written.load(), 0u) << fifo;
    EXPECT_LT(used, cpu_bound_ms);
    expect_tray_served(real);
}

}  // namespace
}  // namespace service
