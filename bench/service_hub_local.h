// bench/service_hub_local.h: an in-process service with one settings
// connection of the benchmark's own process, for the hub-path benchmarks.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/system/session_provider.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "service/hub/service.h"
#include "vexnet/socket_msgs.h"

namespace bench_hub {

class uid_session_t : public base::session_provider_t {
public:
    uint32_t current_session() const override { return uint32_t(getuid()); }
};

// Removes `path`, a folder with what it holds.
inline void remove_tree(const std::string& path) {
    if (unlink(path.c_str()) == 0 || errno != EISDIR)
        return;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                remove_tree(path + "/" + e->d_name);
        closedir(d);
    }
    (void)rmdir(path.c_str());
}

// Removes what this process's names left in `folder`.
inline void remove_own_objects_in(const std::string& folder) {
    const std::string own = "qxbench" + std::to_string(getpid());
    DIR* d = opendir(folder.c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        // "qxbench<pid><letter>...": a longer pid is another process's.
        if (strncmp(e->d_name, own.c_str(), own.size()) != 0 ||
            !isalpha(static_cast<unsigned char>(e->d_name[own.size()])))
            continue;
        remove_tree(folder + "/" + e->d_name);
    }
    closedir(d);
}

// The fixtures' closed channels leave their mailboxes behind until the
// process is gone, and nothing removes a bench's objects after that: the
// process removes its own when it ends.
inline std::string prefix(const char* what) {
    static std::atomic<int> n{0};
    static const bool cleaned_at_exit = [] {
        return std::atexit([] {
                   remove_own_objects_in("/dev/shm");
                   remove_own_objects_in("/tmp");
               }) == 0;
    }();
    (void)cleaned_at_exit;
    return "qxbench" + std::to_string(getpid()) + what + std::to_string(n++);
}

inline void run_in_fiber(const std::function<void()>& body) {
    fiber::scheduler_t s;
    fiber::spawn(
        s, [&] { body(); }, "bench");
    s.run();
}

// Waits for a packet of `type` on any stream; false after 10 s.
inline bool wait_for(uint8_t type) {
    fiber::timer_t limit;
    limit.start(10000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
            return false;
        if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
            base::shared_buffer_t bytes = data->bytes();
            if (bytes.size() > 0 && bytes.data()[0] == type)
                return true;
        }
    }
}

// An in-process service for the benchmark's process, with a settings
// connection of this process.
struct local_service_t {
    explicit local_service_t(const char* what, base::config_store_t* store = nullptr,
                             const std::function<void(service::service_options_t&)>& adjust = {})
        : names(prefix(what)) {
        base::session_provider_set(&sessions);
        (void)keepalive.open(names.c_str(), false);
        (void)keepalive.register_self(ipc::process_kind_t::message_system,
                                      base::process_handle_t{getpid(), 1});
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            return;
        service::service_options_t o;
        o.prefix = names.c_str();
        o.signal_fd = fds[0];
        o.row_check = [](const base::process_handle_t& h) { return h.pid > 0; };
        o.store = store;
        if (adjust)
            adjust(o);
        hub = std::make_unique<service::service_t>(std::move(o));
        runner = std::thread([this] { (void)hub->run(); });
        for (int i = 0; i < 1000 && !base::process_handle_valid(service); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            service = client_space.find_service(names.c_str());
        }
        (void)client_space.open_existing(names.c_str(), false);
        (void)client_space.register_self(ipc::process_kind_t::settings, own);
    }
    ~local_service_t() {
        if (hub) {
            signalfd_siginfo record;
            memset(&record, 0, sizeof record);
            record.ssi_signo = SIGTERM;
            (void)!write(fds[1], &record, sizeof record);
            runner.join();
            close(fds[0]);
            close(fds[1]);
        }
        client_space.unregister_self();
        keepalive.unregister_self();
        base::session_provider_set(nullptr);
    }
    // Connects, says hello and takes the greeting, then runs `body` with
    // the socket; false when the greeting did not come.
    bool connected(const std::function<bool(ipc::ipc_socket_t&)>& body) {
        bool ok = false;
        run_in_fiber([&] {
            ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
            stream->connect(client_space, own, service);
            ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
            // A lost socket shows as a greeting that never ends.
            (void)socket->send(ipc::ipc_hello_pkt_t());
            // The greeting ends with IPC 0x07.
            ok = wait_for(0x07) && body(*socket);
            socket->unbind();
            stream->close();
        });
        return ok;
    }

    uid_session_t sessions;
    std::string names;
    ipc::ipc_namespace_t keepalive, client_space;
    const base::process_handle_t own{getpid(), 2};
    base::process_handle_t service;
    int fds[2] = {-1, -1};
    std::unique_ptr<service::service_t> hub;
    std::thread runner;
};

}  // namespace bench_hub
