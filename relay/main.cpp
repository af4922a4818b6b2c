// quenlix-relay: the relay clients of a local or test network reach each
// other through. See the README's section on the relay.
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/system/file.h"
#include "base/system/folders.h"
#include "base/system/process.h"
#include "base/text/encoding.h"
#include "base/threads/reactor.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "relay/relay_client_config.h"
#include "relay/relay_pki.h"
#include "relay/relay_registry.h"
#include "relay/relay_server.h"
#include "vexnet/tls_context.h"

namespace {

const char* const usage =
    "usage: quenlix-relay --state DIR [--listen ADDRESS:PORT] [--host NAME]... [--name TEXT]\n"
    "                     [--files DIR] [--updates FILE] [--messages DIR]\n"
    "                     [--account-iterations N] [--threads N] [--new-ids-per-minute N]\n"
    "                     [--account-token-lifetime SECONDS] [--telemetry-rules FILE]\n"
    "                     [--config FILE --config-key PEM] [--discovery-key] [--control]\n"
    "  --listen ADDRESS:PORT  where to accept clients (default 127.0.0.1:0; port 0 takes\n"
    "                         any free port, reported on the first output line)\n"
    "  --state DIR            the relay's CA, key and client registry (made when missing)\n"
    "  --host NAME            a host name or address clients use for the relay, added to\n"
    "                         its certificate (127.0.0.1, ::1 and localhost always are)\n"
    "  --name TEXT            the relay's name in its answers (default ADDRESS:PORT)\n"
    "  --files DIR            files clients may fetch by name through the chunked transfer\n"
    "  --updates FILE         versions the update check announces, one a line:\n"
    "                         \"channel platform major minor patch build file\"; the newest\n"
    "                         build of the asked channel and platform is announced, its\n"
    "                         file (and \"<file>.sig\") served from --files\n"
    "  --messages DIR         in-app messages, one file <channel>.msg of key=value lines;\n"
    "                         a changed file is announced to online clients; client events\n"
    "                         are appended to DIR/client-events.log\n"
    "  --discovery-key        hand clients the network's discovery key (made once in the\n"
    "                         state folder), so that they announce themselves to each\n"
    "                         other on their LANs by multicast; without it they do not\n"
    "  --account-iterations N PBKDF2 iterations of new accounts' password keys\n"
    "                         (default 200000, at least 10000)\n"
    "  --new-ids-per-minute N new client IDs one address may make a minute (default 20)\n"
    "  --account-token-lifetime SECONDS\n"
    "                         lifetime of the sign-in tokens handed out (default 3600)\n"
    "  --control              take commands on standard input, one a line (tests):\n"
    "                         \"ask CLIENT HEX\" sends the packet HEX (type byte first) to\n"
    "                         CLIENT's service as a request of the relay's own and prints\n"
    "                         \"asked N\" (or \"ask failed\"); each answer prints\n"
    "                         \"answer N CLIENT TYPE HEX\" (HEX: the body after N);\n"
    "                         \"revoke NAME\" ends every token of account NAME and\n"
    "                         prints \"revoked N\" (N tokens were live);\n"
    "                         \"roster-fail KIND CODE\" answers address-book requests\n"
    "                         of KIND with result CODE (0 or 1: normal again) and\n"
    "                         \"roster-fault KIND none|revision|item-revision|truncated\"\n"
    "                         spoils their answers; each prints \"roster set\";\n"
    "                         \"identities\" prints \"identities NEW VALIDATIONS TOKEN\":\n"
    "                         the device-identity requests taken of each kind and the\n"
    "                         token (hex) the last validation presented;\n"
    "                         \"statistics CLIENT\" prints \"statistics N SHA1 DEPTH\n"
    "                         MONITORS\": the client statistics reports CLIENT sent,\n"
    "                         the SHA-1 of the last record, its colour depth and its\n"
    "                         monitors (\"WxH\", '*' the primary, comma-separated; \"-\"\n"
    "                         none); \"statistics 0 -\" when none came;\n"
    "                         \"woa\" prints \"woa WAKES LAST DEVICES\": the woa wake\n"
    "                         requests taken, the last one's value, the device requests;\n"
    "                         \"push-config CLIENT|all\" pushes the client configuration\n"
    "                         and prints \"pushed N\"; \"reload-config\" reads --config\n"
    "                         again, signs it and prints \"config N\" (N entries)\n"
    "  --telemetry-rules FILE the telemetry server's rules, one a line: \"kind category\n"
    "                         subcategory level mask\" (kind 0 a category pair, 1 a\n"
    "                         whole category; level 0 blocks; mask: the consent bits an\n"
    "                         event must carry); none by default, so only the telemetry\n"
    "                         system's own events (category 255) pass. What clients send\n"
    "                         goes to DIR/telemetry/<client ID>.log, JSON lines\n"
    "  --config FILE          the client configuration served to clients: lines \"entry\n"
    "                         <id> <version> <variant>\", each followed by its lines \"set\n"
    "                         <layer code> <priority> <key>=<value>\"\n"
    "  --config-key PEM       the private key that signs it; its public key is printed\n"
    "                         as qx.vxcl.pubkey with the other client settings\n"
    "  --threads N            threads that carry the links' TLS reads and writes, each\n"
    "                         link on one (default: the CPUs the relay may use, at most\n"
    "                         4; 1 serves every link on the thread of the relay's tables)\n"
    "  --help                 this text\n"
    "Stops on SIGTERM or SIGINT, closing every link.\n";

struct options_t {
    std::string listen = "127.0.0.1:0";
    std::string state;
    std::string name;
    std::string files;
    std::string messages;
    std::string updates;
    std::string telemetry_rules;
    std::string config;
    std::string config_key;
    std::vector<std::string> hosts;
    uint32_t account_iterations = 200000;
    uint32_t account_token_lifetime = 3600;
    uint32_t threads = relay::default_relay_threads();
    uint32_t new_ids_per_minute = relay::server_settings_t().new_ids_per_minute;
    bool control = false;
    bool discovery_key = false;
};

// A decimal number from `min` to `max`; false for anything else.
bool parse_number(const char* text, uint32_t min, uint32_t max, uint32_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || !end || *end != '\0' || end == text || text[0] == '-' || v < min || v > max)
        return false;
    out = uint32_t(v);
    return true;
}

// One line of the test control, handed from the input watch to the relay's
// fiber.
class control_line_msg_t : public fiber::msg_impl_t<control_line_msg_t> {
public:
    static constexpr const char* class_name = "control_line_msg_t";
    explicit control_line_msg_t(std::string text) : line(std::move(text)) {}
    std::string line;
};

// "roster-fail KIND CODE" and "roster-fault KIND NAME": false when the
// line is neither.
bool run_roster_control(relay::server_t& server, const std::string& command,
                        const std::string& kind_text, const std::string& value) {
    using fault_t = relay::roster_store_t::fault_t;
    static const std::pair<const char*, fault_t> faults[] = {
        {"none", fault_t::none},
        {"revision", fault_t::wrong_revision},
        {"item-revision", fault_t::wrong_item_revision},
        {"truncated", fault_t::truncated},
    };
    if (command != "roster-fail" && command != "roster-fault")
        return false;
    char* end = nullptr;
    const unsigned long kind = strtoul(kind_text.c_str(), &end, 10);
    if (kind_text.empty() || *end || kind > 255 || value.empty())
        return false;
    if (command == "roster-fail") {
        const unsigned long code = strtoul(value.c_str(), &end, 10);
        if (*end || code > 255)
            return false;
        server.roster_store().set_failure(uint8_t(kind), uint8_t(code));
    } else {
        const auto* found = std::find_if(std::begin(faults), std::end(faults),
                                         [&](const auto& f) { return value == f.first; });
        if (found == std::end(faults))
            return false;
        server.roster_store().set_fault(uint8_t(kind), found->second);
    }
    printf("roster set\n");
    return true;
}

// The whole file; false when it cannot be read.
bool read_text_file(const std::string& path, std::string& text) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
        text.append(chunk, n);
    fclose(f);
    return true;
}

// The client configuration of --config; false with the reason printed.
bool load_client_config(const std::string& path, std::vector<vexnet::config_entry_t>& entries) {
    std::string text, error;
    if (!read_text_file(path, text)) {
        fprintf(stderr, "quenlix-relay: %s cannot be read\n", path.c_str());
        return false;
    }
    if (!relay::parse_client_config(text, entries, error)) {
        fprintf(stderr, "quenlix-relay: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// What the client configuration commands need.
struct config_source_t {
    std::string path;
    const vexnet::tls_private_key_t* key = nullptr;
};

void run_control_line(relay::server_t& server, const config_source_t& config,
                      const std::string& line) {
    std::istringstream words(line);
    std::string command, client, hex, extra;
    words >> command >> client >> hex;
    if (command.rfind("roster-", 0) == 0) {
        if ((words >> extra) || !run_roster_control(server, command, client, hex))
            printf("unknown command\n");
        fflush(stdout);
        return;
    }
    if (command == "push-config" && !client.empty() && hex.empty()) {
        char* end = nullptr;
        const unsigned long id = strtoul(client.c_str(), &end, 10);
        uint32_t pushed = 0;
        if (client == "all")
            pushed = server.push_remote_config_to_all();
        else if (!*end && id <= 0xffffffffu)
            pushed = server.push_remote_config(uint32_t(id)) ? 1 : 0;
        printf("pushed %u\n", pushed);
        fflush(stdout);
        return;
    }
    if (command == "reload-config" && client.empty()) {
        std::vector<vexnet::config_entry_t> entries;
        if (config.path.empty() || !load_client_config(config.path, entries)) {
            printf("config not loaded\n");
        } else {
            server.replace_remote_config(entries, config.key);
            printf("config %zu\n", entries.size());
        }
        fflush(stdout);
        return;
    }
    if (command == "revoke" && !client.empty() && hex.empty()) {
        // An operator's revocation: every token of the account stops working.
        const size_t before = server.accounts().live_tokens(client);
        server.accounts().revoke_tokens(client);
        printf("revoked %zu\n", before);
        fflush(stdout);
        return;
    }
    if (command == "woa" && client.empty()) {
        const relay::service_desk_t& desk = server.services();
        printf("woa %u %u %u\n", desk.woa_wake_requests(), desk.woa_last_wake_value(),
               desk.woa_device_requests());
        fflush(stdout);
        return;
    }
    if (command == "statistics" && !client.empty() && hex.empty()) {
        // The SHA-1 of the record as it came is what the client compares
        // before it sends again.
        char* end = nullptr;
        const unsigned long id = strtoul(client.c_str(), &end, 10);
        const relay::received_statistics_t* got =
            !*end && id <= 0xffffffffu ? server.statistics_of(uint32_t(id)) : nullptr;
        if (got) {
            std::string monitors;
            for (const relay::statistics_t::monitor_t& m : got->last.monitors)
                monitors += (monitors.empty() ? "" : ",") + std::to_string(m.width) + "x" +
                            std::to_string(m.height) + (m.primary ? "*" : "");
            printf("statistics %u %s %u %s\n", got->count,
                   base::to_hex(base::sha1(got->last.bytes)).c_str(),
                   unsigned(got->last.colour_depth), monitors.empty() ? "-" : monitors.c_str());
        } else {
            printf("statistics 0 -\n");
        }
        fflush(stdout);
        return;
    }
    if (command == "identities" && client.empty()) {
        const relay::service_desk_t& desk = server.services();
        printf("identities %u %u %s\n", desk.identity_requests(0), desk.identity_requests(1),
               base::to_hex(desk.last_identity_token()).c_str());
        fflush(stdout);
        return;
    }
    char* end = nullptr;
    const unsigned long id = strtoul(client.c_str(), &end, 10);
    if (command != "ask" || client.empty() || *end || id > 0xffffffffu || hex.empty() ||
        (words >> extra)) {
        printf("unknown command\n");
    } else {
        const base::shared_buffer_t packet = base::from_hex(hex.c_str());
        const uint32_t number = packet.size() ? server.ask_client(uint32_t(id), packet) : 0;
        if (number)
            printf("asked %u\n", number);
        else
            printf("ask failed\n");
    }
    fflush(stdout);
}

// "a.b.c.d:port", "[v6]:port"; false when malformed.
bool parse_listen(const std::string& text, vexnet::ip_address_t& ip, uint16_t& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size())
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    const unsigned long value = strtoul(text.c_str() + colon + 1, &end, 10);
    if (*end || value > 65535)
        return false;
    port = uint16_t(value);
    return vexnet::ip_address_t::try_parse(host.c_str(), ip);
}

// The client settings that reach this relay, as configuration-file lines.
// With a configuration key, its public half as qx.vxcl.pubkey.
std::string client_settings(const std::string& host_port, uint16_t port, const std::string& ca_pem,
                            const std::string& network_id, const std::string& config_pubkey) {
    const base::string_t ca = base::string_t(ca_pem.c_str()).escape();
    std::string lines = "qx.vexnet.boot_addrs=" + host_port + "\n" +
                        "qx.vexnet.conn_methods=direct:" + std::to_string(port) + "!\n" +
                        "qx.vexnet.ca_certs=" + ca.c_str() + "\n" +
                        "qx.vexnet.network_id=" + network_id + "\n";
    if (!config_pubkey.empty())
        lines += std::string("qx.vxcl.pubkey=") +
                 base::string_t(config_pubkey.c_str()).escape().c_str() + "\n";
    return lines;
}

// The first line of `path`; made of `bytes` random bytes in hex and stored
// there when the file is missing or empty. A `secret` file is readable by
// the relay's user only, also one an older relay left readable to others.
std::string stored_random_hex(const std::string& path, int32_t bytes, bool secret = false) {
    if (secret) {
        // A new file takes this mode, a replaced one keeps it.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
            close(fd);
        (void)chmod(path.c_str(), 0600);
    }
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char line[128] = {};
        if (fgets(line, sizeof line, f))
            text = line;
        fclose(f);
        text.erase(text.find_last_not_of("\r\n") + 1);
    }
    if (text.empty()) {
        text = base::to_hex(base::random_bytes(bytes)).c_str();
        const std::string stored = text + "\n";
        if (base::replace_file_contents(path.c_str(), stored.data(), uint32_t(stored.size())) !=
            base::io_ok)
            fprintf(stderr, "quenlix-relay: %s could not be stored\n", path.c_str());
    }
    return text;
}

int run(const options_t& options) {
    relay::server_settings_t settings;
    if (!parse_listen(options.listen, settings.listen_ip, settings.listen_port)) {
        fprintf(stderr, "quenlix-relay: --listen wants ADDRESS:PORT, not \"%s\"\n",
                options.listen.c_str());
        return 2;
    }
    // The name travels with a one-byte length.
    if (options.name.size() > 255) {
        fprintf(stderr, "quenlix-relay: --name takes at most 255 bytes\n");
        return 2;
    }
    settings.name = options.name;
    settings.threads = options.threads;
    settings.new_ids_per_minute = options.new_ids_per_minute;
    if (settings.threads > 1)
        relay::keep_frame_memory();
    settings.files_dir = options.files;
    settings.messages_dir = options.messages;
    if (!options.updates.empty()) {
        std::string text;
        size_t bad_line = 0;
        if (!read_text_file(options.updates, text)) {
            fprintf(stderr, "quenlix-relay: %s cannot be read\n", options.updates.c_str());
            return 2;
        }
        if (!relay::parse_update_lines(text, settings.updates, bad_line)) {
            fprintf(stderr, "quenlix-relay: %s: line %zu is no update line\n",
                    options.updates.c_str(), bad_line);
            return 2;
        }
    }
    settings.telemetry = true;
    settings.telemetry_dir = options.state + "/telemetry";
    if (!options.telemetry_rules.empty()) {
        std::string text;
        if (!read_text_file(options.telemetry_rules, text)) {
            fprintf(stderr, "quenlix-relay: %s cannot be read\n", options.telemetry_rules.c_str());
            return 2;
        }
        std::string error;
        if (!relay::parse_telemetry_rules(text, settings.telemetry_rules, error)) {
            fprintf(stderr, "quenlix-relay: %s: %s\n", options.telemetry_rules.c_str(),
                    error.c_str());
            return 2;
        }
    }
    // The client configuration is served signed or not at all: clients drop
    // every entry that does not verify.
    vexnet::tls_private_key_t config_key;
    config_source_t config_source;
    if (options.config.empty() != options.config_key.empty()) {
        fprintf(stderr, "quenlix-relay: --config and --config-key go together\n");
        return 2;
    }
    if (!options.config.empty()) {
        std::string error;
        if (!relay::load_config_key(options.config_key, config_key, error)) {
            fprintf(stderr, "quenlix-relay: %s\n", error.c_str());
            return 2;
        }
        if (!load_client_config(options.config, settings.remote_config))
            return 2;
        settings.config_key = &config_key;
        config_source.path = options.config;
        config_source.key = &config_key;
    }
    settings.accounts.path = options.state + "/accounts";
    settings.wol_file = options.state + "/wol";
    settings.accounts.iterations = options.account_iterations;
    settings.accounts.token_lifetime_s = options.account_token_lifetime;
    if (base::make_directories(options.state.c_str()) != base::io_ok ||
        chmod(options.state.c_str(), 0700) != 0) {
        fprintf(stderr, "quenlix-relay: the state folder %s cannot be made: %s\n",
                options.state.c_str(), strerror(errno));
        return 1;
    }
    std::vector<std::string> hosts = relay::default_relay_hosts();
    const std::string listen_host = settings.listen_ip.to_string().c_str();
    for (const std::string& h : options.hosts)
        hosts.push_back(h);
    if (!settings.listen_ip.is_unspecified())
        hosts.push_back(listen_host);
    vexnet::init_tls_library();
    relay::relay_identity_t identity;
    std::string error;
    if (!relay::load_identity(options.state, hosts, identity, error)) {
        fprintf(stderr, "quenlix-relay: %s\n", error.c_str());
        return 1;
    }
    // The network's discovery key and its network ID stay the same across
    // restarts: the clients of this relay form one discovery network. A
    // client with the key multicasts on every interface of its machine,
    // so the key is handed out only when asked for.
    if (options.discovery_key)
        settings.named_values["discovery.key"] =
            stored_random_hex(options.state + "/discovery.key", 16, true);
    const std::string network_id = stored_random_hex(options.state + "/network.id", 8);
    // The welcome names the network too, and clients store what it names:
    // without it they would all take the relay connection's empty-network
    // marker and every relay's clients would share one network.
    settings.network_id = network_id;
    relay::registry_t registry(options.state + "/registry");
    if (!registry.load()) {
        fprintf(stderr, "quenlix-relay: the registry in %s cannot be read\n",
                options.state.c_str());
        return 1;
    }
    base::reactor_handler_t signals(base::block_stop_signals());
    if (signals.fd() < 0) {
        fprintf(stderr, "quenlix-relay: stop signals cannot be watched: %s\n", strerror(errno));
        return 1;
    }
    fiber::scheduler_t scheduler;
    int code = 0;
    fiber::spawn(
        scheduler,
        [&] {
            relay::server_t server(settings, identity, registry);
            if (!server.start()) {
                fprintf(stderr, "quenlix-relay: cannot listen on %s\n", options.listen.c_str());
                code = 1;
                scheduler.request_quit();
                return;
            }
            const uint16_t port = server.port();
            const std::string config =
                client_settings(server.host_text() + ":" + std::to_string(port), port,
                                identity.ca_pem, network_id, relay::public_key_pem(config_key));
            const std::string port_text = std::to_string(port) + "\n";
            if (base::replace_file_contents((options.state + "/port").c_str(), port_text.data(),
                                            uint32_t(port_text.size())) != base::io_ok ||
                base::replace_file_contents((options.state + "/client.conf").c_str(), config.data(),
                                            uint32_t(config.size())) != base::io_ok)
                fprintf(stderr, "quenlix-relay: the port could not be stored in %s\n",
                        options.state.c_str());
            printf("port=%u\n%s", unsigned(port), config.c_str());
            printf("quenlix-relay: %s ready (pid %d); stop it with Ctrl+C or kill %d\n",
                   server.name().c_str(), int(getpid()), int(getpid()));
            fflush(stdout);
            base::reactor_handler_t input(options.control ? 0 : -1);
            std::string pending;
            bool input_watched = options.control, input_ended = false;
            fiber::fiber_t* self = fiber::current();
            if (options.control) {
                server.set_server_answer_hook([](const relay::server_t::server_answer_t& a) {
                    printf("answer %u %u %u %s\n", a.request_id, a.client_id, unsigned(a.type),
                           base::to_hex(a.body).c_str());
                    fflush(stdout);
                });
                scheduler.watch_fd(
                    &input, 1,
                    [&](uint32_t) {
                        if (input_ended)
                            return;
                        char chunk[4096];
                        const ssize_t n = read(0, chunk, sizeof chunk);
                        if (n <= 0) {
                            // The watch ends on the relay's fiber, not
                            // inside its own callback.
                            input_ended = true;
                            fiber::post(self, fiber::msg_ref_t(new control_line_msg_t("")));
                            return;
                        }
                        pending.append(chunk, size_t(n));
                        // A line is a command; bytes without end are not.
                        if (pending.size() > (1u << 20) && pending.find('\n') == std::string::npos)
                            pending.clear();
                        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                            fiber::post(self, fiber::msg_ref_t(
                                                  new control_line_msg_t(pending.substr(0, eol))));
                            pending.erase(0, eol + 1);
                        }
                    },
                    "control input");
            }
            scheduler.watch_fd(
                &signals, 1,
                [&](uint32_t) {
                    signalfd_siginfo info;
                    while (read(signals.fd(), &info, sizeof info) == ssize_t(sizeof info))
                        base::logger_t("relay").info("signal %u: stopping", info.ssi_signo);
                    scheduler.request_quit();
                },
                "stop signals");
            fiber::msg_ref_t m;
            do {
                m = fiber::receive(false);
                if (auto* control = fiber::msg_as<control_line_msg_t>(m)) {
                    if (input_ended && input_watched) {
                        scheduler.unwatch_fd(&input);
                        input_watched = false;
                    }
                    if (!control->line.empty()) {
                        std::lock_guard<std::recursive_mutex> lock(server.tables_lock());
                        run_control_line(server, config_source, control->line);
                    }
                }
            } while (m && !m->is<fiber::quit_msg_t>());
            scheduler.unwatch_fd(&signals);
            if (input_watched)
                scheduler.unwatch_fd(&input);
            server.stop();
        },
        "relay_main");
    scheduler.run();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    options_t options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            fputs(usage, stdout);
            return 0;
        } else if (arg == "--listen" && has_value) {
            options.listen = argv[++i];
        } else if (arg == "--state" && has_value) {
            options.state = argv[++i];
        } else if (arg == "--host" && has_value) {
            options.hosts.push_back(argv[++i]);
        } else if (arg == "--name" && has_value) {
            options.name = argv[++i];
        } else if (arg == "--control") {
            options.control = true;
        } else if (arg == "--discovery-key") {
            options.discovery_key = true;
        } else if (arg == "--files" && has_value) {
            options.files = argv[++i];
        } else if (arg == "--messages" && has_value) {
            options.messages = argv[++i];
        } else if (arg == "--updates" && has_value) {
            options.updates = argv[++i];
        } else if (arg == "--config" && has_value) {
            options.config = argv[++i];
        } else if (arg == "--config-key" && has_value) {
            options.config_key = argv[++i];
        } else if (arg == "--telemetry-rules" && has_value) {
            options.telemetry_rules = argv[++i];
        } else if (arg == "--account-iterations" && has_value) {
            if (!parse_number(argv[++i], relay::account_store_t::min_iterations, 100000000,
                              options.account_iterations)) {
                fprintf(stderr, "quenlix-relay: --account-iterations takes 10000 or more\n");
                return 2;
            }
        } else if (arg == "--threads" && has_value) {
            if (!parse_number(argv[++i], 1, 64, options.threads)) {
                fprintf(stderr, "quenlix-relay: --threads takes 1 to 64\n");
                return 2;
            }
        } else if (arg == "--new-ids-per-minute" && has_value) {
            if (!parse_number(argv[++i], 1, 0xffffffffu, options.new_ids_per_minute)) {
                fprintf(stderr, "quenlix-relay: --new-ids-per-minute takes 1 or more\n");
                return 2;
            }
        } else if (arg == "--account-token-lifetime" && has_value) {
            if (!parse_number(argv[++i], 1, 0xffffffffu, options.account_token_lifetime)) {
                fprintf(stderr, "quenlix-relay: --account-token-lifetime takes seconds above 0\n");
                return 2;
            }
        } else {
            fprintf(stderr, "quenlix-relay: unknown or incomplete option \"%s\"\n%s", arg.c_str(),
                    usage);
            return 2;
        }
    }
    if (options.state.empty()) {
        fprintf(stderr, "quenlix-relay: --state DIR is required\n%s", usage);
        return 2;
    }
    return run(options);
}
