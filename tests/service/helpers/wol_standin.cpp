// A stand-in GUI process that edits the list of client IDs allowed to wake
// its machine, as the Wake-on-LAN settings page does, and sends the woa
// requests a GUI process may pass to the relay: registers in the
// namespace of QX_PREFIX, opens a mailbox channel to the service and runs
// the real wol_client_t over it; the settings are read from --system-conf
// (the service's system.conf, where the accepted list lands).
// Lines on standard output:
//   "registered", "connected", "closed", "done"
//   "sent <true|false>"               after each wol allow/deny command
//   "woa sent"                        after each woa command
//   "wol <result name> <id>,..."      each answer of the service
//   "allowed <id>,..."                after "wol list"
// Commands on standard input, one a line:
//   "wol allow ID", "wol deny ID", "wol list"
//   "woa wake ID" (0x19 kind 1), "woa devices" (kind 2), "woa other"
//   (kind 3, which the service passes to nobody)
// The end of standard input ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/config.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "discovery/wol/wol_client.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "tests/support/gui_process_start.h"

namespace {

void say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

std::string joined(const std::vector<uint32_t>& ids) {
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i)
        text += (i ? "," : "") + std::to_string(ids[i]);
    return text;
}

class printer_t final : public discovery::wol_response_observer_t {
public:
    void on_wol_response(const ipc::ipc_wol_reply_pkt_t& response) override {
        say("wol " + std::string(response.result.to_name().c_str()) + " " +
            joined(response.numbers));
    }
};

void run_woa(const std::string& verb, std::istringstream& in, ipc::ipc_channel_t& channel) {
    unsigned long id = 0;
    if (verb == "wake" && (in >> id))
        channel.send(ipc::ipc_pkt_19_t(ipc::ipc_pkt_19_t::op_wake_peer, uint32_t(id)), 3, -1);
    else if (verb == "devices")
        channel.send(ipc::ipc_pkt_19_t(ipc::ipc_pkt_19_t::op_device_list, 0), 3, -1);
    else if (verb == "other")
        channel.send(ipc::ipc_pkt_19_t(ipc::ipc_pkt_19_t::op_action3, 0), 3, -1);
    else {
        say("usage: woa wake ID | woa devices | woa other");
        return;
    }
    say("woa sent");
}

void run_command(const std::string& line, discovery::wol_client_t& client,
                 ipc::ipc_channel_t& channel) {
    std::istringstream in(line);
    std::string word, verb;
    in >> word >> verb;
    if (word == "woa") {
        run_woa(verb, in, channel);
        return;
    }
    if (word != "wol") {
        say("unknown " + word);
        return;
    }
    if (verb == "list") {
        say("allowed " + joined(client.allowed()));
        return;
    }
    unsigned long id = 0;
    if (!(in >> id) || (verb != "allow" && verb != "deny")) {
        say("usage: wol allow ID | wol deny ID | wol list");
        return;
    }
    const bool sent =
        verb == "allow" ? client.add_allowed(uint32_t(id)) : client.remove_allowed(uint32_t(id));
    say(std::string("sent ") + (sent ? "true" : "false"));
}

}  // namespace

int main(int argc, char** argv) {
    std::string system_conf;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--system-conf" && i + 1 < argc)
            system_conf = argv[++i];
    if (system_conf.empty()) {
        say("usage: wol_standin --system-conf PATH");
        return 2;
    }
    ::test::gui_process_start_t start;
    if (const int code = ::test::start_gui_process(start, say))
        return code;
    ipc::ipc_namespace_t& space = start.space;
    const base::process_handle_t own = start.own, service = start.service;
    int status = 0;
    {
        base::thread_pool_t pool(2);
        pool.start();
        app::config_paths_t paths;
        paths.system_conf = system_conf.c_str();
        app::config_t config(3, app::config_load_system, paths);
        ipc::ipc_channel_t channel(pool);
        discovery::wol_client_t client(config.store());
        printer_t printer;
        client.add_observer(&printer);
        client.attach(channel, channel);
        channel.set_disconnect_handler([] { say("closed"); });
        bool connected = false;
        pool.ctrl_executor().invoke([&] {
            connected = service.pid > 0 && channel.connect(space.base_name(), own, service);
            if (connected)
                channel.start();
        });
        if (!connected) {
            say("connect failed");
            status = 6;
        } else {
            say("connected");
            base::ref_ptr_t<ipc::ipc_hello_pkt_t> hello(ipc::ipc_hello_pkt_t::for_language(""));
            channel.send(*hello);
            std::string line;
            while (std::getline(std::cin, line)) {
                // The service stores the accepted list in system.conf: read
                // what it wrote before each command.
                (void)config.store().reload_layer(app::config_layer_system);
                run_command(line, client, channel);
            }
            pool.ctrl_executor().invoke([&] { channel.stop(); });
        }
        client.detach();
        client.remove_observer(&printer);
        pool.sync();
        pool.stop();
    }
    space.unregister_self();
    say("done");
    std::fflush(stdout);
    _exit(status);
}
