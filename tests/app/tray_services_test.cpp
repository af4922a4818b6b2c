// The tray's services on their channel to a listening channel of this
// process that plays the service: a session's file request relayed as a
// frame is answered through the tray's file channels and the session's end
// removes its channel; a tunnel script request is answered with the
// child's handle, or with none while scripts are switched off; the
// account cache's start-up work asks the service to log out when no token
// is stored.
#include "app/roles/tray_services.h"

#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "app/config/config_store.h"
#include "base/prot/data_reader.h"
#include "base/threads/executor.h"
#include "ipc/account_packets.h"
#include "ipc/channel.h"
#include "ipc/script_packets.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"
#include "quiver/interproc/interproc_apartment.h"
#include "tests/app/service_end.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace app {
namespace {

using ipc::test::self_handle;

constexpr uint32_t session_id = 7;

// The service's end: keeps the tray's frames, script answers and account
// requests.
struct service_t : app::test::service_end_t {
    explicit service_t(base::thread_pool_t& pool) : service_end_t(pool) {}
    ~service_t() override { stop(); }
    bool listen(const base::string_t& prefix, uint64_t tag = 1) {
        return service_end_t::listen(
            prefix,
            [this](ipc::ipc_channel_t& c) {
                c.subscribe(base::prot::make_packet_handler(this, &service_t::on_frame));
                c.subscribe(base::prot::make_packet_handler(this, &service_t::on_script));
                c.subscribe(base::prot::make_packet_handler(this, &service_t::on_account));
            },
            tag);
    }
    void on_frame(prot::session_frame_pkt_t& frame) {
        const base::shared_buffer_t& bytes = frame.payload;
        if (bytes.size() == 0 || bytes.data()[0] != prot::file_request_pkt_t::type_code)
            return;
        base::prot::data_reader_be_t reader(bytes.data() + 1, bytes.size() - 1);
        const prot::packet_ref_t packet =
            base::prot::decode_packet<prot::file_request_pkt_t>(reader);
        if (!packet || reader.failed())
            return;
        const auto& reply = static_cast<const prot::file_request_pkt_t&>(*packet);
        std::lock_guard lock(mutex);
        replies.push_back({frame.channel, reply.request, reply.request_id, reply.handle});
    }
    void on_script(ipc::script_launch_result_pkt_t& answer) {
        std::lock_guard lock(mutex);
        scripts.push_back({answer.session, answer.process.pid});
    }
    void on_account(ipc::ipc_account_request_pkt_t& request) {
        std::lock_guard lock(mutex);
        accounts.push_back(request.kind);
    }
    template <typename T>
    std::vector<T> copy(const std::vector<T>& of) {
        std::lock_guard lock(mutex);
        return of;
    }

    struct reply_t {
        uint32_t channel;
        uint8_t kind;
        uint32_t ticket;
        uint32_t code;
    };
    struct script_t {
        uint32_t session;
        int32_t pid;
    };
    std::mutex mutex;
    std::vector<reply_t> replies;
    std::vector<script_t> scripts;
    std::vector<uint8_t> accounts;
};

struct fixture_t {
    // Scripts (and the stale ones the services remove at start) in a
    // folder of the test's own, never the user's.
    explicit fixture_t(const char* settings) : runtime("XDG_RUNTIME_DIR", dir.path().c_str()) {
        quiver::register_interproc_apartment();
        ::test::write_file(dir.file("user.conf"), settings);
        paths.user_conf = dir.file("user.conf").c_str();
        config = std::make_unique<config_t>(3, config_load_user, paths);
        pool.start();
    }
    ~fixture_t() { pool.stop(); }

    ipc::test::name_scope_t names;
    ::test::temp_dir_t dir;
    ::test::env_scope_t runtime;
    config_paths_t paths;
    std::unique_ptr<config_t> config;
    base::thread_pool_t pool{2};
};

prot::session_frame_pkt_t frame_of(const prot::packet_t& packet) {
    prot::session_frame_pkt_t frame;
    frame.set_packet(packet);
    frame.channel = session_id;
    return frame;
}

TEST(tray_services_t, serves_files_scripts_and_the_accounts_start) {
    fixture_t f("qx.features.user_account=true\nqx.features.tcp_tun_script=true\n");
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    tray_services_t::options_t options;
    options.home = f.dir.path().c_str();
    tray_services_t tray(f.config->store(), options);
    EXPECT_FALSE(tray.connected());
    ASSERT_TRUE(tray.start(f.names.prefix(), self_handle(2), self_handle(1)));
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }));
    // No token stored: the account is logged out at the service.
    ASSERT_TRUE(::test::wait_until([&] { return !service.copy(service.accounts).empty(); }));
    EXPECT_EQ(service.copy(service.accounts), std::vector<uint8_t>{ipc::rt_logout});

    service.channel->send(frame_of(prot::file_request_pkt_t(0, 2, 1000)));
    ASSERT_TRUE(::test::wait_until([&] { return !service.copy(service.replies).empty(); }));
    const service_t::reply_t listed = service.copy(service.replies).front();
    EXPECT_EQ(listed.channel, session_id);
    EXPECT_EQ(listed.kind, 3);
    EXPECT_EQ(listed.ticket, 1000u);
    EXPECT_EQ(listed.code, 0u);
    EXPECT_EQ(tray.file_channel_count(), 1u);
    service.channel->send(ipc::tray_pkt_24_t(session_id));
    EXPECT_TRUE(::test::wait_until([&] { return tray.file_channel_count() == 0; }));

    service.channel->send(ipc::script_launch_pkt_t(41, "exit 0", false));
    ASSERT_TRUE(::test::wait_until([&] { return !service.copy(service.scripts).empty(); }));
    const service_t::script_t ran = service.copy(service.scripts).front();
    EXPECT_EQ(ran.session, 41u);
    EXPECT_GT(ran.pid, 0);
    if (ran.pid > 0)
        (void)::waitpid(ran.pid, nullptr, 0);

    tray.stop();
    EXPECT_FALSE(tray.connected());
    EXPECT_TRUE(::test::wait_until([&] { return service.closed.load(); }));
}

// The service gone: the sessions' file channels end with it, their jobs
// with them; once a service answers again (a new process: another
// handle), the tray greets it and serves its sessions.
TEST(tray_services_t, the_services_end_ends_every_file_channel_until_one_comes_back) {
    fixture_t f("qx.features.user_account=false\n");
    auto first = std::make_unique<service_t>(f.pool);
    ASSERT_TRUE(first->listen(f.names.prefix()));
    std::mutex found_mutex;
    base::process_handle_t found = self_handle(1);
    tray_services_t::options_t options;
    options.retry_ms = 10;
    options.find_service = [&] {
        std::lock_guard lock(found_mutex);
        return found;
    };
    tray_services_t tray(f.config->store(), options);
    ASSERT_TRUE(tray.start(f.names.prefix(), self_handle(2), self_handle(1)));
    ASSERT_TRUE(::test::wait_until([&] { return first->accepted && first->hellos == 1; }));
    first->channel->send(frame_of(prot::file_list_pkt_t(0, 2)));
    ASSERT_TRUE(::test::wait_until([&] { return tray.file_channel_count() == 1; }));
    first->stop();
    EXPECT_TRUE(::test::wait_until([&] { return !tray.connected(); }));
    EXPECT_EQ(tray.file_channel_count(), 0u);
    first.reset();

    service_t second(f.pool);
    ASSERT_TRUE(second.listen(f.names.prefix(), 3));
    {
        std::lock_guard lock(found_mutex);
        found = self_handle(3);
    }
    ASSERT_TRUE(::test::wait_until([&] { return second.accepted && second.hellos == 1; }));
    EXPECT_TRUE(::test::wait_until([&] { return tray.connected(); }));
    second.channel->send(frame_of(prot::file_request_pkt_t(0, 2, 1000)));
    ASSERT_TRUE(::test::wait_until([&] { return !second.copy(second.replies).empty(); }));
    EXPECT_EQ(second.copy(second.replies).front().code, 0u);
    EXPECT_TRUE(tray.send(ipc::tray_pkt_24_t(session_id)));
    tray.stop();
}

TEST(tray_services_t, switched_off_scripts_run_nothing_and_no_service_serves_nothing) {
    fixture_t f("qx.features.tcp_tun_script=false\nqx.features.user_account=false\n");
    {
        // Nothing to reach: nothing is served, nothing is sent.
        tray_services_t alone(f.config->store(), {});
        EXPECT_FALSE(alone.start(f.names.prefix(), self_handle(2), base::process_handle_t()));
        EXPECT_FALSE(alone.connected());
        EXPECT_FALSE(alone.send(ipc::tray_pkt_24_t(session_id)));
    }
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    tray_services_t tray(f.config->store(), {});
    ASSERT_TRUE(tray.start(f.names.prefix(), self_handle(2), self_handle(1)));
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }));
    service.channel->send(ipc::script_launch_pkt_t(42, "exit 0", false));
    ASSERT_TRUE(::test::wait_until([&] { return !service.copy(service.scripts).empty(); }));
    EXPECT_EQ(service.copy(service.scripts).front().session, 42u);
    EXPECT_EQ(service.copy(service.scripts).front().pid, 0);
    // User accounts off: the cache asks the service nothing.
    EXPECT_TRUE(service.copy(service.accounts).empty());
}

// A tray that starts before its service connects once one answers, and
// the account cache's start-up work reaches that first service.
TEST(tray_services_t, a_tray_without_a_service_connects_to_the_first_that_answers) {
    fixture_t f("qx.features.user_account=true\n");
    std::mutex found_mutex;
    base::process_handle_t found;
    tray_services_t::options_t options;
    options.retry_ms = 10;
    options.find_service = [&] {
        std::lock_guard lock(found_mutex);
        return found;
    };
    tray_services_t tray(f.config->store(), options);
    EXPECT_FALSE(tray.start(f.names.prefix(), self_handle(2), base::process_handle_t()));
    EXPECT_FALSE(tray.connected());
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    {
        std::lock_guard lock(found_mutex);
        found = self_handle(1);
    }
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }));
    EXPECT_TRUE(::test::wait_until([&] { return tray.connected(); }));
    ASSERT_TRUE(::test::wait_until([&] { return !service.copy(service.accounts).empty(); }));
    EXPECT_EQ(service.copy(service.accounts), std::vector<uint8_t>{ipc::rt_logout});
    tray.stop();
}

}  // namespace
}  // namespace app
