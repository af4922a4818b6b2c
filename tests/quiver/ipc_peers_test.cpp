// Framework calls between this process (apartment A, on the test's
// thread) and peer processes driven through the qipc_peer program: three
// processes, versions, deaths, hostile peers and other users.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/interprocess_mutex.h"
#include "base/system/folders.h"
#include "quiver/interproc/ipc_apartment.h"
#include "quiver/interproc/qipc_handshake.h"
#include "quiver/runtime.h"
#include "tests/quiver/code_of.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/ordered_module.h"
#include "tests/support/child_process.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace quiver {
namespace {

using test::echo_object_t;
using test::i_echo_t;
using clock_type = std::chrono::steady_clock;
using peer_process_t = ::test::child_process_t;

rpc_address_t parse_address(const std::string& text) {
    rpc_address_t out;
    unsigned pid = 0, tid = 0, fiber = 0;
    if (sscanf(text.c_str(), "%u_%u_%u", &pid, &tid, &fiber) == 3) {
        out.process_id = pid;
        out.thread_id = tid;
        out.fiber = fiber;
    }
    return out;
}

// The peer program's object ids: {0x1bc0, n}.
constexpr iid_t peer_id(uint32_t n) { return iid_t{0x1bc0, n}; }

// Keeps the peer it is given; depth 1 also calls it.
class keeper_t final : public object_t<i_echo_t> {
public:
    keeper_t() { ++test::live_objects(); }
    ~keeper_t() override { --test::live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == test::iid_echo || id == iid_base)
            return answer(static_cast<i_echo_t*>(this));
        return nullptr;
    }
    uint64_t bounce(const iface_ptr_t<i_echo_t>& peer, uint32_t depth) override {
        kept = peer;
        return depth == 1 && peer ? peer->bounce({}, 0) : 0;
    }
    void note(uint32_t) override {}
    void fail(bool) override {}
    iface_ptr_t<i_echo_t> kept;
};

class ipc_peers_test_t : public testing::Test {
protected:
    static void SetUpTestSuite() {
        app::register_module();
        test::register_echo_module();
        test::register_ordered_module();
        register_interproc_apartment();
    }
    ipc_peers_test_t() {
        base::set_custom_prefix(scope_.text().c_str());
        base::set_temp_folder(temp_.path().c_str());
    }
    ~ipc_peers_test_t() override {
        base::set_custom_prefix(nullptr);
        base::set_temp_folder("");
    }
    void TearDown() override {
        // Every peer leaves (the end of its input, which a peer the test
        // killed cannot fail on); A notices, then closes.
        for (auto& peer : peers_)
            if (peer->wait_exit_for(0) == peer_process_t::timed_out)
                peer->close_input();
        for (auto& peer : peers_)
            step_until([&] { return peer->wait_exit_for(0) != peer_process_t::timed_out; });
        if (runtime_)
            step_for(100);
        peers_.clear();
        served_.clear();
        runtime_.reset();
        EXPECT_EQ(test::live_objects(), 0);
        EXPECT_EQ(scope_.shm_objects(), 0) << "objects left in /dev/shm: " << leftovers();
        EXPECT_EQ(::test::count_prefixed(temp_.path(), ""), 2)
            << "something written to the temporary folder";
    }

    std::string leftovers() const {
        std::string names;
        if (DIR* d = opendir("/dev/shm")) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.compare(0, scope_.text().size(), scope_.text()) != 0)
                    continue;
                names += name + " ";
                // A folder left behind: what it still holds.
                if (DIR* inner = opendir(("/dev/shm/" + name).c_str())) {
                    while (dirent* f = readdir(inner))
                        if (f->d_name[0] != '.')
                            names += "(" + std::string(f->d_name) + ") ";
                    closedir(inner);
                }
            }
            closedir(d);
        }
        return names;
    }

    // Files of this scope's folder that belong to the apartments of `pid`
    // as a receiver: its gateway sockets and the queues it reads.
    size_t files_of_process(pid_t pid) const {
        size_t count = 0;
        const std::string folder =
            "/dev/shm/" + scope_.text() + "_qipc_" + std::to_string(geteuid());
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                for (const char* kind : {"qipcgw_", "qipcmtx_", "qipcctrl_", "qipcq_"})
                    if (name.find(kind + std::to_string(pid) + "_") != std::string::npos)
                        ++count;
            }
            closedir(d);
        }
        return count;
    }

    // A's runtime on this thread, serving echo 31 under peer_id(1).
    void start_own() {
        runtime_.emplace(flag_interproc);
        served_ = iface_ptr_t<echo_object_t>(new echo_object_t(31));
        ASSERT_TRUE(storage()->set_object(peer_id(1), test::iid_echo,
                                          iface_ptr_t<i_base_t>(served_.peek())));
    }
    iface_ptr_t<i_interproc_apartment_t> storage() {
        return query<i_interproc_apartment_t>(get_runtime()->get_interproc_object_storage());
    }
    ipc_apartment_t& own() {
        iface_ptr_t<i_rpc_apartment_t> apartment = query<i_rpc_apartment_provider_t>(get_runtime())
                                                       ->get_rpc_apartment(apartment_interproc);
        return *dynamic_cast<ipc_apartment_t*>(apartment.peek());
    }
    std::string own_address() { return qipc_address_text(own().get_rpc_address()).c_str(); }

    // A peer process, as `uid` when not negative.
    peer_process_t& start_peer(int uid = -1) {
        std::vector<std::string> argv{::test::helper_path("qipc_peer"), scope_.text()};
        if (uid >= 0)
            argv.push_back(std::to_string(uid));
        ::test::child_options_t options;
        options.capture_output = true;
        options.feed_input = true;
        peers_.push_back(std::make_unique<peer_process_t>(argv, options));
        return *peers_.back();
    }
    // One command; A is served while the peer works on it.
    std::string ask(peer_process_t& peer, const std::string& line) {
        peer.write_line(line);
        const auto until = clock_type::now() + std::chrono::seconds(10);
        while (clock_type::now() < until) {
            std::string answer = peer.read_line(1);
            if (!answer.empty())
                return answer;
            if (runtime_)
                get_runtime()->step();
        }
        return "timeout";
    }
    bool step_until(const std::function<bool()>& done,
                    uint32_t timeout_ms = ::test::wait_ceiling_ms) {
        const auto until = clock_type::now() + std::chrono::milliseconds(timeout_ms);
        while (!done()) {
            if (clock_type::now() > until)
                return false;
            if (runtime_)
                get_runtime()->step();
            usleep(500);
        }
        return true;
    }
    // A publishes a keeper (peer_id 2); C publishes 77 (peer_id 3); B
    // holds proxies of both.
    struct three_t {
        iface_ptr_t<keeper_t> keeper;
        peer_process_t* b = nullptr;
        peer_process_t* c = nullptr;
    };
    three_t start_three() {
        start_own();
        three_t three;
        three.keeper = iface_ptr_t<keeper_t>(new keeper_t());
        EXPECT_TRUE(storage()->set_object(peer_id(2), test::iid_echo,
                                          iface_ptr_t<i_base_t>(three.keeper.peek())));
        three.b = &start_peer();
        three.c = &start_peer();
        EXPECT_EQ(ask(*three.c, "publish 3 77"), "ok");
        EXPECT_EQ(ask(*three.b, "get 2"), "ok");
        EXPECT_EQ(ask(*three.b, "get 3"), "ok");
        return three;
    }
    void step_for(int ms) {
        step_until([] { return false; }, ms);
    }

    ::test::name_scope_t scope_{"qxip"};
    ::test::temp_dir_t temp_;
    std::vector<std::unique_ptr<peer_process_t>> peers_;
    std::optional<runtime_guard_t> runtime_;
    iface_ptr_t<echo_object_t> served_;
};

// B passes its proxy of C's object to A: A then calls C directly, C
// counts A, and C's object goes once every holder has let go.
TEST_F(ipc_peers_test_t, a_proxy_forwarded_through_a_third_process_reaches_its_owner) {
    three_t three = start_three();
    iface_ptr_t<keeper_t>& keeper = three.keeper;
    peer_process_t& b = *three.b;
    peer_process_t& c = *three.c;
    ASSERT_EQ(ask(c, "unpublish 3"), "ok") << "B's proxy alone keeps it now";
    EXPECT_EQ(ask(b, "pass 2 3 1"), "ok 77") << "A called C through the forwarded proxy";
    ASSERT_TRUE(keeper->kept);
    EXPECT_EQ(keeper->kept->bounce({}, 0), 77u);
    EXPECT_EQ(ask(b, "release 3"), "ok");
    EXPECT_EQ(ask(b, "release 2"), "ok");
    EXPECT_EQ(ask(c, "live"), "ok 1") << "A's reference keeps C's object";
    EXPECT_EQ(ask(c, "watched"), "ok " + std::to_string(getpid()) + ":1") << "C counts A alone";
    keeper->kept.clear();
    EXPECT_EQ(own().proxy_count(), 0u);
    EXPECT_TRUE(step_until([&] { return ask(c, "live") == "ok 0"; }))
        << "C's object outlived its last holder";
    EXPECT_TRUE(storage()->unset_object(peer_id(2)));
    keeper.clear();
}

// The peer declares the interface with its methods in the opposite
// order under the same MIDs: every call still reaches its own member.
TEST_F(ipc_peers_test_t, calls_reach_members_by_method_id_not_by_slot) {
    start_own();
    peer_process_t& b = start_peer();
    ASSERT_EQ(ask(b, "publish-ordered 5"), "ok");
    iface_ptr_t<test::i_ordered_t> proxy =
        query<test::i_ordered_t>(storage()->get_object(peer_id(5)));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->first(), 1u);
    EXPECT_EQ(proxy->second(40), 42u);
    EXPECT_EQ(proxy->third("abcd"), 12u);
    proxy.clear();
    EXPECT_EQ(ask(b, "unpublish 5"), "ok");
}

// The same set-up, then C dies: A, which holds C's object only through
// what B gave it, learns it.
TEST_F(ipc_peers_test_t, the_death_of_a_process_known_through_a_third_is_noticed) {
    three_t three = start_three();
    iface_ptr_t<keeper_t>& keeper = three.keeper;
    peer_process_t& c = *three.c;
    ASSERT_EQ(ask(*three.b, "pass 2 3 0"), "ok 0");
    ASSERT_TRUE(keeper->kept);
    EXPECT_EQ(own().watched_processes().count(c.pid()), 1u);
    EXPECT_GT(files_of_process(c.pid()), 0u) << "C's gateway and B's queue to C";
    // B cannot notice C's end before A does: what C left is A's to remove,
    // B's queue to C included.
    three.b->kill(SIGSTOP);
    c.kill(SIGKILL);
    // Without B's help: no reply or time-out of B's stands in.
    EXPECT_TRUE(
        step_until([&] { return !query<i_proxy_control_t>(keeper->kept)->is_connected(); }));
    EXPECT_EQ(files_of_process(c.pid()), 0u) << leftovers();
    three.b->kill(SIGCONT);
    EXPECT_EQ(::test::code_of([&] { keeper->kept->bounce({}, 0); }), rpc_e_disconnected);
    EXPECT_EQ(own().watched_processes().count(c.pid()), 0u) << "a dead pid keeps no count";
    EXPECT_EQ(own().process_watcher_count(), own().watched_processes().size());
    keeper->kept.clear();
    EXPECT_TRUE(storage()->unset_object(peer_id(2)));
    keeper.clear();
}

// The process watch alone: a proxy of an apartment A has no pair with.
TEST_F(ipc_peers_test_t, a_peer_without_a_pair_is_watched_until_it_ends) {
    start_own();
    peer_process_t& b = start_peer();
    const std::string answer = ask(b, "pid");
    ASSERT_EQ(answer.compare(0, 3, "ok "), 0) << answer;
    const pid_t pid = pid_t(std::stoi(answer.substr(3)));
    rpc_stub_address_t stub;
    stub.owner.process_id = uint32_t(pid);
    stub.owner.thread_id = uint32_t(pid);
    stub.iid = test::iid_echo;
    stub.object = 5;
    rpc_stub_address_t second = stub;
    second.object = 6;
    iface_ptr_t<i_base_t> one = own().acquire_rpc_stub(stub, false);
    iface_ptr_t<i_base_t> two = own().acquire_rpc_stub(second, false);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(own().watched_processes().at(pid), 2u);
    EXPECT_EQ(own().process_watcher_count(), 1u) << "one watch per process";
    b.kill(SIGKILL);  // not reaped yet: a zombie has ended too
    EXPECT_TRUE(step_until([&] { return !query<i_proxy_control_t>(one)->is_connected(); }));
    EXPECT_FALSE(query<i_proxy_control_t>(two)->is_connected());
    EXPECT_EQ(own().process_watcher_count(), 0u);
    one.clear();
    two.clear();
    (void)b.wait_exit();
}

// A peer whose control block names another version: its stubs are not
// acquired, its references not counted.
TEST_F(ipc_peers_test_t, peers_of_another_version_are_refused) {
    struct row_t {
        const char* name;
        uint32_t word;  // version in the low half, min_version in the high
        error_code_t expected;
    };
    const row_t rows[] = {
        {"min_version 2", 1u | (2u << 16), interproc_remote_version_too_new},
        {"version 0", 0u | (1u << 16), interproc_remote_version_too_old},
    };
    start_own();
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        peer_process_t& b = start_peer();
        ASSERT_EQ(ask(b, "publish 4 9"), "ok");
        iface_ptr_t<i_echo_t> remote = query<i_echo_t>(storage()->get_object(peer_id(4)));
        ASSERT_TRUE(remote);
        EXPECT_EQ(remote->bounce({}, 0), 9u) << "pairs A with B";
        const rpc_stub_address_t stub = query<i_proxy_control_t>(remote)->get_stub_address();
        // A reference B would hold on A's object.
        const rpc_stub_address_t mine =
            own().export_interface(static_cast<i_echo_t*>(served_.peek()), test::iid_echo);
        rpc_ref_t ref{test::iid_echo, mine.object, stub.owner};
        own().add_rpc_ref(ref);
        EXPECT_EQ(own().reference_count(ref), 1u) << "same version: counted";
        own().rem_rpc_ref(ref, 1);
        ASSERT_EQ(ask(b, "poke-own " + own_address() + " 18 " + std::to_string(row.word)), "ok");
        EXPECT_EQ(::test::code_of([&] { (void)own().acquire_rpc_stub(stub, false); }),
                  row.expected);
        own().add_rpc_ref(ref);
        EXPECT_EQ(own().reference_count(ref), 0u) << "no effect";
        remote.clear();
        b.write_line("exit");
        step_until([&] { return b.wait_exit_for(0) != peer_process_t::timed_out; });
    }
}

// A hostile peer pairs honestly with A, then spoils what it is an end
// of. A breaks that pair only, and goes on serving C.
TEST_F(ipc_peers_test_t, a_hostile_peer_loses_its_pair_and_a_serves_the_others) {
    struct row_t {
        const char* name;
        std::vector<std::string> deed;
        bool breaks;  // else the pair stays and the bad message is dropped
    };
    const std::string ring = "raw-ring";
    const row_t rows[] = {
        {"queue truncated to 0", {"raw-truncate queue 0", "raw-poke 12 8", ring}, true},
        {"queue truncated to 100", {"raw-truncate queue 100", "raw-poke 12 8000", ring}, true},
        {"control block truncated", {"raw-truncate ctrl 0", ring}, true},
        {"mutex truncated", {"raw-truncate mtx 0", ring}, true},
        {"mutex scribbled", {"raw-scribble", ring}, true},
        {"mutex held", {"raw-lock 600"}, true},
        {"read_pos at the capacity", {"raw-poke 8 16000", ring}, true},
        {"write_pos past capacity", {"raw-poke 12 20000", ring}, true},
        {"capacity past the mapping", {"raw-poke 4 1048576", ring}, true},
        {"capacity above 64 MiB", {"raw-poke 4 2147483647", ring}, true},
        {"capacity 0, records pending",
         {"raw-poke-queue 0 4", "raw-poke 12 8", "raw-poke 4 0", ring},
         true},
        {"generation without a file", {"raw-poke 0 5", ring}, true},
        {"backup flag", {"raw-poke 16 65792", ring}, true},
        {"record length past write_pos", {"raw-poke-queue 0 100", "raw-poke 12 8", ring}, true},
        {"record length 0xffffffff", {"raw-poke-queue 0 4294967295", "raw-poke 12 8", ring}, true},
        {"next generation a FIFO", {"raw-fifo", "raw-poke 0 1", ring}, true},
        {"reply address of another", {"raw-request 1 OTHER sync"}, true},
        {"release with another holder", {"raw-release HANDLE OTHER"}, true},
        {"logout of another", {"raw-logout OTHER"}, true},
        {"query with another asker", {"raw-query HANDLE OTHER"}, true},
        {"a handle released already",
         {"raw-release HANDLE self", "raw-request HANDLE self"},
         false},
        {"handle 0", {"raw-request 0 self"}, false},
        {"random handle", {"raw-request 8421357 self"}, false},
    };
    base::interprocess_mutex_t::set_lock_timeout_ms(200);
    start_own();
    peer_process_t& c = start_peer();
    ASSERT_EQ(ask(c, "get 1"), "ok");
    ASSERT_EQ(ask(c, "call 1 0"), "ok 31");
    const std::string c_address = ask(c, "address").substr(3);
    const std::string handle = std::to_string(
        own().export_interface(static_cast<i_echo_t*>(served_.peek()), test::iid_echo).object);
    rpc_ref_t c_ref{test::iid_echo, std::stoull(handle), parse_address(c_address)};
    ASSERT_EQ(own().reference_count(c_ref), 1u);
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        peer_process_t& b = start_peer();
        ASSERT_EQ(ask(b, "raw " + own_address()), "ok");
        ::test::trace_capture_t trace;
        for (std::string step : row.deed) {
            if (const size_t at = step.find("OTHER"); at != std::string::npos)
                step.replace(at, 5, c_address);
            if (const size_t at = step.find("HANDLE"); at != std::string::npos)
                step.replace(at, 6, handle);
            EXPECT_EQ(ask(b, step), "ok") << step;
        }
        step_for(50);
        EXPECT_EQ(ask(b, "raw-closed 1500"), row.breaks ? "ok closed" : "err open");
        EXPECT_EQ(ask(c, "spin 1 20"), "ok 20") << "A stopped serving C";
        EXPECT_EQ(own().reference_count(c_ref), 1u) << "C's count was touched";
        if (row.breaks) {
            EXPECT_TRUE(trace.contains(std::to_string(b.pid()))) << "no line names the peer";
        }
        b.write_line("exit");
        step_until([&] { return b.wait_exit_for(0) != peer_process_t::timed_out; });
        step_for(20);
    }
    base::interprocess_mutex_t::set_lock_timeout_ms(2000);
}

// Other users: root's apartment A and peers dropped to nobody (65534) or
// daemon (1).
constexpr int nobody = 65534;
constexpr int daemon_uid = 1;

struct file_mode_t {
    uid_t owner = uid_t(-1);
    mode_t mode = 0;
    bool link = false;
};
file_mode_t file_mode(const std::string& path) {
    file_mode_t out;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        out.owner = info.st_uid;
        out.mode = info.st_mode & 07777;
        out.link = S_ISLNK(info.st_mode);
    }
    return out;
}

TEST_F(ipc_peers_test_t, a_user_reaches_roots_objects_through_a_pair_in_its_own_folder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop peers to nobody";
    start_own();
    peer_process_t& n = start_peer(nobody);
    ASSERT_EQ(ask(n, "get 1"), "ok");
    EXPECT_EQ(ask(n, "call 1 0"), "ok 31");
    const std::string n_address = ask(n, "address").substr(3);
    const std::string user_folder = qipc_folder_path(nobody).c_str();
    const std::string root_folder = qipc_folder_path(0).c_str();
    const std::string pair = scope_.text() + "_qipcctrl_" + own_address() + "_" + n_address;
    const file_mode_t control = file_mode(user_folder + "/" + pair);
    EXPECT_EQ(control.owner, uid_t(nobody)) << "the pair's files belong to the user";
    EXPECT_EQ(control.mode, 0600u);
    EXPECT_EQ(file_mode(root_folder).mode, 0711u);
    EXPECT_EQ(file_mode(root_folder).owner, 0u);
    EXPECT_EQ(file_mode(user_folder).mode, 0700u);
    EXPECT_EQ(file_mode(user_folder).owner, uid_t(nobody));
    EXPECT_EQ(
        file_mode(qipc_socket_path(root_folder.c_str(), own().get_rpc_address()).c_str()).mode,
        0666u)
        << "every user reaches root's gateway; the handshake decides";
    EXPECT_EQ(ask(n, "ls " + root_folder), "err " + std::to_string(EACCES))
        << "a user lists root's folder";
    // Root's object storage: readable by all, written by root alone.
    int tables = 0;
    if (DIR* d = opendir(root_folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // Root's: "..._0" (mutex) and "..._0_<...>" (table, segments).
            if (name.compare(0, scope_.text().size(), scope_.text()) != 0 ||
                name.find("qipcststobj") == std::string::npos ||
                (name.find("_0_") == std::string::npos &&
                 name.compare(name.size() - 2, 2, "_0") != 0))
                continue;
            SCOPED_TRACE(name);
            const file_mode_t file = file_mode(root_folder + "/" + name);
            EXPECT_EQ(file.owner, 0u);
            EXPECT_EQ(file.mode, name.find("qipcststobjmtx") != std::string::npos ? 0600u : 0644u);
            ++tables;
        }
        closedir(d);
    }
    EXPECT_GE(tables, 3) << "mutex, table and segment";
}

TEST_F(ipc_peers_test_t, two_users_never_reach_each_other) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop peers to nobody and daemon";
    peer_process_t& d = start_peer(daemon_uid);
    const std::string d_address = ask(d, "address");
    ASSERT_EQ(d_address.compare(0, 3, "ok "), 0) << d_address;
    peer_process_t& n = start_peer(nobody);
    EXPECT_EQ(ask(n, "raw " + d_address.substr(3)), "err rpc_e_disconnected");
    EXPECT_EQ(ask(n, "ls " + std::string(qipc_folder_path(daemon_uid).c_str())),
              "err " + std::to_string(EACCES));
}

TEST_F(ipc_peers_test_t, root_replaces_a_squatted_folder_and_serves) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant what another user would";
    const std::string root_folder = qipc_folder_path(0).c_str();
    struct row_t {
        const char* name;
        std::function<void()> plant;
    };
    const row_t rows[] = {
        {"a folder of nobody's",
         [&] {
             ASSERT_EQ(mkdir(root_folder.c_str(), 0777), 0);
             ASSERT_EQ(chown(root_folder.c_str(), nobody, nobody), 0);
         }},
        {"a file",
         [&] {
             ::test::write_file(root_folder, "x");
             ASSERT_EQ(chown(root_folder.c_str(), nobody, nobody), 0);
         }},
        {"a link to /etc",
         [&] {
             ASSERT_EQ(symlink("/etc", root_folder.c_str()), 0);
             ASSERT_EQ(lchown(root_folder.c_str(), nobody, nobody), 0);
         }},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        row.plant();
        {
            ::test::trace_capture_t trace;
            start_own();
            EXPECT_TRUE(trace.contains("65534")) << "the squatter is not named";
        }
        const file_mode_t folder = file_mode(root_folder);
        EXPECT_FALSE(folder.link);
        EXPECT_EQ(folder.owner, 0u);
        EXPECT_EQ(folder.mode, 0711u);
        EXPECT_TRUE(base::is_directory("/etc/ssl") || base::is_directory("/etc"));
        peer_process_t& n = start_peer(nobody);
        ASSERT_EQ(ask(n, "get 1"), "ok");
        EXPECT_EQ(ask(n, "call 1 0"), "ok 31");
        n.write_line("exit");
        step_until([&] { return n.wait_exit_for(0) != peer_process_t::timed_out; });
        step_for(20);
        served_.clear();
        runtime_.reset();
    }
}

TEST_F(ipc_peers_test_t, a_user_whose_folder_was_squatted_refuses_to_start) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant what another user would";
    const std::string folder = qipc_folder_path(daemon_uid).c_str();
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
    peer_process_t& d = start_peer(daemon_uid);
    EXPECT_EQ(ask(d, "address").compare(0, 4, "err "), 0) << "daemon's apartment started";
    EXPECT_EQ(file_mode(folder).owner, uid_t(nobody)) << "a user's process removed it";
    (void)rmdir(folder.c_str());
}

// What one peer can make A hold is bounded: counts per holder, and pairs
// per user.
TEST_F(ipc_peers_test_t, a_peer_cannot_make_a_hold_without_bound) {
    start_own();
    const uint32_t saved = ipc_apartment_t::max_reference_count();
    ipc_apartment_t::set_max_reference_count(1000);
    peer_process_t& b = start_peer();
    ASSERT_EQ(ask(b, "raw " + own_address()), "ok");
    const uint64_t handle =
        own().export_interface(static_cast<i_echo_t*>(served_.peek()), test::iid_echo).object;
    ASSERT_EQ(ask(b, "raw-acquire " + std::to_string(handle) + " self 1001"), "ok");
    step_for(200);
    rpc_ref_t ref{test::iid_echo, handle,
                  parse_address(ask(b, "pid").substr(3) + "_" + ask(b, "pid").substr(3) + "_0")};
    EXPECT_EQ(own().reference_count(ref), 1000u) << "counts above the cap";
    ipc_apartment_t::set_max_reference_count(saved);

    // 300 more pairs from one user (C, this process's user, holds one).
    peer_process_t& c = start_peer();
    ASSERT_EQ(ask(c, "get 1"), "ok");
    ASSERT_EQ(ask(c, "call 1 0"), "ok 31");
    const int descriptors = ::test::count_prefixed("/proc/self/fd", "");
    peer_process_t& many = start_peer();
    EXPECT_EQ(ask(many, "raw-many " + own_address() + " 300"), "ok 254")
        << "256 pairs per user: B's, C's and 254 more";
    EXPECT_LT(::test::count_prefixed("/proc/self/fd", ""), descriptors + 254 + 16)
        << "a pair costs A more than its socket";
    EXPECT_EQ(ask(c, "call 1 0"), "ok 31") << "A stopped serving C";
}

// A stopped process is not dead: between processes of one user a call
// waits for it; from root into another user's process it times out.
TEST_F(ipc_peers_test_t, a_stopped_callee_is_waited_for_or_times_out_across_users) {
    struct row_t {
        const char* name;
        int uid;
        uint32_t timeout_ms;  // root's deadline into another user
        bool completes;
    };
    const row_t rows[] = {
        {"same user", -1, 300, true},
        {"another user", nobody, 300, false},
    };
    const uint32_t saved = ipc_apartment_t::cross_user_timeout_ms();
    start_own();
    // Root sees no other user's publications: B hands its object over.
    iface_ptr_t<keeper_t> keeper(new keeper_t());
    ASSERT_TRUE(
        storage()->set_object(peer_id(2), test::iid_echo, iface_ptr_t<i_base_t>(keeper.peek())));
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.uid >= 0 && geteuid() != 0) {
            std::cout << "skipped without root: " << row.name << "\n";
            continue;
        }
        ipc_apartment_t::set_cross_user_timeout_ms(row.timeout_ms);
        peer_process_t& b = start_peer(row.uid);
        ASSERT_EQ(ask(b, "publish 5 55"), "ok");
        ASSERT_EQ(ask(b, "get 2"), "ok");
        ASSERT_EQ(ask(b, "give 2 5"), "ok 0");
        iface_ptr_t<i_echo_t> remote = std::move(keeper->kept);
        ASSERT_TRUE(remote);
        ASSERT_EQ(remote->bounce({}, 0), 55u);
        b.kill(SIGSTOP);
        std::thread waker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            b.kill(SIGCONT);
        });
        const auto start = clock_type::now();
        const error_code_t code = ::test::code_of([&] { EXPECT_EQ(remote->bounce({}, 0), 55u); });
        const auto waited = clock_type::now() - start;
        if (row.completes) {
            EXPECT_EQ(code, e_ok);
            EXPECT_GE(waited, std::chrono::milliseconds(800)) << "did not wait for the callee";
        } else {
            EXPECT_EQ(code, rpc_e_timeout);
            EXPECT_LT(waited, std::chrono::milliseconds(800));
        }
        waker.join();
        EXPECT_EQ(remote->bounce({}, 0), 55u) << "the pair stayed";
        remote.clear();
        b.write_line("exit");
        step_until([&] { return b.wait_exit_for(0) != peer_process_t::timed_out; });
    }
    ipc_apartment_t::set_cross_user_timeout_ms(saved);
    EXPECT_TRUE(storage()->unset_object(peer_id(2)));
    keeper.clear();
}

// B reads A's request to C out of C's queue, which lies in their user's
// folder, and answers it itself: A breaks B's pair and goes on waiting for
// C, whose answer completes the call.
TEST_F(ipc_peers_test_t, a_reply_forged_for_a_call_to_another_peer_breaks_the_forger) {
    start_own();
    peer_process_t& c = start_peer();
    peer_process_t& b = start_peer();
    ASSERT_EQ(ask(c, "publish 6 66"), "ok");
    iface_ptr_t<i_echo_t> remote = query<i_echo_t>(storage()->get_object(peer_id(6)));
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->bounce({}, 0), 66u);
    ASSERT_EQ(ask(b, "raw " + own_address()), "ok");
    const std::string c_address = ask(c, "address").substr(3);
    const std::string a_address = own_address();
    ::test::trace_capture_t trace;
    c.kill(SIGSTOP);
    // A's runtime is busy in the call on this thread: the forger's lines
    // are written and read without stepping it.
    auto answer = [](peer_process_t& peer, const std::string& line) {
        peer.write_line(line);
        const auto until = clock_type::now() + std::chrono::seconds(10);
        std::string got;
        while (got.empty() && clock_type::now() < until)
            got = peer.read_line(10);
        return got;
    };
    std::string forged, closed;
    std::thread forger([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the request is queued
        forged = answer(b, "raw-reply-to " + c_address + " " + a_address);
        closed = answer(b, "raw-closed 1500");
        c.kill(SIGCONT);
    });
    const error_code_t code = ::test::code_of([&] { EXPECT_EQ(remote->bounce({}, 0), 66u); });
    forger.join();
    EXPECT_EQ(forged.compare(0, 3, "ok "), 0) << forged;
    EXPECT_EQ(closed, "ok closed") << "A kept the forger's pair";
    EXPECT_EQ(code, e_ok) << "the forged reply ended the call";
    EXPECT_TRUE(trace.contains(std::to_string(b.pid()))) << "no line names the forger";
    EXPECT_EQ(remote->bounce({}, 0), 66u);
    remote.clear();
}

// A closes while B and C hold its object and it holds D's: each learns it
// once; nothing of A's is left.
TEST_F(ipc_peers_test_t, closing_tells_every_peer_once) {
    start_own();
    peer_process_t& b = start_peer();
    peer_process_t& c = start_peer();
    peer_process_t& d = start_peer();
    ASSERT_EQ(ask(d, "publish 6 66"), "ok");
    ASSERT_EQ(ask(b, "get 1"), "ok");
    ASSERT_EQ(ask(c, "get 1"), "ok");
    ASSERT_EQ(ask(b, "call 1 0"), "ok 31");
    ASSERT_EQ(ask(c, "call 1 0"), "ok 31");
    iface_ptr_t<i_echo_t> remote = query<i_echo_t>(storage()->get_object(peer_id(6)));
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->bounce({}, 0), 66u);
    const std::string a = std::to_string(getpid());
    EXPECT_EQ(ask(d, "watched"), "ok " + a + ":1") << "D counts A";
    remote.clear();  // released by the close below at the latest
    served_.clear();
    runtime_.reset();
    for (peer_process_t* peer : {&b, &c}) {
        EXPECT_EQ(ask(*peer, "call 1 0"), "err rpc_e_disconnected");
        EXPECT_EQ(ask(*peer, "watched"), "ok") << "A's object is still counted";
    }
    EXPECT_EQ(ask(d, "watched"), "ok") << "D still counts A";
    EXPECT_EQ(::test::count_prefixed(qipc_folder_path(geteuid()).c_str(), "qipcgw_" + a + "_"), 0)
        << "A's socket is left";
}

// A user's peer of root's apartment plants its next queue generation as a
// FIFO or as a link to a file of root's: refused by the open checks,
// without blocking, and root's file is neither read nor changed.
TEST_F(ipc_peers_test_t, a_users_planted_generation_never_reaches_roots_files) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop a peer to nobody";
    const std::string secret = temp_.path() + "/../" + scope_.text() + "_secret";
    ::test::write_file(secret, std::string(16000, 's'));
    start_own();
    for (const std::string& deed : {"raw-link " + secret, std::string("raw-fifo")}) {
        SCOPED_TRACE(deed);
        peer_process_t& n = start_peer(nobody);
        ASSERT_EQ(ask(n, "raw " + own_address()), "ok");
        EXPECT_EQ(ask(n, deed), "ok");
        EXPECT_EQ(ask(n, "raw-poke 0 1"), "ok");
        EXPECT_EQ(ask(n, "raw-ring"), "ok");
        EXPECT_EQ(ask(n, "raw-closed 1500"), "ok closed");
        n.write_line("exit");
        step_until([&] { return n.wait_exit_for(0) != peer_process_t::timed_out; });
    }
    EXPECT_EQ(::test::read_file(secret), std::string(16000, 's'));
    unlink(secret.c_str());
}

}  // namespace
}  // namespace quiver
