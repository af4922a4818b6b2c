// tests/service/local_hub_fixture.h: an in-process service on a thread of
// its own that the tests can reach on its scheduler thread, and local
// processes of the installation played by this test process (namespace
// rows with their own tags) that connect to it and record what arrives.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/system/session_provider.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "prot/dispatch.h"
#include "prot/packet.h"
#include "service/hub/service.h"
#include "tests/support/name_scope.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/socket_msgs.h"

namespace service::test {

// Rows this process registers are in the desktop session of its uid.
class uid_session_t : public base::session_provider_t {
public:
    uid_session_t() { base::session_provider_set(this); }
    ~uid_session_t() override { base::session_provider_set(nullptr); }
    uint32_t current_session() const override { return uint32_t(getuid()); }
};

// A function to run on the service's scheduler thread.
class call_msg_t : public fiber::msg_impl_t<call_msg_t> {
public:
    static constexpr const char* class_name = "call_msg_t";
    explicit call_msg_t(std::function<void()> f) : fn(std::move(f)) {}
    std::function<void()> fn;
};

// The service with a fiber "probe" that runs posted calls.
class probed_service_t : public service_t {
public:
    using service_t::service_t;
    void on_acceptors_ready() override {
        probe_.assign(fiber::spawn_child(
                          *fiber::current_scheduler(),
                          [] {
                              while (fiber::msg_ref_t m = fiber::receive(true))
                                  if (auto* call = fiber::msg_as<call_msg_t>(m))
                                      call->fn();
                          },
                          "probe")
                          .get());
        ready = true;
    }
    fiber::fiber_ref_t probe() const { return probe_.load(); }
    std::atomic<bool> ready{false};

private:
    base::locked_ref_ptr_t<fiber::fiber_t> probe_;
};

// A namespace row of this process under its own tag.
class row_t {
public:
    row_t(const ::test::name_scope_t& names, ipc::process_kind_t kind, bool global = false) {
        static std::atomic<uint64_t> tags{5000};
        EXPECT_TRUE(space_.open(names.prefix(), global));
        handle_.pid = getpid();
        handle_.tag = tags.fetch_add(1);
        EXPECT_TRUE(space_.register_self(kind, handle_));
    }
    ~row_t() { space_.unregister_self(); }
    const base::process_handle_t& handle() const { return handle_; }

private:
    ipc::ipc_namespace_t space_;
    base::process_handle_t handle_;
};

class local_hub_t {
public:
    // `adjust` changes the options last.
    explicit local_hub_t(const ::test::name_scope_t& names,
                         const std::function<void(service_options_t&)>& adjust = {},
                         const std::function<void(service_t&)>& before_run = {})
        : keepalive_(names, ipc::process_kind_t::message_system) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        signal_read_ = fds[0];
        signal_write_ = fds[1];
        service_options_t o;
        o.prefix = names.prefix();
        o.signal_fd = signal_read_;
        o.row_check = [](const base::process_handle_t& h) { return h.pid > 0; };
        if (adjust)
            adjust(o);
        hub_ = std::make_unique<probed_service_t>(std::move(o));
        if (before_run)
            before_run(*hub_);
        thread_ = std::thread([this] { code_ = hub_->run(); });
        (void)::test::wait_until([&] { return hub_->ready.load(); });
        EXPECT_TRUE(hub_->ready.load()) << "the service serves";
    }
    ~local_hub_t() { stop(); }
    // SIGTERM as the kernel would write it; waits for the end.
    int stop() {
        if (thread_.joinable()) {
            signalfd_siginfo record;
            memset(&record, 0, sizeof record);
            record.ssi_signo = SIGTERM;
            EXPECT_EQ(write(signal_write_, &record, sizeof record), ssize_t(sizeof record));
            thread_.join();
            close(signal_read_);
            close(signal_write_);
        }
        return code_;
    }
    // Runs `f` on the service's scheduler thread and waits for it.
    void on_scheduler(const std::function<void()>& f) {
        std::promise<void> done;
        fiber::post(hub_->probe().get(), fiber::msg_ref_t(new call_msg_t([&] {
                        f();
                        done.set_value();
                    })));
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    // The connection entries, read on the scheduler thread.
    std::vector<service_t::connection_t> connections() {
        std::vector<service_t::connection_t> out;
        on_scheduler([&] { out = hub_->connections; });
        return out;
    }
    probed_service_t& hub() { return *hub_; }

private:
    row_t keepalive_;  // a local service alone in its namespace ends
    int signal_read_ = -1;
    int signal_write_ = -1;
    std::unique_ptr<probed_service_t> hub_;
    std::thread thread_;
    int code_ = -1;
};

// A packet as it arrived: type code and body.
struct arrived_t {
    uint8_t type = 0;
    std::vector<uint8_t> body;
};

// A connection of a local process, played by this process in a fiber of
// the caller's scheduler.
class local_client_t {
public:
    local_client_t(const ipc::ipc_namespace_t& space, const base::process_handle_t& own,
                   const base::process_handle_t& service)
        : stream_(new ipc::ipc_stream_t(vexnet::framing_u32)) {
        stream_->connect(space, own, service);
        socket_ = new ipc::ipc_socket_t(stream_.get(), true);
    }
    ~local_client_t() {
        socket_->unbind();
        stream_->close();
    }
    void send(const prot::packet_t& packet) { EXPECT_EQ(socket_->send(packet), result_success); }
    // The next packet within `ms`; type 0 with closed() set when the
    // service closed the connection, type 0 alone when nothing came.
    // Another client's messages go back to the fiber.
    arrived_t next(uint32_t ms = ::test::wait_ceiling_ms) {
        fiber::msg_stash_t others;
        fiber::timer_t limit;
        limit.start(ms);
        while (fiber::msg_ref_t m = fiber::receive(false)) {
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
                return {};
            if (fiber::msg_as_from<vexnet::close_msg_t>(m, stream_.get())) {
                closed_ = true;
                return {};
            }
            auto* data = fiber::msg_as<vexnet::data_msg_t>(m);
            if (!data || data->stream() != stream_.get()) {
                if (!fiber::msg_as<fiber::timer_t::expired_msg_t>(m))
                    others.stash(m);
                continue;
            }
            base::shared_buffer_t bytes = data->bytes();
            if (bytes.size() == 0)
                continue;
            arrived_t a;
            a.type = bytes.data()[0];
            a.body.assign(bytes.data() + 1, bytes.data() + bytes.size());
            return a;
        }
        return {};
    }
    // Type codes until nothing more comes within `quiet_ms`: for what must
    // not come.
    std::vector<uint8_t> types(uint32_t quiet_ms = 300) {
        return types_after(next(quiet_ms), quiet_ms);
    }
    // Type codes of what must come: the first within the tests' generous
    // ceiling (a loaded machine is slow to start), then those that follow
    // it until nothing more comes within `quiet_ms`.
    std::vector<uint8_t> arrived_types(uint32_t quiet_ms = 300) {
        return types_after(next(::test::wait_ceiling_ms), quiet_ms);
    }
    bool closed() const { return closed_; }

private:
    std::vector<uint8_t> types_after(arrived_t first, uint32_t quiet_ms) {
        std::vector<uint8_t> out;
        for (arrived_t a = first; a.type != 0; a = next(quiet_ms))
            out.push_back(a.type);
        return out;
    }

    ipc::ipc_stream_ref_t stream_;
    ipc::ipc_socket_ref_t socket_;
    bool closed_ = false;
};

// The body a packet has on the wire.
inline std::vector<uint8_t> body_of(const prot::packet_t& packet) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    base::prot::write_message(writer, packet);
    return std::vector<uint8_t>(bytes.read_pointer() + 1, bytes.read_pointer() + bytes.readable());
}

// A store for the in-process service, without a network side.
struct hub_store_t {
    vexnet::test::connector_store_t store;
    std::function<void(service_options_t&)> options() {
        return [this](service_options_t& o) {
            o.store = &store;
            o.make_network = [] { return std::unique_ptr<network_side_t>(); };
        };
    }
};

// A connection of `row`'s process to the service of `names`, inside the
// current fiber, that has said hello and taken its greeting (whose types
// go to `greeting`).
inline std::unique_ptr<local_client_t> greeted_client(const ::test::name_scope_t& names,
                                                      const row_t& row,
                                                      std::vector<uint8_t>* greeting = nullptr) {
    ipc::ipc_namespace_t space;
    EXPECT_TRUE(space.open_existing(names.prefix(), false));
    auto client =
        std::make_unique<local_client_t>(space, row.handle(), space.find_service(names.prefix()));
    client->send(ipc::ipc_hello_pkt_t());
    const std::vector<uint8_t> types = client->arrived_types();
    EXPECT_FALSE(types.empty()) << "greeted";
    if (greeting)
        *greeting = types;
    return client;
}

// Runs `body` in a fiber of a scheduler of its own on this thread.
inline void in_client_fiber(const std::function<void()>& body) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { body(); }, "client");
    scheduler.run();
}

// A service with one local process of `kind` (a row of this process).
struct one_process_t {
    one_process_t(const char* tag, ipc::process_kind_t kind,
                  const std::function<void(service_options_t&)>& adjust = {},
                  const std::function<void(service_t&)>& before_run = {})
        : names(tag), hub(names, adjust, before_run), row(names, kind) {}
    // Runs `body` in a client fiber with the process's connection, greeted.
    void serve(const std::function<void(local_client_t&, const std::vector<uint8_t>&)>& body) {
        in_client_fiber([&] {
            std::vector<uint8_t> greeting;
            std::unique_ptr<local_client_t> client = greeted_client(names, row, &greeting);
            body(*client, greeting);
        });
    }
    // Posts `message` to the fiber of the first connection.
    void post_to_connection(fiber::msg_t* message) {
        fiber::msg_ref_t held(message);
        hub.on_scheduler([&] { fiber::post(hub.hub().connections[0].fiber.get(), held); });
    }

    uid_session_t sessions;
    ::test::name_scope_t names;
    ::test::trace_capture_t trace;
    local_hub_t hub;
    row_t row;
};

using ::test::wait_until;

}  // namespace service::test
