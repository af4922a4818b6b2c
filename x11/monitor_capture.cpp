#include "x11/monitor_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/errors/exception.h"
#include "x11/layer.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>
// Xlib last: its macros clash with other headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace x11 {

namespace {

constexpr uint8_t bad_match = 8;
constexpr uint8_t shm_get_image_minor = 4;

}  // namespace

// ---- grabber ----

shm_grabber_t::shm_grabber_t(xcb_connection_t* connection, uint32_t width, uint32_t height)
    : info_{width, height, codec::pixel_format_x8r8g8b8, int32_t(width * 4)},
      connection_(connection) {
    if (width == 0 || height == 0) {
        logger_.error("no capture segment for an image of %u x %u", width, height);
        return;
    }
    const std::size_t bytes = std::size_t(height) * width * 4;
    // Only this user may read the captured screen.
    segment_id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (segment_id_ < 0)
        logger_.explode("shmget of %zu bytes failed: %s", bytes, std::strerror(errno));
    void* address = shmat(segment_id_, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1))
        logger_.explode("shmat failed: %s", std::strerror(errno));
    address_ = static_cast<uint8_t*>(address);
    segment_ = xcb_generate_id(connection);
    xcb_generic_error_t* error = xcb_request_check(
        connection, xcb_shm_attach_checked(connection, segment_, uint32_t(segment_id_), 0));
    if (error) {
        const int code = error->error_code;
        free(error);
        logger_.explode("the X server could not attach the capture segment (error %d)", code);
    }
    // Both sides are attached: the segment now lives exactly as long as
    // they keep it, also when this process dies.
    shmctl(segment_id_, IPC_RMID, nullptr);
}

shm_grabber_t::~shm_grabber_t() {
    if (segment_id_ < 0)
        return;
    xcb_shm_detach(connection_, segment_);
    xcb_flush(connection_);
    shmdt(address_);
}

codec::image_buffer_t shm_grabber_t::view() const { return codec::image_buffer_t(info_, address_); }

namespace {

// Marked blocks this far apart or closer are fetched as one rectangle: a
// request costs the server more than 64 pixels of 16 rows.
constexpr uint32_t gap_blocks = 4;
// More rectangles than this fetch their rows whole instead.
constexpr std::size_t max_pieces = 32;

// A rectangle of blocks: columns [c0, c1), rows [r0, r1).
struct block_rect_t {
    uint32_t c0, c1, r0, r1;
};

// Runs of marked blocks in `marks` (gaps up to gap_blocks joined) into
// `runs` as column pairs; returns the marked columns they span.
uint32_t find_runs(const uint8_t* marks, uint32_t cols,
                   std::vector<std::pair<uint32_t, uint32_t>>& runs) {
    runs.clear();
    uint32_t span = 0;
    for (uint32_t c = 0; c < cols;) {
        if (!marks[c]) {
            // Eight unmarked blocks a step: a small change leaves most of
            // a row's marks 0.
            uint64_t word = 1;
            if (c + 8 <= cols)
                std::memcpy(&word, marks + c, 8);
            c += word ? 1 : 8;
            continue;
        }
        uint32_t end = c + 1;
        for (uint32_t k = end; k < cols && k <= end + gap_blocks; ++k)
            if (marks[k])
                end = k + 1;
        runs.emplace_back(c, end);
        span += end - c;
        c = end;
    }
    return span;
}

// Pixel rectangles of narrow runs, each at its own offset in the scratch
// segment.
struct piece_t {
    uint32_t x, y, width, height;
    std::size_t offset;
};

}  // namespace

struct shm_grabber_t::plan_t {
    std::vector<uint8_t> kind;  // per block row: 0 nothing, 1 whole, 2 in narrow rectangles
    std::vector<block_rect_t> pieces;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    std::vector<std::size_t> open, next_open;
    std::vector<piece_t> narrow;
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    std::vector<std::pair<uint32_t, uint32_t>> bands;  // block rows of each whole-row request
};

void shm_grabber_t::fetch_rows(xcb_connection_t* connection, uint32_t root,
                               const base::rect_t& monitor, const codec::block_mask_t& mask,
                               shm_grabber_t* scratch, const rows_ready_t& rows_ready) {
    if (!address_)
        return;
    const uint32_t cols = mask.cols(), block_rows = mask.rows();
    const bool narrow_ok = scratch && scratch->address_ && scratch != this;
    if (!plan_)
        plan_ = std::make_unique<plan_t>();
    std::vector<uint8_t>& kind = plan_->kind;
    kind.assign(block_rows, 0);
    std::vector<block_rect_t>& pieces = plan_->pieces;
    pieces.clear();
    std::vector<std::pair<uint32_t, uint32_t>>& runs = plan_->runs;
    // Pieces ending at the row above, which a run of the same columns
    // extends downwards.
    std::vector<std::size_t>& open = plan_->open;
    std::vector<std::size_t>& next_open = plan_->next_open;
    open.clear();
    for (uint32_t r = 0; r < block_rows; ++r) {
        next_open.clear();
        if (!mask.row_any(r)) {
            open.clear();
            continue;
        }
        const uint32_t span = find_runs(mask.row(r), cols, runs);
        if (!narrow_ok || span * 2 >= cols) {
            kind[r] = 1;
            open.clear();
            continue;
        }
        kind[r] = 2;
        for (const auto& [c0, c1] : runs) {
            std::size_t index = pieces.size();
            for (std::size_t i : open)
                if (pieces[i].c0 == c0 && pieces[i].c1 == c1)
                    index = i;
            if (index == pieces.size())
                pieces.push_back(block_rect_t{c0, c1, r, r + 1});
            else
                pieces[index].r1 = r + 1;
            next_open.push_back(index);
        }
        open.swap(next_open);
    }
    std::vector<piece_t>& narrow = plan_->narrow;
    narrow.clear();
    std::size_t scratch_used = 0;
    for (const block_rect_t& b : pieces) {
        const uint32_t x = b.c0 * 16, y = b.r0 * 16;
        const piece_t p{x, y, std::min(info_.width, b.c1 * 16) - x,
                        std::min(info_.height, b.r1 * 16) - y, scratch_used};
        scratch_used += std::size_t(p.width) * p.height * 4;
        narrow.push_back(p);
    }
    if (!narrow.empty() &&
        (narrow.size() > max_pieces || scratch_used > scratch->segment_bytes())) {
        for (uint8_t& k : kind)
            if (k == 2)
                k = 1;
        narrow.clear();
    }

    std::vector<xcb_shm_get_image_cookie_t>& cookies = plan_->cookies;
    cookies.clear();
    std::vector<std::pair<uint32_t, uint32_t>>& bands = plan_->bands;
    bands.clear();
    uint64_t rows = 0, pixels = 0;
    auto send_band = [&](uint32_t first, uint32_t count) {
        const uint32_t y0 = std::min(info_.height, first * 16);
        const uint32_t n = std::min(info_.height - y0, count * 16);
        if (n == 0)
            return;
        cookies.push_back(xcb_shm_get_image(
            connection, root, int16_t(monitor.x1), int16_t(monitor.y1 + int32_t(y0)),
            uint16_t(info_.width), uint16_t(n), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment_,
            y0 * uint32_t(info_.stride)));
        bands.emplace_back(first, first + count);
        pixels += uint64_t(n) * info_.width;
    };
    // The server answers each request as soon as it has written it: bands
    // let the caller work on the first while the next are written. Without
    // a caller to tell, one request per run costs the server least.
    auto send_run = [&](uint32_t first, uint32_t count) {
        const uint32_t band = rows_ready ? ready_band_rows : count;
        for (uint32_t done = 0; done < count; done += band)
            send_band(first + done, std::min(band, count - done));
    };
    uint32_t run_start = 0, run_length = 0;
    for (uint32_t r = 0; r < block_rows; ++r) {
        if (kind[r])
            rows += std::min(info_.height, r * 16 + 16) - std::min(info_.height, r * 16);
        if (kind[r] == 1) {
            if (run_length == 0)
                run_start = r;
            ++run_length;
        } else if (run_length) {
            send_run(run_start, run_length);
            run_length = 0;
        }
    }
    if (run_length)
        send_run(run_start, run_length);
    const std::size_t whole_requests = cookies.size();
    for (const piece_t& p : narrow) {
        cookies.push_back(xcb_shm_get_image(connection, root, int16_t(monitor.x1 + int32_t(p.x)),
                                            int16_t(monitor.y1 + int32_t(p.y)), uint16_t(p.width),
                                            uint16_t(p.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                            scratch->segment_, uint32_t(p.offset)));
        pixels += uint64_t(p.width) * p.height;
    }
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
    bool failed = false, extract_failed = false;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (failed) {
            xcb_discard_reply(connection, cookies[i].sequence);
            continue;
        }
        xcb_generic_error_t* error = nullptr;
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(connection, cookies[i], &error);
        // A narrow piece is copied as packed rows of 4-byte pixels: any
        // other layout would scatter wrong bytes over the frame.
        const bool packed = i < whole_requests ||
                            (reply && reply->size == narrow[i - whole_requests].width *
                                                         narrow[i - whole_requests].height * 4u);
        if (reply && !error && packed) {
            free(reply);
            if (rows_ready && i < whole_requests)
                rows_ready(bands[i].first, bands[i].second);
            continue;
        }
        failed = true;
        extract_failed = error && error->error_code == bad_match && shm &&
                         error->major_code == shm->major_opcode &&
                         error->minor_code == shm_get_image_minor;
        free(reply);
        free(error);
    }
    if (extract_failed)
        throw base::xcb_get_image_exception(
            base::string_t("The demanded rectangle couldn't get extracted."));
    if (failed)
        throw base::x11_exception_t(base::string_t("Could not get the back buffer."));
    for (const piece_t& p : narrow) {
        const uint8_t* from = scratch->address_ + p.offset;
        uint8_t* to = address_ + std::size_t(p.y) * uint32_t(info_.stride) + std::size_t(p.x) * 4;
        for (uint32_t y = 0; y < p.height; ++y)
            std::memcpy(to + std::size_t(y) * uint32_t(info_.stride),
                        from + std::size_t(y) * p.width * 4, std::size_t(p.width) * 4);
    }
    rows_fetched_ += rows;
    pixels_fetched_ += pixels;
}

// ---- capture source ----

namespace {

// The scratch segment for narrow changes: a quarter of a frame, at most
// 1 MiB (a 512 x 512 change); larger narrow changes fetch whole rows.
std::size_t scratch_bytes(uint32_t width, uint32_t height) {
    return std::min<std::size_t>(std::size_t(width) * height, std::size_t(1) << 18) * 4;
}

base::monitor_t find_monitor(const base::string_t& name) {
    std::unique_ptr<base::monitor_list_t> list = base::monitor_list_t::query();
    base::monitor_t* found = list->find(name);
    if (!found)
        throw base::construct_exception_t(base::string_t("Couldn't get the monitor desc."));
    return *found;
}

}  // namespace

monitor_capture_t::monitor_capture_t(xcb_connection_t* connection, const base::string_t& name)
    : monitor_capture_t(connection, find_monitor(name)) {
    register_handlers();
}

monitor_capture_t::monitor_capture_t(xcb_connection_t*, const base::monitor_t& monitor)
    : logger_(monitor.name()),
      name_(monitor.name()),
      monitor_(monitor),
      producer_(monitor.name(), &detector_, 0) {}

monitor_capture_t::~monitor_capture_t() {
    if (handlers_registered_ && x11::is_initialised()) {
        base::x11_event_dispatcher_ptr_t dispatcher = x11::event_dispatcher();
        dispatcher->remove_handler(0, this, 1);
        dispatcher->remove_handler(1, this, 1);
    }
}

void monitor_capture_t::register_handlers() {
    base::x11_event_dispatcher_ptr_t dispatcher = x11::event_dispatcher();
    for (uint32_t type : {0u, 1u})
        dispatcher->add_handler(
            type,
            [this, type](const base::x11_event_t& event) {
                const int32_t subtype =
                    type == 1 ? reinterpret_cast<const XRRNotifyEvent*>(event.event)->subtype : 0;
                on_randr_event(int32_t(type), subtype);
            },
            this, 0, 1);
    handlers_registered_ = true;
}

base::ref_ptr_t<codec::frame_reader_t> monitor_capture_t::create_reader() {
    return producer_.create_reader();
}

bool monitor_capture_t::has_readers() const { return producer_.has_readers(); }

void monitor_capture_t::on_randr_event(int32_t type, int32_t subtype) {
    if (type == 1 && subtype > 1)
        return;
    logger_.debug("XRandR event %d: refreshing the monitor", type);
    base::mutex_guard_t lock(lock_);
    monitor_.refresh();
}

void monitor_capture_t::follow(base::monitor_list_t& monitors) {
    base::mutex_guard_t lock(lock_);
    if (const base::monitor_t* found = monitors.find(name_))
        monitor_ = *found;
}

base::rect_t monitor_capture_t::rect() const {
    base::mutex_guard_t lock(lock_);
    return monitor_.rect();
}

bool monitor_capture_t::grab(xcb_connection_t* connection, uint32_t root,
                             const std::vector<base::rect_t>& changed) {
    if (!producer_.is_active())
        return false;
    base::mutex_guard_t lock(lock_);
    const base::rect_t rect = monitor_.rect();
    const uint32_t width = uint32_t(rect.width()), height = uint32_t(rect.height());
    base::ref_ptr_t<shm_grabber_t> grabber = current_.load();
    if (!grabber)
        grabber = copy_published_locked(connection, width, height);
    if (grabber && grabber->width() == width && grabber->height() == height) {
        change_mask_.clear();
        for (const base::rect_t& r : changed)
            if (base::rect_t::intersect(r, rect, nullptr))
                change_mask_.mark_rect_offset(r, -rect.x1, -rect.y1);
    } else {
        if (change_mask_.width() != width || change_mask_.height() != height)
            pending_.clear();  // histories of another size match no grabber any more
        change_mask_ = codec::block_mask_t(width, height);
        fetch_mask_ = codec::block_mask_t(width, height);
        grabber = base::ref_ptr_t<shm_grabber_t>(new shm_grabber_t(connection, width, height));
        current_.assign(grabber.get());
        change_mask_.set_all();
        if (!scratch_ || scratch_->segment_bytes() != scratch_bytes(width, height))
            scratch_ = base::ref_ptr_t<shm_grabber_t>(
                new shm_grabber_t(connection, uint32_t(scratch_bytes(width, height) / 4), 1));
    }
    producer_.reset_scroll_hint();
    (void)fetch_mask_.add(change_mask_);
    const uint64_t rows_before = grabber->rows_fetched();
    const uint64_t pixels_before = grabber->pixels_fetched();
    // The changed blocks of each band of whole rows are hashed while the
    // server writes the next band, which takes most of the store's update
    // off a full-screen pass. A pass that throws leaves nothing behind for
    // the next one into this image.
    producer_.forget_ahead();
    const codec::image_buffer_t view = grabber->view();
    grabber->fetch_rows(connection, root, rect, fetch_mask_, scratch_.get(),
                        [&](uint32_t first_row, uint32_t end_row) {
                            producer_.hash_ahead(view, change_mask_, first_row, end_row);
                        });
    rows_last_pass_ = grabber->rows_fetched() - rows_before;
    pixels_last_pass_ = grabber->pixels_fetched() - pixels_before;
    // The history starts empty; a finished one's bytes are reused.
    codec::block_mask_t history = std::exchange(spare_mask_, codec::block_mask_t());
    if (history.width() == width && history.height() == height)
        history.clear();
    else
        history = codec::block_mask_t(width, height);
    pending_.push_back(pending_t{grabber, std::move(history)});
    base::ref_ptr_t<codec::image_source_t> released;
    const bool published = producer_.update(*grabber, released, &change_mask_);
    const base::ref_ptr_t<shm_grabber_t> filled = grabber;
    if (published) {
        for (pending_t& entry : pending_)
            if (entry.grabber != grabber)
                (void)entry.changed_since.add(change_mask_);
        if (released.get() != grabber.get()) {
            grabber = base::ref_ptr_t<shm_grabber_t>(static_cast<shm_grabber_t*>(released.get()));
            current_.assign(grabber.get());
        }
    }
    bool found = false;
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (grabber && it->grabber == grabber) {
            std::swap(fetch_mask_, it->changed_since);
            spare_mask_ = std::move(it->changed_since);
            pending_.erase(it);
            found = true;
            break;
        }
    }
    if (!found && published && !grabber) {
        // The store kept every image: the next one starts as a copy of
        // this frame and needs nothing but its own pass's damage.
        published_ = filled;
        fetch_mask_.clear();
    } else if (!found) {
        fetch_mask_.set_all();
    }
    if (statistics_.elapsed_us() > 999999) {
        producer_.rotate_rates(double(statistics_.elapsed_us() / 1000));
        statistics_.restart();
    }
    return published;
}

void monitor_capture_t::prepare_next(xcb_connection_t* connection, const base::closure_t& between) {
    base::mutex_guard_t lock(lock_);
    if (current_.load() || !published_)
        return;
    const base::rect_t rect = monitor_.rect();
    (void)copy_published_locked(connection, uint32_t(rect.width()), uint32_t(rect.height()),
                                between);
}

base::ref_ptr_t<shm_grabber_t> monitor_capture_t::copy_published_locked(
    xcb_connection_t* connection, uint32_t width, uint32_t height, const base::closure_t& between) {
    const base::ref_ptr_t<shm_grabber_t> from = std::exchange(published_, nullptr);
    if (!from || from->width() != width || from->height() != height)
        return nullptr;
    base::ref_ptr_t<shm_grabber_t> grabber(new shm_grabber_t(connection, width, height));
    const codec::image_buffer_t source = from->view();
    codec::image_buffer_t target = grabber->view();
    if (!source.has_pixels() || !target.has_pixels())
        return nullptr;
    // A memory copy of a frame nobody writes any more: cheaper than the
    // server's copy of the whole monitor and a hash of every block.
    const std::size_t stride = uint32_t(source.stride());
    constexpr uint32_t strip_rows = 64;
    for (uint32_t y = 0; y < height; y += strip_rows) {
        const uint32_t rows = std::min(strip_rows, height - y);
        std::memcpy(target.pixels() + y * stride, source.pixels() + y * stride, rows * stride);
        if (between && y + rows < height)
            between();
    }
    current_.assign(grabber.get());
    return grabber;
}

}  // namespace x11
