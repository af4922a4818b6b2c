// The service hub's life in-process: start-up and its end when alone, the
// idle rule after process stops, stop signals (read as signalfd records
// from a pipe the test writes), the relay time-outs and a second service.
// Processes of the installation are namespace rows of this test process
// with their own tags.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#if defined(QX_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/system/session_provider.h"
#include "discovery/wol/wol_service.h"
#include "fiber/fiber.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "quiver/app_module.h"
#include "quiver/registries.h"
#include "service/hub/request_router.h"
#include "service/hub/service.h"
#include "service/hub/service_msgs.h"
#include "telemetry/components.h"
#include "telemetry/telemetry_service.h"
#include "tests/support/fake_network_manager.h"
#include "tests/support/fixed_session.h"
#include "tests/support/name_scope.h"
#include "tests/support/private_bus.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/vexnet/vsock_fixture.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_reports.h"
#include "vexnet/relay_services.h"

namespace service {
namespace {

using clock_t_ = std::chrono::steady_clock;

constexpr uint32_t idle_ms = 300;

// Records what the hub asks of its network side.
struct fake_network_t final : network_side_t {
    std::shared_ptr<std::vector<bool>> calls;
    explicit fake_network_t(std::shared_ptr<std::vector<bool>> c) : calls(std::move(c)) {}
    bool start(service_t&) override { return true; }
    vexnet::relay_conn_t* relay_conn() override { return nullptr; }
    void set_short_timeouts(bool on) override {
        // A switch to the state it is in changes nothing (the connector
        // logs only changes).
        if (calls->empty() ? on : calls->back() != on)
            calls->push_back(on);
    }
    void stop() override {}
};

// One in-process service on a thread of its own.
class hub_run_t {
public:
    // `adjust` changes the options last (another network side).
    explicit hub_run_t(const test::name_scope_t& names, bool start = true,
                       const std::function<void(service_options_t&)>& adjust = {}) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        signal_read_ = fds[0];
        signal_write_ = fds[1];
        service_options_t o;
        o.prefix = names.prefix();
        o.signal_fd = signal_read_;
        o.idle_ms = idle_ms;
        o.row_check = [](const base::process_handle_t& h) { return h.pid > 0; };
        auto calls = timeouts;
        o.make_network = [calls] { return std::make_unique<fake_network_t>(calls); };
        if (adjust)
            adjust(o);
        hub_ = std::make_unique<service_t>(std::move(o));
        if (start)
            this->start();
    }
    ~hub_run_t() {
        if (thread_.joinable()) {
            signal(SIGTERM);
            thread_.join();
        }
        close(signal_read_);
        close(signal_write_);
    }
    void start() {
        thread_ = std::thread([this] {
#if defined(QX_ASAN)
            // Fibers a quit abandons keep what their stacks hold, for good.
            if (abandons_fibers)
                __lsan_disable();
#endif
            const int code = hub_->run();
            code_ = code;
            ended_at_ = clock_t_::now();
            done_.store(true);
        });
    }
    // Writes signalfd records as the kernel would.
    void signal(std::vector<int> numbers) {
        std::vector<signalfd_siginfo> records(numbers.size());
        for (size_t i = 0; i < numbers.size(); ++i) {
            memset(&records[i], 0, sizeof(records[i]));
            records[i].ssi_signo = uint32_t(numbers[i]);
            records[i].ssi_pid = uint32_t(getpid());
        }
        const ssize_t n = sizeof(signalfd_siginfo) * records.size();
        EXPECT_EQ(write(signal_write_, records.data(), size_t(n)), n);
    }
    void signal(int number) { signal(std::vector<int>{number}); }
    // Waits up to `ms` for the end; its code, -1 when it still runs.
    int wait(uint32_t ms) {
        if (!test::wait_until([&] { return done_.load(); }, ms))
            return -1;
        thread_.join();
        return code_;
    }
    bool running() const { return !done_.load(); }
    clock_t_::time_point ended_at() const { return ended_at_; }
    service_t& hub() { return *hub_; }

    std::shared_ptr<std::vector<bool>> timeouts = std::make_shared<std::vector<bool>>();
    // Set before start: the run leaves fibers that never end.
    bool abandons_fibers = false;

private:
    int signal_read_ = -1;
    int signal_write_ = -1;
    std::unique_ptr<service_t> hub_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    int code_ = -1;
    clock_t_::time_point ended_at_;
};

// A process of the installation: a row of this process with its own tag.
class peer_process_t {
public:
    peer_process_t(const test::name_scope_t& names, ipc::process_kind_t kind) {
        static std::atomic<uint64_t> tags{1000};
        EXPECT_TRUE(space_.open(names.prefix(), false));
        base::process_handle_t h;
        h.pid = getpid();
        h.tag = tags.fetch_add(1);
        EXPECT_TRUE(space_.register_self(kind, h));
    }
    void stop() { space_.unregister_self(); }

private:
    ipc::ipc_namespace_t space_;
};

bool wait_until_serving(const test::name_scope_t& names, test::trace_capture_t& trace) {
    return test::wait_until(
        [&] { return trace.contains("serves in the local namespace " + names.text()); });
}

using test::pause_ms;

// What the service says when its idle check finds a reason to stay.
constexpr const char* kept_by_idle_check = "keeps the local service";

TEST(service_hub, a_local_service_alone_in_its_namespace_ends_at_once) {
    test::name_scope_t names("qxh");
    test::trace_capture_t trace;
    hub_run_t run(names);
    EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 0);
    EXPECT_FALSE(run.hub().failed());
    EXPECT_TRUE(trace.contains("no other process of the installation runs")) << trace.contents();
    EXPECT_FALSE(trace.contains("acceptors ready")) << "nothing was opened";
    EXPECT_TRUE(trace.contains("cache service stopped"));
}

TEST(service_hub, its_main_fiber_registers_the_app_module) {
    quiver::interface_registry_t& registry = quiver::get_interface_registry();
    ASSERT_FALSE(registry.find_interface(app::iid_server_time)) << "registered before the run";
    test::name_scope_t names("qxh");
    hub_run_t run(names);
    EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 0);
    EXPECT_TRUE(registry.find_interface(app::iid_server_time));
    EXPECT_TRUE(registry.find_method(app::mid_server_time_get_current));
    EXPECT_TRUE(registry.find_method(app::mid_temp));
}

// NetworkManager's states reach the main fiber, which tells discovery
// whether there is any connection (the trace shows each value).
TEST(service_hub, network_manager_states_reach_the_main_fiber) {
    ::test::private_bus_t bus;
    ASSERT_TRUE(bus.running());
    ::test::fake_nm_t nm(bus.address());
    ASSERT_TRUE(nm.ok());
    test::name_scope_t names("qxh");
    test::trace_capture_t trace;
    peer_process_t tray(names, ipc::process_kind_t::control);
    hub_run_t run(names, true, [&](service_options_t& o) {
        o.network_bus = base::string_t(bus.address().c_str());
    });
    ASSERT_TRUE(wait_until_serving(names, trace)) << trace.contents();
    // NetworkManager's 20 is "disconnected", 70 "connected globally";
    // signals sent before the monitor subscribed are lost, so repeat.
    ASSERT_TRUE(test::wait_until([&] {
        nm.emit(20);
        return trace.contains("connectivity 0");
    })) << trace.contents();
    ASSERT_TRUE(test::wait_until([&] {
        nm.emit(70);
        return trace.contains("connectivity 3");
    })) << trace.contents();
    tray.stop();
    EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 0);
}

TEST(service_hub, a_tray_keeps_a_local_service_until_it_stops) {
    test::name_scope_t names("qxh");
    test::trace_capture_t trace;
    peer_process_t tray(names, ipc::process_kind_t::control);
    peer_process_t frontend(names, ipc::process_kind_t::frontend);
    const uint32_t logoffs = telemetry::telemetry_service_t::logoff_count();
    hub_run_t run(names);
    ASSERT_TRUE(wait_until_serving(names, trace)) << trace.contents();
    // The last window closes: the tray alone keeps the installation
    // reachable.
    frontend.stop();
    ASSERT_TRUE(test::wait_until([&] { return trace.count("idle check in") == 1; }));
    // The idle check ran and kept it.
    ASSERT_TRUE(test::wait_until([&] { return trace.contains(kept_by_idle_check); }))
        << trace.contents();
    EXPECT_TRUE(run.running()) << trace.contents();
    const auto stopped = clock_t_::now();
    tray.stop();
    EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 0);
    EXPECT_GE(run.ended_at() - stopped, std::chrono::milliseconds(idle_ms));
    EXPECT_EQ(telemetry::telemetry_service_t::logoff_count(), logoffs + 1);
}

TEST(service_hub, a_running_session_holds_a_local_service_past_its_idle_check) {
    test::name_scope_t names("qxh");
    test::trace_capture_t trace;
    peer_process_t settings(names, ipc::process_kind_t::settings);
    hub_run_t run(names, false);
    // An incoming session whose backend runs in another desktop session
    // (or as another user): no process of the active session keeps it.
    base::ref_ptr_t<session_entry_t> incoming(new session_entry_t);
    incoming->kind = 1;
    run.hub().sessions.push_back(incoming);
    run.start();
    ASSERT_TRUE(wait_until_serving(names, trace)) << trace.contents();
    settings.stop();
    ASSERT_TRUE(test::wait_until([&] { return trace.count("idle check in") == 1; }));
    // The idle check ran and kept it.
    ASSERT_TRUE(test::wait_until([&] { return trace.contains(kept_by_idle_check); }))
        << trace.contents();
    EXPECT_TRUE(run.running()) << trace.contents();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 1);
}

TEST(service_hub, a_process_of_the_active_desktop_session_keeps_it_and_another_sessions_not) {
    for (bool same_session : {true, false}) {
        SCOPED_TRACE(same_session ? "front end of the active session" : "of another session");
        test::name_scope_t names("qxh");
        test::trace_capture_t trace;
        ::test::fixed_session_t elsewhere(5, 5, "", false);
        ::test::fixed_session_t active(7, 7, "", false);
        base::session_provider_set(same_session ? &active : &elsewhere);
        peer_process_t frontend(names, ipc::process_kind_t::frontend);
        base::session_provider_set(&active);
        peer_process_t settings(names, ipc::process_kind_t::settings);
        hub_run_t run(names);
        ASSERT_TRUE(wait_until_serving(names, trace)) << trace.contents();
        settings.stop();
        if (same_session) {
            ASSERT_TRUE(test::wait_until([&] { return trace.contains(kept_by_idle_check); }))
                << trace.contents();
            EXPECT_TRUE(run.running());
            run.signal(SIGTERM);
            EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 1);
        } else {
            EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 0);
        }
        base::session_provider_set(nullptr);
    }
}

TEST(service_hub, stop_signals_give_code_1_once_and_a_hang_up_changes_nothing) {
    test::name_scope_t names("qxh");
    test::trace_capture_t trace;
    peer_process_t keep(names, ipc::process_kind_t::hub);
    hub_run_t run(names);
    ASSERT_TRUE(wait_until_serving(names, trace)) << trace.contents();
    run.signal(SIGHUP);
    pause_ms(100);  // a quiet period: the hang-up must not end it
    EXPECT_TRUE(run.running());
    run.signal({SIGTERM, SIGTERM, SIGTERM});
    EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 1);
    EXPECT_EQ(trace.count("again: the service is stopping already"), 2u) << trace.contents();
    // The log-off is recorded before the components stop, in this order.
    const std::string t = trace.contents();
    const size_t logoff = t.find("telemetry event logoff");
    ASSERT_NE(logoff, std::string::npos);
    size_t at = logoff;
    for (const char* line :
         {"account client stopped", "notification client stopped", "device identity stopped",
          "notifications stopped", "cache service stopped"}) {
        const size_t next = t.find(line, at);
        EXPECT_NE(next, std::string::npos) << line;
        if (next != std::string::npos)
            at = next;
    }
}

// A network side that leaves a child of the main fiber ending only on its
// second quit: the shut-down's join waits on it, and the quit pass of a
// stop signal ends the scheduler while the shut-down is still in that
// wait, the acceptors and the namespace watch not yet released.
struct stubborn_network_t final : network_side_t {
    bool start(service_t&) override {
        fiber::spawn_child(
            *fiber::current_scheduler(),
            [] {
                for (int quits = 0; quits < 2;)
                    if (!fiber::receive(true))
                        ++quits;
            },
            "stubborn");
        return true;
    }
    vexnet::relay_conn_t* relay_conn() override { return nullptr; }
    void set_short_timeouts(bool) override {}
    void stop() override {}
};

TEST(service_hub, a_shut_down_cut_short_releases_what_refers_to_the_scheduler) {
    test::name_scope_t names("qxh");
    test::trace_capture_t trace;
    peer_process_t keep(names, ipc::process_kind_t::hub);
    {
        hub_run_t run(names, false, [](service_options_t& o) {
            o.make_network = [] { return std::make_unique<stubborn_network_t>(); };
        });
        run.abandons_fibers = true;
        run.start();
        ASSERT_TRUE(wait_until_serving(names, trace)) << trace.contents();
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 1);
        EXPECT_TRUE(trace.contains("did not end on the quit request")) << trace.contents();
        EXPECT_TRUE(trace.contains("the shut-down was cut short")) << trace.contents();
        // The service itself goes here: nothing of it may reach the freed
        // scheduler (ASan reports a use after free otherwise).
    }
    // Its namespace row went with it: a new service registers.
    const std::string serving = "serves in the local namespace " + names.text();
    hub_run_t next(names);
    EXPECT_TRUE(test::wait_until([&] { return trace.count(serving) >= 2; }));
    EXPECT_EQ(trace.count(serving), 2u) << trace.contents();
}

TEST(service_hub, front_ends_switch_the_relay_time_outs) {
    test::name_scope_t names("qxh");
    test::trace_capture_t trace;
    peer_process_t keep(names, ipc::process_kind_t::hub);
    hub_run_t run(names);
    ASSERT_TRUE(wait_until_serving(names, trace)) << trace.contents();
    auto first = std::make_unique<peer_process_t>(names, ipc::process_kind_t::frontend);
    auto second = std::make_unique<peer_process_t>(names, ipc::process_kind_t::frontend);
    const std::string started = std::to_string(getpid()) + " (frontend) started";
    ASSERT_TRUE(test::wait_until([&] { return trace.count(started) == 2; })) << trace.contents();
    // The idle check is armed after the switch has been asked for.
    first->stop();
    ASSERT_TRUE(test::wait_until([&] { return trace.count("idle check in") == 1; }));
    EXPECT_EQ(*run.timeouts, (std::vector<bool>{true})) << "one of two stopped: nothing";
    second->stop();
    ASSERT_TRUE(test::wait_until([&] { return trace.count("idle check in") == 2; }));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 1);
    EXPECT_EQ(*run.timeouts, (std::vector<bool>{true, false}));
}

TEST(service_hub, a_second_service_refuses_and_the_first_keeps_serving) {
    test::name_scope_t names("qxh");
    test::trace_capture_t trace;
    peer_process_t keep(names, ipc::process_kind_t::hub);
    hub_run_t first(names);
    ASSERT_TRUE(wait_until_serving(names, trace)) << trace.contents();
    hub_run_t second(names);
    EXPECT_EQ(second.wait(::test::wait_ceiling_ms), 0);
    EXPECT_TRUE(second.hub().failed());
    EXPECT_TRUE(trace.contains("a service runs already"));
    EXPECT_TRUE(first.running());
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(::test::wait_ceiling_ms), 1);
}

}  // namespace
}  // namespace service

namespace service {
namespace {

// A local service kept by a tray row, serving until the fixture sends it
// SIGTERM; `adjust` changes its options.
struct served_hub_t {
    explicit served_hub_t(const std::function<void(service_options_t&)>& adjust = {})
        : run(names, true, adjust) {
        serving = wait_until_serving(names, trace);
    }
    ~served_hub_t() {
        run.signal(SIGTERM);
        EXPECT_EQ(run.wait(::test::wait_ceiling_ms), 1) << "a stop signal ends it with code 1";
    }
    static bool wait_for(const std::function<bool()>& done) { return test::wait_until(done); }
    void post(fiber::msg_t* message) {
        fiber::post(run.hub().main_fiber().get(), fiber::msg_ref_t(message));
    }

    test::name_scope_t names{"qxh"};
    test::trace_capture_t trace;
    peer_process_t tray{names, ipc::process_kind_t::control};
    hub_run_t run;
    bool serving = false;
};

// A peer opens a virtual socket by IP to the service's TCP acceptor: the
// service's connection manager accepts it, a "vexnet_connection" fiber
// takes it and waits for its first message; a peer that leaves without one
// ends that fiber.
TEST(service_hub, a_peer_virtual_socket_by_ip_reaches_a_connection_fiber) {
    uint16_t port = 0;
    vexnet::test::run_in_fiber([&](fiber::scheduler_t&) { port = vexnet::test::closed_port(); });
    vexnet::test::mgr_store_t store;
    store.values["qx.vexnet.pkey"] = vexnet::test::stored_identity(1).key_pem;
    store.values["qx.vexnet.cert"] = vexnet::test::stored_identity(1).cert_pem;
    store.values["qx.vexnet.listen_port"] = std::to_string(port);
    // No discovery broadcasts from a test.
    store.values["qx.features.discovery"] = "false";
    served_hub_t hub([&store](service_options_t& o) {
        o.make_network = [&store] { return make_manager_network(store, "", "quenlix/test"); };
        o.store = &store;
    });
    test::trace_capture_t& trace = hub.trace;
    ASSERT_TRUE(hub.serving) << trace.contents();
    vexnet::test::run_in_fiber([&](fiber::scheduler_t&) {
        vexnet::test::mgr_t peer(0);
        vexnet::any_socket_ref_t socket(
            new vexnet::any_socket_t(peer.get(), vexnet::framing_varint));
        socket->connect(vexnet::address_t::from_ip(vexnet::test::loopback4(), port),
                        vexnet::conn_attr_t());
        EXPECT_TRUE(vexnet::test::wait_from<vexnet::connect_msg_t>(socket.get(), 20000))
            << trace.contents();
        socket->close();
    });
    EXPECT_TRUE(hub.wait_for([&] { return trace.contains("ended before its request"); }))
        << trace.contents();
    EXPECT_TRUE(trace.contains("a peer opens a virtual socket")) << trace.contents();
}

// A layer that another process wrote is read again when the hub hears of
// the change (settings_update_msg_t at the main fiber), so the service's
// own watchers see the new value; a table layer first changes nothing.
TEST(service_hub, a_settings_update_reads_the_layer_again) {
    ::test::temp_dir_t folder;
    const std::string path = folder.file("user.conf");
    ::test::write_file(path, "qx.features.discovery=false\nqx.wol.auto_add=1\n");
    app::config_store_t store;
    const std::string& defaults = app::config_default_table();
    (void)store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
    (void)store.add_file_layer(app::config_layer_user, path.c_str());
    served_hub_t hub([&store](service_options_t& o) { o.store = &store; });
    ASSERT_TRUE(hub.serving) << hub.trace.contents();
    service_t& service = hub.run.hub();
    EXPECT_EQ(service.wol_auto_add(), 1u);
    ::test::write_file(path, "qx.features.discovery=false\nqx.wol.auto_add=0\n");
    for (int32_t layer : {int32_t(app::config_layer_defaults), int32_t(app::config_layer_user)})
        hub.post(new settings_update_msg_t(layer));
    EXPECT_TRUE(hub.wait_for([&] { return service.wol_auto_add() == 0; }));
}

// A request another client sends through the relay (a client
// notification at the main fiber) goes through the router: parsed, it
// comes back to the main fiber, which no component serves yet; bytes that
// do not parse are dropped and the hub goes on.
TEST(service_hub, a_client_notification_reaches_the_request_router) {
    served_hub_t hub;
    test::trace_capture_t& trace = hub.trace;
    ASSERT_TRUE(hub.serving) << trace.contents();
    hub.run.hub().request_router()->parsers().register_decoder(
        0x66, &base::prot::decode_packet<ipc::svc_id_list_pkt_t>);
    auto notify = [&](uint32_t number, std::vector<uint8_t> bytes) {
        auto* p = new vexnet::relay_pkt_3a_t(
            0, 0x66, base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size())));
        p->request_id = number;
        hub.post(new vexnet::relay_ntf::client_notification_msg_t(p));
    };
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    base::prot::write_message(writer, ipc::svc_id_list_pkt_t(1, 0, {4}));
    notify(6, {0x66, 0, 0});
    notify(7,
           std::vector<uint8_t>(buffer.read_pointer(), buffer.read_pointer() + buffer.readable()));
    EXPECT_TRUE(hub.wait_for([&] {
        return trace.contains("server request 7 of a type no component serves");
    })) << trace.contents();
    EXPECT_FALSE(trace.contains("server request 6 of a type"))
        << "a truncated request posts nothing";
    EXPECT_TRUE(hub.run.running());
}

// The relay's wake requests go to the Wake-on-LAN component.
TEST(service_hub, a_relay_wake_request_reaches_wake_on_lan) {
    served_hub_t hub;
    ASSERT_TRUE(hub.serving) << hub.trace.contents();
    discovery::wol_service_t* wol = hub.run.hub().wol_service();
    ASSERT_NE(wol, nullptr);
    const uint32_t before = wol->handled();
    hub.post(new vexnet::relay_ntf::wol_wake_msg_t({{0x02, 0, 0, 0, 0, 1}}));
    EXPECT_TRUE(hub.wait_for([&] { return wol->handled() == before + 1; }));
}

// A server notification around another relay packet finds no taker yet:
// a warning names the packet; other kinds pass silently.
TEST(service_hub, a_server_notification_around_a_packet_is_logged) {
    served_hub_t hub;
    ASSERT_TRUE(hub.serving) << hub.trace.contents();
    hub.post(new vexnet::relay_ntf::server_notification_msg_t(new vexnet::relay_pkt_2e_t));
    hub.post(new vexnet::relay_ntf::server_notification_msg_t(
        new vexnet::relay_pkt_2e_t(prot::packet_ref_t(new vexnet::relay_pkt_34_t))));
    EXPECT_TRUE(hub.wait_for([&] { return hub.trace.contains("around relay packet 52"); }))
        << hub.trace.contents();
    EXPECT_EQ(hub.trace.count("server notification around"), 1u);
}

}  // namespace
}  // namespace service
