#include "telemetry/update/updater.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "base/crypto/digest.h"
#include "base/errors/exception.h"
#include "base/errors/io_code.h"
#include "base/system/exe_path.h"
#include "base/system/version.h"
#include "base/text/encoding.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "telemetry/update/file_digest.h"
#include "telemetry/update/update_signature.h"

extern char** environ;

namespace telemetry {

namespace {

constexpr const char* next_name = "next-version";
constexpr const char* previous_name = "previous-version";

bool same_digest(const base::shared_buffer_t& a, const base::shared_buffer_t& b) {
    return a.size() == update_digest_bytes && b.size() == update_digest_bytes && a == b;
}

// Collects a small file's bytes; the transfer's size limit bounds them.
class memory_sink_t : public vexnet::chunk_listener_t {
public:
    void on_chunk(const base::shared_buffer_t& data) override {
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    std::string bytes;
};

class relay_source_t : public update_source_t {
public:
    explicit relay_source_t(vexnet::relay_conn_t* relay) : relay_(relay) {}
    result_t update_info(const base::string_t& channel, uint32_t platform,
                         vexnet::update_version_t& version, base::string_t& file) override {
        if (!relay_)
            return result_relay_offline;
        return relay_->update_check(channel, platform, file, version);
    }
    std::unique_ptr<vexnet::chunk_transport_t> transfer() override {
        return relay_ ? vexnet::make_relay_transport(relay_) : nullptr;
    }

private:
    vexnet::relay_conn_t* relay_;
};

// The finishing run as a child of its own; the service does not wait for
// it.
bool spawn_detached(const base::string_t& program, const std::vector<base::string_t>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const base::string_t& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

uint32_t to_ms(uint32_t seconds) {
    return seconds >= UINT32_MAX / 1000 ? UINT32_MAX : seconds * 1000;
}

}  // namespace

void* force_update_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &mode;
    case 1: return &session;
    default: return nullptr;
    }
}

update_source_t::~update_source_t() = default;
update_host_t::~update_host_t() = default;

std::unique_ptr<update_source_t> make_relay_update_source(vexnet::relay_conn_t* relay) {
    return std::make_unique<relay_source_t>(relay);
}

update_file_sink_t::update_file_sink_t(int folder_fd, const base::string_t& name)
    : folder_fd_(folder_fd), name_(name) {
    const base::string_t part = part_name();
    // unlinkat removes a planted link itself, never what it points at.
    if (::unlinkat(folder_fd_, part.c_str(), 0) != 0 && errno != ENOENT)
        throw base::file_io_exception_t(part, base::io_code_from_errno(errno));
    fd_ = ::openat(folder_fd_, part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0644);
    if (fd_ < 0)
        throw base::file_io_exception_t(part, base::io_code_from_errno(errno));
    (void)::fchmod(fd_, 0644);
}

update_file_sink_t::~update_file_sink_t() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_)
        (void)::unlinkat(folder_fd_, part_name().c_str(), 0);
}

base::string_t update_file_sink_t::part_name() const {
    return base::string_t::format(".%s.part", name_.c_str());
}

void update_file_sink_t::on_chunk(const base::shared_buffer_t& data) {
    const uint8_t* p = data.data();
    uint32_t left = data.size();
    while (left && !write_failed_) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            write_failed_ = true;
            break;
        }
        p += n;
        left -= uint32_t(n);
    }
}

bool update_file_sink_t::commit(const base::shared_buffer_t& digest) {
    if (fd_ < 0 || write_failed_ || committed_)
        return false;
    // The bytes that take the name are the ones on the disk, checked.
    if (::fsync(fd_) != 0 || !same_digest(file_digest(fd_), digest))
        return false;
    if (::renameat(folder_fd_, part_name().c_str(), folder_fd_, name_.c_str()) != 0)
        return false;
    committed_ = true;
    return true;
}

updater_t::updater_t(update_host_t* host, std::unique_ptr<update_source_t> source,
                     base::config_store_t* store, updater_seams_t seams)
    : logger_("updater"),
      host_(host),
      source_(std::move(source)),
      store_(store),
      seams_(std::move(seams)) {
    if (store_)
        watching_ = store_->watch_keys("qx.security.update_type", this);
}

updater_t::~updater_t() {
    stop();
    if (watching_)
        store_->unwatch_keys(this);
}

void updater_t::enable() {
    if (!store_ || !source_) {
        logger_.warning("no configuration or relay: the updater stays disabled");
        return;
    }
    enabled_ = true;
    const uint32_t type = read_u32("qx.security.update_type", 0);
    if (type == 0 || type == 2)
        start_fiber();
}

void updater_t::disable() {
    enabled_ = false;
    stop();
}

void updater_t::stop() { stop_worker_fiber(fiber_); }

void updater_t::start_fiber() {
    fiber::scheduler_t* scheduler = fiber::current_scheduler();
    if (!scheduler) {
        logger_.error("no scheduler: the updater cannot start");
        return;
    }
    base::locked_ref_ptr_t<fiber::fiber_t> started = fiber::spawn(
        *scheduler,
        [this] {
            run();
            // Only this run's own reference goes; a newer fiber stays.
            if (fiber_.load().get() == fiber::current())
                fiber_.reset();
        },
        "updater");
    fiber::fiber_ref_t previous = fiber_.load();
    fiber_.assign(started.load().get());
    if (previous && previous.get() != fiber::current() && fiber::current())
        fiber::join(previous.get());
}

void updater_t::on_key_changed(const base::string_t&, int32_t) {
    if (!enabled_)
        return;
    const uint32_t type = read_u32("qx.security.update_type", 0);
    if (type == 1)
        stop();
    else if (type == 0 || type == 2)
        force_update(0, 0);
}

void updater_t::force_update(uint32_t mode, uint32_t session) {
    if (!enabled_) {
        logger_.info("update check requested (mode %u, session %u): the updater is off", mode,
                     session);
        return;
    }
    logger_.info("update check requested (mode %u, session %u)", mode, session);
    if (!fiber_.load())
        start_fiber();
    if (mode != 0 && session == 0)
        logger_.error("a requested update check without a desktop session");
    if (fiber::fiber_ref_t f = fiber_.load())
        fiber::post(f.get(), fiber::msg_ref_t(new force_update_msg_t(mode, session)));
}

void updater_t::run() {
    try {
        fiber::throw_on_quit();
        (void)check(0, 0);
        fiber::timer_t timer;
        timer.start(to_ms(check_seconds()));
        for (;;) {
            fiber::msg_ref_t m = fiber::receive(true);
            if (!m)
                break;
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &timer)) {
                timer.start(to_ms(check(0, 0)));
            } else if (auto* request = fiber::msg_as<force_update_msg_t>(m)) {
                timer.start(to_ms(check(request->mode, request->session)));
            }
        }
    } catch (const fiber::quit_exception_t&) {
        logger_.debug("the updater stops");
    }
}

uint32_t updater_t::read_u32(const char* key, uint32_t fallback) const {
    base::string_t text;
    uint32_t value = fallback;
    if (store_ && store_->get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr) &&
        !base::string_to_u32(text, value))
        value = fallback;
    return value;
}

uint64_t updater_t::read_u64(const char* key, uint64_t fallback) const {
    const base::string_t text = read_text(key);
    if (text.empty())
        return fallback;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    return (errno == 0 && end && *end == '\0') ? uint64_t(value) : fallback;
}

base::string_t updater_t::read_text(const char* key) const {
    base::string_t text;
    if (store_)
        (void)store_->get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr);
    return text;
}

void updater_t::set_state(uint32_t state) {
    state_ = state;
    if (store_)
        (void)store_->set_text(state_layer, "qx.vexnet.update_state",
                               base::string_t::format("%u", state));
}

void updater_t::write_u64(const char* key, uint64_t value) {
    if (store_)
        (void)store_->set_text(state_layer, key,
                               base::string_t::format("%llu", (unsigned long long)value));
}

uint32_t updater_t::check_seconds() const {
    return std::max(read_u32("qx.security.update_check_interval", 32400), min_check_s);
}

base::string_t updater_t::executable() const {
    if (!seams_.executable.empty())
        return seams_.executable;
    base::executable_path_t path;
    base::executable_path(path);
    return path.full_path();
}

bool updater_t::interrupted(const char* step) const {
    return seams_.interrupt && seams_.interrupt(step);
}

bool updater_t::is_busy() const {
    const uint32_t a = host_ ? host_->last_activity_ms() : 0;
    const uint32_t b =
        seams_.clock ? uint32_t(seams_.clock->now_us() / 1000) : uint32_t(base::monotonic_ms());
    if (b < a) {
        logger_.debug("the last activity lies ahead: busy");
        return true;
    }
    const uint32_t s = (b - a) / 1000;
    const uint32_t m =
        std::max(read_u32("qx.security.update_activity_interval", 600), min_activity_s);
    if (s < m) {
        logger_.debug("activity %u s ago, less than %u s: busy", s, m);
        return true;
    }
    if (host_ && host_->session_count() > 0) {
        logger_.debug("a session runs: busy");
        return true;
    }
    logger_.debug("not busy");
    return false;
}

uint32_t updater_t::check(uint32_t mode, uint32_t session) {
    struct count_t {
        uint32_t& n;
        ~count_t() { ++n; }
    } count{checks_};
    if (!store_ || !store_->get_from(base::config_store_t::all_layers, "qx.security.update_channel",
                                     channel_, nullptr, nullptr))
        logger_.explode("qx.security.update_channel is missing");
    logger_.info("checking channel %s", channel_.c_str());
    const uint32_t later = check_seconds();
    if (mode == 0 && is_busy()) {
        logger_.info("the service is busy: the check waits");
        return std::max(read_u32("qx.security.update_activity_recheck_interval", 1200),
                        min_recheck_s);
    }
    set_state(state_checking);
    vexnet::update_version_t version;
    base::string_t file;
    const result_t r = source_->update_info(channel_, platform_linux, version, file);
    if (!r.succeeded()) {
        logger_.warning("update information: %s", r.to_name().c_str());
        set_state(state_no_info);
        return later;
    }
    const base::version_t& own = base::program_version();
    if (file.empty()) {
        logger_.info("nothing newer is announced");
        set_state(state_not_newer);
        return later;
    }
    base::shared_buffer_t digest;
    if (!file_info(file, digest)) {
        set_state(state_no_info);
        return later;
    }
    write_u64("qx.vexnet.cur_version",
              (uint64_t(version.major) << 32) | (uint64_t(version.minor) << 16) | version.patch);
    logger_.info("running %u.%u.%u%s (%llu), announced %u.%u.%u (%llu) in %s", own.major, own.minor,
                 own.patch, own.suffix ? own.suffix : "", (unsigned long long)own.build_stamp,
                 version.major, version.minor, version.patch, (unsigned long long)version.value,
                 file.c_str());
    if (mode != 2) {
        if (version.value <= own.build_stamp) {
            logger_.info("the announced build is not newer");
            set_state(state_not_newer);
            return later;
        }
        if (mode == 0 && version.value == read_u64("qx.vexnet.last_auto_update", 0)) {
            logger_.warning("an install of build %llu was started before",
                            (unsigned long long)version.value);
            set_state(state_not_automatic);
            return later;
        }
    }
    const base::string_t exe = executable();
    base::executable_path_t split;
    split.assign(exe);
    // The signature is checked first: without one that verifies nothing is
    // fetched, and nothing the relay alone vouches for is ever run.
    const base::shared_buffer_t key = parse_update_key(read_text("qx.security.update_key"));
    base::shared_buffer_t signature;
    if (key.size() == 0) {
        logger_.warning("no trusted update key: updates are not installed");
        set_state(state_failed);
        return later;
    }
    if (!fetch_signature(file, signature) || !verify_update_signature(key, digest, signature)) {
        logger_.error("the signature of %s does not verify", file.c_str());
        set_state(state_failed);
        return later;
    }
    fd_guard_t folder{
        ::open(split.folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0) {
        logger_.error("cannot open %s: errno %d", split.folder().c_str(), errno);
        set_state(state_failed);
        return later;
    }
    fd_guard_t present{::openat(folder.fd, next_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st;
    const bool have = present.fd >= 0 && ::fstat(present.fd, &st) == 0 && S_ISREG(st.st_mode);
    const base::shared_buffer_t actual = have ? file_digest(present.fd) : base::shared_buffer_t();
    if (!have || !same_digest(actual, digest)) {
        if (!have)
            logger_.info("no update file yet");
        else
            logger_.info("the update file has %s, not %s: fetched again",
                         base::to_hex(actual).c_str(), base::to_hex(digest).c_str());
        set_state(state_downloading);
        if (!download(folder.fd, file, digest)) {
            set_state(state_failed);
            return later;
        }
    }
    if (mode == 0) {
        if (read_u32("qx.security.update_type", 0) == 2) {
            logger_.debug("download only");
            set_state(state_not_automatic);
            return later;
        }
        if (is_busy()) {
            set_state(state_ready_busy);
            return std::max(read_u32("qx.security.update_activity_interval", 600), min_activity_s);
        }
    }
    if (!install(exe, digest, signature, version.value, mode, session))
        set_state(state_failed);
    return later;
}

bool updater_t::file_info(const base::string_t& file, base::shared_buffer_t& digest) {
    std::unique_ptr<vexnet::chunk_transport_t> transport = source_->transfer();
    if (!transport) {
        logger_.warning("no relay connection for the file information");
        return false;
    }
    uint32_t size = 0, chunk = 0;
    const result_t r = transport->query(file, digest, size, chunk);
    if (!r.succeeded() || digest.size() != update_digest_bytes) {
        logger_.warning("file information of %s: %s", file.c_str(),
                        r.succeeded() ? "no SHA-256" : r.to_name().c_str());
        return false;
    }
    return true;
}

bool updater_t::fetch_signature(const base::string_t& file, base::shared_buffer_t& signature) {
    std::unique_ptr<vexnet::chunk_transport_t> transport = source_->transfer();
    if (!transport)
        return false;
    memory_sink_t sink;
    vexnet::chunk_download_t transfer(transport.get(), seams_.clock);
    transfer.set_listener(&sink);
    transfer.set_size_limit(max_signature_bytes);
    const base::string_t name = base::string_t::format("%s.sig", file.c_str());
    const result_t r = transfer.download(name, true);
    if (r == result_quit)
        throw fiber::quit_exception_t();
    if (!r.succeeded()) {
        logger_.warning("%s: %s", name.c_str(), r.to_name().c_str());
        return false;
    }
    signature = base::shared_buffer_t::from_bytes(sink.bytes.data(), uint32_t(sink.bytes.size()));
    return true;
}

bool updater_t::download(int folder_fd, const base::string_t& file,
                         const base::shared_buffer_t& digest) {
    try {
        update_file_sink_t sink(folder_fd, next_name);
        std::unique_ptr<vexnet::chunk_transport_t> transport = source_->transfer();
        if (!transport) {
            logger_.warning("no relay connection for the download");
            return false;
        }
        vexnet::chunk_download_t transfer(transport.get(), seams_.clock);
        transfer.set_listener(&sink);
        transfer.set_size_limit(max_update_bytes);
        const result_t r = transfer.download(file, true);
        if (r == result_quit)
            throw fiber::quit_exception_t();
        if (!r.succeeded()) {
            logger_.warning("download of %s: %s", file.c_str(), r.to_name().c_str());
            return false;
        }
        if (!sink.commit(digest)) {
            logger_.warning("the downloaded %s does not match its digest", file.c_str());
            return false;
        }
        logger_.debug("%s is ready", next_name);
        return true;
    } catch (const fiber::quit_exception_t&) {
        throw;
    } catch (const base::exception_t& e) {
        logger_.error("download of %s: %s", file.c_str(), e.message().c_str());
        return false;
    }
}

bool updater_t::install(const base::string_t& exe, const base::shared_buffer_t& digest,
                        const base::shared_buffer_t& signature, uint64_t build, uint32_t mode,
                        uint32_t session) {
    logger_.info("installing build %llu", (unsigned long long)build);
    base::executable_path_t split;
    split.assign(exe);
    const char* name = split.file_name().c_str();
    fd_guard_t folder{
        ::open(split.folder().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (folder.fd < 0 || split.file_name().empty()) {
        logger_.error("cannot open the folder of %s", exe.c_str());
        return false;
    }
    fd_guard_t next{::openat(folder.fd, next_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat next_st;
    if (next.fd < 0 || ::fstat(next.fd, &next_st) != 0 || !S_ISREG(next_st.st_mode)) {
        logger_.error("%s is missing or no plain file", next_name);
        return false;
    }
    // What is checked is what this descriptor holds, and that is what gets
    // the executable's name below.
    const base::shared_buffer_t actual = file_digest(next.fd);
    if (!same_digest(actual, digest) ||
        !verify_update_signature(parse_update_key(read_text("qx.security.update_key")), actual,
                                 signature)) {
        logger_.error("%s fails its digest or signature", next_name);
        return false;
    }
    struct stat exe_st;
    if (::fstatat(folder.fd, name, &exe_st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(exe_st.st_mode)) {
        // A link would be replaced by the file while what it points at
        // stays old; anything else is not a program to replace.
        logger_.error("%s is no plain file: not replaced", exe.c_str());
        return false;
    }
    write_u64("qx.vexnet.last_auto_update", build);
    if (::unlinkat(folder.fd, previous_name, 0) != 0 && errno != ENOENT) {
        logger_.error("cannot remove %s/%s: errno %d", split.folder().c_str(), previous_name,
                      errno);
        return false;
    }
    // The old program keeps a second name until the new one holds the
    // first: at no moment is the executable's path empty or half written.
    if (::linkat(folder.fd, name, folder.fd, previous_name, 0) != 0) {
        logger_.error("cannot keep %s as %s: errno %d", exe.c_str(), previous_name, errno);
        return false;
    }
    if (interrupted("link"))
        return false;
    if (::fchmod(next.fd, 0755) != 0) {
        logger_.error("cannot make %s executable: errno %d", next_name, errno);
        return false;
    }
    if (interrupted("chmod"))
        return false;
    struct stat again;
    if (::fstatat(folder.fd, next_name, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        again.st_ino != next_st.st_ino || again.st_dev != next_st.st_dev) {
        logger_.error("%s changed while it was checked", next_name);
        return false;
    }
    if (::renameat(folder.fd, next_name, folder.fd, name) != 0) {
        logger_.error("cannot rename %s onto %s: errno %d", next_name, exe.c_str(), errno);
        return false;
    }
    (void)::fsync(folder.fd);
    if (interrupted("rename"))
        return false;
    std::vector<base::string_t> arguments = {"--finish-update", "--silent"};
    if (mode != 0 && session != 0) {
        arguments.push_back("--welcome-session");
        arguments.push_back(base::string_t::format("%u", session));
    }
    logger_.info("build %llu installed; the finishing run starts", (unsigned long long)build);
    const bool started =
        seams_.launch ? seams_.launch(exe, arguments) : spawn_detached(exe, arguments);
    if (!started)
        logger_.error("the finishing run of %s did not start", exe.c_str());
    return true;
}

}  // namespace telemetry
