// x11/monitor_capture.h: keeps one monitor's picture up to date for the
// screen encoders: grabs the 16 x 16 blocks of the tiles around each
// damaged area through MIT-SHM into recycled shared-memory images and
// publishes them through a frame store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "base/time/clock.h"
#include "codec/block_mask.h"
#include "codec/frame_store.h"
#include "codec/image_source.h"
#include "codec/scroll.h"
#include "x11/monitors.h"

struct xcb_connection_t;

namespace x11 {

// A frame image in a System V shared-memory segment that the X server
// writes into. The segment is private to this user (0600) and marked for
// removal as soon as the server has attached it, so it disappears with the
// last detach even after a crash.
class shm_grabber_t : public codec::image_source_t {
public:
    // Zero width or height gives a grabber without segment (error logged).
    // Failing to create or attach the segment ends the process.
    shm_grabber_t(xcb_connection_t* connection, uint32_t width, uint32_t height);
    ~shm_grabber_t() override;

    codec::image_buffer_t get_image() override { return view(); }
    void release_image() override {}
    codec::image_buffer_t view() const;
    uint32_t width() const { return info_.width; }
    uint32_t height() const { return info_.height; }
    int segment_id() const { return segment_id_; }

    // Fetches the blocks marked in `mask` of the monitor at `monitor` on
    // `root`. A block row marked across half its width or more is fetched
    // whole, straight into the image, one request per run of such rows.
    // Narrower runs of marked blocks are fetched as rectangles into
    // `scratch` (packed, as MIT-SHM writes them) and copied into place once
    // every reply is in; without a scratch segment, or when they would not
    // fit it, their rows are fetched whole. Every request is sent before
    // the first reply is read. Throws base::xcb_get_image_exception when
    // the server cannot extract a rectangle (a mode change under way),
    // base::x11_exception_t for any other failure; the image may then hold
    // part of the new pixels. `scratch` (may be null) is only borrowed.
    // With `rows_ready`, runs of whole rows are asked for in bands of at
    // most ready_band_rows block rows, and `rows_ready` (first, end) is
    // told of each band's block rows as soon as they are in the image,
    // while the server still writes the next: the caller can hash them
    // meanwhile. It runs on the calling thread and must not throw.
    static constexpr uint32_t ready_band_rows = 8;
    using rows_ready_t = std::function<void(uint32_t first_row, uint32_t end_row)>;
    void fetch_rows(xcb_connection_t* connection, uint32_t root, const base::rect_t& monitor,
                    const codec::block_mask_t& mask, shm_grabber_t* scratch = nullptr,
                    const rows_ready_t& rows_ready = nullptr);
    // Pixel rows fetched since construction, wholly or in part (tests and
    // statistics).
    uint64_t rows_fetched() const { return rows_fetched_; }
    // Pixels fetched since construction (tests and statistics).
    uint64_t pixels_fetched() const { return pixels_fetched_; }
    // Bytes of the segment: what a scratch segment can hold.
    std::size_t segment_bytes() const {
        return address_ ? std::size_t(info_.height) * uint32_t(info_.stride) : 0;
    }

private:
    struct plan_t;  // a fetch's working lists, kept to spare their allocations

    base::logger_t logger_{"shm_grabber"};
    std::unique_ptr<plan_t> plan_;
    codec::image_info_t info_;
    int segment_id_ = -1;
    uint8_t* address_ = nullptr;
    xcb_connection_t* connection_;
    uint32_t segment_ = 0;
    uint64_t rows_fetched_ = 0;
    uint64_t pixels_fetched_ = 0;
};

// One capture source per monitor name. Passes run on the X thread; readers
// reach the frame store from encoder threads.
class monitor_capture_t {
public:
    // Looks the monitor up by name ("" for the primary). Throws
    // base::construct_exception_t "Couldn't get the monitor desc." for an
    // unknown name.
    monitor_capture_t(xcb_connection_t* connection, const base::string_t& name);
    // For tests: a given monitor (a part of the screen), no XRandR lookup.
    monitor_capture_t(xcb_connection_t* connection, const base::monitor_t& monitor);
    monitor_capture_t(const monitor_capture_t&) = delete;
    monitor_capture_t& operator=(const monitor_capture_t&) = delete;
    ~monitor_capture_t();

    const base::string_t& name() const { return name_; }
    base::ref_ptr_t<codec::frame_reader_t> create_reader();
    bool has_readers() const;
    // One capture pass over the changed rectangles (root coordinates);
    // true when a frame was published. Throws what fetch_rows throws.
    bool grab(xcb_connection_t* connection, uint32_t root,
              const std::vector<base::rect_t>& changed);
    // Makes the image the next pass grabs into when the store kept every
    // image of the last pass (readers still on older frames): a copy of
    // the frame just published, so that pass fetches only its own damage
    // instead of the whole monitor. Run on the X thread after the encoders
    // were woken, between passes; grab makes the copy itself otherwise.
    // `between` (may be empty) runs between strips of the copy, which for a
    // full screen takes milliseconds (the new image's pages are touched
    // for the first time), so that urgent X work need not wait for all of it.
    void prepare_next(xcb_connection_t* connection, const base::closure_t& between = nullptr);
    // XRandR notification: the monitor's rectangle follows mode changes.
    void on_randr_event(int32_t type, int32_t subtype);
    // Takes the rectangle of the record of the same name in a list read
    // after a screen change; keeps its own when the monitor is gone.
    void follow(base::monitor_list_t& monitors);
    base::rect_t rect() const;

    // Pixel rows the last pass fetched (tests).
    uint64_t rows_fetched_last_pass() const { return rows_last_pass_; }
    // Pixels the last pass fetched (tests).
    uint64_t pixels_fetched_last_pass() const { return pixels_last_pass_; }
    const codec::block_mask_t& changes() const { return change_mask_; }

private:
    struct pending_t {
        base::ref_ptr_t<shm_grabber_t> grabber;  // held, so it cannot match a new one
        codec::block_mask_t changed_since;
    };
    void register_handlers();
    // Under lock_: a new grabber holding the pixels of published_, or null
    // when there is none of this size.
    base::ref_ptr_t<shm_grabber_t> copy_published_locked(xcb_connection_t* connection,
                                                         uint32_t width, uint32_t height,
                                                         const base::closure_t& between = nullptr);

    base::logger_t logger_;
    base::string_t name_;
    base::monitor_t monitor_;
    codec::block_mask_t change_mask_;
    codec::block_mask_t fetch_mask_;
    base::locked_ref_ptr_t<shm_grabber_t> current_;
    // The frame published last when the store handed no image back: the
    // next image starts as its copy. Only read: the store holds it.
    base::ref_ptr_t<shm_grabber_t> published_;
    // Receives the packed pixels of narrow changes; null until the first
    // grabber of a size is made.
    base::ref_ptr_t<shm_grabber_t> scratch_;
    codec::block_mask_t spare_mask_;  // a finished history, reused
    base::stopwatch_t statistics_;
    codec::scroll_detector_t detector_;
    codec::frame_producer_t producer_;
    std::vector<pending_t> pending_;
    mutable base::recursive_mutex_t lock_;
    bool handlers_registered_ = false;
    uint64_t rows_last_pass_ = 0;
    uint64_t pixels_last_pass_ = 0;
};

}  // namespace x11
