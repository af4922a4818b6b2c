// vsock_peer: one side of the two-process virtual-socket tests. It runs a
// scheduler, a file-backed configuration store in its own folder, a
// connection manager, one listening virtual socket and a send queue per
// socket, and takes commands on standard input, one per line:
//   connect <address>   open a socket (IP:port, host:port, client ID, alias)
//   direct <address>    the same asking for a direct link (attribute bit 0)
//   send <n>            the next n numbered records on each of the 11
//                       channels (numbers go on across sends)
//   trickle <n>         the same, a few records every 5 ms, so that
//                       records are in flight while the socket moves
//   keepalive <ms>      later sockets send the relay keep-alive, every ms
//   stats               print the socket's traffic counters
//   drop                stop the managed connection the socket moved to
//   offline             stop the main relay connection (this side leaves
//                       the relay; its sockets' relay ports end there)
//   setup_timeout <ms>  later direct set-ups give up after ms
//   close               close the socket
//   quit                end
// A new socket (connect, direct, accept) takes the place of the current
// one for these commands; the earlier one keeps running.
// Reports on standard output: "listening <port>", "online <id>",
// "connected", "accepted", "moved" (the data runs over a direct link),
// "error <result>", "received <n>" (once every
// channel delivered its n-th record in order), "closed <result>",
// "stats <key>=<value>..." (records and relay packets by link, reroutes
// seen, uses of the managed connection), "mismatch <text>".
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/config/config_store.h"
#include "fiber/scheduler.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/address.h"
#include "vexnet/any_socket.h"
#include "vexnet/blob_msg.h"
#include "vexnet/connection_mgr.h"
#include "vexnet/direct_setup.h"
#include "vexnet/peer_conn.h"
#include "vexnet/relay_conn.h"
#include "vexnet/send_queue.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"
#include "vexnet/tls_context.h"

namespace {

// Keys from <folder>/settings ("key=value", values escaped as the relay
// prints them); writes go to <folder>/written, so a second start finds
// the stored identity there too.
class file_store_t : public base::config_store_t {
public:
    explicit file_store_t(const std::string& folder) : folder_(folder) {
        // The built-in values of the connector's keys, then the manager's.
        for (const auto& [key, value] : vexnet::test::connector_store_t().values)
            values_[key] = value;
        for (const char* key : {"qx.vexnet.pkey", "qx.vexnet.cert", "qx.vexnet.fpr",
                                "qx.vexnet.ca_certs", "qx.vexnet.listen_port"})
            values_[key] = "";
        values_["qx.vexnet.listen_port"] = "0";
        values_["qx.vexnet.listen_socket"] = "2";
        values_["qx.vexnet.direct"] = "true";
        values_["qx.vexnet.cli_ciphers"] = "ECDHE+AESGCM:ECDHE+CHACHA20";
        values_["qx.vexnet.svr_ciphers"] = "ECDHE+AESGCM:ECDHE+CHACHA20";
        load(folder_ + "/settings");
        load(folder_ + "/written");
    }
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t* locked,
                  void*) const override {
        std::lock_guard<std::mutex> g(lock_);
        auto it = values_.find(key.c_str());
        if (it == values_.end()) {
            value.clear();
            return false;
        }
        value = it->second.c_str();
        if (locked)
            *locked = 0;
        return true;
    }
    bool set_text(int32_t, const base::string_t& key, const base::string_t& text) override {
        std::lock_guard<std::mutex> g(lock_);
        values_[key.c_str()] = text.c_str();
        std::ofstream out(folder_ + "/written", std::ios::app);
        out << key.c_str() << "=" << base::string_t(text).escape().c_str() << "\n";
        return true;
    }

private:
    void load(const std::string& path) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                values_[line.substr(0, eq)] =
                    base::string_t(line.substr(eq + 1).c_str()).unescape().c_str();
        }
    }
    std::string folder_;
    mutable std::mutex lock_;
    std::map<std::string, std::string> values_;
};

// A command line from standard input.
class command_msg_t : public fiber::msg_impl_t<command_msg_t> {
public:
    static constexpr const char* class_name = "command_msg_t";
    explicit command_msg_t(const std::string& l) : line(l) {}
    std::string line;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

struct peer_t {
    explicit peer_t(vexnet::connection_mgr_t& m)
        : mgr(m), listener(new vexnet::any_socket_t(&m, vexnet::framing_raw)) {}
    vexnet::connection_mgr_t& mgr;
    vexnet::any_socket_ref_t listener;
    vexnet::any_socket_ref_t socket;
    std::vector<vexnet::any_socket_ref_t> earlier;
    uint32_t keepalive_ms = 0;  // 0: no keep-alive
    uint32_t reroutes = 0;      // of the current socket
    base::ref_ptr_t<vexnet::send_queue_t> queue;
    std::map<uint8_t, uint32_t> next;  // per channel: the next sequence expected
    uint32_t expected = 0;
    uint32_t sent = 0;     // per channel
    uint32_t trickle = 0;  // per channel, still to send paced
    bool reported = false;

    void open_queue() {
        queue = new vexnet::send_queue_t(socket.get(), true);
        next.clear();
        sent = 0;
        trickle = 0;
        reported = false;
    }

    void send(uint32_t n) {
        for (uint32_t seq = sent; seq < sent + n; ++seq)
            for (uint8_t ch = 0; ch < vexnet::send_queue_t::channel_count; ++ch) {
                const uint8_t r[6] = {
                    0x42,        ch, uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8),
                    uint8_t(seq)};
                (void)queue->push(r, sizeof r, ch, 0);
            }
        sent += n;
    }

    // One paced step; true while records wait.
    bool trickle_step() {
        if (!queue || trickle == 0)
            return false;
        const uint32_t n = trickle < 4 ? trickle : 4;
        send(n);
        trickle -= n;
        return trickle != 0;
    }

    void take(const vexnet::blob_msg_t& b) {
        const uint8_t* d = b.bytes.data();
        if (b.bytes.size() != 6 || d[0] != 0x42 || d[1] != b.channel) {
            say("mismatch record");
            return;
        }
        const uint32_t seq =
            uint32_t(d[2]) << 24 | uint32_t(d[3]) << 16 | uint32_t(d[4]) << 8 | d[5];
        uint32_t& want = next[b.channel];
        if (seq != want) {
            say("mismatch channel " + std::to_string(b.channel) + " got " + std::to_string(seq) +
                " wanted " + std::to_string(want));
        }
        want = seq + 1;
        report_if_done();
    }

    // "received <n>" once every channel has its first n records. Checked
    // on the "expect" line too: the records may come before it (its line
    // reaches this process after the peer began sending).
    void report_if_done() {
        if (reported || expected == 0 || next.size() < vexnet::send_queue_t::channel_count)
            return;
        for (const auto& [ch, n] : next)
            if (n < expected)
                return;
        reported = true;
        say("received " + std::to_string(expected));
    }

    // A new current socket; the earlier one stays open.
    void new_socket() {
        if (socket)
            earlier.push_back(socket);
        queue = nullptr;
        reroutes = 0;
        socket = new vexnet::any_socket_t(&mgr, vexnet::framing_varint);
        socket->set_notify_reroute(true);
        if (keepalive_ms) {
            socket->set_keepalive(true);
            socket->set_keepalive_period(keepalive_ms);
        }
    }

    void stats() {
        if (!socket)
            return;
        const vexnet::any_socket_t::traffic_t& t = socket->traffic();
        uint32_t uses = 0, punches = 0, dials = 0;
        if (auto* e = mgr.managed_conns().find_key(socket->peer_info().fingerprint)) {
            uses = e->use_count;
            vexnet::client_conn_ref_t c = e->conn.load();
            if (auto* managed = dynamic_cast<vexnet::managed_client_conn_t*>(c.get()))
                if (vexnet::direct_setup_ref_t setup = managed->connector()) {
                    punches = setup->punch_attempts();
                    dials = setup->dial_attempts();
                }
        }
        vexnet::ip_address_t ip;
        uint16_t relay_port = 0;
        vexnet::relay_conn_ref_t relay = mgr.get_relay_conn();
        if (vexnet::tcp_socket_t* s = relay ? relay->tcp_socket() : nullptr)
            (void)s->local_ip(ip, relay_port);
        say("stats relay_out=" + std::to_string(t.data_sent[0]) + " relay_in=" +
            std::to_string(t.data_received[0]) + " direct_out=" + std::to_string(t.data_sent[1]) +
            " direct_in=" + std::to_string(t.data_received[1]) + " notices=" +
            std::to_string(t.moved_notices) + " keepalives=" + std::to_string(t.keepalives) +
            " closes=" + std::to_string(t.closes[0]) + "," + std::to_string(t.closes[1]) +
            " reroutes=" + std::to_string(reroutes) + " uses=" + std::to_string(uses) +
            " punches=" + std::to_string(punches) + " dials=" + std::to_string(dials) +
            " relay_port=" + std::to_string(relay_port));
    }

    void command(const std::string& line) {
        const bool direct = line.rfind("direct ", 0) == 0;
        if (direct || line.rfind("connect ", 0) == 0) {
            vexnet::conn_attr_t attr;
            if (direct)
                attr.add(vexnet::conn_attr_t::direct);
            new_socket();
            const std::string address = line.substr(line.find(' ') + 1);
            socket->connect(vexnet::address_t::from_text(base::string_t(address.c_str())), attr);
        } else if (line.rfind("send ", 0) == 0 && queue) {
            send(uint32_t(std::stoul(line.substr(5))));
        } else if (line.rfind("trickle ", 0) == 0 && queue) {
            trickle += uint32_t(std::stoul(line.substr(8)));
        } else if (line.rfind("keepalive ", 0) == 0) {
            keepalive_ms = uint32_t(std::stoul(line.substr(10)));
        } else if (line.rfind("setup_timeout ", 0) == 0) {
            mgr.set_direct_link_timeout(uint32_t(std::stoul(line.substr(14))));
        } else if (line == "stats") {
            stats();
        } else if (line == "drop" && socket) {
            if (auto* e = mgr.managed_conns().find_key(socket->peer_info().fingerprint))
                if (vexnet::client_conn_ref_t c = e->conn.load())
                    c->stop();
        } else if (line == "offline") {
            if (vexnet::relay_conn_ref_t relay = mgr.get_relay_conn())
                relay->stop();
            say("offline");
        } else if (line.rfind("expect ", 0) == 0) {
            expected = uint32_t(std::stoul(line.substr(7)));
            reported = false;
            report_if_done();
        } else if (line == "close" && socket) {
            queue = nullptr;
            socket->close();
            say("closed local");
        }
    }

    // False on quit.
    bool handle(const fiber::msg_ref_t& m) {
        if (m->is<command_msg_t>()) {
            const std::string& line = static_cast<command_msg_t*>(m.get())->line;
            if (line == "quit")
                return false;
            command(line);
        } else if (m->is<vexnet::accept_msg_t>()) {
            new_socket();
            if (socket->accept(*listener)) {
                open_queue();
                say("accepted");
            }
        } else if (m->is<vexnet::connect_msg_t>()) {
            open_queue();
            say("connected");
        } else if (m->is<vexnet::reroute_msg_t>()) {
            if (!socket || static_cast<vexnet::base_msg_t*>(m.get())->stream() != socket.get())
                return true;
            ++reroutes;
            if (socket->link_kind() == 2)
                say("moved");
        } else if (m->is<vexnet::error_msg_t>()) {
            say("error " +
                std::string(
                    static_cast<vexnet::error_msg_t*>(m.get())->result().to_name().c_str()));
        } else if (m->is<vexnet::close_msg_t>()) {
            say("closed " +
                std::string(
                    static_cast<vexnet::close_msg_t*>(m.get())->result().to_name().c_str()));
        } else if (m->is<vexnet::blob_msg_t>() && queue &&
                   static_cast<vexnet::blob_msg_t*>(m.get())->source() == queue.get()) {
            take(*static_cast<vexnet::blob_msg_t*>(m.get()));
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: vsock_peer <folder> [--all-interfaces]\n");
        return 2;
    }
    // Inside a network namespace of its own the driver listens on every
    // interface and offers their addresses; elsewhere loopback only.
    const bool all_interfaces = argc > 2 && std::strcmp(argv[2], "--all-interfaces") == 0;
    vexnet::init_tls_library();
    file_store_t store(argv[1]);
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            vexnet::connection_mgr_t mgr(store, "", "vsock_peer", "quenlix/test");
            mgr.set_loopback_only(!all_interfaces);
            mgr.start_listening();
            peer_t peer(mgr);
            peer.listener->listen();
            say("listening " + std::to_string(mgr.local_listen_port()));
            fiber::fiber_ref_t self(fiber::current());
            std::thread input([self] {
                std::string line;
                while (std::getline(std::cin, line))
                    fiber::post(self.get(), fiber::msg_ref_t(new command_msg_t(line)));
                fiber::post(self.get(), fiber::msg_ref_t(new command_msg_t("quit")));
            });
            input.detach();
            bool online = false;
            fiber::timer_t poll;
            poll.start(50);
            for (;;) {
                fiber::msg_ref_t m = fiber::receive(true);
                if (!m)
                    break;
                if (m->is<fiber::timer_t::expired_msg_t>()) {
                    vexnet::relay_conn_ref_t relay = mgr.get_relay_conn();
                    if (!online && relay->state() == vexnet::client_conn_t::state_connected &&
                        relay->client_id()) {
                        online = true;
                        say("online " + std::to_string(relay->client_id()));
                    }
                    poll.start(peer.trickle_step() ? 5 : 50);
                    continue;
                }
                if (!peer.handle(m))
                    break;
            }
            poll.stop();
            peer.queue = nullptr;
            for (vexnet::any_socket_ref_t& s : peer.earlier)
                s->close();
            for (vexnet::any_socket_ref_t* s : {&peer.socket, &peer.listener})
                if (*s)
                    (*s)->close();
            say("bye");
        },
        "vsock_peer");
    scheduler.run();
    std::fflush(stdout);
    _exit(0);
}
