#include "service/platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/crypto/crypto.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/system/folders.h"
#include "base/system/session_provider.h"
#include "base/text/encoding.h"
#include "base/text/string_view.h"
#include "vexnet/address.h"

namespace service {

namespace {

const base::logger_t& platform_log() {
    static const base::logger_t logger("platform");
    return logger;
}

// The handler reads both in signal context: lock-free atomics only.
std::atomic<signal_target_t*> installed_signal_target{nullptr};
std::atomic<int> pipe_write_fd{-1};
std::atomic<int> pipe_read_fd{-1};
static_assert(std::atomic<signal_target_t*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

std::once_flag pipe_once;

void make_pipe() {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        platform_log().error("no pipe for forwarded signals: errno %d", errno);
        return;
    }
    pipe_read_fd.store(fds[0]);
    pipe_write_fd.store(fds[1]);
}

// Signals raised by the faulting instruction itself (or by abort): a
// handler that only returns would run into the same fault again, forever.
bool is_fatal_fault(int signal_number) {
    switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGABRT: return true;
    default: return false;
    }
}

// Async-signal-safe: one write to a non-blocking pipe; a full pipe drops
// the signal, which the many already waiting stand for. A fatal fault
// gets its default action back and happens again, so the process ends
// as it would have without the handler.
void on_forwarded_signal(int signal_number) {
    if (is_fatal_fault(signal_number)) {
        signal(signal_number, SIG_DFL);
        raise(signal_number);
        return;
    }
    const int saved_errno = errno;
    const int fd = pipe_write_fd.load();
    if (fd >= 0 && installed_signal_target.load() != nullptr) {
        const uint8_t number = uint8_t(signal_number);
        ssize_t ignored = write(fd, &number, 1);
        (void)ignored;
    }
    errno = saved_errno;
}

std::atomic<data_folder_source_t> folder_source{nullptr};

base::string_t thumbnail_folder() {
    const data_folder_source_t source = folder_source.load();
    const base::string_t data = source ? source() : base::string_t();
    if (data.empty())
        return base::string_t();
    base::string_t folder = data;
    return base::path_append(folder, "thumbnails");
}

base::string_t thumbnail_file(const base::string_t& folder, const base::string_t& stem, bool png) {
    base::string_t path = folder;
    base::path_append(path, stem + ".png");
    if (!png)
        path += ".ico";
    return path;
}

}  // namespace

signal_target_t::signal_target_t() = default;
signal_target_t::~signal_target_t() = default;

void set_signal_target(signal_target_t* t) { installed_signal_target.store(t); }
signal_target_t* signal_target() { return installed_signal_target.load(); }

void forward_signal(int signal_number) {
    std::call_once(pipe_once, make_pipe);
    struct sigaction action = {};
    action.sa_handler = &on_forwarded_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)sigaction(signal_number, &action, nullptr);
}

int forwarded_signal_fd() {
    std::call_once(pipe_once, make_pipe);
    return pipe_read_fd.load();
}

uint32_t deliver_forwarded_signals() {
    const int fd = forwarded_signal_fd();
    if (fd < 0)
        return 0;
    uint32_t count = 0;
    uint8_t numbers[64];
    for (;;) {
        const ssize_t n = read(fd, numbers, sizeof numbers);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        for (ssize_t i = 0; i < n; ++i) {
            ++count;
            // Read again per signal: the target may clear itself.
            if (signal_target_t* t = installed_signal_target.load())
                t->on_signal(numbers[i]);
        }
    }
    return count;
}

bool can_reboot() { return base::session_provider_get()->can_reboot(); }

bool reboot_if_possible() {
    base::session_provider_t* provider = base::session_provider_get();
    return provider->can_reboot() && provider->reboot();
}

bool restart_option_supported(const base::string_t&, const base::string_t&) { return false; }
bool restart_option(const base::string_t&, const base::string_t&) { return false; }
bool optional_capability() { return false; }

void set_data_folder_source(data_folder_source_t source) { folder_source.store(source); }

base::size_t thumbnail_size() { return base::size_t::make(210, 150); }

base::string_t thumbnail_path(bool png, const vexnet::address_t& address) {
    const base::string_t folder = thumbnail_folder();
    if (folder.empty())
        return base::string_t();
    const base::string_t text = address.to_string();
    const base::string_t digest = base::to_hex(base::sha256(text.c_str(), text.length()));
    return thumbnail_file(folder, digest.substr(0, 16), png);
}

bool thumbnail_path_find(base::string_t& out, bool png, const vexnet::address_t& address,
                         uint32_t client_id) {
    try {
        out = thumbnail_path(png, address);
        if (!out.empty() && base::file_exists(out))
            return true;
        if (client_id != 0) {
            const base::string_t folder = thumbnail_folder();
            if (!folder.empty()) {
                out = thumbnail_file(folder, base::string_t::format("%u", client_id), png);
                if (base::file_exists(out))
                    return true;
            }
        }
    } catch (const base::exception_t& e) {
        platform_log().warning("thumbnail lookup failed: %s", e.what());
    }
    out = base::string_t();
    return false;
}

void print_line(const base::string_t& text) { puts(text.c_str()); }

uint32_t read_executable_payload(const base::string_t&, base::shared_buffer_t& out) {
    out = base::shared_buffer_t();
    return 7;
}

}  // namespace service
