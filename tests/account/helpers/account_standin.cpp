// A stand-in GUI process for the account tests: registers as a front end
// of its desktop session (the fake logind of a private system bus, or its own user's) in the namespace of
// QX_PREFIX, opens a mailbox channel to the service, says hello and runs
// the real account manager (account_manager_t, with its account client)
// over the user's file given by --user-conf (and system.conf given by
// --system-conf, whose cached client configuration it lays over its
// settings), as a GUI process does.
// Lines on standard output:
//   "registered", "connected", "closed"
//   "answer <kind> <number> <result code>"        each 0x65
//   "changed"                                     each 0x74
//   "on_account_info <result> <name> <plan>", "on_login <result> <name>",
//   "on_logout <result> <name>", "on_register <result> <name>",
//   "on_request_login <result> <method>", "on_otp_setup <result>",
//   "on_otp_remove <result>", "on_auth_methods_changed",
//   "on_user_action <result> <kind>..."           observer calls
//   "info <state> <name> <flags> <logged in 0/1>" for "info"
//   "online <result code> <id>:<state>..."         each online answer
//   "identity <address> <name> <PNG bytes>"        for "identity" and
//                                                 each later change
//   "on_message <channel> <id> <fresh 0/1>", "on_channel_disabled <c>",
//   "on_message_not_found <c>", "on_message_unavailable <c>"
//                                                 the message store's calls
//   "found <channel> <id> <fresh 0/1>", "none <channel>"  for "find"
//   "config <stamp> <count> <entries>"            each 0x62
//   "value <key> <value or -> <layer>"            for "get KEY" (through
//                                                 the store and its overlay)
//   "consent <previous value>"                    for "telemetry consent V"
//   "event <category> <subcategory> <name>"       for "telemetry event ..."
// Commands on standard input, one a line:
//   "register NAME PASSWORD", "login NAME PASSWORD [CODE]", "code CODE"
//   (the last login again with a second-factor code), "logout",
//   "refresh", "abort", "otp-setup", "otp-confirm CODE" (the secret of the
//   last set-up answer), "otp-remove", "info", "send <hex>" (raw bytes,
//   type byte and body, on the channel), "watch ID..." (the online states
//   of those clients), "unwatch", "set KEY VALUE" (into the user's file;
//   VALUE may hold blanks), "identity" (the identity shown to peers, kept
//   current from then on), "channel N" (the message store, started by the
//   first such command, observes and requests channel N), "find N",
//   "close N", "event KIND N" (reports the event of channel N's message),
//   "telemetry consent V" (the user's consent to usage events, written into
//   the user's file and reported), "telemetry event CATEGORY SUBCATEGORY
//   NAME [PARAMETERS]" (a usage event through the process's telemetry
//   client; PARAMETERS "a=1&b=2", no blanks).
// With --telemetry-user NAME the telemetry client is attached as that
// user's (the user tag of NAME); without it, attached with no user.
// With --invitations it also runs an invitation manager that changes its
// lists on the service's events, attached to the channel, and prints each
// observer call: "on_invite_sent <id> <token hex>", "on_invite_received
// <id> <token hex> <alias> <seconds valid>", "on_created_accepted <id> <token
// hex>" (likewise on_received_accepted, on_created_canceled,
// on_received_canceled, on_created_rejected, on_received_rejected),
// "on_invite_failed <code> <id>", "on_prepared <result> <id> <alias>",
// "on_timeout", "on_attached <n>", "on_blocking_timer 0|1", "on_tick".
// Its commands: "prepare ID [ALIAS [SECONDS]]", "invite ID [ALIAS
// [SECONDS]]" (ALIAS "-": none; valid for SECONDS, 120 unless given), "accept ID
// TOKEN", "reject ID TOKEN", "cancel ID TOKEN", "timer start|stop",
// "block start|ask", "lists" ("lists <created> <received>").
// The end of standard input ends it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "app/config/config.h"
#include "app/config/paths.h"
#include "app/frontend/invitations.h"
#include "app/roles/roles.h"
#include "base/prot/data_reader.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "base/text/encoding.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "base/time/clock.h"
#include "ipc/account_manager_packets.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "prot/dispatch.h"
#include "telemetry/telemetry_client.h"
#include "tests/support/gui_process_start.h"
#include "ui/account/account_manager.h"
#include "ui/account/message_store.h"
#include "ui/account/shown_identity.h"
#include "vexnet/relay_config.h"

namespace {

std::mutex say_lock;

void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(say_lock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string hex(const base::shared_buffer_t& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < bytes.size(); ++i) {
        out += digits[bytes.data()[i] >> 4];
        out += digits[bytes.data()[i] & 15];
    }
    return out;
}

std::vector<uint8_t> from_hex(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

std::string text(const base::string_t& s) { return s.empty() ? "-" : s.c_str(); }

// Prints every observer call; keeps the second-factor secret of the last
// set-up answer.
class observer_t final : public account::account_observer_t {
public:
    void on_login(result_t result, const base::string_t& name) override {
        say("on_login " + std::to_string(result.code()) + " " + text(name));
    }
    void on_request_login(result_t result, uint8_t method, const base::string_t&,
                          const base::string_t&) override {
        say("on_request_login " + std::to_string(result.code()) + " " + std::to_string(method));
    }
    void on_account_info(result_t result, const base::string_t& name, const base::string_t& plan,
                         const base::string_t&, const base::string_t&) override {
        say("on_account_info " + std::to_string(result.code()) + " " + text(name) + " " +
            text(plan));
    }
    void on_logout(result_t result, const base::string_t& name) override {
        say("on_logout " + std::to_string(result.code()) + " " + text(name));
    }
    void on_register(result_t result, const base::string_t& name) override {
        say("on_register " + std::to_string(result.code()) + " " + text(name));
    }
    void on_user_action(const base::ref_ptr_t<account::user_action_answer_t>& answer) override {
        std::string line = "on_user_action " + std::to_string(answer->answer().result.code());
        for (const account::user_action_t& a : answer->actions()) {
            line += " " + std::to_string(a.kind);
            if (a.kind == 3) {
                std::lock_guard<std::mutex> hold(lock_);
                secret_ = a.buffer_2;
            }
        }
        say(line);
    }
    void on_otp_setup(result_t result) override {
        say("on_otp_setup " + std::to_string(result.code()));
    }
    void on_otp_remove(result_t result) override {
        say("on_otp_remove " + std::to_string(result.code()));
    }
    void on_auth_methods_changed() override { say("on_auth_methods_changed"); }

    base::shared_buffer_t secret() {
        std::lock_guard<std::mutex> hold(lock_);
        return secret_;
    }

private:
    std::mutex lock_;
    base::shared_buffer_t secret_;
};

// A handler that prints each 0x65 and 0x74 before the manager's own runs.
class printing_handler_t final : public base::prot::packet_handler_t {
public:
    explicit printing_handler_t(const base::prot::packet_handler_t& inner)
        : inner_(inner.clone()) {}
    std::unique_ptr<packet_handler_t> clone() const override {
        return std::make_unique<printing_handler_t>(*inner_);
    }
    uint32_t type() const override { return inner_->type(); }
    void invoke(prot::packet_t& packet) const override {
        if (packet.type_code() == ipc::ipc_account_answer_pkt_t::type_code) {
            auto& answer = static_cast<ipc::ipc_account_answer_pkt_t&>(packet);
            say("answer " + std::to_string(answer.kind) + " " + std::to_string(answer.number) +
                " " + std::to_string(answer.result.code()));
        } else if (packet.type_code() == ipc::ipc_account_changed_pkt_t::type_code) {
            say("changed");
        } else if (packet.type_code() == ipc::ipc_pkt_62_t::type_code) {
            auto& config = static_cast<ipc::ipc_pkt_62_t&>(packet);
            const base::ref_ptr_t<vexnet::relay_pkt_3d_t> body = config.config.load();
            const std::string line = "config " + std::to_string(config.stamp) + " " +
                                     std::to_string(config.value) + " " +
                                     std::to_string(body ? body->entries.size() : 0);
            // Said once installed: a "get" read right after the line sees
            // this configuration.
            inner_->invoke(packet);
            say(line);
            return;
        }
        inner_->invoke(packet);
    }
    void attach(base::prot::message_dispatcher_t& dispatcher) const override {
        inner_->attach(dispatcher);
    }

private:
    std::unique_ptr<packet_handler_t> inner_;
};

// The channel as the manager sees it: every handler it subscribes prints.
class printing_source_t final : public prot::packet_source_t {
public:
    explicit printing_source_t(ipc::ipc_channel_t& channel) : channel_(channel) {}
    void subscribe(const base::prot::packet_handler_t& handler) override {
        channel_.subscribe(printing_handler_t(handler));
    }
    void unsubscribe(const base::prot::packet_handler_t& handler) override {
        channel_.unsubscribe(handler);
    }

private:
    ipc::ipc_channel_t& channel_;
};

// Prints every online answer.
class online_printer_t final : public account::online_status_observer_t {
public:
    void on_online_states(result_t result, const account::online_states_t& states) override {
        std::string line = "online " + std::to_string(result.code());
        for (const ipc::online_state_t& s : states)
            line += " " + std::to_string(s.client_id) + ":" + std::to_string(s.state);
        say(line);
    }
};

// Prints the identity each time it is computed.
class identity_printer_t final : public account::i_identity_listener_t {
public:
    void on_identity_changed() override {
        if (identity)
            say("identity " + text(identity->address_text()) + " " + text(identity->name()) + " " +
                std::to_string(identity->picture().size()));
    }
    account::shown_identity_t* identity = nullptr;
};

// Prints every call of the message store.
class channel_printer_t final : public account::channel_observer_t {
public:
    void on_message(const ui::inapp_message_t& m) override {
        say("on_message " + std::to_string(m.channel) + " " + text(m.id) + " " +
            (m.fresh ? "1" : "0"));
    }
    void on_channel_disabled(uint32_t c) override {
        say("on_channel_disabled " + std::to_string(c));
    }
    void on_message_not_found(uint32_t c) override {
        say("on_message_not_found " + std::to_string(c));
    }
    void on_message_unavailable(uint32_t c) override {
        say("on_message_unavailable " + std::to_string(c));
    }
};

// The message store of the stand-in, made and started on first use.
struct messages_t {
    base::thread_pool_t& pool;
    base::config_store_t& config;
    account::account_manager_t& manager;
    ipc::ipc_channel_t& channel;
    channel_printer_t printer;
    std::unique_ptr<account::message_store_t> store;

    account::message_store_t& get() {
        if (!store) {
            account::message_store_t::options_t options;
            options.data_folder = app::data_folder();
            // No role paths in the stand-in: keep the store's files (the
            // message pictures among them) in the user's home.
            if (options.data_folder.empty() && getenv("HOME"))
                options.data_folder = base::string_t(getenv("HOME")) + "/.quenlix_data";
            store = std::make_unique<account::message_store_t>(pool, config, manager, options);
            store->set_service_channel(channel, channel);
            base::string_t language;
            (void)config.get_from(base::config_store_t::all_layers, "qx.ui.lang", language, nullptr,
                                  nullptr);
            store->set_language(language.empty() ? base::string_t("en") : language);
            store->set_dpi(96);
            pool.ctrl_executor().invoke([this] { store->start(); });
            store->add_observer(&printer);
        }
        return *store;
    }
    ~messages_t() {
        if (store) {
            store->remove_observer(&printer);
            pool.ctrl_executor().invoke([this] { store->stop(); });
        }
    }
};

// Prints every call of the invitation manager.
class invitation_printer_t final : public app::invitation_observer_t,
                                   public app::invitation_timer_observer_t {
public:
    static std::string of(const char* what, const collab::invitation_t& r) {
        collab::invitation_t copy = r;
        return std::string(what) + " " + std::to_string(copy.client_id()) + " " + hex(copy.token());
    }
    void on_invite_sent(const collab::invitation_t& r) override { say(of("on_invite_sent", r)); }
    void on_invite_received(const collab::invitation_t& r) override {
        const uint64_t now = base::now_us();
        const uint64_t left =
            r.valid_until() > now ? (r.valid_until() - now + 500000) / 1000000 : 0;
        say(of("on_invite_received", r) + " " + text(r.alias()) + " " + std::to_string(left));
    }
    void on_created_accepted(const collab::invitation_t& r) override {
        say(of("on_created_accepted", r));
    }
    void on_received_accepted(const collab::invitation_t& r) override {
        say(of("on_received_accepted", r));
    }
    void on_created_canceled(const collab::invitation_t& r) override {
        say(of("on_created_canceled", r));
    }
    void on_received_canceled(const collab::invitation_t& r) override {
        say(of("on_received_canceled", r));
    }
    void on_created_rejected(const collab::invitation_t& r) override {
        say(of("on_created_rejected", r));
    }
    void on_received_rejected(const collab::invitation_t& r) override {
        say(of("on_received_rejected", r));
    }
    void on_invite_failed(const collab::invitation_t& r, uint32_t code) override {
        say("on_invite_failed " + std::to_string(code) + " " + std::to_string(r.client_id()));
    }
    void on_prepared(const collab::invitation_t& r, uint32_t result) override {
        say("on_prepared " + std::to_string(result) + " " + std::to_string(r.client_id()) + " " +
            text(r.alias()));
    }
    void on_timeout() override { say("on_timeout"); }
    void on_attached(uint32_t n) override { say("on_attached " + std::to_string(n)); }
    void on_blocking_timer(bool running) override {
        say(std::string("on_blocking_timer ") + (running ? "1" : "0"));
    }
    void on_tick() override { say("on_tick"); }
};

// The invitation manager of the stand-in, when it runs one.
struct invitations_t {
    std::unique_ptr<app::invitation_manager_t> manager;
    invitation_printer_t printer;

    void start(base::config_store_t& config, ipc::ipc_channel_t& channel) {
        manager = std::make_unique<app::invitation_manager_t>(
            app::invitation_manager_t::mode_events, config, nullptr);
        manager->add_event_observer(&printer);
        manager->add_prepare_observer(&printer);
        manager->add_blocking_timer_observer(&printer);
        manager->add_timer_observer(&printer);
        manager->attach(channel, channel);
    }
    void stop() {
        if (!manager)
            return;
        manager->detach();
        manager->remove_event_observer(&printer);
        manager->remove_prepare_observer(&printer);
        manager->remove_blocking_timer_observer(&printer);
        manager->remove_timer_observer(&printer);
        manager.reset();
    }

    // One command; false when it is none of the manager's.
    bool run(const std::string& command, const std::string& a, const std::string& b,
             const std::string& c) {
        if (!manager)
            return false;
        const uint32_t id = a.empty() ? 0 : uint32_t(std::strtoul(a.c_str(), nullptr, 10));
        collab::invitation_t r;
        r.set_client_id(id);
        if (command == "prepare" || command == "invite") {
            if (b != "-")
                r.set_alias(b.c_str());
            // The user chose how long the invitee may use it.
            const uint64_t seconds = c.empty() ? 120 : std::strtoull(c.c_str(), nullptr, 10);
            r.set_valid_until(base::now_us() + seconds * 1000000ull);
            if (command == "prepare")
                manager->prepare(r, {});
            else
                manager->send(r, {});
            return true;
        }
        if (command == "accept" || command == "reject" || command == "cancel") {
            const std::vector<uint8_t> token = from_hex(b);
            r = collab::invitation_t(
                id, base::shared_buffer_t::from_bytes(token.data(), uint32_t(token.size())), 0);
            if (command == "accept")
                manager->accept(r);
            else if (command == "reject")
                manager->reject(r);
            else
                manager->cancel(r);
            return true;
        }
        if (command == "timer") {
            if (a == "start")
                manager->start_timer();
            else
                manager->stop_timer_if_idle();
            return true;
        }
        if (command == "block") {
            if (a == "start")
                manager->start_blocking_timer();
            else
                manager->ask_blocking_timer();
            return true;
        }
        if (command == "lists") {
            say("lists " + std::to_string(manager->created().count()) + " " +
                std::to_string(manager->received().count()));
            return true;
        }
        return false;
    }
};

app::config_paths_t paths(const std::string& user_conf, const std::string& system_conf) {
    app::config_paths_t p;
    p.user_conf = user_conf.c_str();
    p.system_conf = system_conf.c_str();
    return p;
}

// "telemetry consent V" and "telemetry event C S NAME [PARAMETERS]".
void run_telemetry(telemetry::telemetry_t& telemetry, const std::string& line) {
    std::istringstream words(line);
    std::string command, what, a, b, name, parameters;
    words >> command >> what >> a;
    if (what == "consent" && !a.empty()) {
        const uint32_t previous = telemetry.set_consent(uint32_t(std::stoul(a)));
        say("consent " + std::to_string(previous));
    } else if (what == "event" && (words >> b >> name)) {
        words >> parameters;
        const uint16_t category = uint16_t(std::stoul(a) | (std::stoul(b) << 8));
        telemetry.log_event(category, name.c_str(), parameters.c_str());
        say("event " + a + " " + b + " " + name);
    } else {
        say("telemetry what?");
    }
}

void run_commands(account::account_manager_t& manager, observer_t& observer, uint32_t id,
                  ipc::ipc_channel_t& channel, base::thread_pool_t& pool,
                  base::config_store_t& config, invitations_t& invitations,
                  telemetry::telemetry_t& telemetry) {
    account::account_info_cache_client_t& client = manager.account_client();
    online_printer_t online;
    identity_printer_t identity_printer;
    std::unique_ptr<account::shown_identity_t> identity;
    messages_t messages{pool, config, manager, channel, {}, nullptr};
    std::string name, password;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, a, b, c;
        words >> command >> a >> b >> c;
        if (invitations.run(command, a, b, c))
            continue;
        if (command == "telemetry") {
            run_telemetry(telemetry, line);
        } else if (command == "register") {
            client.send_register(id, a.c_str(), b.c_str(), "", "", false, 0, {}, 0, {});
        } else if (command == "login") {
            name = a;
            password = b;
            client.send_login(id, a.c_str(), b.c_str(), "", "", c.c_str());
        } else if (command == "code") {
            client.send_login(id, name.c_str(), password.c_str(), "", "", a.c_str());
        } else if (command == "logout") {
            client.send_logout();
        } else if (command == "refresh") {
            client.send_refresh_token();
        } else if (command == "abort") {
            client.send_abort();
        } else if (command == "otp-setup") {
            client.send_request_otp_setup(id);
        } else if (command == "otp-confirm") {
            client.send_provide_otp_setup(id, observer.secret(), a.c_str(), "");
        } else if (command == "otp-remove") {
            client.send_request_otp_remove(id);
        } else if (command == "info") {
            const account::account_info_t info = client.get_account_info();
            say("info " + std::to_string(info.state) + " " + text(info.text_a) + " " +
                std::to_string(info.flags) + " " + (client.is_logged_in() ? "1" : "0"));
        } else if (command == "secret") {
            say("secret " + hex(observer.secret()));
        } else if (command == "watch") {
            std::vector<uint32_t> ids;
            for (const std::string& w : {a, b, c})
                if (!w.empty())
                    ids.push_back(uint32_t(std::stoul(w)));
            for (std::string more; words >> more;)
                ids.push_back(uint32_t(std::stoul(more)));
            manager.add_online_observer(&online);
            manager.watch_online_status(ids, &online);
        } else if (command == "unwatch") {
            manager.unwatch_online_status(&online);
        } else if (command == "set") {
            std::string value = line.substr(std::min(line.size(), line.find(a) + a.size()));
            value.erase(0, value.find_first_not_of(' '));
            if (!config.set_text(7, a.c_str(), value.c_str()))
                say("set failed");
        } else if (command == "get" && !a.empty()) {
            base::string_t value;
            int32_t layer = 0;
            if (config.get_from(base::config_store_t::all_layers, a.c_str(), value, nullptr,
                                &layer))
                say("value " + a + " " + text(value) + " " + std::to_string(layer));
            else
                say("value " + a + " - 0");
        } else if (command == "identity") {
            if (!identity) {
                identity =
                    std::make_unique<account::shown_identity_t>(&identity_printer, config, true);
                identity_printer.identity = identity.get();
                identity->start();
            } else {
                identity_printer.on_identity_changed();
            }
        } else if (command == "channel" && !a.empty()) {
            messages.get().request_channel(uint32_t(std::stoul(a)));
        } else if (command == "find" && !a.empty()) {
            ui::inapp_message_t m;
            if (messages.get().find_message(uint32_t(std::stoul(a)), m))
                say("found " + a + " " + text(m.id) + " " + (m.fresh ? "1" : "0"));
            else
                say("none " + a);
        } else if (command == "close" && !a.empty()) {
            messages.get().close_channel(uint32_t(std::stoul(a)));
        } else if (command == "event" && !b.empty()) {
            ui::inapp_message_t m;
            if (messages.get().held_message(uint32_t(std::stoul(b)), m))
                messages.get().report_event(uint8_t(std::stoul(a)), m);
            else
                say("no message " + b);
        } else if (command == "send") {
            // Raw bytes, as a hostile process of the session might send.
            const std::vector<uint8_t> bytes = from_hex(a);
            if (bytes.empty())
                continue;
            base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
            base::prot::message_dispatcher_t dispatcher;
            dispatcher.register_decoder(ipc::ipc_account_request_pkt_t::type_code,
                                        &base::prot::decode_packet<ipc::ipc_account_request_pkt_t>);
            if (prot::packet_ref_t packet = dispatcher.dispatch(reader))
                channel.send(*packet);
            else
                say("undecodable");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string user_conf, system_conf, telemetry_user;
    bool with_invitations = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--user-conf" && i + 1 < argc)
            user_conf = argv[++i];
        else if (std::string(argv[i]) == "--system-conf" && i + 1 < argc)
            system_conf = argv[++i];
        else if (std::string(argv[i]) == "--invitations")
            with_invitations = true;
        else if (std::string(argv[i]) == "--telemetry-user" && i + 1 < argc)
            telemetry_user = argv[++i];
    }
    if (user_conf.empty()) {
        say("usage: account_standin --user-conf PATH [--system-conf PATH] [--invitations]");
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
        app::config_t config(3, app::config_load_user | app::config_load_system,
                             paths(user_conf, system_conf));
        {
            account::account_manager_t manager(config.store());
            observer_t observer;
            ipc::ipc_channel_t channel(pool);
            printing_source_t source(channel);
            manager.subscribe_handlers(source, channel);
            channel.set_disconnect_handler([] { say("closed"); });
            const uint32_t id = manager.add_cache_observer(&observer);
            // Its handlers go in before the channel starts.
            invitations_t invitations;
            if (with_invitations)
                invitations.start(config.store(), channel);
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
                // As a GUI process's start routine does: the client reports
                // the user's consent as soon as it is attached.
                telemetry::telemetry_t telemetry;
                if (telemetry_user.empty())
                    telemetry.attach(&channel, &config.store());
                else
                    telemetry.attach_user(&channel, telemetry_user.c_str(), &config.store());
                run_commands(manager, observer, id, channel, pool, config.store(), invitations,
                             telemetry);
                telemetry.detach();
                pool.ctrl_executor().invoke([&] { channel.stop(); });
            }
            invitations.stop();
            manager.unsubscribe_handlers();
            manager.remove_cache_observer(id);
        }
        pool.sync();
        pool.stop();
    }
    space.unregister_self();
    say("done");
    std::fflush(stdout);
    _exit(status);
}
