// What a hostile local process can do to the IPC of this system, and that
// it neither crashes, freezes nor fools the process it attacks.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/named_event.h"
#include "base/ipc/shared_memory.h"
#include "base/system/sigbus_guard.h"
#include "base/threads/thread_pool.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/channel.h"
#include "ipc/mailbox.h"
#include "ipc/namespace.h"
#include "ipc/peer_credential.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/ipc/test_packets.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace ipc {
namespace {

using test::blob_packet_t;
using test::collector_t;
using test::event_count_t;
using test::name_scope_t;
using test::self_handle;

constexpr uint32_t nobody = 65534;

// Runs `body` in a child dropped to user nobody; its exit code (-1 for a
// signal). Only root can drop.
int run_as_nobody(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

base::object_name_t mailbox_object(const name_scope_t& names, uint64_t tag, uint32_t id,
                                   const char* suffix) {
    return ipc_mailbox_t::make_name(names.prefix(), self_handle(tag), id,
                                    base::object_kind_t::local, 0)
        .with_suffix(suffix);
}

// A pool with a short lock time-out; channels start and stop on its control
// thread.
class hostile_peer_t : public ::testing::Test {
protected:
    hostile_peer_t() {
        base::interprocess_mutex_t::set_lock_timeout_ms(300);
        pool.start();
    }
    ~hostile_peer_t() override {
        pool.stop();
        base::interprocess_mutex_t::set_lock_timeout_ms(2000);
    }

    test::trace_capture_t trace;
    base::thread_pool_t pool{2};
};

// A started server channel accepted from a client that the test plays by
// hand: it writes, locks, overwrites or shrinks the client's outgoing
// mailbox as a hostile connector would.
struct victim_t {
    explicit victim_t(base::thread_pool_t& p) : pool(p), listener(p), client(p), server(p) {
        EXPECT_TRUE(listener.listen(names.prefix(), self_handle(1)));
        EXPECT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
        EXPECT_TRUE(server.accept(listener));
        server.set_disconnect_handler([this] { disconnects.bump(); });
        server.subscribe(base::prot::make_packet_handler(&got, &collector_t::on_blob));
        pool.run_on_ctrl([this] { server.start(); });
        pool.sync();
        EXPECT_TRUE(box.open(names.prefix(), self_handle(2), client.outgoing_id()));
    }
    ~victim_t() {
        box.close();
        pool.run_on_ctrl([this] {
            server.stop();
            listener.stop();
        });
        pool.sync();
    }
    void append(const std::vector<uint8_t>& bytes) {
        mailbox_access_t a(box);
        ASSERT_TRUE(a.ok());
        a.append(bytes.data(), uint32_t(bytes.size()));
    }
    base::object_name_t object(const char* suffix) const {
        return mailbox_object(names, 2, client.outgoing_id(), suffix);
    }
    std::string path(const char* suffix) const {
        return "/dev/shm/" + std::string(object(suffix).system_name().c_str());
    }

    base::thread_pool_t& pool;
    name_scope_t names;
    ipc_channel_t listener;
    ipc_channel_t client;
    ipc_channel_t server;
    ipc_mailbox_t box;  // the client's outgoing mailbox, opened by "the peer"
    collector_t got;
    event_count_t disconnects;
};

std::vector<uint8_t> frame(uint32_t seq, uint32_t body_bytes) {
    const uint32_t length = 1 + 4 + 4 + body_bytes;
    std::vector<uint8_t> f = {
        uint8_t(length >> 24),     uint8_t(length >> 16),     uint8_t(length >> 8),
        uint8_t(length),           blob_packet_t::type_code,  uint8_t(seq >> 24),
        uint8_t(seq >> 16),        uint8_t(seq >> 8),         uint8_t(seq),
        uint8_t(body_bytes >> 24), uint8_t(body_bytes >> 16), uint8_t(body_bytes >> 8),
        uint8_t(body_bytes)};
    f.resize(f.size() + body_bytes, 'b');
    return f;
}

// ---- a peer shrinks its mapping ----

TEST_F(hostile_peer_t, shrunk_mailbox_breaks_the_channel_instead_of_the_process) {
    struct case_t {
        const char* name;
        bool mid_frame;      // half of a long frame is read before
        const char* suffix;  // the segment shrunk
    };
    const case_t cases[] = {
        {"data segment to 0", false, "shm"},
        {"data segment in the middle of a long frame", true, "shm"},
        {"mutex segment to 0", false, "mtx"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        victim_t v(pool);
        v.append(frame(1, 10));
        v.box.signal();
        ASSERT_TRUE(v.got.wait_count(1, 3000));
        if (c.mid_frame) {
            std::vector<uint8_t> f = frame(2, 600000);
            f.resize(300000);
            v.append(f);
            v.box.signal();
            usleep(100000);
        }
        const uint64_t absorbed = base::sigbus_guard_t::absorbed_count();
        ASSERT_EQ(truncate(v.path(c.suffix).c_str(), 0), 0) << v.path(c.suffix);
        v.box.signal();
        EXPECT_TRUE(v.disconnects.wait_at_least(1, 3000));
        EXPECT_EQ(v.server.channel_state(), channel_state_t::disconnected);
        EXPECT_GT(base::sigbus_guard_t::absorbed_count(), absorbed);
        EXPECT_EQ(v.got.seqs(), std::vector<uint32_t>{1});
        EXPECT_TRUE(trace.contains("shrank") || trace.contains("shrunk")) << trace.contents();
    }
}

// A peer that corrupts or shrinks the mailbox this side writes into: the
// send that finds it so, straight into the mailbox or not, breaks the
// channel with a log line instead of writing out of bounds.
TEST_F(hostile_peer_t, corrupt_or_shrunk_outgoing_mailbox_breaks_the_sending_side) {
    struct case_t {
        const char* name;
        bool shrink;  // else `used` above the capacity
        const char* log;
    };
    const case_t cases[] = {
        {"count above the capacity", false, "header is out of bounds"},
        {"data segment shrunk to 0", true, "the peer shrank its segment"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        victim_t v(pool);
        // The server writes into the client's incoming mailbox.
        const base::object_name_t object =
            mailbox_object(v.names, 2, v.client.incoming_id(), "shm");
        if (c.shrink) {
            const std::string path = "/dev/shm/" + std::string(object.system_name().c_str());
            ASSERT_EQ(truncate(path.c_str(), 0), 0) << path;
        } else {
            base::shared_memory_t raw;
            ASSERT_TRUE(raw.open_existing(object));
            uint8_t* header = static_cast<uint8_t*>(raw.address());
            uint32_t capacity = 0;
            std::memcpy(&capacity, header + 4, 4);
            const uint32_t used = capacity + 1;
            std::memcpy(header + 8, &used, 4);
        }
        v.server.send(blob_packet_t(1, std::string(100, 'x')));
        EXPECT_TRUE(v.disconnects.wait_at_least(1, 3000));
        EXPECT_EQ(v.server.channel_state(), channel_state_t::disconnected);
        EXPECT_TRUE(trace.contains(c.log)) << trace.contents();
    }
}

// The connect queue is writable by every user, so anyone can truncate it:
// the listener makes it anew and later connectors reach it again.
TEST_F(hostile_peer_t, shrunk_connect_queue_is_made_anew_by_its_listener) {
    name_scope_t names;
    ipc_channel_t l(pool);
    event_count_t requests;
    l.set_request_handler([&] { requests.bump(); });
    ASSERT_TRUE(l.listen(names.prefix(), self_handle(1)));
    pool.run_on_ctrl([&] { l.start(); });
    pool.sync();
    const base::object_name_t queue = ipc_connect_queue_t::make_name(
        names.prefix(), self_handle(1), base::current_desktop_session());
    const std::string path =
        "/dev/shm/" + std::string(queue.with_suffix("shm").system_name().c_str());
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    base::named_event_t doorbell;
    ASSERT_TRUE(doorbell.open(queue.with_suffix("evt")));
    doorbell.signal();
    (void)::test::wait_until([&] { return trace.contains("made anew"); });
    EXPECT_TRUE(trace.contains("was shrunk by a peer: made anew")) << trace.contents();
    ipc_channel_t client(pool);
    ASSERT_TRUE(client.connect(names.prefix(), self_handle(2), self_handle(1)));
    EXPECT_TRUE(requests.wait_at_least(1, 3000));
    ipc_channel_t server(pool);
    EXPECT_TRUE(server.accept(l));
    pool.run_on_ctrl([&] { l.stop(); });
    pool.sync();
}

TEST(sigbus_guard_t, a_fault_outside_every_guarded_mapping_still_ends_the_process) {
    name_scope_t names;
    base::shared_memory_t guarded;
    ASSERT_TRUE(guarded.create(base::object_name_t::make_local(names.prefix(), "guarded"), 4096));
    EXPECT_DEATH(
        {
            const std::string path = "/dev/shm/" + std::string(names.prefix().c_str()) + "_plain";
            int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
            if (ftruncate(fd, 4096) != 0)
                _exit(0);
            auto* p = static_cast<volatile uint8_t*>(
                mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            unlink(path.c_str());
            if (ftruncate(fd, 0) != 0)
                _exit(0);
            p[10] = 1;  // SIGBUS, not ours to absorb
            _exit(0);
        },
        "");
}

// ---- a peer keeps or ruins the mutex ----

TEST_F(hostile_peer_t, mailbox_mutex_kept_or_overwritten_breaks_the_channel_in_bounded_time) {
    struct case_t {
        const char* name;
        bool overwrite;  // else: kept locked by another thread
        const char* log;
    };
    const case_t cases[] = {
        {"kept locked", false, "not acquired within 300 ms"},
#ifndef QX_TSAN  // the thread sanitizer objects to the overwritten mutex itself
        {"40 random bytes", true, "is not a mutex this process may use"},
#endif
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        victim_t v(pool);
        std::mutex m;
        std::condition_variable cv;
        bool locked = false;
        bool release = false;
        std::thread holder;
        if (c.overwrite) {
            base::shared_memory_t raw;
            ASSERT_TRUE(raw.open_existing(v.object("mtx")));
            uint8_t noise[40];
            for (uint32_t i = 0; i < 40; ++i)
                noise[i] = uint8_t(i * 151 + 7);
            std::memcpy(raw.address(), noise, 40);
        } else {
            holder = std::thread([&] {
                ipc_mailbox_t other;
                bool ok = other.open(v.names.prefix(), self_handle(2), v.client.outgoing_id()) &&
                          other.mutex().lock() != base::lock_result_t::failed;
                std::unique_lock<std::mutex> lock(m);
                locked = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
                if (ok)
                    other.mutex().unlock();
            });
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return locked; });
        }
        const auto started = std::chrono::steady_clock::now();
        v.box.signal();
        EXPECT_TRUE(v.disconnects.wait_at_least(1, 3000));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_TRUE(trace.contains(c.log)) << trace.contents();
        if (holder.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m);
                release = true;
            }
            cv.notify_all();
            holder.join();
        }
    }
}

TEST(interprocess_mutex_t, segment_of_another_user_is_refused_or_replaced_by_its_owner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant a segment as another user";
    name_scope_t names;
    test::trace_capture_t trace;
    const base::object_name_t name = base::object_name_t::make_local(names.prefix(), "squat");
    // The squatter leaves a mutex "held" by pid 1 with the ready word set.
    ASSERT_EQ(run_as_nobody([&] {
                  base::interprocess_mutex_t m;
                  if (!m.open(name))
                      return 1;
                  base::shared_memory_t raw;
                  if (!raw.open_existing(name))
                      return 2;
                  reinterpret_cast<pthread_mutex_t*>(raw.address())->__data.__owner = 1;
                  reinterpret_cast<pthread_mutex_t*>(raw.address())->__data.__lock = 1;
                  return 0;
              }),
              0);
    base::interprocess_mutex_t refused;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(refused.open(name));
    EXPECT_TRUE(trace.contains("owned by uid 65534")) << trace.contents();
    base::interprocess_mutex_t replacing;
    replacing.set_replace_foreign(true);
    ASSERT_TRUE(replacing.open(name));
    EXPECT_TRUE(replacing.creator());
    EXPECT_EQ(replacing.lock(), base::lock_result_t::acquired);
    EXPECT_TRUE(replacing.unlock());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    struct stat info;
    ASSERT_EQ(stat(("/dev/shm/" + std::string(name.system_name().c_str())).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
}

// A user plants the namespace mutex of the root service before it starts,
// "held" for ever by pid 1: the machine's (global) namespace takes its
// names back, a local one refuses; neither waits.
TEST(namespace_squatting, root_reclaims_its_global_namespace_and_refuses_a_local_one) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to plant objects as another user";
    for (bool global : {true, false}) {
        SCOPED_TRACE(global ? "global" : "local");
        name_scope_t names;
        test::trace_capture_t trace;
        const std::string b = names.text();
        const base::object_name_t mtx =
            ipc_namespace_t::namespace_name(b.c_str(), global).with_suffix("mtx");
        ASSERT_EQ(run_as_nobody([&] {
                      base::interprocess_mutex_t m;
                      base::shared_memory_t raw;
                      if (!m.open(mtx) || !raw.open_existing(mtx))
                          return 1;
                      auto* planted = static_cast<pthread_mutex_t*>(raw.address());
                      planted->__data.__owner = 1;
                      planted->__data.__lock = 1;
                      return 0;
                  }),
                  0);
        const auto started = std::chrono::steady_clock::now();
        ipc_namespace_t space;
        const bool opened = space.open(b.c_str(), global);
        EXPECT_EQ(opened, global);
        if (opened) {
            EXPECT_TRUE(space.register_self(process_kind_t::service, self_handle(1)));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        EXPECT_TRUE(trace.contains("owned by uid 65534")) << trace.contents();
        space.close();
    }
}

// ---- the table is a claim ----

// Watches the namespace `b` with at most 256 descriptors; exits 0 when it
// still serves afterwards.
void watch_with_few_descriptors(const std::string& b) {
    rlimit limit{256, 256};
    setrlimit(RLIMIT_NOFILE, &limit);
    fiber::scheduler_t scheduler;
    int code = 0;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t watcher(true);
            if (!watcher.open(b.c_str(), false)) {
                code = 2;
                return;
            }
            watcher.watch();
            // Still serving: a registration goes through.
            ipc::ipc_namespace_t other;
            if (!other.open(b.c_str(), false) ||
                !other.register_self(process_kind_t::hub, self_handle(3)))
                code = 3;
            other.close();
            watcher.close();
        },
        "watcher");
    scheduler.run();
    _exit(code);
}

TEST(process_table_rows, planted_rows_cost_no_descriptor_each) {
    name_scope_t names;
    const std::string b = names.text();
    {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open(b.c_str(), false));
    }
    base::shared_memory_t raw;
    ASSERT_TRUE(
        raw.open_existing(ipc_namespace_t::namespace_name(b.c_str(), false).with_suffix("shm")));
    auto* rows = static_cast<process_table_entry_t*>(raw.address());
    for (uint32_t i = 0; i < 1000; ++i)
        rows[i] = {process_table_entry_t::state_running, uint32_t(process_kind_t::frontend),
                   1000 + i, 1, 0};
    EXPECT_EXIT(watch_with_few_descriptors(b), testing::ExitedWithCode(0), "");
}

// Every user may write the machine's table, and so truncate it: the
// watching service makes it anew, keeps its own row, and announces no
// stop for the processes it still sees.
TEST(process_table_rows, table_shrunk_by_a_peer_is_made_anew_by_the_watcher) {
    name_scope_t names;
    test::trace_capture_t trace;
    const std::string b = names.text();
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_namespace_t watcher(true);
            ASSERT_TRUE(watcher.open(b.c_str(), false));
            ASSERT_TRUE(watcher.register_self(process_kind_t::service, self_handle(1)));
            watcher.watch();
            const std::string path =
                "/dev/shm/" + std::string(ipc_namespace_t::namespace_name(b.c_str(), false)
                                              .with_suffix("shm")
                                              .system_name()
                                              .c_str());
            ASSERT_EQ(truncate(path.c_str(), 0), 0);
            base::named_event_t doorbell;
            ASSERT_TRUE(doorbell.open(
                ipc_namespace_t::namespace_name(b.c_str(), false).with_suffix("evt")));
            doorbell.signal();
            fiber::timer_t pause;
            pause.start(300);
            bool stopped = false;
            while (fiber::msg_ref_t m = fiber::receive(false)) {
                if (m->is<fiber::timer_t::expired_msg_t>())
                    break;
                stopped = stopped || m->is<ipc::process_stop_msg_t>();
            }
            EXPECT_FALSE(stopped);
            EXPECT_TRUE(trace.contains("was shrunk by a peer: made anew")) << trace.contents();
            ipc::ipc_namespace_t other;
            ASSERT_TRUE(other.open(b.c_str(), false));
            EXPECT_EQ(other.find_process(process_kind_t::service, 0xffffffffu), self_handle(1));
            watcher.close();
        },
        "watcher");
    scheduler.run();
}

// ---- the connector's claim is checked ----

TEST_F(hostile_peer_t, request_without_a_matching_credential_is_dropped_with_a_log_line) {
    struct case_t {
        const char* name;
        bool send;        // a credential with the request's bytes
        int32_t claimed;  // the pid the request claims
        const char* log;
    };
    const case_t cases[] = {
        {"no credential", false, base::getpid(), "brought no credential within 2000 ms"},
        {"another process's pid", true, int32_t(getppid()), "was sent by pid"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        name_scope_t scope;
        ipc_channel_t l(pool);
        ASSERT_TRUE(l.listen(scope.prefix(), self_handle(1)));
        ipc_mailbox_t in;
        ipc_mailbox_t out;
        ASSERT_TRUE(in.create(scope.prefix(), self_handle(7), 4096));
        ASSERT_TRUE(out.create(scope.prefix(), self_handle(7), 4096));
        ipc_connect_queue_t q;
        ASSERT_TRUE(q.open(scope.prefix(), self_handle(1)));
        connect_request_t r;
        r.handle = self_handle(7);
        r.handle.pid = c.claimed;
        r.incoming_id = in.id();
        r.outgoing_id = out.id();
        ASSERT_TRUE(q.post(r));
        if (c.send)
            send_credential(credential_socket_path(q.name(), geteuid()), r);
        ipc_channel_t s(pool);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.accept(l));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
        EXPECT_TRUE(trace.contains(c.log)) << trace.contents();
        EXPECT_EQ(s.channel_state(), channel_state_t::closed);
    }
}

TEST_F(hostile_peer_t, accepted_channel_knows_its_peer_and_its_mailboxes_are_private) {
    victim_t v(pool);
    const peer_credential_t cred = v.server.peer_credential();
    EXPECT_EQ(cred.pid, base::getpid());
    EXPECT_EQ(cred.uid, geteuid());
    for (const char* suffix : {"shm", "mtx"}) {
        struct stat info;
        ASSERT_EQ(stat(v.path(suffix).c_str(), &info), 0) << v.path(suffix);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << v.path(suffix);
    }
    struct stat fifo;
    ASSERT_EQ(stat(base::named_event_t::channel_path(v.object("evt"), 0).c_str(), &fifo), 0);
    EXPECT_EQ(fifo.st_mode & 0777, 0600u);
    if (geteuid() != 0)
        return;
    // Another user can neither open a mailbox nor append to it.
    const uint32_t id = v.client.outgoing_id();
    EXPECT_EQ(run_as_nobody([&] {
                  ipc_mailbox_t stolen;
                  return stolen.open(v.names.prefix(), self_handle(2), id) ? 1 : 0;
              }),
              0);
}

// The installed service is root and its connectors are users: a connector
// dropped to another user makes its mailboxes its own (0600), and the root
// listener opens them as that user's, which the kernel vouched for.
TEST_F(hostile_peer_t, root_listener_serves_a_connector_of_another_user) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a connector as another user";
    name_scope_t names;
    ipc_channel_t l(pool);
    std::unique_ptr<ipc_channel_t> server;
    collector_t got;
    event_count_t accepted;
    l.set_request_handler([&] {
        auto c = std::make_unique<ipc_channel_t>(pool);
        c->subscribe(base::prot::make_packet_handler(&got, &collector_t::on_blob));
        if (!c->accept(l))
            return;
        c->start_async();
        server = std::move(c);
        accepted.bump();
    });
    ASSERT_TRUE(l.listen(names.prefix(), self_handle(1)));
    pool.run_on_ctrl([&] { l.start(); });
    pool.sync();
    const std::string program = ::test::helper_path("ipc_peer");
    const std::string parent = std::to_string(base::getpid());
    const std::string prefix = names.text();
    pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(100);
        execl(program.c_str(), program.c_str(), "channel-hold", prefix.c_str(), "2", parent.c_str(),
              "1", static_cast<char*>(nullptr));
        _exit(101);
    }
    ASSERT_GT(child, 0);
    EXPECT_TRUE(accepted.wait_at_least(1, 10000));
    EXPECT_TRUE(got.wait_count(1, 10000));
    if (server) {
        EXPECT_EQ(got.bodies(), std::vector<std::string>{"hello"});
        EXPECT_EQ(server->peer_credential().uid, nobody);
        EXPECT_EQ(server->peer_credential().pid, child);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    pool.run_on_ctrl([&] {
        if (server)
            server->stop();
        l.stop();
    });
    pool.sync();
}

// Where the credential socket of a listener lies: root's in its own
// folder, a user's below a home folder that exists, else in a folder named
// after the uid, which both ends find from the uid alone.
TEST(credential_socket_path, a_user_without_a_home_folder_gets_one_named_after_its_uid) {
    const base::object_name_t name =
        base::object_name_t::make_global(base::string_t("qxs"), base::string_t("queue"));
    const auto home_exists = [](uint32_t uid) {
        const passwd* entry = getpwuid(uid_t(uid));
        struct stat info;
        return entry && entry->pw_dir && stat(entry->pw_dir, &info) == 0 && S_ISDIR(info.st_mode);
    };
    EXPECT_EQ(std::string(credential_socket_path(name, 0).c_str()), "/run/quenlix-ipc/qxs_queue");
    // A uid without an entry, and nobody where its home does not exist.
    for (const uint32_t uid : {uint32_t(3999999), uint32_t(65534)}) {
        SCOPED_TRACE(uid);
        if (home_exists(uid))
            continue;
        EXPECT_EQ(std::string(credential_socket_path(name, uid).c_str()),
                  "/tmp/quenlix-ipc-" + std::to_string(uid) + "/qxs_queue");
    }
    if (const passwd* me = getpwuid(geteuid()); me && geteuid() != 0 && home_exists(geteuid())) {
        EXPECT_EQ(std::string(credential_socket_path(name, geteuid()).c_str()),
                  std::string(me->pw_dir) + "/.quenlix-ipc/qxs_queue");
    }
}

}  // namespace
}  // namespace ipc
