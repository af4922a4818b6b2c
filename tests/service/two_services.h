// tests/service/two_services.h: two real `quenlix --local-service`
// processes on loopback, A (the viewing side) and B (the controlled side),
// each with its own QX_PREFIX, HOME, data folder, listening port and
// client identity, both online at one `quenlix-relay`; a stand-in tray of
// each side's prefix registers before its service starts. B has an access
// password set by `quenlix --set-password` and starts the stand-in backend
// through QX_BACKEND_PROGRAM; with `two_factor` it also holds a two-factor
// key. With `b_user`, every process of B runs as that user, its HOME and
// data folder that user's.
#pragma once

#include <ftw.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/system/folders.h"
#include "base/text/string_containers.h"
#include "ipc/namespace.h"
#include "prot/packet.h"
#include "tests/app/cli_fixture.h"
#include "tests/relay/relay_process.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/vexnet/vsock_fixture.h"

namespace service::two {

// B's access password and two-factor key (15 bytes, hex).
constexpr const char* b_password = "Milestone-Pass-26";
constexpr const char* b_two_factor_key = "4d696c6573746f6e652d32362d6b21";

using ::test::pause_ms;

// A program of the build beside the tests, by absolute path.
inline std::string built(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    const std::string out = real ? real : path;
    free(real);
    return out;
}

inline std::string to_hex(const uint8_t* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

inline std::vector<uint8_t> hex_bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A packet as a local process sends it on its channel: type byte, body.
inline std::string packet_hex(const prot::packet_t& packet) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    base::prot::write_message(writer, packet);
    return to_hex(bytes.read_pointer(), bytes.readable());
}

// The current six-digit code of `key_hex` (RFC 6238, 30-second steps),
// from OpenSSL's HMAC-SHA-1 alone.
inline std::string totp_now(const std::string& key_hex, int step_offset = 0) {
    std::vector<uint8_t> key;
    for (size_t i = 0; i + 1 < key_hex.size(); i += 2)
        key.push_back(uint8_t(std::stoul(key_hex.substr(i, 2), nullptr, 16)));
    const uint64_t counter = uint64_t(time(nullptr) / 30 + step_offset);
    uint8_t message[8];
    for (int i = 0; i < 8; ++i)
        message[i] = uint8_t(counter >> (56 - 8 * i));
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), message, sizeof message, mac, &length);
    const int offset = mac[19] & 15;
    const uint32_t binary = (uint32_t(mac[offset] & 0x7f) << 24) |
                            (uint32_t(mac[offset + 1]) << 16) | (uint32_t(mac[offset + 2]) << 8) |
                            uint32_t(mac[offset + 3]);
    char code[8];
    snprintf(code, sizeof code, "%06u", binary % 1000000);
    return code;
}

// A child whose standard output the test reads line by line, keeping every
// line it has read.
class line_child_t {
public:
    line_child_t(const std::vector<std::string>& argv, const ::test::child_options_t& options)
        : child_(argv, piped(options)) {}

    // The first line from here on that starts with `prefix`; "" on time-out.
    std::string wait_for(const std::string& prefix, uint32_t ms = ::test::wait_ceiling_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     until - std::chrono::steady_clock::now())
                                     .count());
            const std::string line = child_.read_line(left > 0 ? left : 1);
            if (line.empty())
                continue;
            lines_.push_back(line);
            if (line.rfind(prefix, 0) == 0)
                return line;
        }
        return "";
    }
    void write_line(const std::string& line) { child_.write_line(line); }
    std::string lines() const {
        std::string out;
        for (const std::string& line : lines_)
            out += line.substr(0, 160) + "\n";
        return out;
    }
    ::test::child_process_t& child() { return child_; }

private:
    static ::test::child_options_t piped(::test::child_options_t options) {
        options.capture_output = true;
        options.feed_input = true;
        return options;
    }

    ::test::child_process_t child_;
    std::vector<std::string> lines_;
};

// One side: its configuration, its tray and its service.
class side_t {
public:
    side_t(const std::string& name, const std::string& settings) : name_(name) {
        uint16_t port = 0;
        vexnet::test::run_in_fiber(
            [&](fiber::scheduler_t&) { port = vexnet::test::closed_port(); });
        port_ = port;
        base::make_directories(folder_.c_str());
        ::test::write_file(folder_ + "/system.conf",
                           "qx.vexnet.listen_port=" + std::to_string(port) +
                               "\nqx.features.discovery=false\n" + settings);
    }
    ~side_t() { stop(); }
    side_t(const side_t&) = delete;
    side_t& operator=(const side_t&) = delete;

    // From here on every process of this side runs as `user` (root may
    // hand a side to another user only), which owns the side's HOME.
    [[nodiscard]] bool run_as(uid_t user) {
        if (geteuid() != 0)
            return false;
        user_ = user;
        return hand_over();
    }
    // `argv` as this side starts it: through setpriv when it runs as
    // another user, with no supplementary groups.
    std::vector<std::string> command(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), wrapper_.begin(), wrapper_.end());
        if (user_ == no_user)
            return argv;
        const std::string id = std::to_string(user_);
        std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
                                        "--clear-groups", "--"};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }

    // `quenlix --set-password` with this side's prefix and HOME: its exit.
    int set_password(const std::string& password) {
        if (!hand_over())
            return -1;
        ::test::child_options_t o = options();
        o.feed_input = true;
        o.output_file = home_.file("set_password.out");
        ::test::child_process_t child(command({app::test::quenlix_path(), "--set-password"}), o);
        child.write_line(password);
        child.close_input();
        return child.wait_exit_for(30000);
    }
    void append_setting(const std::string& file, const std::string& line) {
        ::test::write_file(folder_ + "/" + file, this->file(file) + line + "\n");
    }

    // The tray registers, then the service starts; true once the service's
    // connection manager runs and the tray is connected to it.
    // `tray_options`: the stand-in tray's arguments ("--files"). Without
    // `backend` and with a display set (set_display), the service starts
    // the real backend on that display.
    bool start(bool backend, const std::vector<std::string>& tray_options = {}) {
        if (!hand_over())
            return false;
        std::vector<std::string> env_extra;
        if (backend)
            env_extra.push_back("QX_BACKEND_PROGRAM=" +
                                built(::test::helper_path("service_standin_backend")));
        // The stand-in backend then leaves the file records to the tray.
        for (const std::string& option : tray_options)
            if (option.rfind("--files", 0) == 0)
                env_extra.push_back("QX_STANDIN_TRAY_FILES=1");
        std::vector<std::string> tray_argv{::test::helper_path("tray_standin")};
        tray_argv.insert(tray_argv.end(), tray_options.begin(), tray_options.end());
        tray_argv.insert(tray_argv.end(), extra_tray_options_.begin(), extra_tray_options_.end());
        ::test::child_options_t tray_options_with_log = options();
        tray_options_with_log.error_file = home_.file("tray.stderr");
        tray_ = std::make_unique<line_child_t>(command(tray_argv), tray_options_with_log);
        if (tray_->wait_for("registered").empty())
            return false;
        ::test::child_options_t o = options();
        o.env.insert(o.env.end(), env_extra.begin(), env_extra.end());
        o.output_file = home_.file("stdout");
        o.error_file = home_.file("stderr");
        service_ = std::make_unique<::test::child_process_t>(
            command({app::test::quenlix_path(), "--local-service"}), o);
        if (!data_.wait_for_trace("connection manager started"))
            return false;
        if (const uint16_t listening = data_.listen_port())
            port_ = listening;
        return !tray_->wait_for("connected").empty();
    }
    // SIGTERM to the service: its exit code (0 when none ran).
    int stop() {
        int code = 0;
        if (service_) {
            service_->kill(SIGTERM);
            code = service_->wait_exit_for(::test::wait_ceiling_ms);
            service_.reset();
        }
        if (tray_) {
            tray_->child().close_input();
            (void)tray_->child().wait_exit_for(::test::wait_ceiling_ms);
            tray_.reset();
        }
        return code;
    }
    // SIGKILL to the service, as a crash: the exit status once it is gone;
    // stop() then has no service to end.
    int kill_service() {
        if (!service_)
            return 0;
        service_->kill(SIGKILL);
        const int code = service_->wait_exit_for(15000);
        service_.reset();
        return code;
    }
    // The service's process id; 0 when none runs.
    pid_t pid() const { return service_ ? service_->pid() : 0; }
    // Whether the service still runs.
    bool running() {
        return service_ && service_->wait_exit_for(0) == ::test::child_process_t::timed_out;
    }

    // The client ID the relay gave the service; 0 when it never went online.
    uint32_t wait_online() {
        uint32_t id = 0;
        (void)::test::wait_until([&] {
            const std::string conf = file("system.conf");
            const size_t at = conf.find("qx.vexnet.id=");
            if (conf.find("qx.vexnet.relay.state=2") == std::string::npos ||
                at == std::string::npos)
                return false;
            id = uint32_t(std::stoul(conf.substr(at + 13)));
            return true;
        });
        if (id != 0)
            id_ = id;
        return id;
    }

    // The X display of every process of this side (":95", where no server
    // runs, unless set before start).
    void set_display(const std::string& display) { display_ = display; }
    // One more NAME=value for every process of this side (before start).
    void add_env(const std::string& entry) { extra_env_.push_back(entry); }
    // A command every process of this side runs under ("ip netns exec
    // <space>"; before start).
    void set_wrapper(const std::vector<std::string>& wrapper) { wrapper_ = wrapper; }
    // One more argument of the stand-in tray ("--scripts"; before start).
    void add_tray_option(const std::string& option) { extra_tray_options_.push_back(option); }
    const std::string& name() const { return name_; }
    uint16_t port() const { return port_; }
    uint32_t id() const { return id_; }
    std::string prefix() const { return names_.text(); }
    std::string home() const { return home_.path(); }
    // The side's data folder (system.conf and the traces).
    std::string folder() const { return folder_; }
    line_child_t& tray() { return *tray_; }
    [[nodiscard]] bool wait_for_trace(const std::string& text) const {
        return data_.wait_for_trace(text);
    }
    std::string file(const std::string& name) const {
        return ::test::read_file(folder_ + "/" + name);
    }
    // The service's trace, what its children said and what the tray heard.
    std::string trace() const {
        // Rotated parts first ("quenlix_<prefix>.<n>.trace"), then the file.
        std::string rotated;
        const std::string stem = "quenlix_" + names_.text() + ".";
        for (const base::string_t& entry : base::list_directory(folder_.c_str())) {
            const std::string name = entry.c_str();
            if (name.rfind(stem, 0) == 0 && name != stem + "trace")
                rotated += ::test::read_file(folder_ + "/" + name);
        }
        return "=== side " + name_ + " trace:\n" + rotated + data_.trace() +
               "\n--- standard error:\n" + ::test::read_file(home_.file("stderr")) +
               "\n--- tray:\n" + (tray_ ? tray_->lines() : std::string()) +
               "\n--- tray's standard error:\n" + ::test::read_file(home_.file("tray.stderr"));
    }
    // The environment every process of this side runs with.
    ::test::child_options_t options() const {
        ::test::child_options_t o;
        o.replace_env = true;
        o.env = {"QX_PREFIX=" + names_.text(), "HOME=" + home_.path(), "PATH=/usr/bin:/bin",
                 "DISPLAY=" + display_, "DBUS_SYSTEM_BUS_ADDRESS=" + system_bus()};
        // QX_ACCEPT_PIPE: where a test plays the local user of the backend.
        for (const char* keep :
             {"ASAN_OPTIONS", "UBSAN_OPTIONS", "QX_TEST_HELPER_DIR", "QX_ACCEPT_PIPE"})
            if (const char* v = getenv(keep))
                o.env.push_back(std::string(keep) + "=" + v);
        o.env.insert(o.env.end(), extra_env_.begin(), extra_env_.end());
        return o;
    }

private:
    static constexpr uid_t no_user = uid_t(-1);

    // No system bus: every process's desktop session is its own user's;
    // unless the test names a private bus in QX_TEST_SYSTEM_BUS, where its
    // fake logind or ConsoleKit answers.
    std::string system_bus() const {
        const char* test_bus = getenv("QX_TEST_SYSTEM_BUS");
        return test_bus && *test_bus ? test_bus : "unix:path=" + home_.file("no_bus");
    }

    // What the test wrote into the side's HOME becomes the side's user's.
    bool hand_over() const {
        if (user_ == no_user)
            return true;
        static thread_local uid_t owner;
        owner = user_;
        return nftw(
                   home_.path().c_str(),
                   [](const char* path, const struct stat*, int, struct FTW*) {
                       // A running service replaces its files by renaming
                       // temporary ones: one gone since the listing is no
                       // failure.
                       return lchown(path, owner, owner) == 0 || errno == ENOENT ? 0 : -1;
                   },
                   16, FTW_PHYS) == 0;
    }

    std::string name_;
    app::test::prefix_scope_t names_;
    // A HOME of this side's own: its data folder lies below it.
    ::test::temp_dir_t home_;
    app::test::data_folder_t data_{names_, home_.path()};
    std::string folder_ = data_.path();
    uint16_t port_ = 0;
    uint32_t id_ = 0;
    std::string display_ = ":95";
    std::vector<std::string> extra_env_;
    std::vector<std::string> extra_tray_options_;
    std::vector<std::string> wrapper_;
    uid_t user_ = no_user;
    std::unique_ptr<line_child_t> tray_;
    std::unique_ptr<::test::child_process_t> service_;
};

// What B needs: logon, the unattended password road, interactive access 2,
// no VPN, TCP tunnels or recording.
inline std::string controlled_settings() {
    return "qx.security.login_enabled=true\nqx.features.unattended=true\n"
           "qx.features.accept=true\nqx.security.interactive_access=2\n"
           "qx.features.vpn=false\nqx.features.tcp_tun=false\nqx.features.sess_record=false\n";
}

// The relay, then B and A, both online at it.
class two_services_t {
public:
    // `direct_links`: A may move a session from the relay's tunnel to a
    // direct link. `tray_files`: B's stand-in tray serves the sessions'
    // file packets. `b_display`: B's service starts the real backend on
    // that X display instead of the stand-in. `b_settings`: lines of B's
    // system.conf after (and over) the usual ones. `b_user`: every process
    // of B runs as this user (root only; 0 keeps the test's own).
    // `prepare`: called with each side (B, then A) before it starts.
    // `relay_host` and `relay_wrapper`: where the relay listens and the
    // command it runs under; `relay_options`: more options of the relay
    // ("--control" takes commands through relay().child).
    explicit two_services_t(bool two_factor, bool direct_links = false, bool tray_files = false,
                            const std::string& b_display = "", const std::string& b_settings = "",
                            uid_t b_user = 0, const std::function<void(side_t&)>& prepare = nullptr,
                            const std::string& relay_host = "127.0.0.1",
                            const std::vector<std::string>& relay_wrapper = {},
                            const std::vector<std::string>& relay_options = {})
        : relay_(state_.path(), 0, relay_wrapper, relay_host,
                 with_messages(state_.path(), relay_options), state_.path() + "/relay.log") {
        const std::string net = "qx.vexnet.boot_addrs=" + relay_.boot +
                                "\nqx.vexnet.conn_methods=" + relay_.methods +
                                "\nqx.vexnet.ca_certs=" + relay_.ca + "\n";
        b_ = std::make_unique<side_t>("B", net + controlled_settings() + b_settings);
        a_ = std::make_unique<side_t>("A", net + (direct_links ? "" : "qx.vexnet.direct=false\n"));
        if (relay_.port == 0) {
            ADD_FAILURE() << "the relay did not start";
            return;
        }
        if (b_user != 0 && !b_->run_as(b_user)) {
            ADD_FAILURE() << "B cannot run as user " << b_user << " (needs root)";
            return;
        }
        const int set = b_->set_password(b_password);
        if (set != 0) {
            ADD_FAILURE() << "quenlix --set-password exited with " << set << ":\n"
                          << ::test::read_file(b_->home() + "/set_password.out");
            return;
        }
        if (two_factor) {
            b_->append_setting("system.conf", "qx.features.two_factor_auth=true");
            b_->append_setting("service.conf",
                               std::string("qx.vexnet.two_factor_key=") + b_two_factor_key);
        }
        const std::vector<std::string> tray_options =
            tray_files ? std::vector<std::string>{"--files"} : std::vector<std::string>{};
        if (!b_display.empty())
            b_->set_display(b_display);
        if (prepare) {
            prepare(*b_);
            prepare(*a_);
        }
        if (!b_->start(b_display.empty(), tray_options) || !a_->start(false)) {
            ADD_FAILURE() << "a service did not start\n" << b_->trace() << a_->trace();
            return;
        }
        if (b_->wait_online() == 0 || a_->wait_online() == 0) {
            ADD_FAILURE() << "a service is not online at the relay\n" << b_->trace() << a_->trace();
            return;
        }
        ready_ = true;
    }
    ~two_services_t() {
        if (a_) {
            EXPECT_EQ(a_->stop(), 0) << a_->trace();
        }
        if (b_) {
            EXPECT_EQ(b_->stop(), 0) << b_->trace();
        }
        EXPECT_EQ(relay_.stop(), 0);
    }

    bool ready() const { return ready_; }
    side_t& a() { return *a_; }
    side_t& b() { return *b_; }
    relay::relay_process_t& relay() { return relay_; }
    // The relay's in-app messages ("<channel>.msg") and its
    // "client-events.log".
    std::string messages_folder() const { return state_.path() + "/messages"; }
    std::string traces() const {
        return a_->trace() + "\n" + b_->trace() + "\n=== relay log:\n" +
               ::test::read_file(state_.path() + "/relay.log");
    }

private:
    static std::string made_folder(const std::string& path) {
        ::mkdir(path.c_str(), 0700);
        return path;
    }
    static std::vector<std::string> with_messages(const std::string& state,
                                                  std::vector<std::string> options) {
        options.insert(options.begin(), {"--messages", made_folder(state + "/messages")});
        return options;
    }

    ::test::temp_dir_t state_;
    relay::relay_process_t relay_;
    std::unique_ptr<side_t> b_;
    std::unique_ptr<side_t> a_;
    bool ready_ = false;
};

// A's stand-in front end asking B for a session (type 1, 61 channels) by
// B's address on a direct link or by its client ID through the relay,
// with B's password and `options` after the usual arguments; its standard
// error goes to "frontend.stderr" in A's HOME.
inline std::unique_ptr<line_child_t> start_frontend(two_services_t& s, bool direct,
                                                    const std::vector<std::string>& options) {
    const std::string address =
        direct ? "127.0.0.1:" + std::to_string(s.b().port()) : std::to_string(s.b().id());
    ::test::child_options_t o = s.a().options();
    o.error_file = s.a().home() + "/frontend.stderr";
    std::vector<std::string> argv{::test::helper_path("frontend_standin"),
                                  "--namespace=" + s.a().prefix(),
                                  "--type=1",
                                  "--address=" + address,
                                  "--channels=61",
                                  "--timeout=600000",
                                  std::string("--password=") + b_password};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<line_child_t>(argv, o);
}

}  // namespace service::two
