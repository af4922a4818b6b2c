// tests/quiver/peers/qipc_peer.cpp: a second process for the tests of
// framework calls between processes. It obeys one command per line on
// standard input and answers each with one line, "ok [value]" or
// "err <reason>", on standard output.
//
// usage: qipc_peer <product prefix> [uid]
//   A uid makes the peer drop to that user (and its group) first.
//
// Honest commands run a runtime with the inter-process apartment on the
// main thread, stepped between commands:
//   pid | address | live | close | exit
//   watched                 "<pid>:<entries>" of the apartment's watch list
//   ls <folder>             whether this user may list it ("err <errno>")
//   publish <n> <value> | publish-ordered <n> | unpublish <n> | get <n> | release <n>
//   call <n> <depth> | note <n> <value> | spin <n> <count>
//   pass <n> <m> <depth>    object n's bounce with object m as the peer
//   give <n> <m>            object n's bounce with the own published m
//   poke-own <pid_tid_fiber> <offset> <u32>  writes into the control block
//                           of the queue this apartment receives from the
//                           apartment at that address
// Hostile commands work on a raw pair with the apartment at <address>,
// without a runtime, and tamper with what this process is an end of:
//   raw <pid_tid_fiber>     pairs this process's main thread with it
//   raw-request <handle> <reply_to: self|pid_tid_fiber> [sync]
//   raw-release <handle> <holder: self|pid_tid_fiber>
//   raw-reply <call id>     a reply to a call nobody made to this peer
//   raw-reply-to <receiver> <sender>  reads the call id of the request
//                           pending in that pair's queue (both of this
//                           user) and replies to it itself: "ok <id>"
//   raw-release|raw-acquire <handle> <holder: self|pid_tid_fiber> [times]
//   raw-logout <pid_tid_fiber> | raw-query <handle> <asker: self|...>
//   raw-many <pid_tid_fiber> <n>  n more pairs; answers how many were taken
//   raw-ring | raw-closed <ms>
//   raw-truncate queue|ctrl|mtx <bytes>
//   raw-scribble            40 random bytes over the mutex
//   raw-lock <ms>           holds the pair's mutex for <ms>, ringing once
//   raw-poke <offset> <u32> writes into the pair's control block
//   raw-poke-queue <offset> <u32>  likewise into its current segment
//   raw-fifo                the next generation's name becomes a FIFO
//   raw-link <path>         ... or a link to <path>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/private_folder.h"
#include "base/memory/shared_buffer.h"
#include "base/system/folders.h"
#include "base/text/encoding.h"
#include "base/threads/thread.h"
#include "quiver/except.h"
#include "quiver/interproc/ipc_apartment.h"
#include "quiver/interproc/qipc_channel.h"
#include "quiver/interproc/qipc_gateway.h"
#include "quiver/interproc/qipc_handshake.h"
#include "quiver/message.h"
#include "quiver/runtime.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/ordered_module.h"

namespace {

using namespace quiver;

constexpr uint64_t id_space = 0x1bc0;

struct peer_t {
    std::optional<runtime_guard_t> runtime;
    std::map<uint32_t, iface_ptr_t<test::i_echo_t>> proxies;
    std::map<uint32_t, iface_ptr_t<test::echo_object_t>> published;
    std::map<uint32_t, iface_ptr_t<test::ordered_reversed_object_t>> ordered;
    std::unique_ptr<qipc_gateway_t> raw;
    rpc_address_t raw_self;
    std::vector<std::unique_ptr<qipc_gateway_t>> many;
};

void answer(const std::string& line) {
    std::cout << line << std::endl;  // one line, flushed: the test waits for it
}

iface_ptr_t<i_interproc_apartment_t> storage(peer_t& peer) {
    if (!peer.runtime)
        peer.runtime.emplace(flag_interproc | (getenv("QIPC_PEER_VERBOSE") ? 0x80u : 0u));
    return query<i_interproc_apartment_t>(get_runtime()->get_interproc_object_storage());
}

bool parse_address(const std::string& text, rpc_address_t& out) {
    unsigned pid = 0, tid = 0, fiber = 0;
    if (sscanf(text.c_str(), "%u_%u_%u", &pid, &tid, &fiber) != 3)
        return false;
    out = rpc_address_t{};
    out.process_id = pid;
    out.thread_id = tid;
    out.fiber = fiber;
    return true;
}

// The path of one of this user's pair objects.
std::string object_path(const std::string& system_name) {
    return std::string(qipc_folder_path(geteuid()).c_str()) + "/" + system_name;
}

// Writes `size` bytes at `offset` of the file at `path`, as a peer that
// is an end of it may.
std::string write_into(const std::string& path, uint32_t offset, const void* bytes, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW);
    if (fd < 0)
        return "err open";
    const bool written = pwrite(fd, bytes, size, offset) == ssize_t(size);
    close(fd);
    return written ? "ok" : "err write";
}

std::string raw_object(peer_t& peer, const std::string& which) {
    const qipc_channel_t* channel = peer.raw->channel();
    if (!channel)
        return "";
    if (which == "ctrl")
        return object_path(channel->control_system_name().c_str());
    if (which == "mtx")
        return object_path(channel->mutex_system_name().c_str());
    uint32_t generation = 0;
    const std::string ctrl = object_path(channel->control_system_name().c_str());
    if (int fd = open(ctrl.c_str(), O_RDONLY); fd >= 0) {
        (void)!read(fd, &generation, sizeof generation);
        close(fd);
    }
    if (which == "next")
        ++generation;
    return object_path(channel->queue_system_name(generation).c_str());
}

// The call id of the synchronous request at the head of the queue of the
// pair {receiver, sender}, read from its files as any process of their
// user may; 0 when there is none.
uint64_t pending_call_id(const rpc_address_t& receiver, const rpc_address_t& sender) {
    const qipc_channel_t pair(0, receiver, sender);
    qipc_control_block_t block;
    std::string bytes;
    if (int fd = open(object_path(pair.control_system_name().c_str()).c_str(), O_RDONLY); fd >= 0) {
        const bool read_all = read(fd, &block, sizeof block) == ssize_t(sizeof block);
        close(fd);
        if (!read_all || block.read_pos == block.write_pos || block.capacity == 0)
            return 0;
    }
    const std::string queue = object_path(pair.queue_system_name(block.generation).c_str());
    if (int fd = open(queue.c_str(), O_RDONLY); fd >= 0) {
        bytes.resize(block.capacity);
        const bool read_all = read(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
        close(fd);
        if (!read_all)
            return 0;
    }
    // The record may wrap around the end of the ring.
    base::shared_buffer_t record(64);
    for (uint32_t i = 0; i < record.size() && !bytes.empty(); ++i)
        record.data()[i] = uint8_t(bytes[(block.read_pos + 4 + i) % block.capacity]);
    host_message_reader_t reader(record);
    if (!reader.read_bool())  // a reply
        return 0;
    (void)reader.read_id();
    return reader.read_bool() ? reader.read_u64() : 0;
}

// A message in this framework's own wire form; a request ends with its
// (empty) trace block.
base::shared_buffer_t hand_made(const std::function<void(host_message_writer_t&)>& body,
                                bool request = true) {
    base::shared_buffer_t bytes;
    iface_ptr_t<i_write_buffer_t> out(new write_buffer_t(&bytes, 0));
    iface_ptr_t<host_message_writer_t> writer(new host_message_writer_t(out));
    body(*writer.peek());
    if (request)
        writer->write_bool(false);
    bytes.truncate(writer->position());
    return bytes;
}

// A reply to `call_id` that fails it with rpc_e_disconnected.
void send_reply(peer_t& peer, uint64_t call_id) {
    peer.raw->send(hand_made(
        [&](host_message_writer_t& w) {
            w.write_bool(false);
            w.write_u64(call_id);
            w.write_bool(true);
            w.write_u32(uint32_t(rpc_e_disconnected));
        },
        false));
}

std::string run_raw(peer_t& peer, const std::string& command, std::istringstream& in) {
    if (command == "raw") {
        std::string text;
        rpc_address_t target;
        in >> text;
        if (!parse_address(text, target))
            return "err address";
        peer.raw_self = rpc_address_t{};
        peer.raw_self.process_id = uint32_t(getpid());
        peer.raw_self.thread_id = uint32_t(base::gettid());
        peer.raw = std::make_unique<qipc_gateway_t>(0, target);
        try {
            peer.raw->connect(peer.raw_self, base::random_u64() | 1);
        } catch (const except_t& e) {
            peer.raw.reset();
            return std::string("err ") + e.name();
        }
        return "ok";
    }
    if (command == "raw-many") {
        // Pairs as many apartments of this process (thread ids 1..n).
        std::string text;
        rpc_address_t target;
        uint32_t n = 0, accepted = 0;
        in >> text >> n;
        if (!parse_address(text, target))
            return "err address";
        for (uint32_t i = 0; i < n; ++i) {
            rpc_address_t self;
            self.process_id = uint32_t(getpid());
            self.thread_id = i + 1;
            auto gateway = std::make_unique<qipc_gateway_t>(0, target);
            try {
                gateway->connect(self, base::random_u64() | 1);
                peer.many.push_back(std::move(gateway));
                ++accepted;
            } catch (const except_t&) {}
        }
        return "ok " + std::to_string(accepted);
    }
    if (!peer.raw)
        return "err no raw pair";
    auto address_of = [&](const std::string& text) {
        rpc_address_t address = peer.raw_self;
        if (text != "self")
            (void)parse_address(text, address);
        return address;
    };
    try {
        if (command == "raw-request") {
            uint64_t handle = 0;
            std::string reply_to, sync;
            in >> handle >> reply_to >> sync;
            const rpc_address_t from = address_of(reply_to);
            peer.raw->send(hand_made([&](host_message_writer_t& w) {
                w.write_bool(true);
                w.write_id(test::mid_note);
                w.write_bool(sync == "sync");
                if (sync == "sync") {
                    w.write_u64(1);
                    write_record(w, from);
                }
                w.write_u64(handle);
                w.write_u32(5);
            }));
            return "ok";
        }
        if (command == "raw-release" || command == "raw-acquire") {
            uint64_t handle = 0;
            std::string holder;
            uint32_t times = 1;
            in >> handle >> holder >> times;
            const bool release = command == "raw-release";
            const rpc_ref_t ref{test::iid_echo, handle, address_of(holder)};
            for (uint32_t i = 0; i < times; ++i)
                peer.raw->send(hand_made([&](host_message_writer_t& w) {
                    w.write_bool(true);
                    w.write_id(release ? mid_rpc_release : mid_rpc_acquire);
                    w.write_bool(false);
                    write_record(w, ref);
                    if (release)
                        w.write_u32(1);
                }));
            return "ok";
        }
        if (command == "raw-logout") {
            std::string who;
            in >> who;
            peer.raw->send(hand_made([&](host_message_writer_t& w) {
                w.write_bool(true);
                w.write_id(mid_rpc_addr_logout);
                w.write_bool(false);
                write_record(w, address_of(who));
            }));
            return "ok";
        }
        if (command == "raw-query") {
            uint64_t handle = 0;
            std::string asker;
            in >> handle >> asker;
            peer.raw->send(hand_made([&](host_message_writer_t& w) {
                w.write_bool(true);
                w.write_id(mid_rpc_query_interface);
                w.write_bool(true);
                w.write_u64(7);
                write_record(w, peer.raw_self);
                w.write_u64(handle);
                w.write_id(test::iid_echo);
                write_record(w, address_of(asker));
            }));
            return "ok";
        }
        if (command == "raw-reply-to") {
            std::string receiver_text, sender_text;
            rpc_address_t receiver, sender;
            in >> receiver_text >> sender_text;
            if (!parse_address(receiver_text, receiver) || !parse_address(sender_text, sender))
                return "err address";
            const uint64_t call_id = pending_call_id(receiver, sender);
            if (call_id == 0)
                return "err no request pending";
            send_reply(peer, call_id);
            return "ok " + std::to_string(call_id);
        }
        if (command == "raw-reply") {
            uint64_t call_id = 0;
            in >> call_id;
            send_reply(peer, call_id);
            return "ok";
        }
        if (command == "raw-ring") {
            peer.raw->ring();
            return "ok";
        }
        if (command == "raw-closed") {
            int ms = 0;
            in >> ms;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (peer.raw->is_open() && std::chrono::steady_clock::now() < until) {
                peer.raw->wait(10);
                peer.raw->process_io();
            }
            return peer.raw->is_open() ? "err open" : "ok closed";
        }
        if (command == "raw-truncate") {
            std::string which;
            long bytes = 0;
            in >> which >> bytes;
            const std::string path = raw_object(peer, which);
            return truncate(path.c_str(), bytes) == 0 ? "ok" : "err truncate " + path;
        }
        if (command == "raw-scribble") {
            uint8_t noise[40];
            for (uint8_t& b : noise)
                b = uint8_t(base::random_u64());
            return write_into(raw_object(peer, "mtx"), 0, noise, sizeof noise);
        }
        if (command == "raw-poke" || command == "raw-poke-queue") {
            uint32_t offset = 0, value = 0;
            in >> offset >> value;
            const std::string path = raw_object(peer, command == "raw-poke" ? "ctrl" : "queue");
            return write_into(path, offset, &value, sizeof value);
        }
        if (command == "raw-lock") {
            int ms = 0;
            in >> ms;
            base::private_folder_t folder;
            base::interprocess_mutex_t mutex;
            if (!qipc_open_own_folder(folder))
                return "err folder";
            mutex.set_folder(folder.fd());
            if (!peer.raw->channel() || !mutex.open(peer.raw->channel()->mutex_name()))
                return "err mutex";
            if (mutex.lock() == base::lock_result_t::failed)
                return "err lock";
            peer.raw->ring();  // the receiver tries its pop meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            (void)mutex.unlock();
            return "ok";
        }
        if (command == "raw-link") {
            std::string target;
            in >> target;
            const std::string path = raw_object(peer, "next");
            return symlink(target.c_str(), path.c_str()) == 0 ? "ok" : "err symlink";
        }
        if (command == "raw-fifo") {
            const std::string path = raw_object(peer, "next");
            return mkfifo(path.c_str(), 0600) == 0 ? "ok" : "err mkfifo";
        }
    } catch (const except_t& e) {
        return std::string("err ") + e.name();
    }
    return "err unknown command";
}

std::string run(peer_t& peer, const std::string& line) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.compare(0, 3, "raw") == 0)
        return run_raw(peer, command, in);
    try {
        if (command == "pid")
            return "ok " + std::to_string(getpid());
        if (command == "ls") {
            std::string path;
            in >> path;
            DIR* folder = opendir(path.c_str());
            if (!folder)
                return "err " + std::to_string(errno);
            closedir(folder);
            return "ok";
        }
        if (command == "live")
            return "ok " + std::to_string(test::live_objects().load());
        if (command == "address") {
            (void)storage(peer);
            rpc_address_t own = current_rpc_address();
            own.process_id = uint32_t(getpid());
            return std::string("ok ") + qipc_address_text(own).c_str();
        }
        if (command == "watched") {
            (void)storage(peer);
            iface_ptr_t<i_rpc_apartment_t> apartment =
                query<i_rpc_apartment_provider_t>(get_runtime())
                    ->get_rpc_apartment(apartment_interproc);
            std::string text = "ok";
            for (const auto& [pid, entries] :
                 dynamic_cast<ipc_apartment_t*>(apartment.peek())->watched_processes())
                text += " " + std::to_string(pid) + ":" + std::to_string(entries);
            return text;
        }
        if (command == "poke-own") {
            std::string text;
            uint32_t offset = 0, value = 0;
            rpc_address_t sender;
            in >> text >> offset >> value;
            if (!parse_address(text, sender))
                return "err address";
            rpc_address_t own = current_rpc_address();
            own.process_id = uint32_t(getpid());
            const qipc_channel_t names(0, own, sender);
            return write_into(object_path(names.control_system_name().c_str()), offset, &value,
                              sizeof value);
        }
        if (command == "close") {
            peer.proxies.clear();
            peer.published.clear();
            peer.ordered.clear();
            peer.runtime.reset();
            return "ok";
        }
        uint32_t n = 0;
        in >> n;
        const iid_t id{id_space, n};
        if (command == "publish") {
            uint64_t value = 0;
            in >> value;
            iface_ptr_t<test::echo_object_t> object(new test::echo_object_t(value));
            if (!storage(peer)->set_object(id, test::iid_echo,
                                           iface_ptr_t<i_base_t>(object.peek())))
                return "err taken";
            peer.published[n] = object;
            return "ok";
        }
        if (command == "publish-ordered") {
            iface_ptr_t<test::ordered_reversed_object_t> object(
                new test::ordered_reversed_object_t());
            if (!storage(peer)->set_object(id, test::iid_ordered,
                                           iface_ptr_t<i_base_t>(object.peek())))
                return "err taken";
            peer.ordered[n] = object;
            return "ok";
        }
        if (command == "unpublish") {
            const bool removed = storage(peer)->unset_object(id);
            peer.published.erase(n);
            peer.ordered.erase(n);
            return removed ? "ok" : "err absent";
        }
        if (command == "get") {
            iface_ptr_t<test::i_echo_t> proxy =
                query<test::i_echo_t>(storage(peer)->get_object(id));
            if (!proxy)
                return "err absent";
            peer.proxies[n] = proxy;
            return "ok";
        }
        if (command == "release") {
            peer.proxies.erase(n);
            return "ok";
        }
        auto found = peer.proxies.find(n);
        if (found == peer.proxies.end())
            return "err no proxy";
        const iface_ptr_t<test::i_echo_t> proxy = found->second;
        if (command == "call") {
            uint32_t depth = 0;
            in >> depth;
            return "ok " + std::to_string(proxy->bounce({}, depth));
        }
        if (command == "note") {
            uint32_t value = 0;
            in >> value;
            proxy->note(value);
            return "ok";
        }
        if (command == "spin") {
            uint32_t count = 0, answered = 0;
            in >> count;
            for (uint32_t i = 0; i < count; ++i)
                try {
                    (void)proxy->bounce({}, 0);
                    ++answered;
                } catch (const except_t&) {}
            return "ok " + std::to_string(answered);
        }
        if (command == "give") {
            uint32_t m = 0;
            in >> m;
            auto own = peer.published.find(m);
            if (own == peer.published.end())
                return "err not published";
            return "ok " + std::to_string(
                               proxy->bounce(iface_ptr_t<test::i_echo_t>(own->second.peek()), 0));
        }
        if (command == "pass") {
            uint32_t m = 0, depth = 0;
            in >> m >> depth;
            auto other = peer.proxies.find(m);
            if (other == peer.proxies.end())
                return "err no proxy";
            return "ok " + std::to_string(proxy->bounce(other->second, depth));
        }
    } catch (const except_t& e) {
        return std::string("err ") + e.name();
    }
    return "err unknown command";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: qipc_peer <prefix> [uid]\n");
        return 2;
    }
    static std::string prefix = argv[1];
    base::set_custom_prefix(prefix.c_str());
    if (argc > 2) {
        const uid_t uid = uid_t(atoi(argv[2]));
        if (setgid(uid) != 0 || setuid(uid) != 0) {
            fprintf(stderr, "cannot become user %u\n", unsigned(uid));
            return 3;
        }
    }
    app::register_module();
    test::register_ordered_reversed_module();
    test::register_echo_module();
    register_interproc_apartment();
    peer_t peer;
    std::string input;
    bool done = false;
    while (!done) {
        pollfd p{0, POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            char chunk[512];
            const ssize_t n = read(0, chunk, sizeof chunk);
            if (n <= 0)
                break;
            input.append(chunk, size_t(n));
        }
        for (size_t end; !done && (end = input.find('\n')) != std::string::npos;) {
            const std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            done = line == "exit";
            // What other processes sent before this command is read
            // first: a command never overtakes a message already queued.
            if (peer.runtime)
                get_runtime()->step();
            if (!done)
                answer(run(peer, line));
        }
        if (peer.runtime)
            get_runtime()->step();
        if (peer.raw && peer.raw->is_open())
            peer.raw->process_io();
    }
    peer.proxies.clear();
    peer.published.clear();
    peer.ordered.clear();
    peer.raw.reset();
    peer.many.clear();
    peer.runtime.reset();
    return 0;
}
