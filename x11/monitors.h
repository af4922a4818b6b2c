// x11/monitors.h: the monitors of the display as XRandR reports them: one
// record per connected output with an active, non-empty CRTC, named
// "crtc_<output id>", or one record for the whole root window.
#pragma once

#include <cstdint>
#include <list>
#include <memory>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/text/string.h"
#include "base/time/clock.h"
#include "x11/display.h"
#include "x11/randr.h"

namespace base {

// One monitor. XRandR work of these records runs on the calling thread;
// callers on other threads than "x11" hand it there themselves.
class monitor_t {
public:
    using randr_ptr_t = std::shared_ptr<x11::randr_source_t>;

    monitor_t();
    // `randr` may be null (a record that never asks the server); `clock`
    // (null: the system clock) paces refresh and must outlive the record.
    monitor_t(int32_t width, int32_t height, int32_t x, int32_t y, bool primary, int32_t output,
              int32_t crtc, const randr_ptr_t& randr, bool whole_screen, uint16_t rotation,
              const clock_source_t* clock = nullptr);
    // Copies geometry and identity; the saved mode and the refresh time
    // start afresh.
    monitor_t(const monitor_t& other);
    monitor_t& operator=(const monitor_t& other);
    // Puts a changed screen mode back.
    ~monitor_t();

    float scale_x() const { return 1.0f; }
    float scale_y() const { return 1.0f; }
    const rect_t& rect() const { return rect_; }
    bool is_primary() const { return primary_; }
    const string_t& name() const { return name_; }
    int32_t output() const { return output_; }
    int32_t crtc() const { return crtc_; }
    uint16_t rotation() const { return rotation_; }
    bool whole_screen() const { return whole_screen_; }

    // Switches the CRTC to the largest mode that fits `size`; true once
    // the XRandR state could be read, whether or not a mode fitted.
    // `fitted` (may be null) tells whether one did.
    bool set_best_mode(const size_t& size, bool* fitted = nullptr);
    // Re-reads the rectangle, at most once a second; true when read.
    bool refresh();
    // Puts back the mode from before the first set_best_mode.
    void restore_mode();
    void keep_mode() {}

private:
    logger_t logger_{"monitor"};
    rect_t rect_;
    bool primary_ = false;
    int32_t output_ = 0;
    string_t name_;
    int32_t crtc_ = -1;
    unsigned long saved_mode_ = 0;
    randr_ptr_t randr_;
    const clock_source_t* clock_ = nullptr;
    int64_t last_refresh_ms_ = 0;
    uint16_t rotation_ = 1;
    bool whole_screen_ = false;
};

// The monitors of a display, left to right after construction.
class monitor_list_t {
public:
    explicit monitor_list_t(const x11_display_ptr_t& display);
    // Over any XRandR source (tests fabricate layouts); `clock` as for
    // monitor_t.
    explicit monitor_list_t(const monitor_t::randr_ptr_t& randr,
                            const clock_source_t* clock = nullptr);
    monitor_list_t(const monitor_list_t&) = delete;
    monitor_list_t& operator=(const monitor_list_t&) = delete;
    ~monitor_list_t();

    // The list of the process-wide display.
    static std::unique_ptr<monitor_list_t> query();

    // Enumerates again, in XRandR order (not sorted).
    void rescan();
    // The empty name gives the primary monitor; null when none matches.
    monitor_t* find(const string_t& name);
    monitor_t* primary() const { return primary_; }
    // Position of the first record of that name (of the primary for ""),
    // 0 when none matches.
    uint32_t index_of(const string_t& name) const;
    // Position count throws base::invalid_argument_exception_t ("index");
    // beyond it null.
    monitor_t* at(uint32_t position);
    void refresh_at(uint32_t position);
    // Union of all monitors and the origin.
    rect_t bounds() const;
    uint32_t count() const { return uint32_t(monitors_.size()); }

    class iterator_t {
    public:
        explicit iterator_t(monitor_list_t& list);
        void begin();
        bool valid() const;
        bool next();
        monitor_t* get() const;

    private:
        monitor_list_t& list_;
        std::list<monitor_t>::iterator at_;
    };

private:
    void sort_by_left_edge();

    monitor_t::randr_ptr_t randr_;
    const clock_source_t* clock_ = nullptr;
    logger_t logger_{"monitor_list"};
    std::list<monitor_t> monitors_;
    monitor_t* primary_ = nullptr;
};

}  // namespace base
