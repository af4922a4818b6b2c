// Objects published to the other processes of one user.
#include "quiver/interproc/qipc_object_storage.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_handshake.h"
#include "tests/quiver/code_of.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"

namespace {

using test::code_of;

using quiver::qipc_object_storage_t;
using quiver::qipc_process_slot_t;

base::guid_t id_of(uint64_t n) { return base::guid_t::make(0x5157, n); }

quiver::rpc_stub_address_t stub_of(uint32_t thread, uint64_t handle) {
    quiver::rpc_stub_address_t out;
    out.owner.process_id = uint32_t(getpid());
    out.owner.thread_id = thread;
    out.iid = base::guid_t::make(1, 2);
    out.object = handle;
    out.offset = 8;
    return out;
}

class qipc_object_storage_test : public testing::Test {
protected:
    ~qipc_object_storage_test() override {
        base::set_custom_prefix(nullptr);
        qipc_object_storage_t::set_slot_counts(32, 32);
    }
    void TearDown() override { EXPECT_EQ(scope_.shm_objects(), 0) << "objects left"; }

    // The storage's files lie in the folder of their user.
    static std::string folder(uid_t uid) { return quiver::qipc_folder_path(uid).c_str(); }
    std::string shm(const base::string_t& system_name) const {
        return folder(geteuid()) + "/" + system_name.c_str();
    }
    off_t size_of(const base::string_t& system_name) const {
        struct stat info;
        return stat(shm(system_name).c_str(), &info) == 0 ? info.st_size : -1;
    }
    // The table as another process of this user could write it.
    qipc_process_slot_t* map_table() {
        const std::string path = folder(geteuid()) + "/" + prefix_ + "_qipcststobjproc_" +
                                 std::to_string(geteuid()) + "_1024";
        int fd = open(path.c_str(), O_RDWR);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return nullptr;
        void* map = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return map == MAP_FAILED ? nullptr : static_cast<qipc_process_slot_t*>(map);
    }

    test::name_scope_t scope_{"qxqs"};
    std::string prefix_ = scope_.text();
    bool prefix_set_ = (base::set_custom_prefix(prefix_.c_str()), true);
};

TEST_F(qipc_object_storage_test, first_process_takes_slot_zero_and_grows_by32) {
    qipc_object_storage_t storage;
    EXPECT_FALSE(storage.is_open());
    ASSERT_TRUE(storage.store(id_of(1), stub_of(7, 101)));
    EXPECT_TRUE(storage.is_open());
    const uint32_t pid = uint32_t(getpid());
    EXPECT_EQ(size_of(qipc_object_storage_t::segment_system_name(pid, 32)), 2304);
    qipc_process_slot_t* table = map_table();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].process_id, pid);
    EXPECT_EQ(table[0].slot_count, 32u);

    for (uint64_t n = 2; n <= 33; ++n)
        ASSERT_TRUE(storage.store(id_of(n), stub_of(7, 100 + n)));
    EXPECT_EQ(size_of(qipc_object_storage_t::segment_system_name(pid, 32)), -1);
    EXPECT_EQ(size_of(qipc_object_storage_t::segment_system_name(pid, 64)), 64 * 72);
    EXPECT_EQ(table[0].slot_count, 64u);
    for (uint64_t n = 1; n <= 33; ++n) {
        quiver::rpc_stub_address_t found;
        ASSERT_TRUE(storage.lookup(id_of(n), found, false)) << n;
        EXPECT_EQ(found, stub_of(7, 100 + n));
    }
    munmap(table, 8192);
}

// The last process of a storage removes its mutex file; one that opened
// the mutex before then must not go on with a mutex nobody else finds.
TEST_F(qipc_object_storage_test, a_mutex_removed_by_the_last_process_is_opened_again) {
    const std::string mutex_path =
        folder(geteuid()) + "/" + prefix_ + "_qipcststobjmtx_" + std::to_string(geteuid());
    auto last = std::make_unique<qipc_object_storage_t>();
    ASSERT_TRUE(last->store(id_of(1), stub_of(7, 1)));
    qipc_object_storage_t waiting;  // opened the same mutex, holds no slot
    last.reset();                   // the last slot goes: table and mutex removed
    ASSERT_NE(access(mutex_path.c_str(), F_OK), 0);

    ASSERT_TRUE(waiting.store(id_of(2), stub_of(7, 2)));
    EXPECT_EQ(access(mutex_path.c_str(), F_OK), 0) << "the operation ran under a removed mutex";
    qipc_object_storage_t later;
    quiver::rpc_stub_address_t found;
    EXPECT_TRUE(later.lookup(id_of(2), found, false));
}

TEST_F(qipc_object_storage_test, duplicate_and_empty_ids) {
    qipc_object_storage_t storage;
    EXPECT_FALSE(storage.remove(id_of(1)));  // nothing stored yet
    ASSERT_TRUE(storage.store(id_of(1), stub_of(7, 1)));
    EXPECT_FALSE(storage.store(id_of(1), stub_of(7, 2)));
    const base::guid_t empty;
    quiver::rpc_stub_address_t out;
    EXPECT_EQ(code_of([&] { (void)storage.store(empty, stub_of(7, 1)); }), quiver::e_invalidarg);
    EXPECT_EQ(code_of([&] { (void)storage.lookup(empty, out, false); }), quiver::e_invalidarg);
    EXPECT_EQ(code_of([&] { (void)storage.remove(empty); }), quiver::e_invalidarg);
    EXPECT_TRUE(storage.lookup(id_of(1), out, false));
    EXPECT_FALSE(storage.lookup(id_of(1), out, true));
    EXPECT_TRUE(storage.remove(id_of(1)));
    EXPECT_FALSE(storage.lookup(id_of(1), out, false));
}

TEST_F(qipc_object_storage_test, remove_by_address_clears_every_entry_of_it) {
    qipc_object_storage_t storage;
    ASSERT_TRUE(storage.store(id_of(1), stub_of(7, 1)));
    ASSERT_TRUE(storage.store(id_of(2), stub_of(8, 2)));
    ASSERT_TRUE(storage.store(id_of(3), stub_of(7, 3)));
    storage.remove_by_address(stub_of(7, 0).owner);
    quiver::rpc_stub_address_t out;
    EXPECT_FALSE(storage.lookup(id_of(1), out, false));
    EXPECT_TRUE(storage.lookup(id_of(2), out, false));
    EXPECT_FALSE(storage.lookup(id_of(3), out, false));
}

TEST_F(qipc_object_storage_test, another_process_finds_the_object_until_its_publisher_dies) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qipc_object_storage_t storage;
        const bool stored = storage.store(id_of(9), stub_of(3, 42));
        (void)!write(ready[1], &stored, 1);
        for (;;)
            pause();
    }
    bool stored = false;
    ASSERT_EQ(read(ready[0], &stored, 1), 1);
    ASSERT_TRUE(stored);
    qipc_object_storage_t storage;
    quiver::rpc_stub_address_t out;
    ASSERT_TRUE(storage.lookup(id_of(9), out, true));
    EXPECT_EQ(out.object, 42u);
    EXPECT_EQ(out.owner.thread_id, 3u);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(storage.lookup(id_of(9), out, true));
    EXPECT_EQ(size_of(qipc_object_storage_t::segment_system_name(uint32_t(child), 32)), -1);
    qipc_process_slot_t* table = map_table();
    ASSERT_NE(table, nullptr);
    for (uint32_t i = 0; i < qipc_object_storage_t::process_slots; ++i)
        EXPECT_NE(table[i].process_id, uint32_t(child));
    munmap(table, 8192);
    close(ready[0]);
    close(ready[1]);
}

// Lookups keep other processes' segments mapped: a publisher that starts
// over under the same pid (its segment a new file of the same name) and
// one whose segment grew are seen as they are now.
TEST_F(qipc_object_storage_test, kept_mappings_follow_a_publisher_that_starts_over_or_grows) {
    int commands[2], done[2];
    ASSERT_EQ(pipe(commands), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(commands[1]);
        auto storage = std::make_unique<qipc_object_storage_t>();
        bool ok = storage->store(id_of(9), stub_of(3, 9));
        (void)!write(done[1], &ok, 1);
        char command;
        while (read(commands[0], &command, 1) == 1) {
            if (command == 'r') {  // withdraws everything, then "_32" again
                storage.reset();
                storage = std::make_unique<qipc_object_storage_t>();
                ok = storage->store(id_of(50), stub_of(4, 50));
            }
            if (command == 'g')  // past 32 entries: "_64"
                for (uint32_t i = 0; i < 40; ++i)
                    ok = storage->store(id_of(100 + i), stub_of(3, 100 + i)) && ok;
            (void)!write(done[1], &ok, 1);
        }
        storage.reset();
        _exit(0);
    }
    close(commands[0]);
    auto step = [&](char command) {
        bool ok = false;
        if (command != 0 && write(commands[1], &command, 1) != 1)
            return false;
        return read(done[0], &ok, 1) == 1 && ok;
    };
    ASSERT_TRUE(step(0));
    qipc_object_storage_t storage;
    quiver::rpc_stub_address_t out;
    ASSERT_TRUE(storage.lookup(id_of(9), out, true));  // maps the child's segment

    ASSERT_TRUE(step('r'));
    EXPECT_FALSE(storage.lookup(id_of(9), out, true)) << "read from the removed segment";
    ASSERT_TRUE(storage.lookup(id_of(50), out, true)) << "the new segment not seen";
    EXPECT_EQ(out.object, 50u);

    ASSERT_TRUE(step('g'));
    ASSERT_TRUE(storage.lookup(id_of(139), out, true));
    EXPECT_EQ(out.object, 139u);
    ASSERT_TRUE(storage.lookup(id_of(50), out, true));
    EXPECT_EQ(out.object, 50u);

    close(commands[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(done[0]);
    close(done[1]);
}

TEST_F(qipc_object_storage_test, full_or_spoiled_table_fails_cleanly) {
    qipc_object_storage_t first;
    quiver::rpc_stub_address_t out;
    EXPECT_FALSE(first.lookup(id_of(1), out, false));  // claims slot 0
    qipc_process_slot_t* table = map_table();
    ASSERT_NE(table, nullptr);
    // Every other slot held by a live process (init), one with a count
    // that would size a huge mapping.
    for (uint32_t i = 1; i < qipc_object_storage_t::process_slots; ++i)
        table[i] = {1, 32};
    table[5].slot_count = 0xffffffffu;
    EXPECT_FALSE(first.lookup(id_of(1), out, false));

    {
        qipc_object_storage_t second;  // same pid: its slot is not new
        EXPECT_EQ(code_of([&] { (void)second.store(id_of(2), stub_of(1, 1)); }),
                  quiver::object_storage_error);
    }
    for (uint32_t i = 1; i < qipc_object_storage_t::process_slots; ++i)
        table[i] = {0, 0};
    munmap(table, 8192);
}

// Runs `body` in a child dropped to `nobody`; its result is the exit code.
int as_nobody(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(body());
    }
    int status = -1;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

mode_t mode_of(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Every user finds what root publishes, reading root's storage without
// writing a byte of it; root never sees what a user publishes.
TEST_F(qipc_object_storage_test, root_publishes_to_every_user_and_reads_only_its_own) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop a child to nobody";
    qipc_object_storage_t root;
    ASSERT_TRUE(root.store(id_of(1), stub_of(5, 77)));
    const std::string base = folder(0) + "/" + prefix_ + "_qipcststobj";
    EXPECT_EQ(mode_of(base + "proc_0_1024"), 0644u);
    EXPECT_EQ(mode_of(base + "obj_0_" + std::to_string(getpid()) + "_32"), 0644u);
    EXPECT_EQ(mode_of(base + "mtx_0"), 0600u);

    const int result = as_nobody([&] {
        qipc_object_storage_t user;
        quiver::rpc_stub_address_t found;
        if (!user.lookup(id_of(1), found, false) || found.object != 77 ||
            found.owner.thread_id != 5)
            return 1;
        if (open((base + "proc_0_1024").c_str(), O_RDWR) >= 0 ||
            open((base + "mtx_0").c_str(), O_RDONLY) >= 0)
            return 2;
        // The same id and another one in nobody's own storage.
        if (!user.store(id_of(1), stub_of(6, 1)) || !user.store(id_of(2), stub_of(6, 2)))
            return 3;
        if (!user.lookup(id_of(1), found, false) || found.object != 77)
            return 4;  // root's entry comes first
        return 0;
    });
    EXPECT_EQ(result, 0);
    quiver::rpc_stub_address_t found;
    EXPECT_FALSE(root.lookup(id_of(2), found, false)) << "root saw a user's entry";
    ASSERT_TRUE(root.lookup(id_of(1), found, false));
    EXPECT_EQ(found.object, 77u);
}

// A user's process keeps root's table and segments mapped between lookups:
// it still follows root's segment growing, root's storage made anew, and
// a root publisher that died.
TEST_F(qipc_object_storage_test, a_user_keeps_roots_storage_mapped_and_follows_its_changes) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop a child to nobody";
    struct ask_t {
        uint64_t id;
        uint64_t object;  // 0: not found
    };
    int asks[2], answers[2];
    ASSERT_EQ(pipe(asks), 0);
    ASSERT_EQ(pipe(answers), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        close(asks[1]);
        {
            qipc_object_storage_t user;
            ask_t ask;
            while (read(asks[0], &ask, sizeof(ask)) == ssize_t(sizeof(ask))) {
                quiver::rpc_stub_address_t found;
                const bool hit = user.lookup(id_of(ask.id), found, false);
                const char ok = hit ? found.object == ask.object : ask.object == 0;
                (void)!write(answers[1], &ok, 1);
            }
        }
        _exit(0);
    }
    close(asks[0]);
    auto expect = [&](uint64_t id, uint64_t object) {
        const ask_t ask{id, object};
        char ok = 0;
        return write(asks[1], &ask, sizeof(ask)) == ssize_t(sizeof(ask)) &&
               read(answers[0], &ok, 1) == 1 && ok == 1;
    };
    {
        qipc_object_storage_t root;
        ASSERT_TRUE(root.store(id_of(1), stub_of(5, 77)));
        EXPECT_TRUE(expect(1, 77));
        ASSERT_TRUE(root.remove(id_of(1)));
        EXPECT_TRUE(expect(1, 0)) << "a withdrawn entry still found";
        ASSERT_TRUE(root.store(id_of(1), stub_of(5, 78)));
        for (uint32_t i = 0; i < 40; ++i)  // past 32 entries: "_64"
            ASSERT_TRUE(root.store(id_of(100 + i), stub_of(5, 100 + i)));
        EXPECT_TRUE(expect(139, 139)) << "the grown segment not seen";
        EXPECT_TRUE(expect(1, 78));

        // A root publisher that died; only root frees its slot.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t publisher = fork();
        ASSERT_GE(publisher, 0);
        if (publisher == 0) {
            qipc_object_storage_t own;
            const char ok = own.store(id_of(5), stub_of(6, 5)) ? 1 : 0;
            (void)!write(ready[1], &ok, 1);
            pause();
            _exit(0);
        }
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        ASSERT_EQ(ok, 1);
        EXPECT_TRUE(expect(5, 5));
        kill(publisher, SIGKILL);
        ASSERT_EQ(waitpid(publisher, nullptr, 0), publisher);
        EXPECT_TRUE(expect(5, 0)) << "an entry of a dead root process handed out";
        close(ready[0]);
        close(ready[1]);
        quiver::rpc_stub_address_t found;
        EXPECT_FALSE(root.lookup(id_of(5), found, false));  // frees the dead slot
    }
    // Root's last storage went with its files; a new one is other files,
    // in the same folder (another file keeps it) and in a new one.
    const std::string keep = folder(0) + "/" + prefix_ + "_keep";
    for (const uint64_t object : {79, 80}) {
        SCOPED_TRACE(object == 79 ? "a new folder" : "the same folder");
        qipc_object_storage_t root;
        ASSERT_TRUE(root.store(id_of(1), stub_of(5, object)));
        EXPECT_TRUE(expect(1, object)) << "read from root's removed table or segment";
        EXPECT_TRUE(expect(139, 0));
        if (object == 79)
            test::write_file(keep, "");  // the folder outlives this storage
    }
    ::unlink(keep.c_str());
    ::rmdir(folder(0).c_str());  // what the storage would have removed
    close(asks[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(answers[0]);
    close(answers[1]);
}

TEST_F(qipc_object_storage_test, a_user_reading_while_root_rewrites_sees_whole_entries) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop a child to nobody";
    qipc_object_storage_t root;
    ASSERT_TRUE(root.store(id_of(50), stub_of(1, 1)));  // claims slot and segment
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        char byte;
        if (read(go[0], &byte, 1) != 1)
            _exit(101);
        int result = 2;  // no hit
        {
            qipc_object_storage_t user;  // gone, with its files, before _exit
            for (int i = 0; i < 20000 && result != 1; ++i) {
                quiver::rpc_stub_address_t found;
                if (!user.lookup(id_of(7), found, false))
                    continue;
                // Every version root writes has object == thread * 1000.
                const bool whole =
                    found.object == uint64_t(found.owner.thread_id) * 1000 && found.offset == 8;
                result = whole ? 0 : 1;
            }
        }
        _exit(result);
    }
    (void)!write(go[1], "g", 1);
    int status = -1;
    for (uint32_t n = 1; waitpid(child, &status, WNOHANG) == 0; ++n) {
        ASSERT_TRUE(root.store(id_of(7), stub_of(n, uint64_t(n) * 1000)));
        ASSERT_TRUE(root.remove(id_of(7)));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(go[0]);
    close(go[1]);
}

}  // namespace
