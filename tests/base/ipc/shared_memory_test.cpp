#include "base/ipc/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/object_name.h"
#include "base/system/sigbus_guard.h"
#include "tests/support/child_process.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"

namespace {

class shared_memory_test : public testing::Test {
protected:
    void SetUp() override { scope_ = test::unique_scope(); }
    void TearDown() override { test::remove_objects_with_prefix(scope_); }

    base::object_name_t name(const char* n) const {
        return base::object_name_t::make_global(scope_.c_str(), n);
    }
    std::string path(const char* n) const { return "/dev/shm/" + scope_ + "_" + n; }

    std::string scope_;
};

TEST(object_name_t, system_name_suffix_prefix_and_session_zero) {
    const base::object_name_t n = base::object_name_t::make_local("qx", "642_gsystem");
    EXPECT_EQ(n.system_name(), "qx_642_gsystem");
    EXPECT_EQ(n.with_suffix("shm").system_name(), "qx_642_gsystem_shm");
    EXPECT_EQ(n.with_suffix("").system_name(), "qx_642_gsystem");
    EXPECT_EQ(n.with_prefix("p").system_name(), "qx_p_642_gsystem");
    EXPECT_EQ(n.with_suffix("shm").kind(), base::object_kind_t::local);

    // Session 0 is shared machine-wide: the kind becomes global, also
    // through the suffix operation.
    const base::object_name_t zero = base::object_name_t::make_session("qx", "box", 0);
    EXPECT_EQ(zero.kind(), base::object_kind_t::global);
    EXPECT_EQ(zero.with_suffix("evt").kind(), base::object_kind_t::global);
    const base::object_name_t three = base::object_name_t::make_session("qx", "box", 3);
    EXPECT_EQ(three.kind(), base::object_kind_t::session);
    EXPECT_EQ(three.with_suffix("evt").session(), 3u);
    EXPECT_EQ(three.with_suffix("evt").kind(), base::object_kind_t::session);
}

TEST_F(shared_memory_test, opener_sees_the_creators_size_and_bytes) {
    base::shared_memory_t creator;
    ASSERT_TRUE(creator.open_or_create(name("seg"), 100));
    EXPECT_TRUE(creator.created());
    EXPECT_EQ(creator.size(), 100u);
    EXPECT_STREQ(creator.system_name().c_str(), (scope_ + "_seg").c_str());

    // A larger size asked by the opener does not grow the object.
    base::shared_memory_t opener;
    ASSERT_TRUE(opener.open_or_create(name("seg"), 4096));
    EXPECT_FALSE(opener.created());
    EXPECT_EQ(opener.size(), 100u);

    creator.copy_in("hello", 6);
    EXPECT_STREQ(static_cast<const char*>(opener.address()), "hello");

    base::shared_memory_t existing;
    ASSERT_TRUE(existing.open_existing(name("seg")));
    EXPECT_EQ(existing.size(), 100u);
    EXPECT_FALSE(existing.created());
}

TEST_F(shared_memory_test, bytes_cross_to_another_process) {
    base::shared_memory_t segment;
    ASSERT_TRUE(segment.create(name("seg"), 64));
    test::child_process_t peer =
        test::helper_process("shm_peer", {"segment_write", scope_, "seg", "from the peer"});
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(peer.read_line(), "ready");
    EXPECT_EQ(peer.wait_exit(), 0);
    EXPECT_STREQ(static_cast<const char*>(segment.address()), "from the peer");
}

TEST_F(shared_memory_test, create_of_an_existing_name_fails_and_leaves_no_object) {
    base::shared_memory_t first;
    ASSERT_TRUE(first.create(name("seg"), 32));
    base::shared_memory_t second;
    EXPECT_FALSE(second.create(name("seg"), 32));
    EXPECT_FALSE(second.is_valid());
    EXPECT_FALSE(base::shared_memory_t::exists(name("seg")));
    // The name is free again for a new creator.
    EXPECT_TRUE(second.create(name("seg"), 32));
    EXPECT_TRUE(second.created());
}

TEST_F(shared_memory_test, failed_opens_leave_the_segment_closed) {
    struct case_t {
        const char* label;
        base::object_name_t name;
        base::shared_memory_t::open_mode_t mode;
    };
    const case_t cases[] = {
        {"open existing of a missing name", name("missing"),
         base::shared_memory_t::open_existing_mode},
        {"slash in the name", name("a/b"), base::shared_memory_t::open_or_create_mode},
        {"slash in the name, create", name("a/b"), base::shared_memory_t::create_mode},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        base::shared_memory_t segment;
        segment.set_quiet(true);
        EXPECT_FALSE(segment.open(c.name, c.mode, 16));
        EXPECT_FALSE(segment.is_valid());
        EXPECT_EQ(segment.address(), nullptr);
        EXPECT_FALSE(segment.created());
    }
    EXPECT_FALSE(base::shared_memory_t::exists(name("missing")));
}

TEST_F(shared_memory_test, created_objects_get_explicit_permissions_whatever_the_umask) {
    // The test main runs under umask 022; other users' processes must
    // still be able to open the object read/write, and nothing is
    // executable.
    base::shared_memory_t segment;
    ASSERT_TRUE(segment.create(name("seg"), 16));
    struct stat info;
    ASSERT_EQ(stat(path("seg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0666u);

    if (geteuid() != 0)
        GTEST_SKIP() << "changing the owner needs root";
    base::shared_memory_t peer_owned;
    peer_owned.set_access(0600, 65534);
    ASSERT_TRUE(peer_owned.create(name("peer"), 16));
    ASSERT_EQ(stat(path("peer").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 65534u);
}

TEST_F(shared_memory_test, exactly_one_of_racing_openers_creates) {
    constexpr int rounds = 20;
    constexpr int threads = 6;
    for (int round = 0; round < rounds; ++round) {
        const base::object_name_t n = name(("race" + std::to_string(round)).c_str());
        std::atomic<int> created{0};
        std::atomic<int> opened{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                while (!go.load()) {}
                base::shared_memory_t segment;
                if (segment.open_or_create(n, 64)) {
                    opened.fetch_add(1);
                    if (segment.created())
                        created.fetch_add(1);
                }
            });
        }
        go.store(true);
        for (std::thread& t : pool)
            t.join();
        EXPECT_EQ(opened.load(), threads) << "round " << round;
        EXPECT_EQ(created.load(), 1) << "round " << round;
    }
}

TEST_F(shared_memory_test, opener_waits_out_the_creators_sizing) {
    // A creator that has made the object but not yet sized it: the opener
    // must not fail on (or map) a zero-length object.
    const std::string object = "/" + scope_ + "_late";
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    std::thread creator([fd] {
        usleep(50000);
        ASSERT_EQ(ftruncate(fd, 256), 0);
    });
    base::shared_memory_t opener;
    EXPECT_TRUE(opener.open_or_create(name("late"), 16));
    EXPECT_EQ(opener.size(), 256u);
    creator.join();
    close(fd);
}

TEST_F(shared_memory_test, move_takes_the_mapping_and_closes_the_source) {
    base::shared_memory_t source;
    ASSERT_TRUE(source.create(name("seg"), 48));
    void* address = source.address();
    base::shared_memory_t target(std::move(source));
    EXPECT_TRUE(target.is_valid());
    EXPECT_EQ(target.address(), address);
    EXPECT_EQ(target.size(), 48u);
    EXPECT_TRUE(target.created());
    EXPECT_STREQ(target.system_name().c_str(), (scope_ + "_seg").c_str());
    EXPECT_FALSE(source.is_valid());
    EXPECT_EQ(source.address(), nullptr);
    EXPECT_TRUE(source.system_name().empty());
    source.close();  // closing the moved-from object touches nothing
    EXPECT_TRUE(target.is_valid());
}

TEST_F(shared_memory_test, copy_in_stops_at_the_mapping_end) {
    base::shared_memory_t segment;
    ASSERT_TRUE(segment.create(name("seg"), 8));
    const char bytes[16] = "0123456789abcde";
    segment.copy_in(bytes, sizeof bytes);  // only 8 bytes fit
    EXPECT_EQ(memcmp(segment.address(), "01234567", 8), 0);
    base::shared_memory_t closed;
    closed.copy_in(bytes, sizeof bytes);  // nothing mapped, nothing done
}

TEST_F(shared_memory_test, close_keeps_the_object_for_others) {
    base::shared_memory_t segment;
    ASSERT_TRUE(segment.create(name("seg"), 8));
    segment.close();
    EXPECT_FALSE(segment.is_valid());
    EXPECT_FALSE(segment.created());
    EXPECT_TRUE(base::shared_memory_t::exists(name("seg")));
    EXPECT_TRUE(base::shared_memory_t::remove(name("seg")));
    EXPECT_FALSE(base::shared_memory_t::remove(name("seg")));
}

// Another process truncates the object: the faulting access reads zeros,
// the mapping is flagged broken, and the process lives on. A second,
// untouched mapping is not affected.
TEST_F(shared_memory_test, object_shrunk_under_the_mapping_reads_zeros_and_is_flagged) {
    base::shared_memory_t victim;
    base::shared_memory_t bystander;
    ASSERT_TRUE(victim.create(name("victim"), 3 * 4096));
    ASSERT_TRUE(bystander.create(name("bystander"), 4096));
    std::memset(victim.address(), 0x11, 3 * 4096);
    std::memset(bystander.address(), 0x22, 4096);
    EXPECT_FALSE(victim.broken());
    const uint64_t absorbed = base::sigbus_guard_t::absorbed_count();
    ASSERT_EQ(truncate(path("victim").c_str(), 4096), 0);
    auto* bytes = static_cast<volatile uint8_t*>(victim.address());
    EXPECT_EQ(bytes[2 * 4096 + 5], 0);  // beyond the new end: absorbed
    EXPECT_TRUE(victim.broken());
    EXPECT_EQ(base::sigbus_guard_t::absorbed_count(), absorbed + 1);
    EXPECT_EQ(bytes[0], 0);  // the whole mapping is zeros now
    bytes[7] = 9;            // and stays writable
    EXPECT_FALSE(bystander.broken());
    EXPECT_EQ(static_cast<uint8_t*>(bystander.address())[100], 0x22);
    victim.close();
    EXPECT_FALSE(victim.broken());
}

TEST_F(shared_memory_test, object_of_another_user_is_refused_or_replaced) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give an object to another user";
    const std::string planted = path("planted");
    int fd = open(planted.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 64), 0);
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    close(fd);
    base::shared_memory_t refused;
    EXPECT_FALSE(refused.open_existing(name("planted")));
    EXPECT_FALSE(refused.open_or_create(name("planted"), 64));
    base::shared_memory_t trusting;
    trusting.set_allowed_owner(65534);
    EXPECT_TRUE(trusting.open_existing(name("planted")));
    trusting.close();
    base::shared_memory_t replacing;
    replacing.set_replace_foreign(true);
    ASSERT_TRUE(replacing.open_or_create(name("planted"), 128));
    EXPECT_TRUE(replacing.created());
    EXPECT_EQ(replacing.size(), 128u);
    struct stat info;
    ASSERT_EQ(stat(planted.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, geteuid());
}

TEST_F(shared_memory_test, creating_with_size_zero_ends_the_process) {
    const base::object_name_t n = name("zero");
    for (base::shared_memory_t::open_mode_t mode :
         {base::shared_memory_t::open_or_create_mode, base::shared_memory_t::create_mode}) {
        EXPECT_EXIT(
            {
                base::shared_memory_t segment;
                segment.open(n, mode, 0);
            },
            testing::KilledBySignal(SIGABRT), "needs a size");
    }
}

}  // namespace

namespace {

// Objects inside a folder are reached relative to its descriptor: a link
// or a FIFO planted under an object's name is refused, without blocking.
TEST(shared_memory_in_folder, only_regular_files_of_the_folder_are_mapped) {
    test::temp_dir_t dir;
    const int folder = open(dir.path().c_str(), O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const base::object_name_t seg = base::object_name_t::make_local("qxf", "seg");
    {
        base::shared_memory_t creator;
        creator.set_folder(folder);
        ASSERT_TRUE(creator.create(seg, 64));
        base::shared_memory_t opener;
        opener.set_folder(folder);
        ASSERT_TRUE(opener.open_existing(seg));
        static_cast<char*>(creator.address())[3] = 'x';
        EXPECT_EQ(static_cast<char*>(opener.address())[3], 'x');
        EXPECT_TRUE(base::shared_memory_t::exists(seg, folder));
        EXPECT_FALSE(base::shared_memory_t::exists(seg)) << "nothing in /dev/shm";
        EXPECT_TRUE(base::shared_memory_t::remove(seg, folder));
        EXPECT_FALSE(base::shared_memory_t::exists(seg, folder));
    }
    const std::string target = dir.file("target");
    test::write_file(target, std::string(64, 'a'));
    struct row_t {
        const char* name;
        std::function<void(const std::string&)> plant;
    };
    const row_t rows[] = {
        {"link", [&](const std::string& at) { ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0); }},
        {"fifo", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string at = dir.file(seg.system_name().c_str());
        row.plant(at);
        base::shared_memory_t opener;
        opener.set_folder(folder);
        EXPECT_FALSE(opener.open_existing(seg));
        base::shared_memory_t creator;
        creator.set_folder(folder);
        EXPECT_FALSE(creator.open_or_create(seg, 64));
        EXPECT_EQ(test::read_file(target), std::string(64, 'a')) << "the link was followed";
        if (rmdir(at.c_str()) != 0)
            unlink(at.c_str());
    }
    close(folder);
}

}  // namespace
