// ui/session/remote_screen.h: the viewer's receiver of the remote screen in
// one outgoing session. Takes the screen packets off the session channel
// in one ordered queue, decodes frames into the display surface, hands the
// surface to the page, follows the remote cursor and focus across
// monitors and tells the controller about backlog and decoder trouble.
// Includes no GTK header: the page's view factory makes the surface.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log/log.h"
#include "base/threads/callback.h"
#include "frontend/session/session_view.h"
#include "frontend/view/cursor_shape_cache.h"
#include "frontend/view/frame_decoder.h"
#include "prot/packet.h"
#include "prot/screen_packets.h"  // the layout's monitor entries are kept
#include "ui/session/screenshot.h"

namespace base {
class clock_source_t;
}
namespace codec {
class display_surface_t;
class sess_pkt_0a_t;
class sess_pkt_0b_t;
class tile_batch_t;
}  // namespace codec
namespace prot {
class packet_sink_t;
class packet_source_t;
}  // namespace prot
namespace session {
class i_session_controller_t;
class i_session_window_t;
}  // namespace session

namespace ui::session {

// A new display surface for the page's remote view, or null when none can
// be made (the view factory).
using surface_maker_t = base::callback_t<std::shared_ptr<codec::display_surface_t>()>;

struct remote_screen_parts_t {
    ::session::session_host_t* host = nullptr;                // may be null
    ::session::i_session_controller_t* controller = nullptr;  // required
    ::session::i_session_window_t* window = nullptr;          // may be null
    prot::packet_sink_t* sender = nullptr;                    // the monitor selection; may be null
    surface_maker_t make_surface;                             // required
    const base::clock_source_t* clock = nullptr;              // null: the monotonic clock
    uint32_t processors = 0;                                  // 0: the machine's count
    bool full_screen = false;
    screenshot_places_t screenshots;
};

class remote_screen_t final : public ::session::session_view_t {
public:
    // Queued packets beyond this count mean the viewer falls behind.
    static constexpr uint32_t congestion_limit = 10;

    // Every pointer in `parts` is borrowed and must outlive the screen.
    explicit remote_screen_t(const remote_screen_parts_t& parts);
    // Stops. The page must have detached its remote view first, so that a
    // decode worker waiting for the GTK main thread is let go.
    ~remote_screen_t() override;

    // Handlers for the screen packets on the session channel; remove them
    // before the channel goes.
    void subscribe(prot::packet_source_t& channel);
    void unsubscribe(prot::packet_source_t& channel);
    // A packet from the peer, on the receiving thread: cursor packets are
    // handled at once, the others queued in order. Any thread.
    void receive(prot::packet_t& packet);
    // The queue worker's step for one packet, on the calling thread (tests
    // and the fuzz target drive it directly). Never throws.
    void process(prot::packet_t& packet);
    // Whether the queue is empty and no packet is being handled.
    bool idle() const;

    // session_view_t
    void start() override;
    void stop() override;
    bool is_ready() const override;
    void set_view_mode(uint32_t mode) override;
    uint32_t view_mode() const override;
    void set_follow_remote_cursor(bool on) override { follow_cursor_ = on; }
    void set_follow_remote_focus(bool on) override { follow_focus_ = on; }
    void set_monitor_switch_timeouts(uint64_t switch_ms, uint64_t after_mouse_ms,
                                     uint64_t after_focus_ms) override;
    void follow_monitor(int32_t index) override;
    bool request_full_screen(bool on) override;
    bool is_full_screen() const override { return full_screen_; }
    int32_t current_monitor() const override;
    void select_monitor(int32_t index) override;
    bool write_thumbnail(const base::string_t& path) override;

    // The next finished frame is saved as a numbered screenshot.
    bool request_screenshot() override;
    // The path of the last screenshot written ("" when none was).
    base::string_t last_screenshot() const;
    // 0 never draws the remote cursor, 1 always, 2 while the peer shows it.
    void set_cursor_mode(int32_t mode);
    // The style the remote cursor is drawn in, kept for the display.
    void set_cursor_style(uint32_t style) { cursor_style_ = style; }
    uint32_t cursor_style() const { return cursor_style_.load(); }
    // Cursor flags 4 and 8 of the display (other options change nothing);
    // nothing without a display.
    void set_display_option(uint32_t option, bool on);
    // In cursor mode 2 the display stops drawing the remote cursor while
    // the peer takes the viewer's input (enabled and not forbidden): the
    // peer's own cursor then shows it.
    void check_auto_cursor();
    // In full screen the picture is always shown; else the page says.
    bool is_presented() const;
    bool is_congested() const { return congested_; }
    bool uses_decode_worker() const { return decode_thread_.joinable(); }
    int32_t selected_monitor() const { return selected_; }
    uint32_t monitor_count() const;
    std::shared_ptr<codec::display_surface_t> surface() const;
    std::vector<prot::monitor_entry_t> monitors() const;
    // Frames completed (their view port updated).
    uint64_t frames_shown() const { return frames_shown_; }
    // The controller's 32-bit values by key; a new key reads 0.
    uint32_t lookup_value(uint32_t key);
    void store_value(uint32_t key, uint32_t value);

private:
    struct pending_frame_t {
        bool open = false;
        uint8_t frame = 0;
        uint8_t source = 0;
        uint32_t expected = 0;
        uint32_t received = 0;
        std::vector<std::unique_ptr<codec::tile_batch_t>> batches;
    };

    void queue_loop();
    void decode_loop();
    void check_backlog(size_t queued);
    // Drops the frame being received (its stores written first).
    void drop_pending_frame();
    void handle(prot::packet_t& packet);
    void monitor_layout(const prot::sess_monitor_list_pkt_t& packet);
    void monitor_format(const codec::sess_pkt_0a_t& packet);
    void batch(codec::sess_pkt_0b_t& packet);
    void control(const prot::sess_stream_ack_pkt_t& packet);
    void cursor_shape(const prot::sess_cursor_shape_pkt_t& packet);
    void cursor_position(const prot::sess_pointer_position_pkt_t& packet);
    void complete_frame();
    void decode_job(uint32_t index);
    void reset_stream();
    void complete_full_screen();
    std::shared_ptr<codec::display_surface_t> new_surface(uint32_t count);
    void replace_surface(const std::shared_ptr<codec::display_surface_t>& surface, bool tell_now);
    void follow_cursor(int32_t x, int32_t y);
    bool shows_remote_screen() const;
    void report_problem(const char* what);
    int64_t now_ms() const;

    base::logger_t logger_;
    ::session::session_host_t* host_;
    ::session::i_session_controller_t* controller_;
    ::session::i_session_window_t* window_;
    prot::packet_sink_t* sender_;
    surface_maker_t make_surface_;
    const base::clock_source_t* clock_;
    bool single_processor_;

    // The ordered queue and its worker.
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_wake_;
    std::deque<prot::packet_ref_t> queue_;
    bool busy_ = false;
    bool started_ = false;
    std::atomic<bool> stopping_{false};
    std::thread queue_thread_;
    std::atomic<bool> congested_{false};

    // The decode worker: at most one completed frame ahead of it.
    std::mutex decode_mutex_;
    std::condition_variable decode_wake_;
    bool decode_pending_ = false;
    uint32_t decode_index_ = 0;
    std::thread decode_thread_;

    // Queue worker's state.
    codec::frame_decoder_t decoder_;
    codec::cursor_shape_cache_t cursor_cache_;
    pending_frame_t pending_;
    // Drops batches of frames sent before the last format.
    codec::format_gate_t gate_;
    std::vector<bool> view_port_ready_;  // configured to the decoder's format
    int32_t format_source_ = -1;
    bool select_on_format_ = false;
    bool problem_reported_ = false;
    bool display_changed_ = true;
    std::atomic<bool> first_display_{true};
    int32_t primary_ = 0;

    mutable std::mutex surface_mutex_;
    std::shared_ptr<codec::display_surface_t> surface_;
    std::vector<prot::monitor_entry_t> monitors_;  // under surface_mutex_

    std::atomic<bool> full_screen_;
    std::atomic<bool> switch_pending_{false};
    bool requested_full_screen_ = false;
    std::atomic<int32_t> cursor_mode_{2};
    std::atomic<uint32_t> cursor_style_{0};
    std::atomic<uint32_t> view_mode_{2};
    std::atomic<int32_t> selected_{0};
    std::atomic<bool> follow_cursor_{false};
    std::atomic<bool> follow_focus_{false};

    std::mutex switch_mutex_;
    int64_t switch_ms_ = 750;
    int64_t after_mouse_ms_ = 5000;
    int64_t after_focus_ms_ = 3000;
    int64_t last_switch_ = 0;
    int64_t last_cursor_switch_ = 0;
    int64_t last_focus_switch_ = 0;

    screenshot_places_t screenshots_;
    std::atomic<bool> screenshot_requested_{false};
    mutable std::mutex screenshot_mutex_;
    base::string_t last_screenshot_;
    std::atomic<uint64_t> frames_shown_{0};
    std::mutex values_mutex_;
    std::unordered_map<uint32_t, uint32_t> values_;
};

}  // namespace ui::session
