// The front end's invitations on a service channel of their own, against
// a listening channel of this process that plays the service: the greeting,
// a received invitation kept in user.conf, the user's answer sent back,
// and the end of the channel; without a service nothing is followed.
#include "app/frontend/frontend_invitations.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "app/frontend/invitations.h"
#include "base/config/config_store.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "collab/invitation_list.h"
#include "collab/invitation_packets.h"
#include "ipc/account_manager_packets.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"
#include "tests/app/service_end.h"
#include "tests/ipc/ipc_fixture.h"
#include "tests/support/config_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace app {
namespace {

using ipc::test::self_handle;

// The service's end: keeps the invitation events that arrive.
struct service_t : app::test::service_end_t {
    explicit service_t(base::thread_pool_t& pool) : service_end_t(pool) {}
    ~service_t() override { stop(); }
    bool listen(const base::string_t& prefix) {
        return service_end_t::listen(prefix, [this](ipc::ipc_channel_t& c) {
            c.subscribe(base::prot::make_packet_handler(this, &service_t::on_event));
        });
    }
    void on_event(collab::invitation_msg_t& m) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(m.event);
    }
    std::vector<uint32_t> heard() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    std::mutex mutex;
    std::vector<uint32_t> events;
};

struct fixture_t {
    fixture_t() {
        paths.user_conf = dir.file("user.conf").c_str();
        config = std::make_unique<config_t>(3, config_load_user, paths);
        pool.start();
    }
    ~fixture_t() { pool.stop(); }
    size_t received_count() {
        base::string_t v;
        const base::config_store_t& store = config->store();
        if (!store.get_from(7, collab::received_list_key, v, nullptr, nullptr))
            return 0;
        return collab::invitation_list_t::decode(v).size();
    }

    ipc::test::name_scope_t names;
    ::test::temp_dir_t dir;
    config_paths_t paths;
    std::unique_ptr<config_t> config;
    base::thread_pool_t pool{2};
};

TEST(frontend_invitations_t, follows_the_services_invitation_events_on_its_own_channel) {
    fixture_t f;
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    frontend_invitations_t invitations(f.config->store(), nullptr, f.pool);
    ASSERT_TRUE(invitations.start(f.names.prefix(), self_handle(2), self_handle(1), "en"));
    EXPECT_TRUE(invitations.connected());
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }))
        << "the service is greeted like any GUI process";

    // An invitation from client 4711 reaches the received list.
    const std::vector<uint8_t> bytes(16, 0x42);
    collab::invitation_t record(4711, base::shared_buffer_t::from_bytes(bytes.data(), 16),
                                base::now_us() + 120000000ull);
    service.channel->send(collab::invitation_msg_t(collab::si_invite_received, record));
    ASSERT_TRUE(::test::wait_until([&] { return f.received_count() == 1; }));

    // The user's answer goes to the service (after the timer's start,
    // which a valid received invitation asks for).
    invitations.manager().accept(record);
    EXPECT_TRUE(::test::wait_until([&] {
        const std::vector<uint32_t> heard = service.heard();
        return std::find(heard.begin(), heard.end(), uint32_t(collab::si_accept_invite)) !=
               heard.end();
    }));

    invitations.stop();
    EXPECT_FALSE(invitations.connected());
    EXPECT_TRUE(::test::wait_until([&] { return service.closed.load(); }));
}

TEST(frontend_invitations_t, the_services_greeting_is_read_without_errors) {
    fixture_t f;
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    frontend_invitations_t invitations(f.config->store(), nullptr, f.pool);
    ::test::trace_capture_t trace;
    ASSERT_TRUE(invitations.start(f.names.prefix(), self_handle(2), self_handle(1), "en"));
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }));

    // What the service sends every GUI process it greets, a refused hello
    // among it, then an invitation that shows the rest was read.
    service.channel->send(ipc::ipc_hello_reply_pkt_t(1));
    service.channel->send(ipc::ipc_pkt_07_t(13));
    service.channel->send(ipc::ipc_pkt_59_t(ipc::ipc_pkt_59_t::op_state));
    const std::vector<uint8_t> bytes(16, 0x42);
    service.channel->send(collab::invitation_msg_t(
        collab::si_invite_received,
        collab::invitation_t(4711, base::shared_buffer_t::from_bytes(bytes.data(), 16),
                             base::now_us() + 120000000ull)));
    ASSERT_TRUE(::test::wait_until([&] { return f.received_count() == 1; }));
    EXPECT_FALSE(trace.contains("no decoder")) << trace.contents();
    EXPECT_TRUE(trace.contains("the service refused the hello (status 1)")) << trace.contents();
    invitations.stop();
}

// The service hands the signed client configuration over when the
// channel connects, and pushes new versions later; it serves the channel
// only once the process confirms. The process's store reads it at once.
TEST(frontend_invitations_t, the_client_configuration_is_installed_and_confirmed) {
    fixture_t f;
    service_t service(f.pool);
    ASSERT_TRUE(service.listen(f.names.prefix()));
    frontend_invitations_t invitations(f.config->store(), nullptr, f.pool);
    ASSERT_TRUE(invitations.start(f.names.prefix(), self_handle(2), self_handle(1), "en"));
    ASSERT_TRUE(::test::wait_until([&] { return service.accepted && service.hellos == 1; }));
    const auto read = [&] {
        base::string_t value;
        int32_t layer = 0;
        if (!f.config->store().get_from(base::config_store_t::all_layers, "qx.ui.lang", value,
                                        nullptr, &layer))
            return std::string("-");
        return std::string(value.c_str()) + " " + std::to_string(layer);
    };
    const std::string layers_value = read();
    EXPECT_EQ(layers_value.substr(layers_value.size() - 2), " 1") << "the built-in default";

    ::test::config_signer_t signer;
    for (const char* lang : {"de", "fr"}) {
        SCOPED_TRACE(lang);
        const int confirmed = service.confirmations;
        auto config = ::test::config_of({signer.entry(1, {{4, 1, "qx.ui.lang", lang}})});
        service.channel->send(ipc::ipc_pkt_62_t(config.get(), 0, 0));
        EXPECT_TRUE(::test::wait_until([&] { return service.confirmations == confirmed + 1; }));
        EXPECT_EQ(read(), std::string(lang) + " 6");
    }
    // An empty configuration (every entry emptied by the service's check)
    // takes the overlay away; it is confirmed as well.
    service.channel->send(ipc::ipc_pkt_62_t(nullptr, 0, 0));
    EXPECT_TRUE(::test::wait_until([&] { return service.confirmations == 3; }));
    EXPECT_EQ(read(), layers_value);
    invitations.stop();
}

TEST(frontend_invitations_t, without_a_service_only_the_lists_are_kept) {
    fixture_t f;
    frontend_invitations_t invitations(f.config->store(), nullptr, f.pool);
    EXPECT_FALSE(invitations.start(f.names.prefix(), self_handle(2), base::process_handle_t(), ""));
    EXPECT_FALSE(invitations.connected());
    EXPECT_EQ(invitations.manager().received().count(), 0u);
}

}  // namespace
}  // namespace app
