#include "ipc/namespace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/named_event.h"
#include "base/ipc/shared_memory.h"
#include "base/system/process.h"
#include "base/system/session_provider.h"
#include "base/system/version.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "quiver/scope.h"
#include "tests/ipc/fifo_flood.h"
#include "tests/support/child_process.h"
#include "tests/support/name_scope.h"
#include "tests/support/temp_dir.h"

namespace {

using ipc::process_kind_t;
using ipc::process_table_entry_t;

constexpr uint32_t any_session = 0xffffffffu;

class settable_session_t : public base::session_provider_t {
public:
    uint32_t current_session() const override { return session; }
    uint32_t session = 0;
};

base::process_handle_t handle(int32_t pid, uint64_t tag) {
    base::process_handle_t h;
    h.pid = pid;
    h.tag = tag;
    return h;
}

class ipc_namespace_t : public testing::Test {
protected:
    void SetUp() override {
        base_ = test::unique_scope();
        base::session_provider_set(&session_);
    }
    void TearDown() override {
        base::session_provider_set(nullptr);
        test::remove_objects_with_prefix(base_);
    }

    // A namespace object of its own for each registration, kept until the
    // test ends.
    ipc::ipc_namespace_t& fresh(bool global = false) {
        spaces_.push_back(std::make_unique<ipc::ipc_namespace_t>());
        EXPECT_TRUE(spaces_.back()->open(base_.c_str(), global));
        return *spaces_.back();
    }
    // The table as another process sees it.
    const process_table_entry_t* table() {
        if (!raw_.is_valid()) {
            EXPECT_TRUE(raw_.open_existing(
                ipc::ipc_namespace_t::namespace_name(base_.c_str(), false).with_suffix("shm")));
        }
        return static_cast<const process_table_entry_t*>(raw_.address());
    }
    // Index of the entry of `h`, -1 when there is none.
    int index_of(const base::process_handle_t& h) {
        const process_table_entry_t* t = table();
        for (uint32_t i = 0; i < ipc::ipc_namespace_t::entry_count; ++i) {
            if (t[i].state != 0 && t[i].pid == h.pid && t[i].tag == h.tag)
                return int(i);
        }
        return -1;
    }

    std::string base_;
    settable_session_t session_;
    std::vector<std::unique_ptr<ipc::ipc_namespace_t>> spaces_;
    base::shared_memory_t raw_;
};

TEST_F(ipc_namespace_t, opens_the_objects_of_its_version_and_sets_the_scope) {
    const std::string b = base_;
    {
        ipc::ipc_namespace_t space;
        EXPECT_FALSE(space.open_existing_any(b.c_str()));  // creates nothing
        EXPECT_EQ(access(("/dev/shm/" + b + "_000_gsystem_shm").c_str(), F_OK), -1);

        ASSERT_TRUE(space.open(b.c_str(), false));
        EXPECT_EQ(quiver::get_scope(), uint32_t(quiver::scope_local));
        EXPECT_FALSE(space.is_global());
        ASSERT_TRUE(space.open(b.c_str(), true));
        EXPECT_EQ(quiver::get_scope(), uint32_t(quiver::scope_global));
        EXPECT_TRUE(space.is_global());
        EXPECT_EQ(space.state(), ipc::ipc_namespace_t::state_open);
    }
    struct stat info;
    ASSERT_EQ(stat(("/dev/shm/" + b + "_000_gsystem_shm").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0x6000);
    for (const std::string& path :
         {"/dev/shm/" + b + "_000_gsystem_mtx", "/dev/shm/" + b + "_000_gsystem_evt_event_mtx",
          "/tmp/" + b + "_000_gsystem_evt_subevt_0", "/dev/shm/" + b + "_000_lsystem_shm"})
        EXPECT_EQ(access(path.c_str(), F_OK), 0) << path;

    // Another version's program never meets these objects (in a child,
    // since the version is set once per process).
    EXPECT_EXIT(
        {
            base::program_version_set(
                base::version_t::construct(6, 4, 2, 0, nullptr, nullptr, nullptr, ""));
            ipc::ipc_namespace_t other;
            const bool saw_old = other.open_existing_any(b.c_str());
            const bool made = other.open(b.c_str(), true);
            const bool named = access(("/dev/shm/" + b + "_642_gsystem_shm").c_str(), F_OK) == 0;
            other.close();
            base::shared_memory_t::remove(
                ipc::ipc_namespace_t::namespace_name(b.c_str(), true).with_suffix("shm"));
            exit(!saw_old && made && named ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(ipc_namespace_t, table_of_a_smaller_size_is_refused) {
    base::shared_memory_t small;
    ASSERT_TRUE(small.create(
        ipc::ipc_namespace_t::namespace_name(base_.c_str(), false).with_suffix("shm"), 64));
    ipc::ipc_namespace_t space;
    EXPECT_FALSE(space.open(base_.c_str(), false));
    EXPECT_EQ(space.state(), ipc::ipc_namespace_t::state_closed);
    EXPECT_FALSE(space.register_self(process_kind_t::frontend, handle(getpid(), 1)));
}

// One registration step; steps run in order against one table.
struct step_t {
    const char* label;
    bool starting;  // register_starting, else register_self
    process_kind_t kind;
    uint32_t session;
    int32_t pid;  // 0: this process; -1: a dead process
    uint64_t tag;
    bool accepted;
    int same_entry_as;  // step index whose entry it must take, -1: any
};

TEST_F(ipc_namespace_t, registration_follows_the_singleton_rules) {
    const int32_t me = getpid();
    const int32_t dead = test::ended_pid();
    ASSERT_GT(dead, 0);
    const step_t steps[] = {
        /* 0 */ {"service", false, process_kind_t::service, 1, 0, 1, true, -1},
        /* 1 */ {"second live service", false, process_kind_t::service, 2, 0, 2, false, -1},
        /* 2 */ {"backend of session 3", false, process_kind_t::backend, 3, 0, 3, true, -1},
        /* 3 */ {"backend of session 4", false, process_kind_t::backend, 4, 0, 4, true, -1},
        /* 4 */ {"second backend of session 3", false, process_kind_t::backend, 3, 0, 5, false, -1},
        /* 5 */ {"dead backend of session 5", false, process_kind_t::backend, 5, -1, 6, true, -1},
        /* 6 */
        {"backend takes over the dead one", false, process_kind_t::backend, 5, 0, 7, true, 5},
        /* 7 */ {"launcher reserves a tray", true, process_kind_t::control, 3, 0, 0, true, -1},
        /* 8 */
        {"the tray takes its reservation", false, process_kind_t::control, 3, 0, 0, true, 7},
        /* 9 */ {"reserved frontend", true, process_kind_t::frontend, 3, 0, 9, true, -1},
        /* 10 */
        {"frontend takes its reservation", false, process_kind_t::frontend, 3, 0, 9, true, 9},
        /* 11 */ {"reserved frontend", true, process_kind_t::frontend, 3, 0, 10, true, -1},
        /* 12 */
        {"frontend of another handle", false, process_kind_t::frontend, 3, 0, 11, true, -1},
        /* 13 */ {"tray reserved in session 6", true, process_kind_t::control, 6, 0, 12, true, -1},
        /* 14 */ {"another tray of session 6", false, process_kind_t::control, 6, 0, 13, false, -1},
        /* 15 */ {"stale tray of session 7", false, process_kind_t::control, 7, -1, 99, true, -1},
        /* 16 */
        {"reservation over the stale tray", true, process_kind_t::control, 7, 0, 20, true, 15},
        /* 17 */ {"its child takes it", false, process_kind_t::control, 7, 0, 20, true, 15},
    };
    std::vector<int> entry(std::size(steps), -1);
    for (size_t i = 0; i < std::size(steps); ++i) {
        const step_t& s = steps[i];
        SCOPED_TRACE(s.label);
        session_.session = s.session;
        const base::process_handle_t h = handle(s.pid == 0 ? me : s.pid < 0 ? dead : s.pid, s.tag);
        ipc::ipc_namespace_t& space = fresh();
        const bool accepted =
            s.starting ? space.register_starting(s.kind, h) : space.register_self(s.kind, h);
        EXPECT_EQ(accepted, s.accepted);
        if (!accepted)
            continue;
        entry[i] = index_of(h);
        ASSERT_GE(entry[i], 0);
        const process_table_entry_t& e = table()[entry[i]];
        EXPECT_EQ(e.state, s.starting ? process_table_entry_t::state_starting
                                      : process_table_entry_t::state_running);
        EXPECT_EQ(e.kind, uint32_t(s.kind));
        EXPECT_EQ(e.session, s.session);
        if (s.same_entry_as >= 0) {
            EXPECT_EQ(entry[i], entry[s.same_entry_as]);
        }
    }
    ipc::ipc_namespace_t& probe = fresh();
    EXPECT_EQ(probe.count_processes(process_kind_t::service), 1u);
    EXPECT_EQ(probe.count_processes(process_kind_t::backend), 3u);
    EXPECT_EQ(probe.count_processes(process_kind_t::frontend), 3u);
    EXPECT_EQ(probe.count_processes(process_kind_t::control), 3u);
}

TEST_F(ipc_namespace_t, registration_misuse_is_refused) {
    ipc::ipc_namespace_t closed;
    EXPECT_FALSE(closed.register_self(process_kind_t::frontend, handle(getpid(), 1)));
    EXPECT_FALSE(closed.register_starting(process_kind_t::frontend, handle(getpid(), 1)));

    ipc::ipc_namespace_t& space = fresh();
    EXPECT_FALSE(space.register_starting(process_kind_t::frontend, handle(0, 0)));
    EXPECT_TRUE(space.register_self(process_kind_t::frontend, handle(getpid(), 1)));
    EXPECT_FALSE(space.register_self(process_kind_t::frontend, handle(getpid(), 2)));
    EXPECT_EQ(space.count_processes(process_kind_t::frontend), 1u);

    // Unregistering frees the entry (all zeros) for the next process.
    const int at = index_of(handle(getpid(), 1));
    space.unregister_self();
    const process_table_entry_t zero{};
    EXPECT_EQ(memcmp(&table()[at], &zero, sizeof zero), 0);
}

TEST_F(ipc_namespace_t, table_full_refuses_the_next_process) {
    ipc::ipc_namespace_t& space = fresh();
    std::vector<std::unique_ptr<ipc::ipc_namespace_t>> many;
    for (uint32_t i = 0; i < ipc::ipc_namespace_t::entry_count; ++i) {
        many.push_back(std::make_unique<ipc::ipc_namespace_t>());
        ASSERT_TRUE(many.back()->open(base_.c_str(), false));
        ASSERT_TRUE(
            many.back()->register_self(process_kind_t::settings, handle(getpid(), 100 + i)));
    }
    EXPECT_FALSE(space.register_self(process_kind_t::settings, handle(getpid(), 1)));
    many.pop_back();  // closing unregisters
    EXPECT_TRUE(space.register_self(process_kind_t::settings, handle(getpid(), 1)));
}

TEST_F(ipc_namespace_t, finds_processes_by_kind_and_session) {
    const int32_t me = getpid();
    const int32_t dead = test::ended_pid();
    session_.session = 5;
    fresh().register_self(process_kind_t::backend, handle(me, 5));
    session_.session = 3;
    fresh().register_self(process_kind_t::backend, handle(me, 3));
    session_.session = 8;
    fresh().register_self(process_kind_t::control, handle(dead, 8));
    fresh().register_self(process_kind_t::service, handle(me, 1));

    ipc::ipc_namespace_t& space = fresh();
    struct case_t {
        process_kind_t kind;
        uint32_t session;
        base::process_handle_t found;
        bool alive;
    };
    const case_t cases[] = {
        {process_kind_t::backend, any_session, handle(me, 5), true},  // the first in table order
        {process_kind_t::backend, 3, handle(me, 3), true},
        {process_kind_t::backend, 7, handle(0, 0), false},
        {process_kind_t::service, 42, handle(me, 1), true},    // any session
        {process_kind_t::control, 8, handle(dead, 8), false},  // found, not alive
        {process_kind_t::hub, any_session, handle(0, 0), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << uint32_t(c.kind) << " session " << c.session);
        EXPECT_EQ(space.find_process(c.kind, c.session), c.found);
        EXPECT_EQ(space.has_process(c.kind, c.session), c.alive);
    }
    EXPECT_FALSE(space.is_alone());
    ipc::ipc_namespace_t closed;
    EXPECT_EQ(closed.find_process(process_kind_t::service, any_session), handle(0, 0));
}

TEST_F(ipc_namespace_t, describes_each_kind) {
    const uint32_t me = uint32_t(getpid());
    session_.session = 2;
    struct case_t {
        uint32_t kind;
        std::string text;
    };
    const std::string pid = std::to_string(me);
    const case_t cases[] = {
        {1, pid + " (service)"},         {2, pid + " (backend:2)"},
        {3, pid + " (frontend)"},        {4, pid + " (control:2)"},
        {5, pid + " (global settings)"}, {6, pid + " (settings)"},
        {7, pid + " (unknown)"},         {8, pid + " (hub)"},
        {9, pid + " (unknown)"},
    };
    for (const case_t& c : cases)
        ASSERT_TRUE(fresh().register_self(process_kind_t(c.kind), handle(int32_t(me), c.kind)));
    ipc::ipc_namespace_t& space = fresh();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.text);
        ipc::process_info_t info;
        EXPECT_TRUE(space.describe_process_locked(handle(int32_t(me), c.kind), info));
        EXPECT_EQ(std::string(info.text.c_str()), c.text);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.session, 2u);
        EXPECT_EQ(std::string(space.describe_process_text(handle(int32_t(me), c.kind)).c_str()),
                  c.text);
    }
    ipc::process_info_t info;
    info.kind = 77;
    EXPECT_FALSE(space.describe_process(handle(int32_t(me), 1000), info));
    EXPECT_EQ(std::string(info.text.c_str()), pid);
    EXPECT_EQ(info.kind, 0u);
    EXPECT_EQ(info.session, 0u);
}

TEST_F(ipc_namespace_t, is_alone_ignores_only_its_own_entry) {
    ipc::ipc_namespace_t& a = fresh();
    EXPECT_TRUE(a.is_alone());
    ASSERT_TRUE(a.register_self(process_kind_t::frontend, handle(getpid(), 1)));
    EXPECT_TRUE(a.is_alone());
    ipc::ipc_namespace_t& b = fresh();
    ASSERT_TRUE(b.register_self(process_kind_t::frontend, handle(getpid(), 2)));
    EXPECT_FALSE(a.is_alone());
    b.unregister_self();
    EXPECT_TRUE(a.is_alone());
}

// A stopped installation leaves nothing behind: the last registered
// process to leave removes the table, its mutex and its event; one that
// leaves while another stays, or that never registered, removes nothing.
TEST_F(ipc_namespace_t, the_last_registered_process_removes_the_objects) {
    const base::object_name_t name = ipc::ipc_namespace_t::namespace_name(base_.c_str(), false);
    const std::string paths[] = {
        "/dev/shm/" + std::string(name.with_suffix("shm").system_name().c_str()),
        "/dev/shm/" + std::string(name.with_suffix("mtx").system_name().c_str()),
        "/dev/shm/" + std::string(name.with_suffix("evt_event_mtx").system_name().c_str()),
        "/tmp/" + std::string(name.with_suffix("evt_subevt_0").system_name().c_str()),
    };
    auto existing = [&] {
        int n = 0;
        for (const std::string& path : paths)
            n += access(path.c_str(), F_OK) == 0;
        return n;
    };
    {
        ipc::ipc_namespace_t a, b, looker;
        ASSERT_TRUE(a.open(base_.c_str(), false));
        ASSERT_TRUE(b.open(base_.c_str(), false));
        ASSERT_TRUE(a.register_self(process_kind_t::frontend, handle(getpid(), 1)));
        ASSERT_TRUE(b.register_self(process_kind_t::control, handle(getpid(), 2)));
        EXPECT_EQ(existing(), 4);
        ASSERT_TRUE(looker.open_existing(base_.c_str(), false));
        looker.close();
        EXPECT_EQ(existing(), 4) << "a look-up removes nothing";
        a.close();
        EXPECT_EQ(existing(), 4) << "b still runs";
        b.unregister_self();  // a window role leaves before it closes
        EXPECT_EQ(existing(), 4);
        b.close();
        EXPECT_EQ(existing(), 0) << "the last one leaves nothing";
        // Whoever comes next makes them anew.
        ASSERT_TRUE(a.open(base_.c_str(), false));
        ASSERT_TRUE(a.register_self(process_kind_t::frontend, handle(getpid(), 1)));
        EXPECT_EQ(existing(), 4);
    }
    EXPECT_EQ(existing(), 0);
}

// A pid no process has any more.
int32_t ended_pid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return int32_t(child);
}

// What a killed installation leaves: rows of ended processes in a table
// nobody removed. The next opener makes the namespace anew; a process
// still registered keeps it, and one that opened the old table before
// registers in the new one.
TEST_F(ipc_namespace_t, an_opener_makes_anew_a_namespace_whose_processes_all_ended) {
    const base::object_name_t name = ipc::ipc_namespace_t::namespace_name(base_.c_str(), false);
    const std::string table_path =
        "/dev/shm/" + std::string(name.with_suffix("shm").system_name().c_str());
    const auto inode = [&] {
        struct stat st;
        return stat(table_path.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const int32_t gone = ended_pid();
    {
        ipc::ipc_namespace_t killed;
        ASSERT_TRUE(killed.open(base_.c_str(), false));
        ASSERT_TRUE(killed.register_starting(process_kind_t::service, handle(gone, 1)));
        ASSERT_TRUE(killed.register_starting(process_kind_t::backend, handle(gone, 2)));
    }  // never registered itself: closing removes nothing
    const ino_t left = inode();
    ASSERT_NE(left, ino_t(0));

    ipc::ipc_namespace_t early;  // opened the old table, not registered yet
    ASSERT_TRUE(early.open_existing(base_.c_str(), false));
    ipc::ipc_namespace_t next;
    ASSERT_TRUE(next.open(base_.c_str(), false));
    EXPECT_NE(inode(), left) << "made anew";
    EXPECT_EQ(next.count_processes(process_kind_t::backend), 0u);
    EXPECT_FALSE(base::process_handle_valid(next.find_process(process_kind_t::service, 0)));

    ASSERT_TRUE(early.register_self(process_kind_t::frontend, handle(getpid(), 3)));
    EXPECT_EQ(next.find_process(process_kind_t::frontend, any_session), handle(getpid(), 3))
        << "registered where the others look";

    // A live row among the dead keeps the namespace as it is.
    ASSERT_TRUE(next.register_starting(process_kind_t::backend, handle(gone, 4)));
    const ino_t kept = inode();
    ipc::ipc_namespace_t third;
    ASSERT_TRUE(third.open(base_.c_str(), false));
    EXPECT_EQ(inode(), kept);
    EXPECT_EQ(third.count_processes(process_kind_t::backend), 1u);
}

TEST_F(ipc_namespace_t, hostile_pids_in_the_table_count_as_dead) {
    // Anyone can write the table: pid 0 or -1 would make kill() address a
    // process group, which "lives" for ever.
    ipc::ipc_namespace_t& space = fresh();
    ASSERT_NE(table(), nullptr);
    auto* t = const_cast<process_table_entry_t*>(table());
    t[0] = {process_table_entry_t::state_running, uint32_t(process_kind_t::service), 0, 0, 0};
    t[1] = {process_table_entry_t::state_running, uint32_t(process_kind_t::backend), 0, -1, 1};
    EXPECT_FALSE(space.has_process(process_kind_t::service, any_session));
    EXPECT_FALSE(space.has_process(process_kind_t::backend, 1));
    session_.session = 1;
    EXPECT_TRUE(fresh().register_self(process_kind_t::service, handle(getpid(), 1)));
    EXPECT_TRUE(fresh().register_self(process_kind_t::backend, handle(getpid(), 2)));
    EXPECT_EQ(index_of(handle(getpid(), 1)), 0);
    EXPECT_EQ(index_of(handle(getpid(), 2)), 1);
}

TEST_F(ipc_namespace_t, processes_find_and_replace_each_other) {
    session_.session = 4;
    test::child_process_t service =
        test::helper_process("namespace_peer", {base_, "0", "1", "4", "17"});
    ASSERT_EQ(service.read_line(), "registered");
    test::child_process_t frontend =
        test::helper_process("namespace_peer", {base_, "0", "3", "4", "18"});
    ASSERT_EQ(frontend.read_line(), "registered");
    test::child_process_t rival =
        test::helper_process("namespace_peer", {base_, "0", "1", "4", "19"});
    EXPECT_EQ(rival.read_line(), "refused");

    ipc::ipc_namespace_t space;
    EXPECT_EQ(space.find_service(base_.c_str()), handle(service.pid(), 17));
    EXPECT_EQ(space.state(), ipc::ipc_namespace_t::state_open);  // left open
    EXPECT_EQ(std::string(space.describe_process_text(handle(frontend.pid(), 18)).c_str()),
              std::to_string(frontend.pid()) + " (frontend)");
    EXPECT_FALSE(space.register_self(process_kind_t::service, handle(getpid(), 1)));

    // Killed without unregistering: its entry is stale and taken over.
    service.kill(SIGKILL);
    service.wait_exit();
    EXPECT_TRUE(space.register_self(process_kind_t::service, handle(getpid(), 1)));
    EXPECT_EQ(space.find_process(process_kind_t::service, any_session), handle(getpid(), 1));

    // A normal end unregisters.
    frontend.close_input();
    EXPECT_EQ(frontend.wait_exit(), 0);
    EXPECT_EQ(space.count_processes(process_kind_t::frontend), 0u);

    ipc::ipc_namespace_t nobody;
    space.close();
    EXPECT_EQ(nobody.find_service(base_.c_str()), handle(0, 0));
    EXPECT_EQ(nobody.state(), ipc::ipc_namespace_t::state_closed);
}

TEST(runs_own_executable, only_for_a_live_process_of_this_program) {
    const std::string scope = test::unique_scope();
    test::child_process_t other =
        test::helper_process("namespace_peer", {scope, "0", "3", "0", "0", "wait"});
    const std::string said = other.read_line();
    other.kill(SIGSTOP);  // alive, and leaves no more objects behind
    test::remove_objects_with_prefix(scope);
    ASSERT_EQ(said, "waiting");
    struct case_t {
        const char* label;
        int32_t pid;
        bool own;
    };
    const case_t cases[] = {
        {"this process", getpid(), true},
        {"a process of another program", other.pid(), false},
        {"a process that ended", test::ended_pid(), false},
        {"pid 0", 0, false},
        {"negative pid", -1, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ipc::runs_own_executable(handle(c.pid, 0)), c.own);
    }
}

// What the watching fiber received.
struct seen_t {
    std::vector<base::process_handle_t> started;
    std::vector<base::process_handle_t> stopped;
};

// Receives until `done` holds or `timeout_ms` passed; false on time-out.
bool receive_until(seen_t& seen, const std::function<bool()>& done, uint32_t timeout_ms) {
    fiber::timer_t timer;
    timer.start(timeout_ms);
    while (!done()) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || m->is<fiber::timer_t::expired_msg_t>())
            return false;
        if (m->is<ipc::process_start_msg_t>())
            seen.started.push_back(static_cast<ipc::process_msg_t&>(*m).handle);
        else if (m->is<ipc::process_stop_msg_t>())
            seen.stopped.push_back(static_cast<ipc::process_msg_t&>(*m).handle);
    }
    return true;
}

TEST_F(ipc_namespace_t, watcher_sees_one_start_and_one_stop_per_lifetime) {
    const std::string b = base_;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t watcher(true);
            ASSERT_TRUE(watcher.open(b.c_str(), false));
            ASSERT_TRUE(watcher.register_self(process_kind_t::service, handle(getpid(), 1)));
            // Registered before the watch: reported by the first rescan.
            test::child_process_t early =
                test::helper_process("namespace_peer", {b, "0", "3", "0", "5"});
            ASSERT_EQ(early.read_line(), "registered");
            // The peers here are helper programs, not this test binary.
            watcher.set_row_check([](const base::process_handle_t& h) { return h.pid > 0; });
            watcher.watch();
            EXPECT_EQ(watcher.state(), ipc::ipc_namespace_t::state_watching);
            seen_t seen;
            ASSERT_TRUE(receive_until(
                seen, [&] { return seen.started.size() == 1; }, 5000));
            EXPECT_EQ(seen.started[0], handle(early.pid(), 5));

            // Registered and dead before any rescan saw it alive: no
            // message, but its entry is cleared.
            {
                base::shared_memory_t raw;
                ASSERT_TRUE(raw.open_existing(
                    ipc::ipc_namespace_t::namespace_name(b.c_str(), false).with_suffix("shm")));
                auto* t = static_cast<process_table_entry_t*>(raw.address());
                t[900] = {process_table_entry_t::state_running, uint32_t(process_kind_t::hub), 0,
                          test::ended_pid(), 0};
                ipc::ipc_namespace_t other;
                ASSERT_TRUE(other.open(b.c_str(), false));
                ASSERT_TRUE(other.register_self(process_kind_t::frontend, handle(getpid(), 2)));
                ASSERT_TRUE(receive_until(
                    seen, [&] { return seen.started.size() == 2; }, 5000));
                EXPECT_EQ(seen.started[1], handle(getpid(), 2));
                EXPECT_EQ(t[900].state, 0u);
                EXPECT_EQ(t[900].pid, 0);
                // Its stop comes with the unregistration.
            }
            ASSERT_TRUE(receive_until(
                seen, [&] { return seen.stopped.size() == 1; }, 5000));
            EXPECT_EQ(seen.stopped[0], handle(getpid(), 2));

            // Killed: reported through its process watch.
            const auto killed_at = std::chrono::steady_clock::now();
            early.kill(SIGKILL);
            early.wait_exit();
            ASSERT_TRUE(receive_until(
                seen, [&] { return seen.stopped.size() == 2; }, 6000));
            EXPECT_LT(std::chrono::steady_clock::now() - killed_at, std::chrono::seconds(5));
            EXPECT_EQ(seen.stopped[1], handle(early.pid(), 5));
            EXPECT_EQ(watcher.count_processes(process_kind_t::frontend), 0u);

            // Nothing more arrives for these lifetimes.
            EXPECT_FALSE(receive_until(
                seen, [] { return false; }, 500));
            EXPECT_EQ(seen.started.size(), 2u);
            EXPECT_EQ(seen.stopped.size(), 2u);
            watcher.close();
        },
        "watcher");
    scheduler.run();
}

// Only the owner may open a user's own namespace; the machine's namespace
// is opened by every user's processes.
TEST_F(ipc_namespace_t, a_local_namespace_belongs_to_its_user_alone) {
    const struct {
        const char* label;
        bool global;
        mode_t mode;
    } cases[] = {{"local", false, 0600}, {"global", true, 0666}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open(base_.c_str(), c.global));
        const base::object_name_t name =
            ipc::ipc_namespace_t::namespace_name(base_.c_str(), c.global);
        const base::object_name_t event = name.with_suffix("evt");
        const std::string paths[] = {
            "/dev/shm/" + std::string(name.with_suffix("shm").system_name().c_str()),
            "/dev/shm/" + std::string(name.with_suffix("mtx").system_name().c_str()),
            "/dev/shm/" + std::string(event.with_suffix("event_mtx").system_name().c_str()),
            base::named_event_t::channel_path(event, 0).c_str(),
        };
        for (const std::string& path : paths) {
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
            EXPECT_EQ(info.st_mode & 0777, c.mode) << path;
        }
        space.close();
        test::remove_objects_with_prefix(base_);
    }
}

// Anyone who may write the table may write anything: the watching service
// drops what no process registered, writes its own row again, and the next
// process finds it and registers.
TEST_F(ipc_namespace_t, random_bytes_over_the_table_leave_the_service_reachable) {
    const std::string b = base_;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t watcher(true);
            ASSERT_TRUE(watcher.open(b.c_str(), false));
            ASSERT_TRUE(watcher.register_self(process_kind_t::service, handle(getpid(), 1)));
            watcher.set_row_check([](const base::process_handle_t& h) { return h.pid > 0; });
            watcher.watch();
            {
                auto* t = const_cast<process_table_entry_t*>(table());
                std::mt19937 random(7);
                auto* words = reinterpret_cast<uint32_t*>(t);
                for (uint32_t i = 0; i < ipc::ipc_namespace_t::table_bytes / 4; ++i)
                    words[i] = random();
            }
            // A front end of the owner, on a thread of its own: it may wait
            // for the service, which runs on this thread.
            base::process_handle_t found;
            bool registered = false;
            // The front end keeps its row until the count below is taken.
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            std::thread client([&, released] {
                ipc::ipc_namespace_t space;
                found = space.find_service(b.c_str());
                registered = space.register_self(process_kind_t::frontend, handle(getpid(), 2));
                released.wait();
            });
            seen_t seen;
            EXPECT_TRUE(receive_until(
                seen, [&] { return seen.started.size() == 1; }, 5000));
            uint32_t in_use = 0;
            for (uint32_t i = 0; i < ipc::ipc_namespace_t::entry_count; ++i)
                in_use += table()[i].state != 0;
            EXPECT_EQ(in_use, 2u) << "the service's row and the front end's are left";
            release.set_value();
            client.join();
            EXPECT_EQ(found, handle(getpid(), 1));
            EXPECT_TRUE(registered);
            watcher.close();
        },
        "watcher");
    scheduler.run();
}

// The event's FIFO is writable by every process of the namespace: a flood
// of single bytes costs the watcher a bounded number of table scans.
TEST_F(ipc_namespace_t, a_flooded_event_is_scanned_at_a_bounded_rate) {
    const std::string b = base_;
    constexpr uint32_t flood_ms = 1000;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t watcher(true);
            ASSERT_TRUE(watcher.open(b.c_str(), false));
            ASSERT_TRUE(watcher.register_self(process_kind_t::service, handle(getpid(), 1)));
            watcher.watch();
            const uint64_t before = watcher.scans();
            const std::string path =
                base::named_event_t::channel_path(
                    ipc::ipc_namespace_t::namespace_name(b.c_str(), false).with_suffix("evt"), 0)
                    .c_str();
            std::atomic<uint64_t> written{0};
            std::thread flood([&] { written = test::flood_fifo(path, flood_ms); });
            seen_t seen;
            EXPECT_FALSE(receive_until(
                seen, [] { return false; }, flood_ms + 200));
            flood.join();
            const uint64_t scans = watcher.scans() - before;
            const uint64_t bound =
                2 * (flood_ms + 200) / ipc::ipc_namespace_t::min_scan_interval_ms + 10;
            EXPECT_LE(scans, bound) << written.load() << " bytes written";
            EXPECT_GT(written.load(), bound) << "the flood wrote too little to tell";
            printf("flood of %llu bytes in %u ms: %llu scans\n", (unsigned long long)written.load(),
                   flood_ms, (unsigned long long)scans);
            watcher.close();
        },
        "watcher");
    scheduler.run();
}

TEST_F(ipc_namespace_t, watching_misuse_ends_the_process) {
    const std::string b = base_;
    struct case_t {
        const char* label;
        std::function<void()> run;
        const char* message;
    };
    const case_t cases[] = {
        {"watching namespace outside a fiber", [] { ipc::ipc_namespace_t space(true); },
         "outside a fiber"},
        {"watch from another thread",
         [b] {
             fiber::scheduler_t scheduler;
             fiber::spawn(
                 scheduler,
                 [&] {
                     ipc::ipc_namespace_t space(true);
                     space.open(b.c_str(), false);
                     std::thread([&] { space.watch(); }).join();
                 },
                 "watcher");
             scheduler.run();
         },
         "watch of a watching namespace off its scheduler's thread"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT(c.run(), testing::KilledBySignal(SIGABRT), c.message);
    }
}

}  // namespace
