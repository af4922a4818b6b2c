// A stand-in local process of the installation (tray, front end, backend,
// ...): registers in the namespace, connects to a listener, says hello and
// prints what it receives, one line each:
//   "uid <n>", "registered", "connected", "packet <type> <body hex>",
//   "closed", "done".
// It leaves when the connection closes, when its standard input ends, or
// after its lifetime.
// Arguments: prefix, global (0/1), kind, hello flags, then options:
//   nobody         run as the user "nobody" (root only)
//   session=<n>    register in desktop session n (default: the uid)
//   row_pid=<pid>  register the row under another process's pid
//   unregistered   no row at all
//   target=<pid>   connect to that process (default: the service)
//   silent         send no hello
//   life=<ms>      leave after this long (default 20000)
//   send=<hex>     after the hello, send this packet (type byte and body);
//                  may repeat
//   program        take the program's version (the namespace's names carry
//                  it) as the real executable does
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/roles/roles.h"
#include "base/system/process.h"
#include "base/system/session_provider.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "vexnet/socket_exception.h"
#include "vexnet/socket_msgs.h"

namespace {

class fixed_session_t : public base::session_provider_t {
public:
    explicit fixed_session_t(uint32_t session) : session_(session) {}
    uint32_t current_session() const override { return session_; }

private:
    uint32_t session_;
};

void say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

bool drop_to_nobody() {
    const passwd* pw = getpwnam("nobody");
    return pw && setgroups(0, nullptr) == 0 && setgid(pw->pw_gid) == 0 && setuid(pw->pw_uid) == 0;
}

std::string hex(const uint8_t* bytes, size_t n) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < n && i < 32; ++i) {
        snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
    }
    return out;
}

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5)
        return 2;
    const std::string prefix = argv[1];
    const bool global = std::string(argv[2]) == "1";
    const auto kind = ipc::process_kind_t(strtoul(argv[3], nullptr, 10));
    const uint32_t flags = uint32_t(strtoul(argv[4], nullptr, 10));
    bool nobody = false, registered = true, silent = false, program = false;
    int64_t session = -1;
    int32_t row_pid = 0, target = 0;
    uint32_t life_ms = 20000;
    std::vector<std::vector<uint8_t>> sends;
    for (int i = 5; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "nobody")
            nobody = true;
        else if (a == "unregistered")
            registered = false;
        else if (a == "silent")
            silent = true;
        else if (a == "program")
            program = true;
        else if (a.rfind("session=", 0) == 0)
            session = strtoll(a.c_str() + 8, nullptr, 10);
        else if (a.rfind("row_pid=", 0) == 0)
            row_pid = int32_t(strtol(a.c_str() + 8, nullptr, 10));
        else if (a.rfind("target=", 0) == 0)
            target = int32_t(strtol(a.c_str() + 7, nullptr, 10));
        else if (a.rfind("send=", 0) == 0)
            sends.push_back(from_hex(a.substr(5)));
        else if (a.rfind("life=", 0) == 0)
            life_ms = uint32_t(strtoul(a.c_str() + 5, nullptr, 10));
        else
            return 2;
    }
    if (nobody && !drop_to_nobody())
        return 3;
    if (program)
        (void)app::record_program_version();
    say("uid " + std::to_string(getuid()));
    fixed_session_t provider(session >= 0 ? uint32_t(session) : uint32_t(getuid()));
    base::session_provider_set(&provider);

    ipc::ipc_namespace_t space;
    if (!space.open_existing(prefix.c_str(), global)) {
        say("no namespace");
        return 4;
    }
    // find_service opens the namespace again, which would drop a row.
    const base::process_handle_t peer =
        target ? base::process_handle_from_pid(target) : space.find_service(prefix.c_str());
    if (!space.open_existing(prefix.c_str(), global)) {
        say("no namespace");
        return 4;
    }
    const base::process_handle_t own = base::process_handle_from_pid(getpid());
    if (registered) {
        const base::process_handle_t row = row_pid ? base::process_handle_from_pid(row_pid) : own;
        if (!space.register_self(kind, row)) {
            say("not registered");
            return 5;
        }
        say("registered");
    }

    // The test closes the input to end this process.
    std::atomic<bool> input_ended{false};
    std::thread([&input_ended] {
        char c;
        while (read(0, &c, 1) > 0) {}
        input_ended = true;
    }).detach();

    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            ipc::ipc_stream_ref_t stream(new ipc::ipc_stream_t(vexnet::framing_u32));
            try {
                stream->connect(space, own, peer);
            } catch (const vexnet::socket_exception_t&) {
                say("connect failed");
                return;
            }
            say("connected");
            ipc::ipc_socket_ref_t socket(new ipc::ipc_socket_t(stream.get(), true));
            if (!silent) {
                ipc::ipc_hello_pkt_t hello;
                hello.flags = flags;
                // A closed channel comes as its close message, which ends the stand-in.
                (void)socket->send(hello);
            }
            for (const std::vector<uint8_t>& bytes : sends)
                // Raw bytes of the test's own; a closed stream comes as its close message.
                (void)stream->send(bytes.data(), uint32_t(bytes.size()));
            fiber::timer_t tick;
            uint32_t waited = 0;
            tick.start(20);
            while (fiber::msg_ref_t m = fiber::receive(true)) {
                if (m->is<fiber::timer_t::expired_msg_t>()) {
                    waited += 20;
                    if (input_ended || waited >= life_ms)
                        break;
                    tick.start(20);
                } else if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
                    base::shared_buffer_t bytes = data->bytes();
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
        },
        "standin");
    scheduler.run();
    if (registered)
        space.unregister_self();
    base::session_provider_set(nullptr);
    say("done");
    return 0;
}
