// A stand-in front end for the address-book tests: registers as a front
// end in the namespace of QX_PREFIX, opens a mailbox channel to the
// service and runs the real roster client and address-book model on a
// thread that stands for the GUI thread, as the front end does; the
// user's settings come from --user-conf.
// Lines on standard output:
//   "registered", "connected", "closed"
//   "rosters <id>:<name>..."          after each rosters_replaced
//   "selected <id>", "added_book <id>", "items_added <id>..."
//   "entries <total> <name>:<client id>:<tags>..."  after entries_changed
//   "tags <name>..."                  after tags_changed
//   "changed", "rosters_changed"      items_changed, rosters_changed
//   "message <title>|<text>"          messages of failed results
//   "sent <false|true>"               the result of each request command
//   "lists <favourite>,...|<recent>,..."  the recent sessions and
//                                     favourites (by address): at the
//                                     start, after "lists" and after each
//                                     reload a settings change caused
//   "online <name>:<state>..."        after online_states_changed (states
//                                     0 unknown, 1 offline, 2 online, 3
//                                     not monitored)
// Commands on standard input, one a line (ids are address-book or entry
// ids as printed):
//   "books", "add-book NAME", "select ID", "add ADDRESS NAME" (ADDRESS "-":
//   none), "page SIZE INDEX", "sort KEY ORDER", "filter TEXT", "tag ID
//   NAME", "untag ID NAME", "rename-tag FROM TO", "delete-tag NAME", "move
//   ID BOOK", "delete ID", "select-tag NAME", "ids" (prints "ids <entry
//   id>..." in entry order), "favourite ADDRESS NAME", "session ADDRESS"
//   (each written to user.conf, the other processes told with IPC 0x07),
//   "lists".
// The end of standard input ends it. The model watches the online states
// of the shown entries through the account layer's online watch, as the
// front end does; "qx.general.online_status.remote_client" in the user's
// settings switches it on. IPC 0x07 from the service reloads the named
// layer, as the front end does, so what other processes write reaches the
// recent sessions and favourites.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "abook/roster_notice.h"
#include "app/config/config.h"
#include "app/roles/roles.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "base/text/translation.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "frontend/abook/abook_model.h"
#include "frontend/abook/roster_client.h"
#include "frontend/abook/roster_model.h"
#include "frontend/abook/service_requests.h"
#include "ipc/account_manager_packets.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"
#include "tests/support/gui_process_start.h"
#include "ui/account/online_status_watch.h"
#include "vexnet/address.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// "lists <favourites>|<recent>".
std::string lists_line(const abook::roster_model_t& roster) {
    const auto joined = [](const abook::abook_item_list_t& items) {
        std::string out;
        for (const abook::abook_item_t& i : items)
            out += (out.empty() ? "" : ",") + std::string(i.address().c_str());
        return out;
    };
    return "lists " + joined(roster.favourites()) + "|" + joined(roster.recent());
}

class host_t final : public abook::frontend_host_t {
public:
    // Set once the recent sessions exist, before any reload can run.
    std::atomic<const abook::roster_model_t*> roster{nullptr};

    void show_panel(uint32_t, uint32_t, uint32_t) override {}
    bool current_panel(uint32_t& kind) override {
        kind = address_book_panel;
        return true;
    }
    void show_message(const base::string_t& title, const base::string_t& text, uint32_t,
                      uint32_t) override {
        say(std::string("message ") + title.c_str() + "|" + text.c_str());
    }
    void roster_changed() override {
        if (const abook::roster_model_t* r = roster.load())
            say(lists_line(*r));
    }
};

// The service's notice that a configuration layer was rewritten.
class layer_reloader_t {
public:
    explicit layer_reloader_t(base::config_store_t& store) : store_(store) {}
    void on_layer(ipc::ipc_pkt_07_t& packet) { (void)store_.reload_layer(int32_t(packet.layer)); }

private:
    base::config_store_t& store_;
};

// The model's online source over the account layer's watch: the one
// model hears every answer.
class online_source_t final : public abook::online_status_source_t,
                              private account::online_status_observer_t {
public:
    explicit online_source_t(account::online_status_watch_t& watch) : watch_(watch) {}
    void subscribe_online(abook::online_state_listener_t* listener) override {
        listener_ = listener;
        watch_.add_observer(this);
    }
    void unsubscribe_online(abook::online_state_listener_t*) override {
        watch_.unwatch(this);
        listener_ = nullptr;
    }
    void watch_online_status(const std::vector<uint32_t>& client_ids,
                             abook::online_state_listener_t*) override {
        watch_.watch(client_ids, this);
    }
    // Handler of IPC 0x27.
    void on_states(ipc::ipc_pkt_27_t& packet) { watch_.on_states(packet); }

private:
    void on_online_states(result_t result, const account::online_states_t& states) override {
        if (abook::online_state_listener_t* listener = listener_.load())
            listener->apply_online_states(result, states);
    }

    account::online_status_watch_t& watch_;
    std::atomic<abook::online_state_listener_t*> listener_{nullptr};
};

// Every call's line is said on the GUI thread after the call, in the order
// of the calls, as the front end's panel reads the model: a call into the
// view must not read the model (see abook_model_t::begin_update).
class view_t final : public abook::abook_model_listener_t {
public:
    view_t(abook::abook_model_t& model, base::executor_t& gui) : model_(model), gui_(gui) {}
    void rosters_replaced() override {
        later([this] {
            std::string line = "rosters";
            model_.begin_update();
            for (const abook::abook_roster_t& r : model_.rosters())
                line += " " + std::to_string(r.roster_id) + ":" + r.name.c_str();
            model_.end_update();
            say(line);
        });
    }
    void rosters_changed() override {
        later([] { say("rosters_changed"); });
    }
    void items_changed() override {
        later([] { say("changed"); });
    }
    void roster_added(uint64_t id) override {
        later([id] { say("added_book " + std::to_string(id)); });
    }
    void roster_selected() override {
        later([this] {
            say("selected " + std::to_string(model_.current_roster_id()));
            index = 0;
            model_.request_items();
        });
    }
    void items_added(const abook::roster_id_list_t& ids) override {
        std::string line = "items_added";
        for (uint64_t id : ids)
            line += " " + std::to_string(id);
        later([line] { say(line); });
    }
    void entries_changed() override {
        later([this] {
            model_.begin_update();
            std::string line = "entries " + std::to_string(model_.total_count());
            for (const abook::abook_view_entry_t& e : model_.entries()) {
                std::string tags;
                for (const base::string_t& t : e.item.tags)
                    tags += (tags.empty() ? "" : ",") + std::string(t.c_str());
                line += std::string(" ") + e.item.name.c_str() + ":" +
                        std::to_string(e.item.client_id) + ":" + tags;
            }
            model_.end_update();
            say(line);
        });
    }
    void tags_changed() override {
        later([this] {
            std::string line = "tags";
            model_.begin_update();
            for (const abook::abook_tag_t& t : model_.roster_tags())
                line += std::string(" ") + t.name.c_str();
            model_.end_update();
            say(line);
        });
    }
    void online_states_changed() override {
        later([this] {
            model_.begin_update();
            std::string line = "online";
            for (const abook::abook_view_entry_t& e : model_.entries())
                line += std::string(" ") + e.item.name.c_str() + ":" +
                        std::to_string(unsigned(e.online_state));
            model_.end_update();
            say(line);
        });
    }
    uint32_t page_index() override { return index; }
    uint32_t items_per_page() override { return size; }

    uint32_t index = 0;
    uint32_t size = 10;

private:
    void later(const base::closure_t& job) {
        if (!gui_.post(job, this))
            say("view call dropped");
    }

    abook::abook_model_t& model_;
    base::executor_t& gui_;
};

std::string rest_of(std::istringstream& in) {
    std::string rest;
    std::getline(in, rest);
    return rest.empty() ? rest : rest.substr(rest.find_first_not_of(' '));
}

// The entry ids of the shown entries, in entry order.
std::vector<uint64_t> entry_ids(abook::abook_model_t& model) {
    std::vector<uint64_t> ids;
    model.begin_update();
    for (const abook::abook_view_entry_t& e : model.entries())
        ids.push_back(e.item.item_id);
    model.end_update();
    return ids;
}

struct parts_t {
    abook::abook_model_t& model;
    abook::roster_client_t& client;
    view_t& view;
    abook::roster_model_t& roster;
    abook::service_requests_t& requests;
};

void run_command(const std::string& line, const parts_t& parts) {
    abook::abook_model_t& model = parts.model;
    abook::roster_client_t& client = parts.client;
    view_t& view = parts.view;
    std::istringstream in(line);
    std::string command;
    in >> command;
    const auto sent = [](bool ok) { say(std::string("sent ") + (ok ? "true" : "false")); };
    const uint64_t book = model.current_roster_id();
    if (command == "books") {
        sent(model.request_rosters());
    } else if (command == "add-book") {
        sent(client.request_add_roster(abook::abook_roster_t(rest_of(in).c_str())));
    } else if (command == "select") {
        uint64_t id = 0;
        in >> id;
        model.select_roster(id);
    } else if (command == "add") {
        std::string address;
        in >> address;
        abook::abook_item_t item;
        item.name = rest_of(in).c_str();
        if (address != "-")
            item.assign_address(vexnet::address_t::from_text(address.c_str()));
        sent(client.request_add_roster_item(book, item));
    } else if (command == "page") {
        in >> view.size >> view.index;
        model.request_items();
    } else if (command == "sort") {
        uint32_t key = 0, order = 0;
        in >> key >> order;
        model.set_sort(key, order);
        model.request_items();
    } else if (command == "filter") {
        model.set_filter_text(rest_of(in).c_str());
    } else if (command == "select-tag") {
        model.set_tag_selected(rest_of(in).c_str(), true);
        model.request_items();
    } else if (command == "tag" || command == "untag") {
        uint64_t id = 0;
        in >> id;
        const base::string_t name = rest_of(in).c_str();
        sent(command == "tag" ? client.request_tag_roster_item(book, id, name)
                              : client.request_untag_roster_item(book, id, name));
    } else if (command == "rename-tag") {
        std::string from, to;
        in >> from >> to;
        sent(client.request_rename_roster_tag(book, from.c_str(), to.c_str()));
    } else if (command == "delete-tag") {
        sent(client.request_delete_roster_tag(book, rest_of(in).c_str()));
    } else if (command == "move") {
        uint64_t id = 0, target = 0;
        in >> id >> target;
        abook::roster_id_array_t ids;
        ids.append(id);
        sent(client.request_move_roster_items(book, target, ids));
    } else if (command == "delete") {
        uint64_t id = 0;
        in >> id;
        sent(client.request_delete_roster_item(book, id));
    } else if (command == "ids") {
        std::string out = "ids";
        for (uint64_t id : entry_ids(model))
            out += " " + std::to_string(id);
        say(out);
    } else if (command == "favourite") {
        std::string address;
        in >> address;
        abook::abook_item_t item;
        item.assign_address(vexnet::address_t::from_text(address.c_str()));
        item.name = rest_of(in).c_str();
        parts.roster.set_favourite(item, true);
        parts.requests.post_ipc_07(abook::roster_model_t::user_layer);
        say(lists_line(parts.roster));
    } else if (command == "session") {
        std::string address;
        in >> address;
        parts.roster.add_session(address.c_str(), 0);
        parts.requests.post_ipc_07(abook::roster_model_t::user_layer);
        say(lists_line(parts.roster));
    } else if (command == "lists") {
        say(lists_line(parts.roster));
    } else {
        say("unknown " + command);
    }
}

app::config_paths_t paths(const std::string& user_conf) {
    app::config_paths_t p;
    p.user_conf = user_conf.c_str();
    return p;
}

const char* english_texts =
    "qx.global.error=Error\n"
    "qx.abook.dlg.error=Address book query failed (%d, %s).\n"
    "qx.abook.dlg.error.item=Could not create address book entry (%s).\n"
    "qx.abook.dlg.error.item.existing=already existing\n";

}  // namespace

int main(int argc, char** argv) {
    std::string user_conf;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--user-conf" && i + 1 < argc)
            user_conf = argv[++i];
    if (user_conf.empty()) {
        say("usage: abook_standin --user-conf PATH");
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
        app::config_t config(3, app::config_load_user, paths(user_conf));
        base::job_thread_t gui_thread;
        gui_thread.start("gui");
        base::job_thread_executor_t gui(gui_thread);
        const base::translation_table_t english(english_texts, base::string_t(), base::string_t());
        host_t host;
        ipc::ipc_channel_t channel(pool);
        abook::roster_client_t client(channel, host, english);
        account::online_status_watch_t watch(
            config.store(), [&channel](const prot::packet_t& packet) { channel.send(packet); });
        online_source_t online(watch);
        abook::roster_model_t roster(&host, config.store());
        roster.reload();
        host.roster = &roster;
        abook::service_requests_t requests(channel, client, [] { return 0u; });
        layer_reloader_t reloader(config.store());
        std::unique_ptr<abook::abook_model_t> model;
        std::unique_ptr<view_t> view;
        gui.invoke([&] {
            model = std::make_unique<abook::abook_model_t>(client, host, config.store(), gui,
                                                           &roster, &online);
            view = std::make_unique<view_t>(*model, gui);
        });
        channel.subscribe(
            base::prot::make_packet_handler(&client, &abook::roster_client_t::on_roster_result));
        channel.subscribe(
            base::prot::make_packet_handler(&client, &abook::roster_client_t::on_roster_notice));
        channel.subscribe(base::prot::make_packet_handler(&online, &online_source_t::on_states));
        channel.subscribe(base::prot::make_packet_handler(&reloader, &layer_reloader_t::on_layer));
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
            gui.invoke([&] { model->set_view_listener(view.get()); });
            say(lists_line(roster));
            const parts_t parts{*model, client, *view, roster, requests};
            std::string line;
            while (std::getline(std::cin, line))
                gui.invoke([&] { run_command(line, parts); });
            gui.invoke([&] { model->set_view_listener(nullptr); });
            pool.ctrl_executor().invoke([&] { channel.stop(); });
        }
        gui.invoke([&] {
            view.reset();
            model.reset();
        });
        host.roster = nullptr;
        gui_thread.stop();
        pool.sync();
        pool.stop();
    }
    space.unregister_self();
    say("done");
    std::fflush(stdout);
    _exit(status);
}
