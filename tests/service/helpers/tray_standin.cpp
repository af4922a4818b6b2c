// A stand-in tray for the two-service tests: registers as the tray (kind
// 4) of its desktop session in the namespace of QX_PREFIX before any
// service runs, so that a local service started afterwards does not find
// itself alone; waits for the service, opens a general channel to it and
// says hello. Lines on standard output:
//   "registered", "connected", "packet <type> <body hex>", "closed".
// Commands on standard input, one a line:
//   "send <hex>"  sends these bytes (type byte and body) as one packet
// The end of standard input ends it; so does SIGTERM.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/roles.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "desktop/fixed_session_provider.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace {

constexpr uint32_t tick_ms = 10;
constexpr uint32_t service_wait_ms = 60000;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

// Lines of standard input, handed from a reading thread to the fiber.
class commands_t {
public:
    commands_t() {
        std::thread([this] {
            std::string line;
            int c;
            while ((c = std::getchar()) != EOF) {
                if (c != '\n') {
                    line += char(c);
                    continue;
                }
                std::lock_guard<std::mutex> hold(lock_);
                lines_.push_back(line);
                line.clear();
            }
            ended_ = true;
        }).detach();
    }
    bool next(std::string& line) {
        std::lock_guard<std::mutex> hold(lock_);
        if (lines_.empty())
            return false;
        line = lines_.front();
        lines_.pop_front();
        return true;
    }
    bool ended() const { return ended_; }

private:
    std::mutex lock_;
    std::deque<std::string> lines_;
    std::atomic<bool> ended_{false};
};

void serve(ipc::ipc_namespace_t& space, commands_t& commands) {
    const base::process_handle_t own = base::process_handle_from_pid(getpid());
    base::process_handle_t service;
    fiber::timer_t tick;
    for (uint32_t waited = 0; waited < service_wait_ms && !commands.ended(); waited += tick_ms) {
        service = space.find_process(ipc::process_kind_t::service, ipc::any_session);
        if (service.pid > 0)
            break;
        tick.start(tick_ms);
        (void)fiber::receive(true);
    }
    if (service.pid <= 0) {
        say("no service");
        return;
    }
    ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
    try {
        stream->connect(space, own, service);
    } catch (const vexnet::socket_exception_t&) {
        say("connect failed");
        return;
    }
    say("connected");
    ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
    (void)socket->send(ipc::ipc_hello_pkt_t());
    tick.start(tick_ms);
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (m->is<fiber::timer_t::expired_msg_t>()) {
            if (commands.ended())
                break;
            std::string line;
            while (commands.next(line)) {
                if (line.rfind("send ", 0) == 0) {
                    const std::vector<uint8_t> bytes = from_hex(line.substr(5));
                    (void)stream->send(bytes.data(), uint32_t(bytes.size()));
                }
            }
            tick.start(tick_ms);
        } else if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
            const base::shared_buffer_t bytes = data->bytes();
            if (bytes.size() > 0)
                say("packet " + hex(bytes.data(), 1) + " " +
                    hex(bytes.data() + 1, bytes.size() - 1));
        } else if (fiber::msg_as<vexnet::close_msg_t>(m)) {
            say("closed");
            break;
        }
    }
    socket->unbind();
    stream->close();
}

}  // namespace

int main() {
    // The namespace's name carries the program version, as the real roles'.
    (void)app::record_program_version();
    if (const char* prefix = app::custom_prefix_from_environment(stderr))
        base::set_custom_prefix(prefix);
    (void)desktop::install_fixed_session_provider_from_environment();
    ipc::ipc_namespace_t space;
    if (!space.open(base::product_prefix(), false)) {
        say("no namespace");
        return 4;
    }
    if (!space.register_self(ipc::process_kind_t::control,
                             base::process_handle_from_pid(getpid()))) {
        say("not registered");
        return 5;
    }
    say("registered");
    commands_t commands;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { serve(space, commands); }, "tray");
    scheduler.run();
    space.unregister_self();
    say("done");
    std::fflush(stdout);
    _exit(0);
}
