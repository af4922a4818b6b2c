// backend/desktop_options.h: the temporary changes a backend makes
// to the local desktop for its sessions: six on/off options and the
// resolution of a monitor. X11 offers none of the six options, so they are
// stored values only (read as false, applied as nothing); the resolution
// goes through XRandR and is put back when the holder goes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/math/geometry.h"
#include "base/text/string.h"
#include "base/threads/lock.h"

namespace base {
class monitor_list_t;
}

namespace session {

class desktop_options_t {
public:
    static constexpr uint32_t option_count = 6;
    using monitor_source_t = std::function<std::unique_ptr<base::monitor_list_t>()>;

    // `monitors` builds the monitor list at the first resolution change
    // (null: the process-wide display's list).
    explicit desktop_options_t(monitor_source_t monitors = nullptr);
    desktop_options_t(const desktop_options_t&) = delete;
    desktop_options_t& operator=(const desktop_options_t&) = delete;
    // Applies the saved value of every option that was applied, 5 down to
    // 0, and puts back a changed monitor mode.
    virtual ~desktop_options_t();

    // An index outside 0..5 changes nothing. Any thread.
    virtual void set(uint32_t index, bool value);
    virtual void set_and_apply(uint32_t index, bool value);
    virtual void reset(uint32_t index);
    virtual void apply_all();
    virtual void reset_all();
    // The largest mode of the named monitor ("" the primary one) that
    // fits `size`. True when the monitor's XRandR state was read, even if
    // no mode fitted; false for an unknown monitor.
    virtual bool set_monitor_resolution(const base::string_t& monitor, const base::size_t& size);
    // Whether the monitor is known; it is not changed.
    virtual bool look_up_monitor(const base::string_t& monitor);

    // A viewer's resize: as set_monitor_resolution, but true only when a
    // mode fitted and was set. The holder remembers that `session` changed
    // the display, so that its end can put the modes back.
    bool resize_monitor(const base::string_t& monitor, const base::size_t& size, uint32_t session);
    // Puts back the mode the named monitor had before the first resize.
    void restore_monitor(const base::string_t& monitor);
    // `session` ended: when it was the last one that resized a monitor,
    // every changed mode is put back, so no viewer leaves the local screen
    // at its size.
    void session_ended(uint32_t session);

    // The stored values, for the sessions' queries and tests.
    bool current(uint32_t index) const;
    bool applied(uint32_t index) const;
    // How often the desktop was given a value (always nothing on X11).
    uint32_t desktop_writes() const;

protected:
    // The do-nothing variant.
    struct empty_t {};
    explicit desktop_options_t(empty_t);

private:
    struct option_t {
        bool applied = false;
        bool saved = false;
        bool current = false;
    };
    // Reads an option of the desktop: none exists on X11.
    static bool read_desktop(uint32_t) { return false; }
    void write_desktop(uint32_t index, bool value);
    base::monitor_list_t* monitors_locked();

    bool empty_ = false;
    mutable base::recursive_mutex_t mutex_;
    option_t options_[option_count];
    monitor_source_t monitor_source_;
    std::unique_ptr<base::monitor_list_t> monitors_;
    std::vector<uint32_t> resizing_sessions_;
    uint32_t desktop_writes_ = 0;
};

// The holder of a session without the desktop channel: every operation
// does nothing and every query answers 0.
class empty_desktop_options_t final : public desktop_options_t {
public:
    empty_desktop_options_t() : desktop_options_t(empty_t{}) {}
};

}  // namespace session
