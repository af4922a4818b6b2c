// The shared-memory queue between two apartments: records in order,
// growth by doubling, the owner's shrink, and peers that spoil the queue.
#include "quiver/interproc/qipc_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/private_folder.h"
#include "base/memory/shared_buffer.h"
#include "base/system/folders.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_handshake.h"
#include "tests/quiver/code_of.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace {

using test::code_of;

using quiver::qipc_channel_t;
using quiver::qipc_control_block_t;

base::shared_buffer_t record_of(uint32_t size, uint8_t fill) {
    base::shared_buffer_t buffer(size);
    if (size > 0)
        memset(buffer.data(), fill, size);
    return buffer;
}

class qipc_channel_test : public testing::Test {
protected:
    ~qipc_channel_test() override { base::set_custom_prefix(nullptr); }
    void TearDown() override {
        sender_.close();
        owner_.close();
        EXPECT_EQ(scope_.shm_objects(), 0) << "objects left in /dev/shm";
    }

    // The queue's objects lie in this user's folder.
    std::string folder() const { return quiver::qipc_folder_path(geteuid()).c_str(); }
    std::string shm_path(const base::string_t& system_name) const {
        return folder() + "/" + system_name.c_str();
    }
    bool exists(const base::string_t& system_name) const {
        return access(shm_path(system_name).c_str(), F_OK) == 0;
    }
    std::string control_path() const { return folder() + "/" + prefix_ + "_qipc_q_ctrl"; }
    // Writes the control block as a peer would, without the mutex.
    void poke(const std::function<void(qipc_control_block_t&)>& change) const {
        int fd = ::open(control_path().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void* map =
            mmap(nullptr, sizeof(qipc_control_block_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        ASSERT_NE(map, MAP_FAILED);
        qipc_control_block_t block;
        memcpy(&block, map, sizeof(block));
        change(block);
        memcpy(map, &block, sizeof(block));
        munmap(map, sizeof(block));
    }
    void poke_queue(uint32_t offset, const void* bytes, size_t n) const {
        int fd = ::open(shm_path(owner_.queue_system_name(0)).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, bytes, n, offset), ssize_t(n));
        ::close(fd);
    }

    // Runs `body` on a sender of this queue in a child process, which ends
    // with body's result (1 when it throws).
    static pid_t start_sender_process(const std::function<int(qipc_channel_t&)>& body) {
        const pid_t child = fork();
        if (child != 0)
            return child;
        int status = 1;
        try {
            qipc_channel_t sender(0, "q");
            sender.open();
            status = body(sender);
        } catch (...) {}
        _exit(status);
    }
    // The exit status of `child` once it ends; -1 when killed.
    static int exit_status_of(pid_t child) {
        int status = -1;
        if (child <= 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    test::name_scope_t scope_{"qxqc"};
    std::string prefix_ = scope_.text();
    // The channels take their names under the scope's prefix.
    bool prefix_set_ = (base::set_custom_prefix(prefix_.c_str()), true);
    qipc_channel_t owner_{0, "q"};
    qipc_channel_t sender_{0, "q"};
};

TEST_F(qipc_channel_test, sender_before_owner_creates_nothing_then_opens) {
    EXPECT_EQ(code_of([&] { sender_.open(); }), quiver::rpc_e_disconnected);
    EXPECT_FALSE(sender_.is_open());
    EXPECT_EQ(scope_.shm_objects(), 0);

    owner_.create();
    sender_.open();
    EXPECT_TRUE(sender_.is_open());
    EXPECT_EQ(sender_.version_word(), 0x00010001u);
    const qipc_control_block_t block = owner_.snapshot();
    EXPECT_EQ(block.capacity, 16000u);
    EXPECT_EQ(block.generation, 0u);
    EXPECT_EQ(block.backup_saved, 0);
}

TEST_F(qipc_channel_test, version_word_of_a_closed_channel_is_disconnected) {
    EXPECT_EQ(code_of([&] { (void)owner_.version_word(); }), quiver::rpc_e_disconnected);
}

TEST_F(qipc_channel_test, records_arrive_in_order_and_an_empty_pop_leaves_the_buffer) {
    owner_.create();
    sender_.open();
    base::shared_buffer_t out = record_of(3, 'x');
    EXPECT_FALSE(owner_.pop(out));
    EXPECT_EQ(out, record_of(3, 'x'));

    for (uint32_t i = 0; i < 5; ++i)
        sender_.push(record_of(i * 7, uint8_t(i)));
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(owner_.pop(out));
        EXPECT_EQ(out, record_of(i * 7, uint8_t(i)));
    }
    const qipc_control_block_t block = owner_.snapshot();
    EXPECT_EQ(block.read_pos, 0u);
    EXPECT_EQ(block.write_pos, 0u);
    EXPECT_FALSE(owner_.pop(out));
}

TEST_F(qipc_channel_test, growth_moves_pending_records_and_removes_the_old_generation) {
    owner_.create();
    sender_.open();
    sender_.push(record_of(96, 1));  // 100 bytes pending
    sender_.push(record_of(20000, 2));
    const qipc_control_block_t block = owner_.snapshot();
    EXPECT_EQ(block.generation, 1u);
    EXPECT_EQ(block.capacity, 32768u);  // twice 16000, rounded up to pages
    EXPECT_EQ(block.read_pos, 0u);
    EXPECT_EQ(block.write_pos, 100u + 20004u);
    EXPECT_EQ(block.moved_pending, 1);
    EXPECT_FALSE(exists(owner_.queue_system_name(0)));
    EXPECT_TRUE(exists(owner_.queue_system_name(1)));

    base::shared_buffer_t out;
    ASSERT_TRUE(owner_.pop(out));
    EXPECT_EQ(out, record_of(96, 1));
    EXPECT_EQ(owner_.snapshot().moved_pending, 0);
    ASSERT_TRUE(owner_.pop(out));
    EXPECT_EQ(out, record_of(20000, 2));
}

TEST_F(qipc_channel_test, a_reader_one_record_behind_reuses_the_segment) {
    owner_.create();
    sender_.open();
    base::shared_buffer_t out;
    // Each push finds the end of the segment taken while the front is
    // free again: the pending record moves to the front, no generation.
    sender_.push(record_of(6000, 0));
    for (uint32_t i = 1; i <= 20; ++i) {
        SCOPED_TRACE(i);
        sender_.push(record_of(6000, uint8_t(i)));
        ASSERT_TRUE(owner_.pop(out));
        EXPECT_EQ(out, record_of(6000, uint8_t(i - 1)));
    }
    EXPECT_EQ(owner_.snapshot().generation, 0u);
    ASSERT_TRUE(owner_.pop(out));
    EXPECT_EQ(out, record_of(6000, 20));
    EXPECT_FALSE(owner_.pop(out));
}

TEST_F(qipc_channel_test, heavy_traffic_keeps_the_grown_segment) {
    owner_.create();
    sender_.open();
    base::shared_buffer_t out;
    sender_.push(record_of(300000, 1));
    ASSERT_TRUE(owner_.pop(out));
    const qipc_control_block_t grown = owner_.snapshot();
    ASSERT_GT(grown.capacity, 300000u);
    // 64 KiB records read one at a time for 10 ms: each window's high-water
    // mark is a quarter of the segment, but every window sees heavy
    // traffic, so the segment stays.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(10)) {
        sender_.push(record_of(65536, 2));
        ASSERT_TRUE(owner_.pop(out));
        test::pause_ms(1);  // the windows' real time passing is what is tested
    }
    EXPECT_EQ(owner_.snapshot().generation, grown.generation);
    EXPECT_EQ(owner_.snapshot().capacity, grown.capacity);
}

TEST_F(qipc_channel_test, owner_shrinks_back_once_the_burst_is_read) {
    test::trace_capture_t trace;
    owner_.set_verbose(0x80);
    sender_.set_verbose(0x80);
    owner_.create();
    sender_.open();
    sender_.push(record_of(100000, 3));
    base::shared_buffer_t out;
    ASSERT_TRUE(owner_.pop(out));
    EXPECT_TRUE(trace.contains("increased"));

    const auto start = std::chrono::steady_clock::now();
    while (owner_.snapshot().capacity != 16384u &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) {
        sender_.push(record_of(16, 4));
        ASSERT_TRUE(owner_.pop(out));
        test::pause_ms(1);  // light windows pass in real time
    }
    EXPECT_EQ(owner_.snapshot().capacity, 16384u);
    sender_.push(record_of(16, 5));  // the sender remaps the smaller generation
    EXPECT_TRUE(trace.contains("decreased"));
    ASSERT_TRUE(owner_.pop(out));
    EXPECT_EQ(out, record_of(16, 5));
    EXPECT_EQ(test::count_prefixed(folder(), prefix_ + "_qipc_q_queue_"), 1);
}

// A sender far ahead of a reader that keeps reading waits for room, so the
// ring stays small enough for the caches; a reader that stops lets it grow,
// and once the reader is back under heavy traffic the ring comes back down.
TEST_F(qipc_channel_test, a_sender_waits_for_a_reading_owner_and_grows_past_a_stalled_one) {
    const int64_t stall = qipc_channel_t::reader_stall_us();
    owner_.create();
    sender_.open();
    constexpr uint32_t records = 48;  // 3 MiB: thrice the run-ahead
    auto push_all = [&](uint8_t base) {
        for (uint32_t i = 0; i < records; ++i)
            sender_.push(record_of(65536, uint8_t(base + i)));
    };
    auto pop_all = [&](uint8_t base, uint32_t* largest) {
        base::shared_buffer_t out;
        for (uint32_t i = 0; i < records; ++i) {
            ASSERT_TRUE(test::wait_until([&] { return owner_.pop(out); })) << i;
            ASSERT_EQ(out, record_of(65536, uint8_t(base + i))) << i;
            if (largest)
                *largest = std::max(*largest, owner_.snapshot().capacity);
        }
    };

    // A reader that starts late but then keeps reading: the ring stops
    // growing at the run-ahead size.
    qipc_channel_t::set_reader_stall_us(int64_t(60) * 1000000);
    uint32_t largest = 0;
    std::thread writer([&] { push_all(0); });
    // Late, so that the writer fills the ring and waits for room.
    ASSERT_TRUE(test::wait_until(
        [&] { return (owner_.snapshot().wake & qipc_control_block_t::sender_waits) != 0; }));
    pop_all(0, &largest);
    writer.join();
    // The doubling that crossed the run-ahead size, and no further.
    EXPECT_GE(largest, qipc_channel_t::run_ahead_bytes);
    EXPECT_LT(largest, 2 * qipc_channel_t::run_ahead_bytes);

    // Nobody reads: the sender waits out the stall at each size, then grows.
    qipc_channel_t::set_reader_stall_us(2000);
    push_all(100);
    const qipc_control_block_t grown = owner_.snapshot();
    EXPECT_GE(grown.capacity, records * 65540u);
    pop_all(100, nullptr);

    // Heavy traffic again: the owner's shrink windows bring it back near
    // the run-ahead size, not below.
    const auto start = std::chrono::steady_clock::now();
    base::shared_buffer_t out;
    while (owner_.snapshot().capacity >= 2 * qipc_channel_t::run_ahead_bytes &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        sender_.push(record_of(65536, 7));
        sender_.push(record_of(65536, 8));
        ASSERT_TRUE(owner_.pop(out));
        ASSERT_TRUE(owner_.pop(out));
        test::pause_ms(1);  // shrink windows pass in real time
    }
    EXPECT_LT(owner_.snapshot().capacity, 2 * qipc_channel_t::run_ahead_bytes);
    EXPECT_GE(owner_.snapshot().capacity, qipc_channel_t::run_ahead_bytes);
    qipc_channel_t::set_reader_stall_us(stall);
}

// An owner that moves read_pos to and fro without reading keeps a waiting
// sender no longer than a lock may wait: the ring grows then.
// A sender without room sleeps until the owner reads, as a writer on a
// full socket does, instead of spinning through the wait.
TEST_F(qipc_channel_test, a_sender_without_room_sleeps_until_the_owner_reads) {
    const int64_t stall = qipc_channel_t::reader_stall_us();
    qipc_channel_t::set_reader_stall_us(int64_t(60) * 1000000);
    owner_.create();
    sender_.open();
    constexpr uint32_t records = 32;  // twice the run-ahead
    std::thread writer([&] {
        for (uint32_t i = 0; i < records; ++i)
            sender_.push(record_of(65536, uint8_t(i)));
    });
    clockid_t writer_clock;
    ASSERT_EQ(pthread_getcpuclockid(writer.native_handle(), &writer_clock), 0);
    auto cpu_ms = [&] {
        timespec t{};
        clock_gettime(writer_clock, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    // The ring fills; then the writer waits for the owner.
    ASSERT_TRUE(test::wait_until(
        [&] { return (owner_.snapshot().wake & qipc_control_block_t::sender_waits) != 0; }));
    const double before = cpu_ms();
    test::pause_ms(200);  // a quiet period: the waiting writer must stay idle
    EXPECT_LT(cpu_ms() - before, 50.0) << "the waiting sender kept a processor busy";
    EXPECT_LT(owner_.snapshot().capacity, 2 * qipc_channel_t::run_ahead_bytes);
    base::shared_buffer_t out;
    for (uint32_t i = 0; i < records; ++i) {
        ASSERT_TRUE(test::wait_until([&] { return owner_.pop(out); })) << i;
        ASSERT_EQ(out, record_of(65536, uint8_t(i))) << i;
    }
    writer.join();
    qipc_channel_t::set_reader_stall_us(stall);
}

TEST_F(qipc_channel_test, an_owner_that_only_pretends_to_read_holds_a_sender_briefly) {
    const int64_t stall = qipc_channel_t::reader_stall_us();
    const uint32_t lock_timeout = base::interprocess_mutex_t::lock_timeout_ms();
    qipc_channel_t::set_reader_stall_us(int64_t(60) * 1000000);
    base::interprocess_mutex_t::set_lock_timeout_ms(300);
    owner_.create();
    sender_.open();
    while (owner_.snapshot().capacity < qipc_channel_t::run_ahead_bytes)
        sender_.push(record_of(65536, 1));
    const qipc_control_block_t full = owner_.snapshot();
    std::atomic<bool> stop{false};
    std::thread pretender([&] {
        for (uint32_t i = 0; !stop.load(); ++i) {
            poke([&](qipc_control_block_t& block) { block.read_pos = full.read_pos + (i & 1); });
            test::pause_ms(1);  // the pretence's own cadence
        }
    });
    // Fills the ring, then waits out the pretence. The pretender writes
    // without the mutex and may spoil a block the sender just wrote: a
    // broken channel is an answer too, a push that never returns is not.
    quiver::error_code_t code = 0;
    for (uint32_t i = 0; i < 20 && code == 0 && owner_.snapshot().generation == full.generation;
         ++i)
        code = code_of([&] { sender_.push(record_of(65536, 2)); });
    stop.store(true);
    pretender.join();
    EXPECT_TRUE(owner_.snapshot().generation > full.generation || sender_.broken()) << code;
    base::interprocess_mutex_t::set_lock_timeout_ms(lock_timeout);
    qipc_channel_t::set_reader_stall_us(stall);
}

TEST_F(qipc_channel_test, record_sizes_at_the_limit) {
    struct row_t {
        uint32_t size;
        bool delivered;
    };
    const row_t rows[] = {
        {0, true},
        {qipc_channel_t::max_record, true},
        {qipc_channel_t::max_record + 1, false},
    };
    owner_.create();
    sender_.open();
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.size);
        const qipc_control_block_t before = owner_.snapshot();
        const quiver::error_code_t code = code_of([&] { sender_.push(record_of(row.size, 9)); });
        base::shared_buffer_t out;
        if (row.delivered) {
            EXPECT_EQ(code, 0);
            ASSERT_TRUE(owner_.pop(out));
            EXPECT_EQ(out.size(), row.size);
        } else {
            EXPECT_EQ(code, quiver::rpc_mailbox_error);
            const qipc_control_block_t after = owner_.snapshot();
            EXPECT_EQ(after.generation, before.generation);
            EXPECT_EQ(after.write_pos, before.write_pos);
            EXPECT_FALSE(owner_.pop(out));
        }
    }
}

TEST_F(qipc_channel_test, sender_that_grew_and_closed_leaves_every_record_for_the_owner) {
    owner_.create();
    sender_.open();
    for (uint32_t i = 0; i < 300; ++i)
        sender_.push(record_of(200, uint8_t(i)));
    sender_.close(false);
    EXPECT_GT(owner_.snapshot().generation, 0u);
    EXPECT_EQ(test::count_prefixed(folder(), prefix_ + "_qipc_q_queue_"), 1);
    base::shared_buffer_t out;
    for (uint32_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(owner_.pop(out));
        EXPECT_EQ(out, record_of(200, uint8_t(i)));
    }
    EXPECT_FALSE(owner_.pop(out));
}

TEST_F(qipc_channel_test, doubling_keeps_generations_few_under_a_backlog) {
    owner_.create();
    sender_.open();
    // 4 MiB of 64-byte records that nobody reads yet.
    for (uint32_t i = 0; i < (4u << 20) / 68; ++i)
        sender_.push(record_of(64, uint8_t(i)));
    EXPECT_LE(owner_.snapshot().generation, 10u);
}

TEST_F(qipc_channel_test, records_cross_to_another_process) {
    owner_.create();
    const pid_t child = start_sender_process([](qipc_channel_t& sender) {
        for (uint32_t i = 0; i < 2000; ++i)
            sender.push(record_of(i % 300, uint8_t(i)));
        return 0;
    });
    ASSERT_EQ(exit_status_of(child), 0);
    base::shared_buffer_t out;
    for (uint32_t i = 0; i < 2000; ++i) {
        ASSERT_TRUE(owner_.pop(out));
        ASSERT_EQ(out, record_of(i % 300, uint8_t(i)));
    }
}

// A push asks for a wake-up only when the owner's last pop found the queue
// empty: pushes while the owner still drains ride on the wake-up it had.
TEST_F(qipc_channel_test, a_push_rings_only_after_the_owner_found_the_queue_empty) {
    owner_.create();
    sender_.open();
    base::shared_buffer_t out;
    EXPECT_TRUE(sender_.push(record_of(1, 1)));
    EXPECT_FALSE(sender_.push(record_of(1, 2)));
    ASSERT_TRUE(owner_.pop(out));
    ASSERT_TRUE(owner_.pop(out));
    // The queue is empty, but the owner has not looked yet.
    EXPECT_FALSE(sender_.push(record_of(1, 3)));
    ASSERT_TRUE(owner_.pop(out));
    EXPECT_EQ(out, record_of(1, 3));
    EXPECT_FALSE(owner_.pop(out));
    EXPECT_EQ(owner_.snapshot().wake & qipc_control_block_t::owner_awake, 0);
    EXPECT_TRUE(sender_.push(record_of(1, 4)));
    EXPECT_FALSE(sender_.push(record_of(1, 5)));
}

// The owner's look without the mutex sees records in the ring and those a
// pop already took out of it (staged behind a small record); a sender never
// has anything to pop.
TEST_F(qipc_channel_test, looks_pending_sees_ring_and_staged_records) {
    owner_.create();
    sender_.open();
    base::shared_buffer_t out;
    EXPECT_FALSE(owner_.looks_pending());
    sender_.push(record_of(8, 1));
    EXPECT_TRUE(owner_.looks_pending());
    EXPECT_FALSE(sender_.looks_pending());
    sender_.push(record_of(8, 2));
    sender_.push(record_of(8, 3));
    ASSERT_TRUE(owner_.pop(out));
    const qipc_control_block_t block = owner_.snapshot();
    EXPECT_EQ(block.read_pos, block.write_pos) << "the pop took all three";
    for (uint8_t i = 2; i <= 3; ++i) {
        EXPECT_TRUE(owner_.looks_pending()) << "record " << int(i) << " staged";
        ASSERT_TRUE(owner_.pop(out));
        EXPECT_EQ(out, record_of(8, i));
    }
    EXPECT_FALSE(owner_.looks_pending());
    EXPECT_FALSE(owner_.pop(out));
}

// A sender process pushing in bursts of random length with random pauses,
// ringing a pipe whenever a push asks for it, and an owner that pops
// until empty, pauses now and then, and otherwise sleeps on the pipe:
// every record arrives, none waits for a wake-up that never comes.
TEST_F(qipc_channel_test, no_wake_up_is_lost_between_a_sleeping_owner_and_a_sender) {
    owner_.create();
    int bell[2];
    ASSERT_EQ(pipe(bell), 0);
    constexpr uint32_t total = 20000;
    const pid_t child = start_sender_process([&](qipc_channel_t& sender) {
        int status = 0;
        uint64_t seed = 0x9e3779b97f4a7c15ull;
        auto next = [&](uint32_t n) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            return uint32_t(seed >> 33) % n;
        };
        for (uint32_t i = 0; i < total;) {
            for (uint32_t burst = 1 + next(8); burst > 0 && i < total; --burst, ++i) {
                base::shared_buffer_t record(4);
                memcpy(record.data(), &i, 4);
                if (sender.push(record) && write(bell[1], "x", 1) != 1)
                    status = 2;
            }
            const uint32_t pause = next(4);
            if (pause == 1)
                std::this_thread::yield();
            else if (pause == 2)
                usleep(next(20));
        }
        return status;
    });
    close(bell[1]);
    uint32_t expected = 0;
    uint32_t rounds = 0;
    base::shared_buffer_t out;
    while (expected < total) {
        while (owner_.pop(out)) {
            uint32_t value = 0;
            ASSERT_EQ(out.size(), 4u);
            memcpy(&value, out.data(), 4);
            ASSERT_EQ(value, expected);
            ++expected;
        }
        if (expected == total)
            break;
        if (++rounds % 3 == 0)
            std::this_thread::yield();  // pushes land between the empty pop and the sleep
        pollfd p{bell[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "no wake-up with " << expected << " records read";
        char bytes[64];
        ASSERT_GT(read(bell[0], bytes, sizeof(bytes)), 0)
            << "the sender ended without a wake-up, " << expected << " records read";
    }
    EXPECT_EQ(exit_status_of(child), 0);
    close(bell[0]);
}

// Records of every size, large ones copied outside the mutex, pushed by
// another thread while the owner pops: bursts grow the queue under the
// owner's copies, pauses let it shrink under the sender's, and each record
// arrives whole and in order.
TEST_F(qipc_channel_test, records_copied_outside_the_mutex_arrive_whole_under_growth_and_shrink) {
    const uint32_t sizes[] = {0,
                              100,
                              qipc_channel_t::unlocked_copy_bytes - 1,
                              qipc_channel_t::unlocked_copy_bytes,
                              20000,
                              70000,
                              5};
    const uint32_t count = 1500;
    auto size_of = [&](uint32_t i) { return sizes[(i * 7 + i / 11) % std::size(sizes)]; };
    auto content_of = [&](uint32_t i) {
        base::shared_buffer_t record(size_of(i));
        for (uint32_t at = 0; at < record.size(); ++at)
            record.data()[at] = uint8_t(i * 31 + at);
        return record;
    };
    owner_.create();
    std::atomic<bool> failed{false};
    std::thread sender([&] {
        try {
            qipc_channel_t channel(0, "q");
            channel.open();
            for (uint32_t i = 0; i < count; ++i) {
                (void)channel.push(content_of(i));
                if (i % 100 == 99)  // the owner catches up and shrinks
                    test::pause_ms(3);
            }
        } catch (...) {
            failed = true;
        }
    });
    base::shared_buffer_t out;
    uint32_t got = 0, generations = 0;
    const auto start = std::chrono::steady_clock::now();
    while (got < count && !failed &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        if (!owner_.pop(out)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(out, content_of(got)) << "record " << got;
        ++got;
        if (got % 250 == 0)  // a burst piles up behind a slow reader
            test::pause_ms(2);
        generations = owner_.snapshot().generation;
    }
    sender.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(got, count);
    EXPECT_GT(generations, 1u) << "the queue never moved";
    EXPECT_FALSE(owner_.pop(out));
    EXPECT_EQ(owner_.snapshot().writing, 0);
}

// The owner shrinks the queue while the sender copies a large record
// outside the mutex: the copy went into the old segment, so the sender
// copies again into the new one.
TEST_F(qipc_channel_test, a_queue_moved_during_a_sender_copy_gets_the_record_again) {
    test::trace_capture_t trace;
    sender_.set_verbose(0x80);
    owner_.create();
    sender_.open();
    base::shared_buffer_t out;
    sender_.push(record_of(100000, 1));
    ASSERT_TRUE(owner_.pop(out));  // grown: the owner watches for a light window
    const uint32_t grown = owner_.snapshot().generation;
    test::pause_ms(3);              // the shrink window closes in real time
    EXPECT_FALSE(owner_.pop(out));  // the window of the large record: heavy
    test::pause_ms(3);
    qipc_channel_t::copy_hook() = [&] {
        qipc_channel_t::copy_hook() = nullptr;
        EXPECT_FALSE(owner_.pop(out));  // a light window: shrinks
    };
    sender_.push(record_of(qipc_channel_t::unlocked_copy_bytes, 2));
    qipc_channel_t::copy_hook() = nullptr;
    EXPECT_GT(owner_.snapshot().generation, grown) << "the owner did not move the queue";
    EXPECT_TRUE(trace.contains("copied again"));
    ASSERT_TRUE(owner_.pop(out));
    EXPECT_EQ(out, record_of(qipc_channel_t::unlocked_copy_bytes, 2));
    EXPECT_FALSE(owner_.pop(out));
    EXPECT_EQ(owner_.snapshot().writing, 0);
    EXPECT_EQ(test::count_prefixed(folder(), prefix_ + "_qipc_q_queue_"), 1);
}

// A peer that rewrites the control block or the records: the owner's
// next pop breaks the channel and never reads outside the mapping.
TEST_F(qipc_channel_test, spoiled_queue_breaks_the_channel) {
    struct row_t {
        const char* name;
        std::function<void(qipc_control_block_t&)> change;
        uint32_t length_word;  // written over a record's length when not 0
        uint32_t length_at = 0;
    };
    const row_t rows[] = {
        {"read_pos at the capacity", [](qipc_control_block_t& b) { b.read_pos = b.capacity; }, 0},
        {"write_pos past capacity", [](qipc_control_block_t& b) { b.write_pos = b.capacity + 1; },
         0},
        {"capacity past the mapping",
         [](qipc_control_block_t& b) {
             b.capacity = 20000;
             b.write_pos = 19000;
         },
         0},
        {"capacity above 64 MiB",
         [](qipc_control_block_t& b) {
             b.capacity = 0x7fffffff;
             b.write_pos = 0x7ffffff0;
         },
         0},
        {"capacity 0 with records pending", [](qipc_control_block_t& b) { b.capacity = 0; }, 0},
        {"generation without a file", [](qipc_control_block_t& b) { b.generation = 5; }, 0},
        {"backup flag", [](qipc_control_block_t& b) { b.backup_saved = 1; }, 0},
        {"length past write_pos", [](qipc_control_block_t&) {}, 100},
        {"length 0xffffffff", [](qipc_control_block_t&) {}, 0xffffffffu},
        // Read ahead with the first one.
        {"second record's length past write_pos", [](qipc_control_block_t&) {}, 100, 14},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        qipc_channel_t owner(0, "q");
        qipc_channel_t sender(0, "q");
        owner.create();
        sender.open();
        sender.push(record_of(10, 1));
        sender.push(record_of(10, 2));
        poke(row.change);
        if (row.length_word != 0)
            poke_queue(row.length_at, &row.length_word, 4);
        base::shared_buffer_t out;
        EXPECT_EQ(code_of([&] {
                      while (owner.pop(out)) {}
                  }),
                  quiver::rpc_mailbox_error);
        EXPECT_TRUE(owner.broken());
        EXPECT_FALSE(owner.is_open());
        EXPECT_EQ(code_of([&] { (void)owner.pop(out); }), quiver::rpc_e_disconnected);
    }
}

TEST_F(qipc_channel_test, generation_going_back_breaks_the_channel) {
    owner_.create();
    sender_.open();
    sender_.push(record_of(20000, 1));
    base::shared_buffer_t out;
    ASSERT_TRUE(owner_.pop(out));
    sender_.push(record_of(10, 1));
    poke([](qipc_control_block_t& b) { b.generation = 0; });
    EXPECT_EQ(code_of([&] { (void)owner_.pop(out); }), quiver::rpc_mailbox_error);
    EXPECT_TRUE(owner_.broken());
}

TEST_F(qipc_channel_test, truncated_objects_break_the_channel_without_sigbus) {
    struct row_t {
        const char* name;
        bool control;
        off_t size;
    };
    const row_t rows[] = {
        {"queue to 0", false, 0},
        {"queue to 100", false, 100},
        {"control block to 0", true, 0},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        qipc_channel_t owner(0, "q");
        qipc_channel_t sender(0, "q");
        owner.create();
        sender.open();
        sender.push(record_of(10000, 1));  // beyond the first page
        const std::string path =
            row.control ? control_path() : shm_path(owner.queue_system_name(0));
        ASSERT_EQ(truncate(path.c_str(), row.size), 0);
        // The look without the mutex reads the block too.
        EXPECT_EQ(owner.looks_pending(), !row.control);
        base::shared_buffer_t out;
        EXPECT_EQ(code_of([&] { (void)owner.pop(out); }), quiver::rpc_mailbox_error);
        EXPECT_TRUE(owner.broken());
    }
}

TEST_F(qipc_channel_test, mutex_held_by_a_peer_breaks_the_channel_after_the_deadline) {
    const uint32_t saved = base::interprocess_mutex_t::lock_timeout_ms();
    base::interprocess_mutex_t::set_lock_timeout_ms(200);
    owner_.create();
    std::atomic<bool> locked{false};
    std::atomic<bool> done{false};
    std::thread peer([&] {
        base::private_folder_t folder;
        ASSERT_TRUE(quiver::qipc_open_own_folder(folder));
        base::interprocess_mutex_t mutex;
        mutex.set_folder(folder.fd());
        ASSERT_TRUE(mutex.open(base::object_name_t(base::object_kind_t::local,
                                                   base::product_prefix(), "qipc_q_mtx", 0)));
        ASSERT_NE(mutex.lock(), base::lock_result_t::failed);
        locked = true;
        EXPECT_TRUE(test::wait_until([&] { return done.load(); }));
        mutex.unlock();
    });
    ASSERT_TRUE(test::wait_until([&] { return locked.load(); }));
    base::shared_buffer_t out;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(code_of([&] { (void)owner_.pop(out); }), quiver::rpc_mailbox_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_TRUE(owner_.broken());
    done = true;
    peer.join();
    base::interprocess_mutex_t::set_lock_timeout_ms(saved);
}

// A full /dev/shm: a push that needs a larger segment than the memory
// left fails that push, the queue stays as it was, and nothing faults.
TEST_F(qipc_channel_test, a_full_dev_shm_fails_the_push_and_keeps_the_queue) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small /dev/shm in a namespace of its own";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A 1 MiB tmpfs over /dev/shm, seen by this child alone.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=1m") != 0)
            _exit(100);
        int code = 0;
        try {
            qipc_channel_t owner(0, "full");
            qipc_channel_t sender(0, "full");
            owner.create();
            sender.open();
            sender.push(record_of(100, 1));
            if (code_of([&] { sender.push(record_of(2u << 20, 2)); }) != quiver::rpc_mailbox_error)
                code = 1;
            else if (owner.snapshot().generation != 0)
                code = 2;  // the queue moved anyway
            base::shared_buffer_t out;
            if (!code && (!owner.pop(out) || !(out == record_of(100, 1))))
                code = 3;  // the pending record was lost
            sender.push(record_of(50, 3));
            if (!code && (!owner.pop(out) || !(out == record_of(50, 3))))
                code = 4;  // the queue does not work on
        } catch (const quiver::except_t&) {
            code = 5;
        }
        _exit(code);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace

namespace {

// Whether the file at `path` holds `text` anywhere.
bool file_holds(const std::string& path, const std::string& text) {
    const std::string bytes = test::read_file(path);
    return bytes.find(text) != std::string::npos;
}

// `size` bytes of filler with `secret` in their middle.
base::shared_buffer_t record_with(uint32_t size, const std::string& secret) {
    base::shared_buffer_t buffer = record_of(size, '.');
    memcpy(buffer.data() + (size - secret.size()) / 2, secret.data(), secret.size());
    return buffer;
}

}  // namespace

// Calls carry passwords and tokens through the ring: once the owner has
// read a record, its bytes are gone from shared memory, whichever way it
// was read (alone, staged behind another, copied without the mutex, or
// wrapping the ring's end).
TEST_F(qipc_channel_test, records_read_leave_no_secret_in_the_ring) {
    const std::string secret = "pw-Zq81!xk-ring";
    struct row_t {
        const char* name;
        std::vector<uint32_t> reads_first;  // filler records read before
        std::vector<uint32_t> secrets;      // sizes of the records holding it
    };
    const row_t rows[] = {
        {"one small record", {}, {64}},
        {"small records staged behind the first", {}, {40, 80, 120}},
        {"a record copied outside the mutex", {}, {9000}},
        {"a record wrapping the ring's end", {9000}, {5000}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        qipc_channel_t owner(0, "q");
        qipc_channel_t sender(0, "q");
        owner.create();
        sender.open();
        base::shared_buffer_t out;
        for (uint32_t size : row.reads_first)
            sender.push(record_of(size, 'f'));
        for (uint32_t size : row.secrets)
            sender.push(record_with(size, secret));
        for (size_t i = 0; i < row.reads_first.size(); ++i)
            ASSERT_TRUE(owner.pop(out));
        // Pushed after the ring's front was read: it wraps.
        if (!row.reads_first.empty())
            sender.push(record_with(4000, secret));
        while (owner.pop(out))
            EXPECT_NE(
                std::string(reinterpret_cast<const char*>(out.data()), out.size()).find(secret),
                std::string::npos);
        const qipc_control_block_t block = owner.snapshot();
        EXPECT_FALSE(file_holds(shm_path(owner.queue_system_name(block.generation)), secret));
        sender.close();
        owner.close();
    }
}
