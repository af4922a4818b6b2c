#include "ui/session/remote_screen.h"

#include <algorithm>
#include <exception>

#include "base/errors/exception.h"
#include "base/time/clock.h"
#include "codec/image.h"
#include "codec/screen_packets.h"
#include "codec/tile_batch.h"
#include "frontend/session/session_window.h"
#include "frontend/view/display_surface.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"
#include "service/admission/feature_state.h"
#include "x11/cursor_shape.h"

namespace ui::session {
namespace {

constexpr uint8_t code_layout = prot::sess_monitor_list_pkt_t::type_code;  // 0x08
constexpr uint8_t code_format = 0x0a;
constexpr uint8_t code_batch = 0x0b;
constexpr uint8_t code_cursor_shape = prot::sess_cursor_shape_pkt_t::type_code;  // 0x0c
constexpr uint8_t code_cursor_position = prot::sess_pointer_position_pkt_t::type_code;
constexpr uint8_t code_control = prot::sess_stream_ack_pkt_t::type_code;  // 0x43

constexpr uint8_t code_switch_marker = 0;  // never on the wire

// Queued behind the packets already waiting: the full-screen switch
// completes once they are handled.
class switch_marker_t final : public prot::packet_t {
public:
    switch_marker_t() : packet_t(make_type_word(code_switch_marker, 0)) {}
};

// The display's cursor flags the controller may switch.
constexpr uint32_t display_option_cursor_a = 4;
constexpr uint32_t display_option_cursor_b = 8;
// The cursor mode that draws the remote cursor only while the peer shows
// it.
constexpr int32_t cursor_mode_on_movement = 2;
constexpr int32_t thumbnail_width = 210;
constexpr int32_t thumbnail_height = 150;

// Hands every packet of class P (type code `code`) to the screen.
template <typename P, uint8_t code>
class screen_handler_t final : public base::prot::packet_handler_t {
public:
    explicit screen_handler_t(remote_screen_t* screen) : screen_(screen) {}
    std::unique_ptr<packet_handler_t> clone() const override {
        return std::make_unique<screen_handler_t>(*this);
    }
    uint32_t type() const override { return code; }
    void invoke(::prot::packet_t& packet) const override {
        ::prot::packet_ref_t hold(&packet);
        screen_->receive(packet);
    }
    void attach(base::prot::message_dispatcher_t& dispatcher) const override {
        dispatcher.register_decoder(code, &base::prot::decode_packet<P>);
    }

private:
    remote_screen_t* screen_;
};

template <typename F>
void for_each_handler(remote_screen_t* screen, F&& f) {
    f(screen_handler_t<prot::sess_monitor_list_pkt_t, code_layout>(screen));
    f(screen_handler_t<codec::sess_pkt_0a_t, code_format>(screen));
    f(screen_handler_t<codec::sess_pkt_0b_t, code_batch>(screen));
    f(screen_handler_t<prot::sess_cursor_shape_pkt_t, code_cursor_shape>(screen));
    f(screen_handler_t<prot::sess_pointer_position_pkt_t, code_cursor_position>(screen));
    f(screen_handler_t<prot::sess_stream_ack_pkt_t, code_control>(screen));
}

bool contains(const prot::monitor_entry_t& m, int64_t x, int64_t y) {
    return x >= m.left && x < m.right && y >= m.top && y < m.bottom;
}

}  // namespace

remote_screen_t::remote_screen_t(const remote_screen_parts_t& parts)
    : logger_("remote_screen"),
      host_(parts.host),
      controller_(parts.controller),
      window_(parts.window),
      sender_(parts.sender),
      make_surface_(parts.make_surface),
      clock_(parts.clock),
      single_processor_((parts.processors ? parts.processors
                                          : std::max(1u, std::thread::hardware_concurrency())) < 2),
      cursor_cache_(codec::cursor_shape_cache_t::consumer_t(
          [this](const base::ref_ptr_t<x11::cursor_shape_t>& shape) {
              if (const std::shared_ptr<codec::display_surface_t> s = surface())
                  s->set_cursor(shape);
          })),
      full_screen_(parts.full_screen),
      screenshots_(parts.screenshots) {
    if (!controller_ || !make_surface_.is_set())
        logger_.explode("A remote screen needs its controller and a view factory.");
}

remote_screen_t::~remote_screen_t() {
    stop();
    std::shared_ptr<codec::display_surface_t> old;
    {
        std::lock_guard lock(surface_mutex_);
        old = std::move(surface_);
    }
    if (old && window_)
        window_->set_frame_view(nullptr);
}

int64_t remote_screen_t::now_ms() const {
    return (clock_ ? clock_->now_us() : int64_t(base::monotonic_us())) / 1000;
}

void remote_screen_t::subscribe(prot::packet_source_t& channel) {
    for_each_handler(this, [&](const base::prot::packet_handler_t& h) { channel.subscribe(h); });
}

void remote_screen_t::unsubscribe(prot::packet_source_t& channel) {
    for_each_handler(this, [&](const base::prot::packet_handler_t& h) { channel.unsubscribe(h); });
}

void remote_screen_t::start() {
    {
        std::lock_guard lock(switch_mutex_);
        // The first switch in either direction may happen at once.
        const int64_t now = now_ms();
        last_switch_ = now - switch_ms_;
        last_cursor_switch_ = now - after_mouse_ms_;
        last_focus_switch_ = now - after_focus_ms_;
    }
    std::lock_guard lock(queue_mutex_);
    if (started_)
        return;
    started_ = true;
    stopping_ = false;
    if (!single_processor_)
        decode_thread_ = std::thread([this] { decode_loop(); });
    queue_thread_ = std::thread([this] { queue_loop(); });
    logger_.info("Remote screen started (%s).",
                 single_processor_ ? "frames finished inline" : "decode worker");
}

void remote_screen_t::stop() {
    {
        std::lock_guard lock(queue_mutex_);
        stopping_ = true;
        started_ = false;
        queue_.clear();
    }
    queue_wake_.notify_all();
    { std::lock_guard lock(decode_mutex_); }
    decode_wake_.notify_all();
    if (queue_thread_.joinable())
        queue_thread_.join();
    if (decode_thread_.joinable())
        decode_thread_.join();
}

bool remote_screen_t::idle() const {
    std::lock_guard lock(queue_mutex_);
    return queue_.empty() && !busy_;
}

void remote_screen_t::receive(prot::packet_t& packet) {
    const uint8_t code = packet.type_code();
    if (stopping_)
        return;
    // The pointer follows at once, also while frames queue up.
    if (code == code_cursor_shape || code == code_cursor_position) {
        process(packet);
        return;
    }
    size_t queued = 0;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.emplace_back(&packet);
        queued = queue_.size();
    }
    queue_wake_.notify_one();
    check_backlog(queued);
}

void remote_screen_t::check_backlog(size_t queued) {
    if (!congested_ && queued > congestion_limit) {
        congested_ = true;
        logger_.warning("Screen packets back up (%zu queued).", queued);
        controller_->notice_backlog(true);
    } else if (congested_ && queued <= 1) {
        congested_ = false;
        logger_.info("Screen packets no longer back up.");
        controller_->notice_backlog(false);
    }
}

void remote_screen_t::queue_loop() {
    for (;;) {
        prot::packet_ref_t packet;
        {
            std::unique_lock lock(queue_mutex_);
            queue_wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            packet = queue_.front();
            queue_.pop_front();
            busy_ = true;
        }
        process(*packet);
        size_t queued = 0;
        {
            std::lock_guard lock(queue_mutex_);
            busy_ = false;
            queued = queue_.size();
        }
        check_backlog(queued);
    }
}

void remote_screen_t::process(prot::packet_t& packet) {
    // Nothing a peer sends may end the worker: every failure is a warning
    // and the picture shown stays.
    try {
        handle(packet);
    } catch (const std::exception& e) {
        logger_.warning("Screen packet 0x%02x dropped: %s", packet.type_code(), e.what());
    }
}

void remote_screen_t::handle(prot::packet_t& packet) {
    switch (packet.type_code()) {
    case code_layout: monitor_layout(static_cast<prot::sess_monitor_list_pkt_t&>(packet)); break;
    case code_format: monitor_format(static_cast<codec::sess_pkt_0a_t&>(packet)); break;
    case code_batch: batch(static_cast<codec::sess_pkt_0b_t&>(packet)); break;
    case code_control: control(static_cast<prot::sess_stream_ack_pkt_t&>(packet)); break;
    case code_cursor_shape:
        cursor_shape(static_cast<prot::sess_cursor_shape_pkt_t&>(packet));
        break;
    case code_cursor_position:
        cursor_position(static_cast<prot::sess_pointer_position_pkt_t&>(packet));
        break;
    case code_switch_marker:
        if (dynamic_cast<switch_marker_t*>(&packet))
            complete_full_screen();
        break;
    default: logger_.warning("Packet 0x%02x is no screen packet.", packet.type_code());
    }
}

std::shared_ptr<codec::display_surface_t> remote_screen_t::surface() const {
    std::lock_guard lock(surface_mutex_);
    return surface_;
}

std::vector<prot::monitor_entry_t> remote_screen_t::monitors() const {
    std::lock_guard lock(surface_mutex_);
    return monitors_;
}

uint32_t remote_screen_t::monitor_count() const {
    const std::shared_ptr<codec::display_surface_t> s = surface();
    return s ? s->view_port_count() : 0;
}

bool remote_screen_t::is_ready() const { return surface() != nullptr; }

std::shared_ptr<codec::display_surface_t> remote_screen_t::new_surface(uint32_t count) {
    std::shared_ptr<codec::display_surface_t> s = make_surface_();
    if (!s) {
        logger_.warning("No display surface could be made.");
        return nullptr;
    }
    if (!s->set_view_port_count(count))
        return nullptr;
    s->set_view_mode(view_mode_);
    s->set_cursor_flags(8, ::session::feature_allowed(controller_->feature_state(0)));
    return s;
}

void remote_screen_t::replace_surface(const std::shared_ptr<codec::display_surface_t>& surface,
                                      bool tell_now) {
    // The page lets go of the old surface before it is freed.
    if (window_)
        window_->set_frame_view(nullptr);
    std::shared_ptr<codec::display_surface_t> old;
    {
        std::lock_guard lock(surface_mutex_);
        old = std::move(surface_);
        surface_ = surface;
    }
    old.reset();
    if (tell_now && surface && window_)
        window_->set_frame_view(surface);
}

void remote_screen_t::monitor_layout(const prot::sess_monitor_list_pkt_t& packet) {
    const std::vector<prot::monitor_entry_t>& monitors = packet.monitors;
    logger_.info("Remote layout of %zu monitors.", monitors.size());
    if (monitors.empty() || monitors.size() > codec::display_surface_t::max_view_ports) {
        logger_.warning("A layout of %zu monitors is ignored.", monitors.size());
        return;
    }
    int32_t primary = 0;
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary) {
            primary = int32_t(i);
            break;
        }
    primary_ = primary;
    if (!controller_->is_playback()) {
        if (first_display_ && window_)
            window_->show_state_dialog(8, result_t{});
        if (host_) {
            host_->remove_monitor_tabs();
            for (size_t i = 0; i < monitors.size(); ++i)
                host_->add_monitor_tab(int32_t(i), monitors[i].primary);
        }
    }
    const std::shared_ptr<codec::display_surface_t> s = new_surface(uint32_t(monitors.size()));
    // Frames of the old layout have nowhere to go.
    drop_pending_frame();
    view_port_ready_.assign(monitors.size(), false);
    format_source_ = -1;
    replace_surface(s, !display_changed_);
    if (!s)
        return;
    for (size_t i = 0; i < monitors.size(); ++i)
        s->set_view_port_scale(uint32_t(i), float(monitors[i].scale_x) * 1e-6f,
                               float(monitors[i].scale_y) * 1e-6f);
    if (selected_ >= 0 && uint32_t(selected_) < monitors.size())
        s->switch_view_port(selected_);
    std::lock_guard lock(surface_mutex_);
    monitors_ = monitors;
}

void remote_screen_t::monitor_format(const codec::sess_pkt_0a_t& packet) {
    std::shared_ptr<codec::display_surface_t> s = surface();
    if (!s) {
        logger_.warning("Format before any layout dropped.");
        return;
    }
    const uint32_t index = packet.source;
    const uint32_t count = s->view_port_count();
    if (index >= count) {
        logger_.warning("Format for monitor %u of %u dropped.", index, count);
        return;
    }
    // Frames of the old format cannot be finished.
    drop_pending_frame();
    gate_.format(packet.frame);
    format_source_ = -1;
    std::fill(view_port_ready_.begin(), view_port_ready_.end(), false);
    if (!decoder_.resize(packet.width, packet.height))
        return;
    const base::size_t size = base::size_t::make(int32_t(packet.width), int32_t(packet.height));
    if (s->view_port_size(index) != size && !s->set_view_port(index, size)) {
        // One fresh surface; a peer that keeps asking for a size the
        // surface refuses must not rebuild it for ever.
        logger_.warning("View port %u refused %ux%u; trying a new surface.", index, packet.width,
                        packet.height);
        s = new_surface(count);
        replace_surface(s, true);
        if (!s || !s->set_view_port(index, size)) {
            report_problem("the display refuses the picture's format");
            return;
        }
    }
    format_source_ = int32_t(index);
    view_port_ready_[index] = true;
    if (controller_->is_playback() || select_on_format_)
        s->switch_view_port(int32_t(index));
    select_on_format_ = false;
}

void remote_screen_t::drop_pending_frame() {
    // The decoder's queued stores point into the frame's batches: written
    // before the batches go. The sender counts them as held.
    if (!pending_.batches.empty())
        decoder_.apply_cache_updates();
    pending_ = pending_frame_t{};
}

void remote_screen_t::batch(codec::sess_pkt_0b_t& packet) {
    if (stopping_ || !gate_.admits(packet.frame))
        return;
    const std::shared_ptr<codec::display_surface_t> s = surface();
    const uint32_t index = packet.source;
    // The index is checked before anything is locked.
    if (!s || index >= view_port_ready_.size() || !view_port_ready_[index] ||
        int32_t(index) != format_source_) {
        logger_.warning("Frame batch for monitor %u without its format dropped.", index);
        return;
    }
    std::unique_ptr<codec::tile_batch_t> batch = packet.take_batch();
    if (!batch)
        return;
    if (pending_.open && (pending_.frame != packet.frame || pending_.source != packet.source))
        complete_frame();
    if (!pending_.open) {
        pending_.open = true;
        pending_.frame = packet.frame;
        pending_.source = packet.source;
        pending_.expected = std::max<uint32_t>(1, packet.batches);
        pending_.received = 0;
    }
    ++pending_.received;
    result_t decoded;
    {
        codec::surface_lock_t write(*s, 1, index);
        codec::surface_lock_t previous(*s, 0, index);
        decoded = decoder_.decode(*batch, write.buffer(), previous.buffer());
    }
    if (decoded.succeeded())
        pending_.batches.push_back(std::move(batch));
    else
        report_problem("a frame batch did not decode");
    if (pending_.received >= pending_.expected)
        complete_frame();
}

void remote_screen_t::complete_frame() {
    if (!pending_.open)
        return;
    const std::shared_ptr<codec::display_surface_t> s = surface();
    const uint32_t index = pending_.source;
    if (s && index < s->view_port_count()) {
        for (const std::unique_ptr<codec::tile_batch_t>& b : pending_.batches) {
            for (uint32_t i = 0; i < b->tile_count; ++i) {
                const codec::tile_planes_t& tile = b->tiles[i];
                const uint32_t touched = uint32_t(tile.moved) | tile.changed;
                for (uint32_t bit = 0; bit < 16; ++bit)
                    if (touched & (1u << bit))
                        s->mark_dirty(index, 4u * tile.column + bit % 4, 4u * tile.row + bit / 4);
            }
        }
        (void)s->commit(index);
    }
    decoder_.apply_cache_updates();
    // The decoder's queued stores point into the batches: they live until
    // apply_cache_updates ran.
    pending_ = pending_frame_t{};
    if (!s || index >= s->view_port_count())
        return;
    if (single_processor_ || !decode_thread_.joinable()) {
        decode_job(index);
        return;
    }
    std::unique_lock lock(decode_mutex_);
    decode_wake_.wait(lock, [&] { return !decode_pending_ || stopping_; });
    if (stopping_)
        return;
    decode_pending_ = true;
    decode_index_ = index;
    lock.unlock();
    decode_wake_.notify_all();
}

void remote_screen_t::decode_loop() {
    for (;;) {
        uint32_t index = 0;
        {
            std::unique_lock lock(decode_mutex_);
            decode_wake_.wait(lock, [&] { return decode_pending_ || stopping_; });
            if (stopping_)
                return;
            index = decode_index_;
        }
        try {
            decode_job(index);
        } catch (const std::exception& e) {
            logger_.warning("Frame of monitor %u not shown: %s", index, e.what());
        }
        {
            std::lock_guard lock(decode_mutex_);
            decode_pending_ = false;
        }
        decode_wake_.notify_all();
    }
}

void remote_screen_t::decode_job(uint32_t index) {
    const std::shared_ptr<codec::display_surface_t> s = surface();
    if (!s)
        return;
    (void)s->update_view_port(index);
    ++frames_shown_;
    if (screenshot_requested_.exchange(false)) {
        base::string_t path;
        {
            codec::surface_lock_t shown(*s, 0, index);
            path = write_screenshot(screenshots_, shown.buffer());
        }
        std::lock_guard lock(screenshot_mutex_);
        last_screenshot_ = path;
    }
    if (!display_changed_)
        return;
    display_changed_ = false;
    if (window_)
        window_->set_frame_view(s);
    controller_->notice_display_changed();
    if (first_display_.exchange(false)) {
        if (!controller_->is_playback() && host_)
            host_->show_monitor(primary_);
        // The picture replaces the "waiting for image" notice shown with
        // the layout; state 4 (running) has no dialog of its own.
        if (!controller_->is_playback() && window_)
            window_->show_state_dialog(4, result_t{});
        controller_->notice_first_frame();
    }
}

void remote_screen_t::report_problem(const char* what) {
    logger_.warning("Decoder problem: %s.", what);
    if (problem_reported_)
        return;
    problem_reported_ = true;
    controller_->notice_decoder_problem();
}

void remote_screen_t::reset_stream() {
    logger_.info("The peer restarts its picture stream.");
    // The decoder drops its queued stores before the batches they point
    // into go.
    decoder_.reset();
    pending_ = pending_frame_t{};
    cursor_cache_.clear();
    display_changed_ = true;
    select_on_format_ = true;
    problem_reported_ = false;
}

void remote_screen_t::control(const prot::sess_stream_ack_pkt_t& packet) {
    // Stream 0 is the screen's; the sound's markers travel as the same type.
    if (packet.stream_kind != 0) {
        controller_->stream_marker(packet.stream_kind, packet.ack_flags);
        return;
    }
    if (packet.ack_flags & prot::sess_stream_ack_pkt_t::flag_restart)
        reset_stream();
    const std::shared_ptr<codec::display_surface_t> s = surface();
    if (!s)
        return;
    if (packet.ack_flags & prot::sess_stream_ack_pkt_t::flag_pause)
        s->set_paused(true);
    if (packet.ack_flags & prot::sess_stream_ack_pkt_t::flag_resume)
        s->set_paused(false);
}

void remote_screen_t::cursor_shape(const prot::sess_cursor_shape_pkt_t& packet) {
    cursor_cache_.receive(
        base::ref_ptr_t<x11::cursor_shape_t>(new x11::cursor_shape_t(packet.cursor)));
}

void remote_screen_t::cursor_position(const prot::sess_pointer_position_pkt_t& packet) {
    const std::shared_ptr<codec::display_surface_t> s = surface();
    if (!s)
        return;
    const bool hidden = packet.flag;
    const int32_t mode = cursor_mode_;
    if (mode == 1 || (mode == 2 && !hidden)) {
        if (!s->cursor_visible())
            s->set_cursor_visible(true);
        s->set_cursor_position(base::int_pair_t{packet.x, packet.y});
    }
    // A hidden remote pointer shows the local arrow.
    s->set_cursor_flags(2, !hidden);
    if (follow_cursor_ && host_ && shows_remote_screen())
        follow_cursor(packet.x, packet.y);
}

bool remote_screen_t::shows_remote_screen() const {
    if (!window_)
        return true;
    const int32_t view = window_->view();
    return !(view >= -5 && view <= -2);
}

void remote_screen_t::follow_cursor(int32_t x, int32_t y) {
    const std::shared_ptr<codec::display_surface_t> s = surface();
    if (!s)
        return;
    const std::vector<prot::monitor_entry_t> list = monitors();
    const int32_t current = s->current_view_port();
    if (current < 0 || size_t(current) >= list.size())
        return;
    // 64 bits: a peer's position near 2^31 plus an origin must not wrap.
    const int64_t ax = int64_t(x) + list[size_t(current)].left;
    const int64_t ay = int64_t(y) + list[size_t(current)].top;
    if (contains(list[size_t(current)], ax, ay))
        return;
    int32_t target = -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (contains(list[i], ax, ay)) {
            target = int32_t(i);
            break;
        }
    if (target < 0)
        return;
    {
        std::lock_guard lock(switch_mutex_);
        const int64_t now = now_ms();
        if (now - last_switch_ < switch_ms_)
            return;
        if (follow_focus_ && now - last_focus_switch_ < after_focus_ms_)
            return;
        last_switch_ = now;
        last_cursor_switch_ = now;
    }
    logger_.info("The remote pointer moved to monitor %d.", target);
    host_->show_monitor(target);
}

void remote_screen_t::follow_monitor(int32_t index) {
    if (!surface() || !follow_focus_ || !host_ || !shows_remote_screen())
        return;
    int32_t shown = -1;
    if (host_->current_monitor(shown) && shown == index)
        return;
    {
        std::lock_guard lock(switch_mutex_);
        const int64_t now = now_ms();
        if (now - last_switch_ < switch_ms_)
            return;
        if (follow_cursor_ && now - last_cursor_switch_ < after_mouse_ms_)
            return;
        last_switch_ = now;
        last_focus_switch_ = now;
    }
    logger_.info("The remote focus moved to monitor %d.", index);
    host_->show_monitor(index);
}

void remote_screen_t::set_monitor_switch_timeouts(uint64_t switch_ms, uint64_t after_mouse_ms,
                                                  uint64_t after_focus_ms) {
    std::lock_guard lock(switch_mutex_);
    switch_ms_ = int64_t(std::min<uint64_t>(switch_ms, INT32_MAX));
    after_mouse_ms_ = int64_t(std::min<uint64_t>(after_mouse_ms, INT32_MAX));
    after_focus_ms_ = int64_t(std::min<uint64_t>(after_focus_ms, INT32_MAX));
    const int64_t now = now_ms();
    last_switch_ = last_cursor_switch_ = last_focus_switch_ = now;
}

bool remote_screen_t::request_full_screen(bool on) {
    if (switch_pending_ || on == full_screen_)
        return false;
    requested_full_screen_ = on;
    switch_pending_ = true;
    receive(*prot::packet_ref_t(new switch_marker_t()));
    return true;
}

void remote_screen_t::complete_full_screen() {
    if (!switch_pending_)
        return;
    full_screen_ = requested_full_screen_;
    switch_pending_ = false;
}

int32_t remote_screen_t::current_monitor() const {
    const std::shared_ptr<codec::display_surface_t> s = surface();
    return s ? s->current_view_port() : -1;
}

void remote_screen_t::select_monitor(int32_t index) {
    selected_ = index;
    if (index < 0 || index > 255) {
        logger_.warning("Monitor %d cannot be selected.", index);
        return;
    }
    if (!controller_->is_playback() && sender_)
        sender_->send(prot::sess_select_monitor_pkt_t(uint8_t(index)), 0, -1);
    const std::shared_ptr<codec::display_surface_t> s = surface();
    if (s && uint32_t(index) < s->view_port_count())
        s->switch_view_port(index);
}

void remote_screen_t::set_view_mode(uint32_t mode) {
    view_mode_ = mode;
    if (const std::shared_ptr<codec::display_surface_t> s = surface())
        s->set_view_mode(mode);
}

uint32_t remote_screen_t::view_mode() const {
    const std::shared_ptr<codec::display_surface_t> s = surface();
    return s ? s->view_mode() : uint32_t(view_mode_);
}

void remote_screen_t::set_cursor_mode(int32_t mode) {
    cursor_mode_ = mode;
    if (const std::shared_ptr<codec::display_surface_t> s = surface())
        s->set_cursor_visible(mode == 1 || mode == 2);
}

void remote_screen_t::set_display_option(uint32_t option, bool on) {
    if (option != display_option_cursor_a && option != display_option_cursor_b)
        return;
    if (const std::shared_ptr<codec::display_surface_t> s = surface())
        s->set_cursor_flags(option, on);
}

void remote_screen_t::check_auto_cursor() {
    const std::shared_ptr<codec::display_surface_t> s = surface();
    if (cursor_mode_.load() != cursor_mode_on_movement || !s || !s->cursor_visible())
        return;
    service::feature_state_t input;
    input.assign_bits(controller_->feature_state(0));
    if (input.is_enabled() && !input.is_forbidden())
        s->set_cursor_visible(false);
}

bool remote_screen_t::is_presented() const {
    if (full_screen_.load())
        return true;
    return host_ != nullptr && host_->is_presented();
}

bool remote_screen_t::write_thumbnail(const base::string_t& path) {
    const std::shared_ptr<codec::display_surface_t> s = surface();
    if (!s)
        return false;
    const int32_t index = s->current_view_port();
    if (index < 0 || uint32_t(index) >= s->view_port_count() ||
        s->view_port_size(uint32_t(index)).cx <= 0) {
        logger_.warning("No picture for a thumbnail yet.");
        return false;
    }
    try {
        codec::surface_lock_t shown(*s, 0, uint32_t(index));
        const base::ref_ptr_t<codec::image_t> picture(new codec::image_t(shown.buffer(), false));
        picture->scaled(thumbnail_width, thumbnail_height)->save_png(path);
        return true;
    } catch (const std::exception& e) {
        logger_.warning("Thumbnail not written: %s", e.what());
        return false;
    }
}

bool remote_screen_t::request_screenshot() {
    screenshot_requested_ = true;
    return true;
}

base::string_t remote_screen_t::last_screenshot() const {
    std::lock_guard lock(screenshot_mutex_);
    return last_screenshot_;
}

uint32_t remote_screen_t::lookup_value(uint32_t key) {
    std::lock_guard lock(values_mutex_);
    return values_[key];
}

void remote_screen_t::store_value(uint32_t key, uint32_t value) {
    std::lock_guard lock(values_mutex_);
    values_[key] = value;
}

}  // namespace ui::session
