// A 256 MiB file downloaded between two real services, each figure beside
// an anchor measured in the same run: the same bytes through a plain
// OpenSSL TLS 1.2 pipe over loopback, written here with OpenSSL's own
// calls. The services run as the two-service tests run them: quenlix-relay,
// `quenlix --local-service` per side with its own prefix and HOME, B's
// real tray serving the files (`quenlix --tray` on an Xvfb of its own; B's
// whole side as an unprivileged user when the run is root's, as GUI roles
// refuse root) and A's stand-in front end owning the file channel
// (frontend_standin --files=-). Direct road and relay road. Beside it the same file copied on B's desktop and
// pasted on A's through the clipboard (each side on an Xvfb of its own,
// B's stand-in backend and A's front end each with a real clipboard
// channel), against the file manager's copy in the same session; and a
// 50 MiB file the same way with B's real backend ("quenlix --backend")
// watching B's display.
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/support/child_process.h"
#include "tests/support/xclip.h"
#include "tests/support/xvfb_server.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr size_t file_bytes = 256u << 20;
constexpr const char* password = "Bench-Pass-26";

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// A program of the build, relative to the build folder.
std::string built(const std::string& relative) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, size_t(n)) : std::string();
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/" + relative;
}

std::string read_text(const std::string& path) {
    std::string text;
    if (FILE* f = fopen(path.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        fclose(f);
    }
    return text;
}

void write_text(const std::string& path, const std::string& text) {
    if (FILE* f = fopen(path.c_str(), "w")) {
        (void)fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

void write_random(const std::string& path, size_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    std::vector<unsigned char> piece(1 << 20);
    for (size_t done = 0; done < size; done += piece.size()) {
        RAND_bytes(piece.data(), int(piece.size()));
        (void)::write(fd, piece.data(), std::min(piece.size(), size - done));
    }
    ::close(fd);
}

uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

using bench::child_t;

// In a side's extra environment: B's backend is the real one.
const std::string real_backend_env = "QX_BENCH_REAL_BACKEND=1";

// The user a side with the real tray runs as when the run is root's.
constexpr uid_t tray_user = 65534;

// Whether B's files are served by the real tray or by the stand-in.
enum class tray_kind_t { standin, real };

// One side: prefix, HOME, data folder and system.conf; a stand-in tray
// registered before the service starts (the service ends when it finds
// itself alone); with the real tray, the stand-in then makes room for it.
class side_t {
public:
    // `display`: the side's X display; `more_env`: more of the
    // service's environment (the stand-in backend inherits it).
    side_t(const std::string& prefix, const std::string& settings, bool controlled,
           const std::string& display = ":95", const std::vector<std::string>& more_env = {},
           tray_kind_t tray_kind = tray_kind_t::standin)
        : prefix_(prefix), display_(display) {
        const bool real_tray = controlled && tray_kind == tray_kind_t::real;
        if (real_tray && ::geteuid() == 0)
            user_ = tray_user;
        char home[] = "/tmp/qx_ft_side_XXXXXX";
        home_ = ::mkdtemp(home);
        folder_ = home_ + "/.quenlix_" + prefix;
        ::mkdir(folder_.c_str(), 0700);
        // The download folder, where pastes go, as a desktop names it.
        ::mkdir((home_ + "/.config").c_str(), 0755);
        ::mkdir((home_ + "/Downloads").c_str(), 0755);
        write_text(home_ + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        port_ = free_port();
        write_text(folder_ + "/system.conf", "qx.vexnet.listen_port=" + std::to_string(port_) +
                                                 "\nqx.features.discovery=false\n" + settings);
        hand_over(home_);
        if (controlled) {
            child_t set(as_user({built("app/quenlix"), "--set-password"}), env(),
                        home_ + "/set_password", true);
            set.write_line(password);
            set.close_input();
            (void)set.wait_exit();
        }
        std::vector<std::string> service_env = env();
        service_env.insert(service_env.end(), more_env.begin(), more_env.end());
        // The service's own program serves as B's backend when asked.
        const bool real_backend =
            std::find(more_env.begin(), more_env.end(), real_backend_env) != more_env.end();
        if (controlled && !real_backend) {
            service_env.push_back("QX_BACKEND_PROGRAM=" + built("tests/service_standin_backend"));
            service_env.push_back("QX_STANDIN_TRAY_FILES=1");
        }
        std::vector<std::string> tray{built("tests/tray_standin")};
        if (controlled && !real_tray)
            tray.push_back("--files");
        tray_ = std::make_unique<child_t>(as_user(tray), env(), home_ + "/tray", true);
        ready_ = !tray_->wait_for("registered", 60000).empty();
        service_ = std::make_unique<child_t>(as_user({built("app/quenlix"), "--local-service"}),
                                             service_env, home_ + "/service");
        ready_ = ready_ && !tray_->wait_for("connected", 60000).empty();
        if (ready_ && real_tray)
            ready_ = start_real_tray();
    }
    // What the side made for its user belongs to that user.
    void hand_over(const std::string& path) const {
        if (user_ != 0)
            (void)std::system(("chown -R " + std::to_string(user_) + ":" + std::to_string(user_) +
                               " '" + path + "'")
                                  .c_str());
    }
    ~side_t() {
        service_.reset();
        tray_.reset();
        (void)std::system(("rm -rf '" + home_ + "'").c_str());
    }
    std::vector<std::string> env() const {
        return {"QX_PREFIX=" + prefix_, "HOME=" + home_, "PATH=/usr/bin:/bin",
                "DISPLAY=" + display_, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + home_ + "/no_bus"};
    }
    uint32_t wait_online() const {
        for (int i = 0; i < 3000; ++i) {
            const std::string conf = read_text(folder_ + "/system.conf");
            const size_t at = conf.find("qx.vexnet.id=");
            if (conf.find("qx.vexnet.relay.state=2") != std::string::npos &&
                at != std::string::npos)
                return uint32_t(std::stoul(conf.substr(at + 13)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    bool ready() const { return ready_; }
    bool real_tray() const { return real_tray_; }
    const std::string& home() const { return home_; }
    const std::string& prefix() const { return prefix_; }
    uint16_t port() const { return port_; }

private:
    std::vector<std::string> as_user(std::vector<std::string> argv) const {
        if (user_ == 0)
            return argv;
        const std::string id = std::to_string(user_);
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--"});
        return argv;
    }
    // The stand-in leaves; `quenlix --tray` connects to the service in its
    // place (its log lines go to the side's trace).
    bool start_real_tray() {
        tray_->close_input();
        tray_.reset();
        std::vector<std::string> tray_env = env();
        tray_env.push_back("GDK_BACKEND=x11");
        tray_env.push_back("NO_AT_BRIDGE=1");
        tray_ = std::make_unique<child_t>(as_user({built("app/quenlix"), "--tray"}), tray_env,
                                          home_ + "/real_tray");
        const std::string trace = folder_ + "/quenlix_" + prefix_ + ".trace";
        for (int i = 0; i < 3000; ++i) {
            if (read_text(trace).find("tray services - serving the sessions") !=
                std::string::npos) {
                real_tray_ = true;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string prefix_, display_, home_, folder_;
    uint16_t port_ = 0;
    uid_t user_ = 0;
    bool ready_ = false;
    bool real_tray_ = false;
    std::unique_ptr<child_t> tray_, service_;
};

// The relay, B (the file's side) and A (the front end's side) online.
class services_t {
public:
    // With `displays`, B's on the first and A's on the second, B's
    // stand-in backend owning its clipboard with the folder `clipboard`;
    // an empty folder with displays: B's real backend. With `tray_kind`
    // real, B's real tray serves the files.
    explicit services_t(bool direct, const std::vector<std::string>& displays = {},
                        const std::string& clipboard = "",
                        tray_kind_t tray_kind = tray_kind_t::standin) {
        const std::string b_display = displays.empty() ? ":95" : displays[0];
        const std::string a_display = displays.empty() ? ":95" : displays[1];
        std::vector<std::string> b_env;
        if (!clipboard.empty())
            b_env.push_back("QX_STANDIN_CLIPBOARD=" + clipboard);
        else if (!displays.empty())
            b_env.push_back(real_backend_env);
        char state[] = "/tmp/qx_ft_relay_XXXXXX";
        state_ = ::mkdtemp(state);
        relay_ = std::make_unique<child_t>(
            std::vector<std::string>{built("relay/quenlix-relay"), "--listen", "127.0.0.1:0",
                                     "--state", state_},
            std::vector<std::string>{"PATH=/usr/bin:/bin"}, state_ + "/output");
        std::string client;
        for (int i = 0; i < 1000 && client.find("ca_certs") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            client = read_text(state_ + "/client.conf");
        }
        const std::string tag = std::to_string(getpid());
        b_ = std::make_unique<side_t>("qxftb" + tag,
                                      client +
                                          "\nqx.security.login_enabled=true\n"
                                          "qx.features.unattended=true\nqx.features.accept=true\n"
                                          "qx.security.interactive_access=2\n"
                                          "qx.features.vpn=false\nqx.features.tcp_tun=false\n"
                                          "qx.features.sess_record=false\n",
                                      true, b_display, b_env, tray_kind);
        a_ = std::make_unique<side_t>("qxfta" + tag,
                                      client + (direct ? "\n" : "\nqx.vexnet.direct=false\n"),
                                      false, a_display);
        b_id_ = b_->wait_online();
        online_ = b_->ready() && a_->ready() && b_id_ != 0 && a_->wait_online() != 0;
    }
    ~services_t() {
        a_.reset();
        b_.reset();
        relay_.reset();
        (void)std::system(("rm -rf '" + state_ + "'").c_str());
    }
    bool online() const { return online_; }
    side_t& a() { return *a_; }
    side_t& b() { return *b_; }
    std::string address(bool direct) const {
        return direct ? "127.0.0.1:" + std::to_string(b_->port()) : std::to_string(b_id_);
    }

private:
    std::string state_;
    std::unique_ptr<child_t> relay_;
    std::unique_ptr<side_t> b_, a_;
    uint32_t b_id_ = 0;
    bool online_ = false;
};

// ---- the anchor: a TLS 1.2 pipe of the same bytes over loopback

EVP_PKEY* make_key() { return EVP_EC_gen("P-256"); }

X509* make_certificate(EVP_PKEY* key) {
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("bench"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    return cert;
}

// Seconds to move `bytes` from a TLS 1.2 client to a TLS 1.2 server over
// loopback, read from and written to files as the copy does.
double tls_pipe_seconds(const std::string& from, const std::string& into) {
    EVP_PKEY* key = make_key();
    X509* cert = make_certificate(key);
    SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(server_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(server_ctx, TLS1_2_VERSION);
    SSL_CTX_use_certificate(server_ctx, cert);
    SSL_CTX_use_PrivateKey(server_ctx, key);
    SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(client_ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(client_ctx, TLS1_2_VERSION);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    (void)::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    (void)::listen(listener, 1);

    const auto start = clock_type::now();
    std::thread server([&] {
        const int fd = ::accept(listener, nullptr, nullptr);
        SSL* ssl = SSL_new(server_ctx);
        SSL_set_fd(ssl, fd);
        const int out = ::open(into.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        if (SSL_accept(ssl) == 1) {
            std::vector<char> piece(1 << 16);
            for (int n; (n = SSL_read(ssl, piece.data(), int(piece.size()))) > 0;)
                (void)!::write(out, piece.data(), size_t(n));
        }
        ::close(out);
        SSL_free(ssl);
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    SSL* ssl = SSL_new(client_ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
        const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> piece(1 << 16);
        for (ssize_t n; (n = ::read(in, piece.data(), piece.size())) > 0;)
            (void)SSL_write(ssl, piece.data(), int(n));
        ::close(in);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
    server.join();
    const double seconds = seconds_since(start);
    ::close(listener);
    SSL_CTX_free(client_ctx);
    SSL_CTX_free(server_ctx);
    X509_free(cert);
    EVP_PKEY_free(key);
    return seconds;
}

// B's random file "large/data" of `bytes`; the folder.
std::string write_large_file(const side_t& b, size_t bytes = file_bytes) {
    const std::string folder = b.home() + "/large";
    ::mkdir(folder.c_str(), 0755);
    write_random(folder + "/data", bytes);
    b.hand_over(folder);
    return folder;
}

// The line of the front end's job that ended it (state 4 done, 5
// failed); "" when the front end fell silent.
std::string job_end(child_t& front) {
    for (;;) {
        const std::string end = front.wait_for("job ");
        if (end.empty() || end.find(" state 4 ") != std::string::npos ||
            end.find(" state 5 ") != std::string::npos)
            return end;
    }
}

// A downloads B's 256 MiB file, once per iteration into a fresh folder;
// the anchor moves the same file through the TLS pipe in the same
// iteration.
void download_between_services(benchmark::State& state, bool direct) {
    // B's real tray draws on a display of its own.
    test::xvfb_server_t b_screen;
    if (!b_screen.running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    services_t services(direct, {b_screen.display(), ":95"}, "", tray_kind_t::real);
    if (!services.online()) {
        state.SkipWithError("the services are not online");
        return;
    }
    const std::string source = write_large_file(services.b());
    child_t front({built("tests/frontend_standin"), "--namespace=" + services.a().prefix(),
                   "--type=1", "--address=" + services.address(direct), "--channels=61",
                   "--timeout=3600000", "--files=-", std::string("--password=") + password},
                  services.a().env(), services.a().home() + "/frontend", true);
    if (front.wait_for("files ready", 120000).empty()) {
        state.SkipWithError("no session");
        return;
    }
    double copy_total = 0, pipe_total = 0;
    for (auto _ : state) {
        (void)std::system(("rm -rf '" + services.a().home() + "/large'").c_str());
        const auto start = clock_type::now();
        front.write_line("get large");
        const std::string end = job_end(front);
        const double copy = seconds_since(start);
        if (end.find(" state 4 ") == std::string::npos) {
            state.SkipWithError(("the download did not finish: " + end).c_str());
            return;
        }
        const double pipe = tls_pipe_seconds(source + "/data", services.a().home() + "/pipe-copy");
        ::unlink((services.a().home() + "/pipe-copy").c_str());
        state.SetIterationTime(copy);
        copy_total += copy;
        pipe_total += pipe;
    }
    const double n = double(state.iterations());
    state.counters["MiB_per_s"] = double(file_bytes >> 20) * n / copy_total;
    state.counters["tls_pipe_MiB_per_s"] = double(file_bytes >> 20) * n / pipe_total;
    // Goal on the direct road: 0.5 or more.
    state.counters["ratio_to_tls_pipe"] = pipe_total / copy_total;
}

// One small request at a time through both services and back (the
// peer's current folder), with nothing else moving: the round trip that
// paces every window of pieces a download keeps in flight.
void bm_services_round_trip(benchmark::State& state) {
    test::xvfb_server_t b_screen;
    if (!b_screen.running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    services_t services(true, {b_screen.display(), ":95"}, "", tray_kind_t::real);
    if (!services.online()) {
        state.SkipWithError("the services are not online");
        return;
    }
    child_t front({built("tests/frontend_standin"), "--namespace=" + services.a().prefix(),
                   "--type=1", "--address=" + services.address(true), "--channels=61",
                   "--timeout=3600000", "--files=-", std::string("--password=") + password},
                  services.a().env(), services.a().home() + "/frontend", true);
    if (front.wait_for("files ready", 120000).empty()) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        front.write_line("cd .");
        if (front.wait_for("folder ").empty()) {
            state.SkipWithError("no answer");
            return;
        }
    }
}
BENCHMARK(bm_services_round_trip)->Iterations(200)->Unit(benchmark::kMicrosecond);

// "<name>_direct" and "<name>_relay": three timed runs of `run` per road.
bool register_roads(const std::string& name, void (*run)(benchmark::State&, bool)) {
    for (const bool direct : {true, false})
        benchmark::RegisterBenchmark((name + (direct ? "_direct" : "_relay")).c_str(),
                                     [run, direct](benchmark::State& state) { run(state, direct); })
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    return true;
}
const bool download_registered =
    register_roads("bm_services_download_256_mib", download_between_services);

// ---- the clipboard's paste against the file manager's copy

using test::xclip_copy;

// Lines of B's stand-in clipboard that start with `prefix`.
size_t count_lines(const std::string& path, const std::string& prefix) {
    std::string all = read_text(path);
    all.insert(all.begin(), '\n');
    size_t n = 0;
    for (size_t at = 0; (at = all.find("\n" + prefix, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// In one session between two real services, B's 256 MiB file reaches A
// twice per iteration: copied on B's desktop and pasted on A's (from the
// paste until A's clipboard opens the folder), and downloaded by A's file
// manager, the anchor; `cp` of the file on the same disk beside them. Goal on the direct road: the paste at 0.7 or more
// of the file manager's speed. With `real_backend`, B's real backend
// watches B's CLIPBOARD instead of the stand-in, and the file has `bytes`
// (goal: 0.5 or more of the file manager's speed).
void paste_run(benchmark::State& state, bool direct, bool real_backend, size_t bytes) {
    if (std::system("command -v xclip >/dev/null 2>&1") != 0) {
        state.SkipWithError("xclip is not installed");
        return;
    }
    test::xvfb_server_t b_screen, a_screen;
    if (!b_screen.running() || !a_screen.running()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    char clip[] = "/tmp/qx_ft_clip_XXXXXX";
    const std::string clip_folder = ::mkdtemp(clip);
    services_t services(direct, {b_screen.display(), a_screen.display()},
                        real_backend ? std::string() : clip_folder);
    if (!services.online()) {
        state.SkipWithError("the services are not online");
        return;
    }
    const std::string source = write_large_file(services.b(), bytes);
    // The file manager's commands come through a pipe of their own:
    // standard input belongs to the clipboard.
    const std::string files = services.a().home() + "/files";
    ::mkfifo(files.c_str(), 0600);
    const int files_fd = ::open(files.c_str(), O_RDWR | O_CLOEXEC);
    child_t front(
        {built("tests/frontend_standin"), "--namespace=" + services.a().prefix(), "--type=1",
         "--address=" + services.address(direct), "--channels=61", "--timeout=3600000",
         "--clipboard", "--files=" + files, std::string("--password=") + password},
        services.a().env(), services.a().home() + "/frontend", true);
    // Both report once the session runs, in either order.
    bool clipboard_started = false, files_ready = false;
    for (std::string line; !(clipboard_started && files_ready);) {
        if ((line = front.wait_for("", 120000)).empty())
            break;
        clipboard_started = clipboard_started || line == "clipboard started";
        files_ready = files_ready || line == "files ready";
    }
    if (!clipboard_started || !files_ready) {
        const std::string why = "no session: " + read_text(services.a().home() + "/frontend.err");
        state.SkipWithError(why.c_str());
        ::close(files_fd);
        return;
    }
    const std::string b_lines = clip_folder + "/lines";
    const std::string uri = "file://" + source + "/data\n";
    double paste_total = 0, copy_total = 0, cp_total = 0;
    for (auto _ : state) {
        // A copy on B until its monitor reports it (a copy right after
        // the previous owner change, or before B's channel watches, is
        // passed over by design); the real backend says so only by its
        // offer.
        const size_t before = count_lines(b_lines, "copied ");
        bool offered = false;
        for (int attempt = 0; attempt < 5 && !offered; ++attempt) {
            bool copied = xclip_copy(b_screen.display(), uri, "text/uri-list");
            for (int i = 0;
                 copied && !real_backend && i < 500 && count_lines(b_lines, "copied ") <= before;
                 ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            copied = copied && (real_backend || count_lines(b_lines, "copied ") > before);
            offered = copied && !front.wait_for("offered ", real_backend ? 5000 : 60000).empty();
        }
        if (!offered) {
            std::string why = "B's copy was not offered";
            // What B's real backend made of it.
            const std::string trace =
                read_text(services.b().home() + "/.quenlix_" + services.b().prefix() + "/quenlix_" +
                          services.b().prefix() + ".trace");
            for (size_t at = 0;
                 real_backend && (at = trace.find("clipboard", at)) != std::string::npos;) {
                const size_t line = trace.rfind('\n', at) + 1;
                const size_t end = trace.find('\n', at);
                why += "\n" + trace.substr(line, end - line);
                at = end;
            }
            state.SkipWithError(why.c_str());
            break;
        }
        (void)std::system(("rm -rf '" + services.a().home() + "/Downloads/'*").c_str());
        auto start = clock_type::now();
        front.write_line("paste newest");
        if (front.wait_for("opened ", 600000).empty()) {
            state.SkipWithError("the paste did not end");
            break;
        }
        const double paste = seconds_since(start);

        (void)std::system(("rm -rf '" + services.a().home() + "/large'").c_str());
        start = clock_type::now();
        const std::string get = "get large\n";
        (void)!::write(files_fd, get.data(), get.size());
        const std::string end = job_end(front);
        const double copy = seconds_since(start);
        if (end.find(" state 4 ") == std::string::npos) {
            state.SkipWithError(("the download did not finish: " + end).c_str());
            break;
        }
        // `cp` of the same file on the same disk, from the page cache.
        const std::string cp_copy = services.a().home() + "/cp-copy";
        start = clock_type::now();
        (void)std::system(("cp '" + source + "/data' '" + cp_copy + "'").c_str());
        cp_total += seconds_since(start);
        ::unlink(cp_copy.c_str());
        state.SetIterationTime(paste);
        paste_total += paste;
        copy_total += copy;
    }
    ::close(files_fd);
    (void)std::system(("rm -rf '" + clip_folder + "'").c_str());
    const double n = double(state.iterations());
    if (paste_total <= 0 || copy_total <= 0)
        return;
    state.counters["paste_MiB_per_s"] = double(bytes >> 20) * n / paste_total;
    state.counters["file_manager_MiB_per_s"] = double(bytes >> 20) * n / copy_total;
    // Goal: 0.7 or more (0.5 with the real backend).
    state.counters["ratio_to_file_manager"] = copy_total / paste_total;
    // Above 1: faster than cp (no goal).
    state.counters["speed_vs_cp"] = cp_total / paste_total;
}

void paste_between_services(benchmark::State& state, bool direct) {
    paste_run(state, direct, false, file_bytes);
}

void paste_from_real_backend(benchmark::State& state, bool direct) {
    paste_run(state, direct, true, size_t(50) << 20);
}

const bool paste_registered = register_roads("bm_services_paste_256_mib", paste_between_services);
const bool real_paste_registered =
    register_roads("bm_services_paste_real_backend_50_mib", paste_from_real_backend);

}  // namespace
