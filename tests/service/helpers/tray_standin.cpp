// A stand-in tray for the two-service tests: registers as the tray (kind
// 4) of its desktop session in the namespace of QX_PREFIX before any
// service runs, so that a local service started afterwards does not find
// itself alone; waits for the service, opens a general channel to it and
// says hello. Lines on standard output:
//   "registered", "connected", "packet <type> <body hex>", "closed".
// Commands on standard input, one a line:
//   "send <hex>"  sends these bytes (type byte and body) as one packet
// The end of standard input ends it; so does SIGTERM.
// With "--files" it serves the sessions' file packets as a tray does: its
// tray_file_channels_t takes 0x03 frames, 0x24 and 0x50 (not printed), with
// this process's rights in its home folder, the file manager's switch
// read from system.conf; a session's first file packet prints
// "file channel <session> on|off".
// With "--scripts" it runs the sessions' tunnel scripts as a tray does:
// IPC 0x54 goes through tray_run_tunnel_script (its switch read from
// system.conf), is answered with IPC 0x55 and prints
// "script <session> <pid>" (pid 0: not run) instead of the packet line.
// With "--account-cache USER_CONF" it hosts the account information cache
// of its user over that user.conf (account_info_cache_host_t), publishes it
// for the service ("account cache published") and starts the host once
// connected, as a tray does.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "account/account_cache_host.h"
#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/roles/roles.h"
#include "app/roles/tray_services.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "base/threads/thread_pool.h"
#include "desktop/session_provider_scope.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/script_packets.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/session_frame.h"
#include "quiver/interproc/interproc_apartment.h"
#include "session/file_transfer/tray.h"
#include "session/tunnel/tcp_tunnel_script_runner.h"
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

// Wakes the tray's fiber: packets wait to be sent.
class flush_msg_t : public fiber::msg_impl_t<flush_msg_t> {
public:
    static constexpr const char* class_name = "flush_msg_t";
};

// The tray's packets toward the service, from any thread; the fiber sends
// them. A packet queued while none waited wakes the fiber at once, as the
// real tray's channel sends at once: waiting for the tick put up to a tick
// into every round trip of the files it serves. Packets are written, each
// behind its u32 length, into one kept buffer that the fiber swaps for
// the one it drained, as the real channel writes into its kept outgoing
// bytes: a buffer per packet grown by doubling, then copied into a vector,
// cost the tray more than the file's pieces themselves.
class upstream_t final : public prot::packet_sink_t {
public:
    upstream_t() : owner_(fiber::current()) {}
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        bool wake;
        {
            std::lock_guard<std::mutex> hold(lock_);
            const uint32_t start = pending_.readable();
            base::prot::data_writer_be_t writer(pending_);
            writer.write_u32(0);
            const uint32_t length = base::prot::write_message(writer, packet);
            uint8_t* prefix = pending_.read_pointer() + start;
            for (int i = 0; i < 4; ++i)
                prefix[i] = uint8_t(length >> (24 - 8 * i));
            wake = !wake_posted_;
            wake_posted_ = true;
        }
        if (wake)
            fiber::post(owner_.get(), fiber::msg_ref_t(new flush_msg_t));
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    // On the fiber: hands every queued packet to `send` in order.
    template <typename send_t>
    void drain(const send_t& send) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            wake_posted_ = false;
            std::swap(pending_, sending_);
        }
        const uint8_t* p = sending_.read_pointer();
        for (uint32_t at = 0; at + 4 <= sending_.readable();) {
            const uint32_t length = uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 |
                                    uint32_t(p[at + 2]) << 8 | p[at + 3];
            send(p + at + 4, length);
            at += 4 + length;
        }
        sending_.reset();
    }

private:
    base::ref_ptr_t<fiber::fiber_t> owner_;
    std::mutex lock_;
    base::prot::byte_buffer_t pending_, sending_;
    bool wake_posted_ = false;
};

// The tray's mailbox as a packet source: what is subscribed (the file
// channels' wiring) takes its packets, the rest is printed.
class mailbox_t final : public prot::packet_source_t {
public:
    void subscribe(const base::prot::packet_handler_t& handler) override {
        handler.attach(dispatcher_);
        handlers_.add(handler);
    }
    void unsubscribe(const base::prot::packet_handler_t& handler) override {
        dispatcher_.remove_handler(handler.type());
        handlers_.remove(handler);
    }
    // False for packets no handler takes.
    bool deliver(const uint8_t* bytes, uint32_t size) {
        if (size == 0 || !handlers_.has_handler(bytes[0]))
            return false;
        base::prot::data_reader_be_t reader(bytes, size);
        if (prot::packet_ref_t p = dispatcher_.dispatch(reader))
            handlers_.dispatch(*p);
        return true;
    }

private:
    base::prot::message_dispatcher_t dispatcher_;
    base::prot::packet_handler_table_t handlers_;
};

// This side's system.conf, read afresh each time.
std::unique_ptr<app::config_t> read_system_conf() {
    try {
        app::config_paths_t paths;
        paths.system_conf = app::compute_role_paths(false, getuid()).global_folder;
        paths.system_conf.append("/system.conf");
        return std::make_unique<app::config_t>(3, app::config_load_system, paths);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The switch qx.features.file_manager, read for each session's channel.
bool read_file_manager_switch(base::string_t& text) {
    const std::unique_ptr<app::config_t> config = read_system_conf();
    return config && app::file_manager_switch_reader(config->store())(text);
}

// A session's tunnel script (IPC 0x54): run, and the answer sent back.
void run_tunnel_script(const base::shared_buffer_t& bytes, ipc::ipc_stream_t& stream) {
    ipc::script_launch_pkt_t request;
    base::prot::data_reader_be_t reader(bytes.data() + 1, bytes.size() - 1);
    request.deserialise(reader);
    if (reader.failed()) {
        say("script request unreadable");
        return;
    }
    // Without its switch readable, nothing runs.
    const std::unique_ptr<app::config_t> config = read_system_conf();
    const ipc::script_launch_result_pkt_t answer =
        config ? tunnel::tray_run_tunnel_script(config->store(), request)
               : ipc::script_launch_result_pkt_t(request.session, {});
    base::prot::byte_buffer_t out;
    {
        base::prot::data_writer_be_t writer(out);
        base::prot::write_message(writer, answer);
    }
    // A closed channel comes as its close message, which ends the stand-in.
    (void)stream.send(out.read_pointer(), out.readable());
    say("script " + std::to_string(request.session) + " " + std::to_string(answer.process.pid));
}

// The tray's file channels, telling the test when a session's channel
// opens and whether its file manager serves.
class printing_channels_t final : public file_transfer::tray_file_channels_t {
public:
    explicit printing_channels_t(prot::packet_sink_t& upstream)
        : tray_file_channels_t(upstream, read_file_manager_switch) {}
    int32_t on_packet(const prot::session_frame_pkt_t& frame) override {
        const bool fresh = channel(frame.channel) == nullptr;
        const int32_t code = tray_file_channels_t::on_packet(frame);
        if (fresh)
            if (file_transfer::tray_file_channel_t* opened = channel(frame.channel))
                say("file channel " + std::to_string(frame.channel) +
                    (opened->file_manager_enabled() ? " on" : " off"));
        return code;
    }
};

// The tray's account cache over the user's file, started with the channel.
struct account_cache_t {
    explicit account_cache_t(const std::string& user_conf)
        : config(3, app::config_load_user, paths(user_conf)), host(pool, config.store()) {}
    ~account_cache_t() {
        host.stop_async();
        pool.sync();
    }
    static app::config_paths_t paths(const std::string& user_conf) {
        app::config_paths_t p;
        p.user_conf = user_conf.c_str();
        return p;
    }
    struct pool_t : base::thread_pool_t {
        pool_t() : base::thread_pool_t(1) { start(); }
        ~pool_t() { stop(); }
    } pool;
    app::config_t config;
    account::account_info_cache_host_t host;
    bool told = false;
};

void serve(ipc::ipc_namespace_t& space, commands_t& commands, bool files_on, bool scripts_on,
           const std::string& account_conf) {
    const base::process_handle_t own = base::process_handle_from_pid(getpid());
    // Published before the service is reached: what the tray asks at its
    // start finds the cache there.
    std::unique_ptr<account_cache_t> accounts;
    if (!account_conf.empty())
        accounts = std::make_unique<account_cache_t>(account_conf);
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
    // A closed channel comes as its close message, which ends the stand-in.
    (void)socket->send(ipc::ipc_hello_pkt_t());
    upstream_t upstream;
    const auto send_packet = [&](const uint8_t* bytes, uint32_t length) {
        // A closed channel comes as its close message, which ends the stand-in.
        (void)stream->send(bytes, length);
    };
    mailbox_t mailbox;
    std::recursive_mutex files_lock;
    std::unique_ptr<file_transfer::tray_file_channels_t> files;
    std::unique_ptr<file_transfer::tray_file_wiring_t> wiring;
    if (files_on) {
        files = std::make_unique<printing_channels_t>(upstream);
        wiring = file_transfer::attach_tray_file_channels(mailbox, *files, files_lock);
    }
    if (accounts) {
        while (!accounts->host.runner().published() && !commands.ended()) {
            tick.start(tick_ms);
            (void)fiber::receive(true);
        }
        accounts->host.set_channel(&upstream);
        accounts->host.start_async();
    }
    tick.start(tick_ms);
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (m->is<fiber::timer_t::expired_msg_t>()) {
            if (commands.ended())
                break;
            if (accounts && !accounts->told && accounts->host.runner().published()) {
                accounts->told = true;
                say("account cache published");
            }
            upstream.drain(send_packet);
            std::string line;
            while (commands.next(line)) {
                if (line.rfind("send ", 0) == 0) {
                    const std::vector<uint8_t> bytes = from_hex(line.substr(5));
                    // Raw bytes of the test's own; a closed stream comes as its close message.
                    (void)stream->send(bytes.data(), uint32_t(bytes.size()));
                }
            }
            tick.start(tick_ms);
        } else if (m->is<flush_msg_t>()) {
            upstream.drain(send_packet);
        } else if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
            const base::shared_buffer_t bytes = data->bytes();
            if (mailbox.deliver(bytes.data(), bytes.size()))
                continue;
            if (scripts_on && bytes.size() > 0 &&
                bytes.data()[0] == ipc::script_launch_pkt_t::type_code) {
                run_tunnel_script(bytes, *stream);
                continue;
            }
            if (bytes.size() > 0)
                say("packet " + hex(bytes.data(), 1) + " " +
                    hex(bytes.data() + 1, bytes.size() - 1));
        } else if (fiber::msg_as<vexnet::close_msg_t>(m)) {
            say("closed");
            break;
        }
    }
    // The wiring's end stops every channel.
    wiring.reset();
    accounts.reset();
    socket->unbind();
    stream->close();
}

}  // namespace

int main(int argc, char** argv) {
    bool files_on = false;
    bool scripts_on = false;
    std::string account_conf;
    for (int i = 1; i < argc; ++i) {
        files_on = files_on || std::string(argv[i]) == "--files";
        scripts_on = scripts_on || std::string(argv[i]) == "--scripts";
        if (std::string(argv[i]) == "--account-cache" && i + 1 < argc)
            account_conf = argv[++i];
    }
    // The namespace's name carries the program version, as the real roles'.
    (void)app::record_program_version();
    if (const char* prefix = app::custom_prefix_from_environment(stderr))
        base::set_custom_prefix(prefix);
    // The desktop session as every process finds it: the fake logind of
    // the test's private system bus, or the own user's without one.
    const auto desktop_sessions = desktop::install_session_provider(false, false);
    if (!account_conf.empty())
        quiver::register_interproc_apartment();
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
    if (scripts_on)
        tunnel::remove_stale_scripts();
    commands_t commands;
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler, [&] { serve(space, commands, files_on, scripts_on, account_conf); }, "tray");
    scheduler.run();
    space.unregister_self();
    say("done");
    std::fflush(stdout);
    _exit(0);
}
