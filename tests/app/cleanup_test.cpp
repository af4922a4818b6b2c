#include "app/cleanup.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace app {
namespace {

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

TEST(stale_object_pid, reads_only_names_of_this_system) {
    struct case_t {
        const char* name;
        int32_t pid;
    };
    const case_t cases[] = {
        {"qx_mailbox_123_0_7_shm", 123},
        {"qx_connect_queue_45_0_mtx", 45},
        {"qx_mailbox_9_0_1_evt_subevt_0", 9},
        {"qx_642_lsystem_shm", 0},       // the namespace itself
        {"qxa_mailbox_123_0_7_shm", 0},  // another prefix
        {"qx_mailbox__0_7_shm", 0},
        {"qx_mailbox_12x_0_shm", 0},
        {"qx_mailbox_0_0_shm", 0},
        {"qx_mailbox_99999999999_0_shm", 0},
        {"qx_mailbox_123", 0},
        {"other_mailbox_1_0_shm", 0},
        {"qx_qipcmtx_31_32_0_41_42_0", 31},  // a queue: its receiver
        {"qx_qipcctrl_31_32_0_41_42_0", 31},
        {"qx_qipcq_31_32_0_41_42_0_3", 31},
        {"qx_qipcststobjobj_1000_77_32", 77},  // a storage segment: user, process
        {"qx_qipcststobjobj_77", 0},
        {"qx_qipcststobjproc_1000_1024", 0},  // the table stays with the storage
        {"qx_qipc_1000", 0},                  // the folder itself
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stale_object_pid(c.name, "qx"), c.pid);
    }
    EXPECT_EQ(stale_object_pid("_mailbox_1_0", ""), 0);
    EXPECT_EQ(stale_socket_pid("qipcgw_55_56_0"), 55);
    EXPECT_EQ(stale_socket_pid("qipcgw_"), 0);
    EXPECT_EQ(stale_socket_pid("other_55_56_0"), 0);
}

TEST(stale_object_pid, removes_only_dead_processes_objects_and_never_follows_links) {
    test::temp_dir_t shm, fifo, elsewhere;
    const std::string dead = std::to_string(::test::ended_pid());
    const std::string live = std::to_string(getpid());
    const std::string p = "qxc";
    auto shm_file = [&](const std::string& name) {
        test::write_file(shm.file(name), "x");
        return shm.file(name);
    };
    const std::string dead_mailbox = shm_file(p + "_mailbox_" + dead + "_0_1_shm");
    const std::string dead_mutex = shm_file(p + "_mailbox_" + dead + "_0_1_mtx");
    const std::string dead_queue = shm_file(p + "_connect_queue_" + dead + "_0_shm");
    const std::string live_mailbox = shm_file(p + "_mailbox_" + live + "_0_1_shm");
    const std::string space = shm_file(p + "_642_lsystem_shm");
    const std::string other = shm_file(p + "x_mailbox_" + dead + "_0_1_shm");
    // A planted link under a stale name: neither it nor its target goes.
    test::write_file(elsewhere.file("precious"), "keep");
    const std::string link = shm.file(p + "_mailbox_" + dead + "_0_2_shm");
    ASSERT_EQ(symlink(elsewhere.file("precious").c_str(), link.c_str()), 0);
    const std::string dead_fifo = fifo.file(p + "_mailbox_" + dead + "_0_1_evt_subevt_0");
    ASSERT_EQ(mkfifo(dead_fifo.c_str(), 0600), 0);
    const std::string not_fifo = fifo.file(p + "_mailbox_" + dead + "_0_3_evt_subevt_0");
    test::write_file(not_fifo, "plain file");

    EXPECT_EQ(remove_stale_objects(p.c_str(), false, shm.path().c_str(), fifo.path().c_str()), 4u);
    EXPECT_FALSE(exists(dead_mailbox));
    EXPECT_FALSE(exists(dead_mutex));
    EXPECT_FALSE(exists(dead_queue));
    EXPECT_FALSE(exists(dead_fifo));
    EXPECT_TRUE(exists(live_mailbox));
    EXPECT_TRUE(exists(space));
    EXPECT_TRUE(exists(other));
    EXPECT_TRUE(exists(link));
    EXPECT_TRUE(exists(not_fifo));
    EXPECT_EQ(test::read_file(elsewhere.file("precious")), "keep");
    // A process on its way out also takes its own objects.
    EXPECT_EQ(remove_stale_objects(p.c_str(), true, shm.path().c_str(), fifo.path().c_str()), 1u);
    EXPECT_FALSE(exists(live_mailbox));
    EXPECT_TRUE(exists(space));
}

TEST(stale_object_pid, removes_gateway_sockets_of_ended_processes_in_the_own_folder) {
    test::temp_dir_t shm, fifo;
    const std::string p = "qxs";
    const std::string folder = shm.file(p + "_qipc_" + std::to_string(geteuid()));
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    auto make_socket = [&](const std::string& name) {
        const std::string path = folder + "/" + name;
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        memcpy(address.sun_path, path.c_str(), path.size());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
        return path;
    };
    const std::string dead = std::to_string(::test::ended_pid());
    const std::string dead_socket = make_socket("qipcgw_" + dead + "_1_0");
    const std::string live_socket = make_socket("qipcgw_" + std::to_string(getpid()) + "_1_0");
    const std::string not_socket = folder + "/qipcgw_" + dead + "_2_0";
    test::write_file(not_socket, "plain file");
    const std::string dead_queue = shm.file(p + "_qipcq_" + dead + "_1_0_9_9_0_0");
    test::write_file(dead_queue, "x");
    // The pairs' queues lie in the folders too.
    const std::string dead_pair_queue = folder + "/" + p + "_qipcctrl_" + dead + "_1_0_9_9_0";
    test::write_file(dead_pair_queue, "x");

    EXPECT_EQ(remove_stale_objects(p.c_str(), false, shm.path().c_str(), fifo.path().c_str()), 3u);
    EXPECT_FALSE(exists(dead_socket));
    EXPECT_FALSE(exists(dead_queue));
    EXPECT_FALSE(exists(dead_pair_queue));
    EXPECT_TRUE(exists(live_socket));
    EXPECT_TRUE(exists(not_socket));
    unlink(live_socket.c_str());
    unlink(not_socket.c_str());
    rmdir(folder.c_str());
}

// A child that ends once the write end `fd` of its pipe closes; the
// parent keeps that end.
pid_t child_until_closed(int fds[2]) {
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        char byte;
        while (read(fds[0], &byte, 1) != 0) {}
        _exit(0);
    }
    close(fds[0]);
    return pid;
}

// What a service does on its way out: its children told to go (killed
// here, or ending as it scans) take their objects with them, so nothing of
// theirs stays once the service is gone. Another process's objects are
// not waited for.
TEST(await_named_children, lets_the_last_scan_remove_the_objects_of_children_that_end) {
    test::temp_dir_t shm, fifo;
    const std::string p = "qxw";
    int killed_pipe[2], ending_pipe[2];
    const pid_t killed = child_until_closed(killed_pipe);
    const pid_t ending = child_until_closed(ending_pipe);
    ASSERT_GT(killed, 0);
    ASSERT_GT(ending, 0);
    const std::string killed_queue =
        shm.file(p + "_connect_queue_" + std::to_string(killed) + "_0_evt_event_mtx");
    const std::string ending_queue =
        shm.file(p + "_connect_queue_" + std::to_string(ending) + "_0_shm");
    const std::string ending_fifo =
        fifo.file(p + "_connect_queue_" + std::to_string(ending) + "_0_evt_subevt_0");
    // Alive, and no child of this process.
    const std::string other = shm.file(p + "_mailbox_1_0_1_shm");
    for (const std::string& file : {killed_queue, ending_queue, other})
        test::write_file(file, "x");
    ASSERT_EQ(mkfifo(ending_fifo.c_str(), 0600), 0);

    // Not reaped yet: to the scan alone it would still count as running.
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    close(ending_pipe[1]);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(await_named_children(p.c_str(), 60000, shm.path().c_str(), fifo.path().c_str()), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(remove_stale_objects(p.c_str(), true, shm.path().c_str(), fifo.path().c_str()), 3u);
    EXPECT_FALSE(exists(killed_queue));
    EXPECT_FALSE(exists(ending_queue));
    EXPECT_FALSE(exists(ending_fifo));
    EXPECT_TRUE(exists(other));
    // Both were reaped by the wait.
    EXPECT_EQ(waitpid(killed, nullptr, WNOHANG), -1);
    EXPECT_EQ(waitpid(ending, nullptr, WNOHANG), -1);
    close(killed_pipe[1]);
}

// A child that runs on past the limit is counted and keeps its objects,
// which it removes itself when it ends.
TEST(await_named_children, leaves_a_child_running_past_the_limit_its_objects) {
    test::temp_dir_t shm, fifo;
    const std::string p = "qxl";
    int fds[2];
    const pid_t running = child_until_closed(fds);
    ASSERT_GT(running, 0);
    const std::string queue = shm.file(p + "_connect_queue_" + std::to_string(running) + "_0_shm");
    test::write_file(queue, "x");

    EXPECT_EQ(await_named_children(p.c_str(), 50, shm.path().c_str(), fifo.path().c_str()), 1u);
    EXPECT_EQ(remove_stale_objects(p.c_str(), true, shm.path().c_str(), fifo.path().c_str()), 0u);
    EXPECT_TRUE(exists(queue));
    close(fds[1]);
    int status = 0;
    EXPECT_EQ(waitpid(running, &status, 0), running);
}

// A child that removed its own objects needs no wait for its exit (a
// backend ending after its service's channel closed).
TEST(await_named_children, stops_waiting_for_a_child_that_removed_its_own_objects) {
    test::temp_dir_t shm, fifo;
    const std::string p = "qxr";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        char byte;
        // Once the parent has named it, removes its object and stays.
        if (read(fds[0], &byte, 1) != 1)
            _exit(1);
        const std::string own =
            shm.file(p + "_connect_queue_" + std::to_string(getpid()) + "_0_shm");
        unlink(own.c_str());
        while (read(fds[0], &byte, 1) != 0) {}
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(fds[0]);
    const std::string queue = shm.file(p + "_connect_queue_" + std::to_string(pid) + "_0_shm");
    test::write_file(queue, "x");
    ASSERT_EQ(write(fds[1], "g", 1), 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(await_named_children(p.c_str(), 60000, shm.path().c_str(), fifo.path().c_str()), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_FALSE(exists(queue));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "still running, not waited for";
    close(fds[1]);
    EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
}

}  // namespace
}  // namespace app
