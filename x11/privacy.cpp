#include "x11/privacy.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/sysinfo.h"

// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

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
    Display* d = display_->native();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    window_ = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                            nullptr, CWOverrideRedirect, &attributes);
    XMapWindow(d, window_);
    XFlush(d);
    run("suspend");
    suspended_ = true;
}

void screensaver_inhibitor_t::resume() {
    if (!suspended_)
        return;
    logger_.info("screensaver resumed");
    run("resume");
    Display* d = display_->native();
    XUnmapWindow(d, window_);
    XDestroyWindow(d, window_);
    XFlush(d);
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
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool privacy_supported(const base::string_t& cpuinfo_path) { return !base::has_hypervisor_in(cpuinfo_path); }

// ---- gamma ----

gamma_control_t::gamma_control_t(const base::x11_display_ptr_t& display, std::function<uid_t()> uid)
    : display_(display), screensaver_(display, std::move(uid)) {}

gamma_control_t::~gamma_control_t() {
    if (is_active())
        stop(true);
}

bool gamma_control_t::start() {
    if (nesting_ != 0) {
        ++nesting_;
        return true;
    }
    Display* d = display_->native();
    XRRScreenResources* resources = XRRGetScreenResources(d, DefaultRootWindow(d));
    if (!resources) {
        logger_.warning("privacy: no screen resources");
        return false;
    }
    logger_.info("privacy: %d outputs", resources->noutput);
    bool failed = false;
    for (int i = 0; i < resources->noutput && !failed; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(d, resources, resources->outputs[i]);
        if (!output) {
            logger_.warning("privacy: output %d unreadable", i);
            continue;
        }
        logger_.info("privacy: output %d connection %d crtc %lu", i, output->connection,
                     static_cast<unsigned long>(output->crtc));
        if (output->connection != RR_Connected || output->crtc == 0) {
            XRRFreeOutputInfo(output);
            continue;
        }
        const RRCrtc crtc = output->crtc;
        XRRFreeOutputInfo(output);
        const int size = XRRGetCrtcGammaSize(d, crtc);
        if (size <= 0) {
            logger_.info("privacy: crtc %lu has no gamma ramp", static_cast<unsigned long>(crtc));
            failed = true;
            break;
        }
        XRRCrtcGamma* saved = XRRGetCrtcGamma(d, crtc);
        if (!saved || saved->size != size) {
            logger_.error("privacy: gamma ramp of crtc %lu unreadable or of size %d, not %d",
                          static_cast<unsigned long>(crtc), saved ? saved->size : -1, size);
            if (saved) XRRFreeGamma(saved);
            failed = true;
            break;
        }
        entry_t entry;
        entry.crtc = crtc;
        entry.size = size;
        entry.saved.resize(std::size_t(size) * 3);
        std::memcpy(&entry.saved[0], saved->red, std::size_t(size) * 2);
        std::memcpy(&entry.saved[std::size_t(size)], saved->green, std::size_t(size) * 2);
        std::memcpy(&entry.saved[2 * std::size_t(size)], saved->blue, std::size_t(size) * 2);
        XRRFreeGamma(saved);
        // A ramp already black in a channel (a crash during privacy) comes
        // back as the linear ramp instead.
        bool zero_channel = false;
        for (int channel = 0; channel < 3; ++channel) {
            bool all_zero = true;
            for (int k = 0; k < size; ++k) all_zero &= entry.saved[std::size_t(channel * size + k)] == 0;
            zero_channel |= all_zero;
        }
        if (zero_channel) {
            logger_.info("privacy: saved ramp of size %d was black, restored as linear", size);
            for (int k = 0; k < size; ++k) {
                const uint16_t v = size > 1 ? uint16_t(double(k) / double(size - 1) * 65535.0) : 65535;
                for (int channel = 0; channel < 3; ++channel) entry.saved[std::size_t(channel * size + k)] = v;
            }
        }
        XRRCrtcGamma* black = XRRAllocGamma(size);
        if (!black) {
            logger_.error("privacy: no memory for a ramp of size %d", size);
            failed = true;
            break;
        }
        std::memset(black->red, 0, std::size_t(size) * 2);
        std::memset(black->green, 0, std::size_t(size) * 2);
        std::memset(black->blue, 0, std::size_t(size) * 2);
        XRRSetCrtcGamma(d, crtc, black);
        XRRFreeGamma(black);
        entries_.push_back(std::move(entry));
    }
    XRRFreeScreenResources(resources);
    if (failed) {
        restore_all();
        screensaver_.resume();
        return false;
    }
    XFlush(d);
    screensaver_.suspend();
    ++nesting_;
    return verify();
}

void gamma_control_t::restore_all() {
    Display* d = display_->native();
    for (const entry_t& entry : entries_) {
        XRRCrtcGamma* ramp = XRRAllocGamma(entry.size);
        if (!ramp)
            continue;
        std::memcpy(ramp->red, &entry.saved[0], std::size_t(entry.size) * 2);
        std::memcpy(ramp->green, &entry.saved[std::size_t(entry.size)], std::size_t(entry.size) * 2);
        std::memcpy(ramp->blue, &entry.saved[2 * std::size_t(entry.size)], std::size_t(entry.size) * 2);
        XRRSetCrtcGamma(d, entry.crtc, ramp);
        XRRFreeGamma(ramp);
        logger_.info("privacy: ramp of crtc %lu restored", entry.crtc);
    }
    entries_.clear();
    XFlush(d);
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
    Display* d = display_->native();
    for (const entry_t& entry : entries_) {
        XRRCrtcGamma* current = XRRGetCrtcGamma(d, entry.crtc);
        if (!current) {
            logger_.warning("privacy: ramp of crtc %lu unreadable", entry.crtc);
            continue;
        }
        bool black = current->size == entry.size;
        for (int k = 0; black && k < entry.size; ++k)
            black = current->red[k] == 0 && current->green[k] == 0 && current->blue[k] == 0;
        XRRFreeGamma(current);
        if (!black) {
            XRRCrtcGamma* ramp = XRRAllocGamma(entry.size);
            if (ramp) {
                std::memset(ramp->red, 0, std::size_t(entry.size) * 2);
                std::memset(ramp->green, 0, std::size_t(entry.size) * 2);
                std::memset(ramp->blue, 0, std::size_t(entry.size) * 2);
                XRRSetCrtcGamma(d, entry.crtc, ramp);
                XRRFreeGamma(ramp);
                XFlush(d);
            }
            return false;
        }
    }
    return true;
}

}  // namespace x11
