// backend/desk_channel.h: the screen of one incoming session. It
// owns the session's screen encoder and the list of the display's
// monitors, turns the encoder's output, the monitor changes and what the
// desktop monitor reports into session packets for the viewer, and takes
// the viewer's choice of monitor (0x09).
//
// Threads: start and stop run on the pool's control thread; the sink
// calls come from the encoder's workers, the listener calls from the
// desktop monitor's thread, the 0x09 handler from the session channel's
// worker and the setters from the session's option handler. The monitor
// lock guards the monitor list and the streamed monitor; the encoder has
// its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/math/geometry.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "base/threads/startable.h"
#include "base/time/clock.h"
#include "codec/quality.h"
#include "codec/screen_sink.h"
#include "input/desktop_monitor.h"
#include "x11/cursor_send_cache.h"

namespace base {
class monitor_list_t;
class monitor_t;
class thread_pool_t;
}  // namespace base

namespace codec {
class i_desktop_t;
class screen_encoder_t;
}  // namespace codec

namespace prot {
class packet_sink_t;
class packet_source_t;
class packet_t;
class sess_select_monitor_pkt_t;
}  // namespace prot

namespace session {

// What the screen channel tells its session.
class desk_session_t {
public:
    virtual ~desk_session_t();
    // The viewer chose the monitor at `index` (0x09).
    virtual void monitor_selected(uint32_t index) = 0;
    // Whether the peer takes keyboard focus hints (capability bit 16).
    virtual bool peer_takes_focus_hints() const = 0;
};

class desk_channel_t final : public base::startable_t,
                             public codec::screen_sink_t,
                             public input::desktop_listener_t,
                             public x11::cursor_sender_t {
public:
    // Send classes of the session channel.
    static constexpr uint8_t class_format = 0;
    static constexpr uint8_t class_frame = 1;
    static constexpr uint8_t class_notice = 1;
    static constexpr uint8_t class_control = 3;
    // Notices 0x14 by kind.
    static constexpr uint8_t notice_desktop_state = 0;
    static constexpr uint8_t notice_paused = 1;
    static constexpr uint8_t notice_focus_hint = 2;
    static constexpr uint8_t notice_privacy = 4;
    // Region notices with an unchanged non-zero flag are sent at most once
    // per this many microseconds.
    static constexpr int64_t region_notice_gap_us = 8000;

    // Everything borrowed must outlive the channel: `pool` runs the encoder
    // and the life cycle; `sink` and `source` are the session channel;
    // `desktop` is captured; `monitor` (may be null: no desktop reports)
    // reports cursor, layout and active monitor; `clock` (null: the
    // system's) paces the region notices. `monitors` is owned; without a
    // primary monitor an error is logged and the channel streams nothing
    // the viewer can place.
    desk_channel_t(base::thread_pool_t& pool, prot::packet_sink_t& sink,
                   prot::packet_source_t& source, codec::i_desktop_t& desktop,
                   std::unique_ptr<base::monitor_list_t> monitors,
                   input::desktop_monitor_t* monitor, desk_session_t& session,
                   const base::clock_source_t* clock = nullptr);
    desk_channel_t(const desk_channel_t&) = delete;
    desk_channel_t& operator=(const desk_channel_t&) = delete;
    // Must be stopped (startable rule).
    ~desk_channel_t() override;

    // --- Encoder settings; any thread.
    void set_quality_level(uint8_t level, bool refresh);
    // 0 "420", 1 "444"; the stored value again touches nothing.
    void set_subsampling(uint32_t subsampling);
    void set_vp8_quality(int32_t value);
    void set_deflate_level(int32_t level);
    void set_adaptive(bool on);
    void set_scroll_detection(bool on);
    void set_grey_chroma(bool on);
    void set_all_lossy(bool on);
    void set_streaming(bool on);
    // Rebuilds the tile caches (reset) or sends a whole frame (refresh);
    // both ask the desktop for a full capture.
    void request_reset();
    void request_refresh();
    void set_pointer_reports(bool on);
    uint8_t quality_level() const { return quality_level_.load(); }
    uint32_t subsampling() const { return subsampling_.load(); }

    // --- The streamed monitor.
    // Its name; the empty text without one. The viewport options address
    // the monitor by it.
    base::string_t monitor_name() const;
    // Its rectangle; all zero without one.
    base::rect_t geometry() const;
    bool has_monitor() const;
    // Each monitor of the display as the viewer was last told: its name
    // and its rectangle's width and height.
    struct monitor_size_t {
        base::string_t name;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    std::vector<monitor_size_t> monitor_sizes() const;
    // The display's monitors are `monitors` now: the viewer gets the new
    // list (0x08); the streamed monitor stays the one of the same name,
    // else the primary one is streamed (0x49).
    void monitors_changed(std::unique_ptr<base::monitor_list_t> monitors);
    // The encoder, for the session's statistics and the tests.
    codec::screen_encoder_t& encoder() { return *encoder_; }

    // --- Privacy through the desktop.
    void privacy_on();
    void privacy_off();
    bool privacy_active() const;
    // Tells the viewer the desktop's privacy state when `requested`
    // differs from what it was last told.
    void report_privacy(bool requested);

    // --- Notices the session and the desktop reports pass on.
    // 0x0d: a flag and a rectangle; see region_notice_gap_us.
    void region_notice(bool flag, const base::rect_t& region);
    void desktop_state_notice(bool flag);
    // Sent only to a peer that takes them.
    void focus_hint(bool flag, int32_t first, int32_t second);
    // 0x43 restart, a new monitor list and the active monitor; the encoder
    // calls it through cache_reset.
    void stream_reset();
    void send_monitor_list();

    // --- codec::screen_sink_t (the encoder's workers).
    void send_format(const codec::image_info_t& format, const base::string_t& source) override;
    void send_batch(const codec::tile_batch_t& batch, uint32_t batches,
                    const base::string_t& source) override;
    void frame_done() override;
    void cache_reset() override;
    void paused_changed(bool paused) override;
    // Privacy mode can end without this channel asking (another session's
    // stop, a failed switch): the viewer learns the state with the next
    // frame.
    void privacy_check() override;

    // --- input::desktop_listener_t (the desktop monitor's thread).
    // A shown shape is captured from the display and sent once per id (a
    // known id goes without its image); a hidden pointer goes as a blank
    // shape. Needs the X11 layer.
    void cursor_changed(const input::cursor_state_t& cursor) override;
    void layout_changed(uint32_t layout_id) override;
    void active_monitor_changed(const std::string& name) override;
    void pointer_position_report(int32_t x, int32_t y) override;

    // --- x11::cursor_sender_t (the cursor cache): 0x0c with the frame byte.
    void send_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape) override;

protected:
    void on_start() override;
    void on_stop() override;

private:
    void on_select_monitor(prot::sess_select_monitor_pkt_t& packet);
    void send(const prot::packet_t& packet, uint8_t send_class);
    uint8_t next_control();
    uint32_t index_of_locked(const base::string_t& name) const;

    base::logger_t logger_;
    prot::packet_sink_t& sink_;
    prot::packet_source_t& source_;
    codec::i_desktop_t& desktop_;
    input::desktop_monitor_t* monitor_;
    desk_session_t& session_;
    std::unique_ptr<codec::screen_encoder_t> encoder_;
    std::atomic<uint32_t> control_sequence_{0};
    std::atomic<uint32_t> frame_sequence_{0};
    x11::cursor_send_cache_t cursor_cache_{*this};
    // One blank shape, so a hidden pointer keeps one id.
    base::ref_ptr_t<x11::cursor_shape_t> blank_cursor_;

    base::spinlock_t region_lock_;
    base::stopwatch_t region_watch_;
    bool region_sent_ = false;
    bool last_region_flag_ = false;

    mutable base::recursive_mutex_t monitor_lock_;
    std::unique_ptr<base::monitor_list_t> monitors_;
    base::monitor_t* current_ = nullptr;

    std::atomic<bool> privacy_reported_{false};
    std::atomic<bool> privacy_requested_{false};
    // The encoder's own starting level: full colour asked before any
    // quality option must not drop the picture to the coarsest level.
    std::atomic<uint8_t> quality_level_{codec::quality_t::default_level};
    std::atomic<uint32_t> subsampling_{0};
    bool bound_ = false;
};

}  // namespace session
