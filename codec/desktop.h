// codec/desktop.h: the desktop as the screen encoder sees it: a change
// event to wait on, one frame reader per monitor, privacy mode and the
// capture rate. The X11 desktop (x11/) implements it.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"

namespace base {
class reactor_handler_t;
class string_t;
}  // namespace base

namespace codec {

class frame_reader_t;

// Slots in the order the encoder relies on. Implementations decide the
// threads; the X11 desktop sends X work to its X thread itself.
class i_desktop_t {
public:
    virtual ~i_desktop_t();

    // Waits for the change event without a time-out: 0 signalled, 1 timed
    // out, 2 failed.
    virtual int32_t wait_changed() = 0;
    // With a time-out in milliseconds. An implementation without it must
    // not be asked: the default stops the process.
    virtual int32_t wait_changed_for(uint32_t timeout_ms);
    virtual bool is_waitable() const = 0;
    // The read descriptor of the change event.
    virtual int change_fd() const = 0;
    virtual void reset_event(uint32_t index) = 0;
    virtual void resize_events(uint32_t count) = 0;
    virtual int event_fd(uint32_t index) const = 0;
    // 8 for the X11 desktop; the encoder treats kind 2 specially.
    virtual uint32_t kind() const = 0;
    // A new reader of the monitor called `name`, or null when it cannot be
    // captured (a full frame is then requested).
    virtual base::ref_ptr_t<frame_reader_t> monitor_source(const base::string_t& name) = 0;
    virtual void privacy_start() = 0;
    virtual void privacy_stop() = 0;
    virtual bool privacy_active() const = 0;
    virtual uint32_t pending_flags() const;  // 0
    virtual void set_rate(uint32_t frames_per_second) = 0;
    virtual void on_encoder_started();     // nothing
    virtual void prepare_virtual_frame();  // nothing; asked only of kind 2
    virtual void acknowledge_scroll();     // nothing; after is_scrolling was true
    virtual bool is_scrolling() const;     // false
    virtual void request_full_frame() = 0;
    virtual void on_encoder_stopped();  // nothing
    virtual void invalidate() = 0;

    // The change event as a watchable descriptor holder (for a pooled
    // handler). Lives as long as the desktop.
    virtual base::reactor_handler_t& change_event() = 0;
};

}  // namespace codec
