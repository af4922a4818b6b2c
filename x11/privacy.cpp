#include "x11/privacy.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/errors/io_code.h"
#include "base/system/file.h"
#include "base/system/sysinfo.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>

extern char** environ;

namespace x11 {

namespace {

std::string find_on_path(const char* tool) {
    const char* path = std::getenv("PATH");
    if (!path)
        return {};
    std::string all(path);
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t end = std::min(all.find(':', start), all.size());
        if (end > start) {
            const std::string candidate = all.substr(start, end - start) + "/" + tool;
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

// ---- screensaver ----

screensaver_inhibitor_t::screensaver_inhibitor_t(const base::x11_display_ptr_t& display,
                                                 std::function<uid_t()> uid)
    : display_(display) {
    if ((uid ? uid() : getuid()) == 0) {
        logger_.error("running as root: xdg-screensaver is never run");
        return;
    }
    tool_ = base::string_t(find_on_path("xdg-screensaver").c_str());
    if (tool_.empty())
        logger_.error("xdg-screensaver not found on PATH");
}

screensaver_inhibitor_t::~screensaver_inhibitor_t() { resume(); }

void screensaver_inhibitor_t::suspend() {
    if (suspended_)
        return;
    logger_.info("screensaver suspended");
    if (display_) {
        Display* d = display_->native();
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                nullptr, CWOverrideRedirect, &attributes);
        XMapWindow(d, window_);
        XFlush(d);
    }
    run("suspend");
    suspended_ = true;
}

void screensaver_inhibitor_t::resume() {
    if (!suspended_)
        return;
    logger_.info("screensaver resumed");
    run("resume");
    if (display_ && window_) {
        Display* d = display_->native();
        XUnmapWindow(d, window_);
        XDestroyWindow(d, window_);
        XFlush(d);
    }
    window_ = 0;
    suspended_ = false;
}

void screensaver_inhibitor_t::run(const char* verb) {
    if (tool_.empty())
        return;
    // Everything the child needs is built before the spawn: no allocation
    // between fork and exec in this multi-threaded process.
    const std::string id = std::to_string(window_);
    std::string path(tool_.c_str()), verb_text(verb);
    char* argv[] = {path.data(), verb_text.data(), const_cast<char*>(id.c_str()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        logger_.warning("could not start %s", path.c_str());
        return;
    }
    last_child_ = pid;
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
}

bool privacy_supported(const base::string_t& cpuinfo_path) {
    return !base::has_hypervisor_in(cpuinfo_path);
}

// ---- gamma ----

gamma_control_t::gamma_control_t(const base::x11_display_ptr_t& display, std::function<uid_t()> uid)
    : gamma_control_t(display, xlib_randr_source(display), std::move(uid)) {}

gamma_control_t::gamma_control_t(const base::x11_display_ptr_t& display,
                                 std::shared_ptr<randr_source_t> randr, std::function<uid_t()> uid)
    : randr_(std::move(randr)), screensaver_(display, std::move(uid)) {}

gamma_control_t::~gamma_control_t() {
    if (is_active())
        stop(true);
}

bool gamma_control_t::start() {
    if (nesting_ != 0) {
        ++nesting_;
        return true;
    }
    std::vector<unsigned long> outputs;
    std::vector<randr_mode_t> modes;
    if (!randr_->screen(outputs, modes)) {
        logger_.warning("privacy: no screen resources");
        return false;
    }
    logger_.info("privacy: %zu outputs", outputs.size());
    bool failed = false;
    for (std::size_t i = 0; i < outputs.size() && !failed; ++i) {
        randr_output_t output;
        if (!randr_->output(outputs[i], output)) {
            logger_.warning("privacy: output %zu unreadable", i);
            continue;
        }
        logger_.info("privacy: output %zu connected %d crtc %lu", i, int(output.connected),
                     output.crtc);
        if (!output.connected || output.crtc == 0)
            continue;
        const int32_t size = randr_->gamma_size(output.crtc);
        if (size <= 0) {
            logger_.info("privacy: crtc %lu has no gamma ramp", output.crtc);
            failed = true;
            break;
        }
        entry_t entry;
        entry.crtc = output.crtc;
        entry.size = size;
        if (!randr_->get_gamma(output.crtc, entry.saved) ||
            entry.saved.size() != std::size_t(size) * 3) {
            logger_.error("privacy: gamma ramp of crtc %lu unreadable or of size %zu, not %d",
                          output.crtc, entry.saved.size() / 3, size);
            failed = true;
            break;
        }
        // A ramp already black in a channel (a crash during privacy) comes
        // back as the linear ramp instead.
        bool zero_channel = false;
        for (int channel = 0; channel < 3; ++channel) {
            bool all_zero = true;
            for (int k = 0; k < size; ++k)
                all_zero &= entry.saved[std::size_t(channel * size + k)] == 0;
            zero_channel |= all_zero;
        }
        if (zero_channel) {
            logger_.info("privacy: saved ramp of size %d was black, restored as linear", size);
            for (int k = 0; k < size; ++k) {
                const uint16_t v =
                    size > 1 ? uint16_t(double(k) / double(size - 1) * 65535.0) : 65535;
                for (int channel = 0; channel < 3; ++channel)
                    entry.saved[std::size_t(channel * size + k)] = v;
            }
        }
        randr_->set_gamma(output.crtc, std::vector<uint16_t>(std::size_t(size) * 3, 0));
        entries_.push_back(std::move(entry));
    }
    if (failed) {
        restore_all();
        screensaver_.resume();
        return false;
    }
    randr_->flush();
    save_ramp_file();
    screensaver_.suspend();
    ++nesting_;
    return verify();
}

base::string_t gamma_control_t::default_ramp_file() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return base::string_t();
    return base::string_t::format("%s/quenlix-privacy-ramps", runtime);
}

// Layout: u32 entry count; per entry u32 crtc, u32 size, then red, green
// and blue as size 16-bit values each (host byte order: only this machine
// reads it back).
void gamma_control_t::save_ramp_file() const {
    if (ramp_file_.empty())
        return;
    std::vector<uint8_t> bytes;
    auto put32 = [&](uint32_t v) {
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v),
                     reinterpret_cast<uint8_t*>(&v) + 4);
    };
    put32(uint32_t(entries_.size()));
    for (const entry_t& entry : entries_) {
        put32(uint32_t(entry.crtc));
        put32(uint32_t(entry.size));
        const uint8_t* ramp = reinterpret_cast<const uint8_t*>(entry.saved.data());
        bytes.insert(bytes.end(), ramp, ramp + entry.saved.size() * 2);
    }
    // Created 0600 first: the replacement keeps the existing file's mode.
    const int fd = open(ramp_file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        logger_.warning("privacy: cannot create %s", ramp_file_.c_str());
        return;
    }
    close(fd);
    if (base::replace_file_contents(ramp_file_, bytes.data(), uint32_t(bytes.size())) !=
        base::io_ok)
        logger_.warning("privacy: cannot write %s", ramp_file_.c_str());
}

bool gamma_control_t::restore_leftover_ramps(randr_source_t& randr, const base::string_t& path) {
    if (path.empty())
        return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    close(fd);
    unlink(path.c_str());
    base::logger_t logger("gamma_control");
    logger.warning("privacy was on when an earlier process ended: restoring its saved ramps");
    std::size_t at = 0;
    auto get32 = [&](uint32_t& v) {
        if (at + 4 > bytes.size())
            return false;
        std::memcpy(&v, &bytes[at], 4);
        at += 4;
        return true;
    };
    uint32_t count = 0;
    if (!get32(count) || count > 64)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t crtc = 0, size = 0;
        if (!get32(crtc) || !get32(size) || size == 0 || size > 65536 ||
            at + std::size_t(size) * 6 > bytes.size())
            return false;
        std::vector<uint16_t> ramps(std::size_t(size) * 3);
        std::memcpy(ramps.data(), &bytes[at], std::size_t(size) * 6);
        at += std::size_t(size) * 6;
        if (randr.gamma_size(crtc) == int32_t(size))
            randr.set_gamma(crtc, ramps);
    }
    randr.flush();
    return true;
}

void gamma_control_t::restore_all() {
    for (const entry_t& entry : entries_) {
        randr_->set_gamma(entry.crtc, entry.saved);
        logger_.info("privacy: ramp of crtc %lu restored", entry.crtc);
    }
    entries_.clear();
    randr_->flush();
    if (!ramp_file_.empty())
        unlink(ramp_file_.c_str());
}

void gamma_control_t::stop(bool force) {
    if (nesting_ > 0) {
        --nesting_;
        if (nesting_ != 0 && !force)
            return;
    } else if (!force) {
        return;
    }
    nesting_ = 0;
    restore_all();
    screensaver_.resume();
}

bool gamma_control_t::verify() {
    for (const entry_t& entry : entries_) {
        std::vector<uint16_t> current;
        if (!randr_->get_gamma(entry.crtc, current)) {
            logger_.warning("privacy: ramp of crtc %lu unreadable", entry.crtc);
            continue;
        }
        bool black = current.size() == std::size_t(entry.size) * 3;
        for (std::size_t k = 0; black && k < current.size(); ++k)
            black = current[k] == 0;
        if (!black) {
            // One per call; later entries are checked by the next one.
            randr_->set_gamma(entry.crtc, std::vector<uint16_t>(std::size_t(entry.size) * 3, 0));
            randr_->flush();
            return false;
        }
    }
    return true;
}

}  // namespace x11
