// x11/privacy.h: privacy mode of the controlled machine: every connected
// monitor shows black through an all-zero CRTC gamma ramp (capture goes on
// unchanged), while the screensaver is held off with xdg-screensaver.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "x11/display.h"
#include "x11/randr.h"

namespace x11 {

// Suspends the screensaver while privacy is on, through the desktop's
// xdg-screensaver and a 1 x 1 token window. X thread only.
class screensaver_inhibitor_t {
public:
    // Looks for "xdg-screensaver" on PATH, never as root. `uid` is the
    // seam for tests (getuid by default). A null display makes no token
    // window (tests).
    explicit screensaver_inhibitor_t(const base::x11_display_ptr_t& display,
                                     std::function<uid_t()> uid = nullptr);
    screensaver_inhibitor_t(const screensaver_inhibitor_t&) = delete;
    screensaver_inhibitor_t& operator=(const screensaver_inhibitor_t&) = delete;
    ~screensaver_inhibitor_t();  // resumes

    void suspend();
    void resume();
    bool suspended() const { return suspended_; }
    const base::string_t& tool_path() const { return tool_; }
    unsigned long token_window() const { return window_; }
    // The last child started (tests wait for it to be reaped); -1 for none.
    pid_t last_child() const { return last_child_; }

private:
    // Started without a shell and reaped by a short-lived waiting thread,
    // so no zombie stays behind.
    void run(const char* verb);

    base::logger_t logger_{"screensaver"};
    base::x11_display_ptr_t display_;
    base::string_t tool_;
    unsigned long window_ = 0;
    bool suspended_ = false;
    pid_t last_child_ = -1;
};

// False on a virtual machine (the CPU flags say "hypervisor"): privacy
// mode is not offered there.
bool privacy_supported(const base::string_t& cpuinfo_path);

// Blacks out every connected CRTC and puts the saved ramps back on stop.
// Starts nest. X thread only.
class gamma_control_t {
public:
    explicit gamma_control_t(const base::x11_display_ptr_t& display,
                             std::function<uid_t()> uid = nullptr);
    // Over any XRandR source (tests fabricate CRTCs).
    gamma_control_t(const base::x11_display_ptr_t& display, std::shared_ptr<randr_source_t> randr,
                    std::function<uid_t()> uid = nullptr);
    gamma_control_t(const gamma_control_t&) = delete;
    gamma_control_t& operator=(const gamma_control_t&) = delete;
    // An active control is stopped by force first: the local monitors
    // never stay black.
    ~gamma_control_t();

    // True when every CRTC now shows black. On failure the ramps installed
    // so far are put back.
    bool start();
    // One nesting level off; the saved ramps come back with the last one,
    // or at once when forced.
    void stop(bool force);
    // True when every CRTC still shows black; a replaced ramp is put back
    // (one per call) and the answer is false.
    bool verify();
    bool is_active() const { return nesting_ != 0; }
    screensaver_inhibitor_t& screensaver() { return screensaver_; }

    // While privacy is on, the saved ramps are also kept in `path` (0600),
    // so that a later process can put them back if this one ends without
    // a stop. Empty: no file.
    void set_ramp_file(const base::string_t& path) { ramp_file_ = path; }
    // The file of an earlier process that ended in privacy mode: loads its
    // ramps back into the CRTCs of the same ids, logs a warning and removes
    // it. False when there was none (or it was unreadable; it is removed).
    static bool restore_leftover_ramps(randr_source_t& randr, const base::string_t& path);
    // $XDG_RUNTIME_DIR/quenlix-privacy-ramps, or "" without a runtime folder.
    static base::string_t default_ramp_file();

private:
    struct entry_t {
        unsigned long crtc = 0;
        int32_t size = 0;
        std::vector<uint16_t> saved;  // red, green, blue, size each
    };
    void restore_all();
    void save_ramp_file() const;

    base::logger_t logger_{"gamma_control"};
    std::shared_ptr<randr_source_t> randr_;
    int32_t nesting_ = 0;
    screensaver_inhibitor_t screensaver_;
    std::vector<entry_t> entries_;
    base::string_t ramp_file_;
};

}  // namespace x11
