// A stand-in GUI process that edits the list of client IDs allowed to wake
// its machine, as the Wake-on-LAN settings page does, sends the woa
// requests a GUI process may pass to the relay, and follows the clients
// local discovery finds as the front end does: registers in the
// namespace of QX_PREFIX, opens a mailbox channel to the service and runs
// the real wol_client_t and discovery_link_t over it (the link on a
// thread that stands for the GUI thread); the settings are read from
// --system-conf (the service's system.conf, where the accepted list
// lands). Right after connecting it asks for the discovered clients, as
// the front end does.
// Lines on standard output:
//   "registered", "connected", "closed", "done"
//   "sent <true|false>"               after each wol allow/deny command
//   "woa sent"                        after each woa command
//   "wol <result name> <id>,..."      each answer of the service
//   "allowed <id>,..."                after "wol list"
//   "discovery state <name>"          each state the service reports
//   "discovery list <peer>..."        each peer list (0x41)
//   "discovery peer <peer>"           each changed peer (0x4d)
//   "switched <on|off>"               after discovery start/stop
//   "rows <peer>..."                  the link's list, after "discovery list"
//   "set <true|false>"                after each set command
//   "identity sent"                   after each identity command
// A <peer> is "<client ID>|<alias>|<user name>|<computer name>|<prefix>".
// Commands on standard input, one a line:
//   "wol allow ID", "wol deny ID", "wol list"
//   "woa wake ID" (0x19 kind 1), "woa devices" (kind 2), "woa other"
//   (kind 3, which the service passes to nobody)
//   "discovery start", "discovery stop", "discovery list"
//   "set KEY VALUE" (written to system.conf, the service told with IPC
//   0x07, as the settings window does)
//   "identity NAME" (the desktop user's name, IPC 0x25)
// The end of standard input ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "base/threads/executor.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "discovery/wol/wol_client.h"
#include "frontend/abook/discovery_link.h"
#include "ipc/channel.h"
#include "ipc/discovery_ipc.h"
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

std::string peer_text(const abook::abook_entry_t& e) {
    return std::to_string(e.item.client_id) + "|" + e.item.alias.c_str() + "|" +
           e.item.name.c_str() + "|" + e.text1.c_str() + "|" + e.text2.c_str();
}

// Prints what the link tells its window; the packets go to the link from
// the channel's thread, as the front end's handlers pass them.
class discovery_printer_t final : public abook::discovery_observer_t {
public:
    explicit discovery_printer_t(abook::discovery_link_t& link) : link_(link) {}
    void on_discovery_peer(const abook::abook_entry_t& peer) override {
        say("discovery peer " + peer_text(peer));
    }
    void on_discovery_peer_list(const std::vector<abook::abook_entry_t>& peers) override {
        std::string line = "discovery list";
        for (const abook::abook_entry_t& peer : peers)
            line += " " + peer_text(peer);
        say(line);
    }
    void on_discovery_state(uint32_t state) override {
        say(std::string("discovery state ") + ipc::discovery_state_name(state));
    }
    void on_list(ipc::discovery_ipc_peer_list_t& packet) { link_.on_peer_list(packet.peers); }
    void on_state(ipc::discovery_ipc_state_t& packet) { link_.on_state(packet.state); }
    void on_peer(ipc::discovery_ipc_peer_t& packet) { link_.on_peer(packet.peer); }

private:
    abook::discovery_link_t& link_;
};

std::string rows_line(abook::discovery_link_t& link) {
    std::string line = "rows";
    for (const discovery::abook_row_ref_t& row : link.peers().snapshot())
        line += " " + peer_text(row->row().peer);
    return line;
}

struct parts_t {
    discovery::wol_client_t& client;
    ipc::ipc_channel_t& channel;
    abook::discovery_link_t& link;
    base::executor_t& gui;
    app::config_t& config;
};

void run_discovery(const std::string& verb, const parts_t& parts) {
    if (verb == "start" || verb == "stop") {
        bool on = false;
        parts.gui.invoke([&] { on = parts.link.switch_discovery(verb == "start"); });
        say(std::string("switched ") + (on ? "on" : "off"));
    } else if (verb == "list") {
        std::string line;
        parts.gui.invoke([&] { line = rows_line(parts.link); });
        say(line);
    } else {
        say("usage: discovery start | discovery stop | discovery list");
    }
}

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

void run_command(const std::string& line, const parts_t& parts) {
    discovery::wol_client_t& client = parts.client;
    std::istringstream in(line);
    std::string word, verb;
    in >> word >> verb;
    if (word == "woa") {
        run_woa(verb, in, parts.channel);
        return;
    }
    if (word == "discovery") {
        run_discovery(verb, parts);
        return;
    }
    if (word == "set") {
        std::string value;
        in >> value;
        const bool set =
            parts.config.store().set(app::config_layer_system, verb.c_str(), value.c_str());
        if (set)
            parts.channel.send(ipc::ipc_pkt_07_t(app::config_layer_system));
        say(std::string("set ") + (set ? "true" : "false"));
        return;
    }
    if (word == "identity") {
        ipc::ipc_user_identity_pkt_t record;
        record.identity.name = verb.c_str();
        parts.channel.send(record);
        say("identity sent");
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
        base::job_thread_t gui_thread;
        gui_thread.start("gui");
        base::job_thread_executor_t gui(gui_thread);
        std::unique_ptr<abook::discovery_link_t> link;
        std::unique_ptr<discovery_printer_t> discovery;
        gui.invoke([&] {
            link = std::make_unique<abook::discovery_link_t>(
                gui, [&channel](const prot::packet_t& packet) { channel.send(packet); },
                &config.store());
            discovery = std::make_unique<discovery_printer_t>(*link);
            link->set_observer(discovery.get());
        });
        channel.subscribe(
            base::prot::make_packet_handler(discovery.get(), &discovery_printer_t::on_list));
        channel.subscribe(
            base::prot::make_packet_handler(discovery.get(), &discovery_printer_t::on_state));
        channel.subscribe(
            base::prot::make_packet_handler(discovery.get(), &discovery_printer_t::on_peer));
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
            gui.invoke([&] { link->request_list(); });
            const parts_t parts{client, channel, *link, gui, config};
            std::string line;
            while (std::getline(std::cin, line)) {
                // The service stores the accepted list in system.conf: read
                // what it wrote before each command.
                (void)config.store().reload_layer(app::config_layer_system);
                run_command(line, parts);
            }
            pool.ctrl_executor().invoke([&] { channel.stop(); });
        }
        gui.invoke([&] {
            link->set_observer(nullptr);
            link.reset();
        });
        gui_thread.stop();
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
