#include "backend/desk_channel.h"

#include <cstdlib>
#include <vector>

#include "codec/desktop.h"
#include "codec/image_buffer.h"
#include "codec/quality.h"
#include "codec/screen_encoder.h"
#include "codec/screen_packets.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"
#include "prot/screen_packets.h"
#include "x11/cursor_shape.h"
#include "x11/monitors.h"

namespace session {

desk_session_t::~desk_session_t() = default;

desk_channel_t::desk_channel_t(base::thread_pool_t& pool, prot::packet_sink_t& sink,
                               prot::packet_source_t& source, codec::i_desktop_t& desktop,
                               std::unique_ptr<base::monitor_list_t> monitors,
                               input::desktop_monitor_t* monitor, desk_session_t& session,
                               const base::clock_source_t* clock)
    : base::startable_t(pool),
      logger_("desk_channel"),
      sink_(sink),
      source_(source),
      desktop_(desktop),
      monitor_(monitor),
      session_(session),
      blank_cursor_(new x11::cursor_shape_t(x11::cursor_shape_t::kind_blank)),
      region_watch_(clock),
      monitors_(std::move(monitors)) {
    encoder_ = std::make_unique<codec::screen_encoder_t>(pool, desktop_, *this);
    current_ = monitors_ ? monitors_->primary() : nullptr;
    if (!current_)
        logger_.error("no primary monitor: the viewer cannot place the picture");
}

desk_channel_t::~desk_channel_t() = default;

// --- Life cycle --------------------------------------------------------------------

void desk_channel_t::on_start() {
    logger_.info("starts");
    source_.subscribe(base::prot::make_packet_handler(this, &desk_channel_t::on_select_monitor));
    bound_ = true;
    send_monitor_list();
    encoder_->start();
    if (monitor_) {
        monitor_->add_listener(this);
        monitor_->request_refresh();
    }
}

void desk_channel_t::on_stop() {
    logger_.info("stops");
    if (monitor_)
        monitor_->remove_listener(this);
    encoder_->stop();
    // Privacy this channel asked for never outlives it.
    privacy_off();
    if (bound_) {
        source_.unsubscribe(
            base::prot::make_packet_handler(this, &desk_channel_t::on_select_monitor));
        bound_ = false;
    }
}

// --- Helpers -----------------------------------------------------------------------

void desk_channel_t::send(const prot::packet_t& packet, uint8_t send_class) {
    sink_.send(packet, send_class, -1);
}

uint8_t desk_channel_t::next_control() { return uint8_t(control_sequence_.fetch_add(1)); }

uint32_t desk_channel_t::index_of_locked(const base::string_t& name) const {
    return monitors_ ? monitors_->index_of(name) : 0;
}

// --- Encoder settings --------------------------------------------------------------

void desk_channel_t::set_quality_level(uint8_t level, bool refresh) {
    quality_level_ = level;
    encoder_->set_quality(codec::quality_t(level, subsampling_.load()), refresh);
}

void desk_channel_t::set_subsampling(uint32_t subsampling) {
    if (subsampling_.exchange(subsampling) == subsampling)
        return;
    encoder_->set_quality(codec::quality_t(quality_level_.load(), subsampling), true);
}

void desk_channel_t::set_vp8_quality(int32_t value) { encoder_->set_vp8_quality(value); }
void desk_channel_t::set_deflate_level(int32_t level) { encoder_->set_deflate_level(level); }
void desk_channel_t::set_adaptive(bool on) { encoder_->set_adaptive(on); }
void desk_channel_t::set_scroll_detection(bool on) { encoder_->set_scroll_detection(on); }
void desk_channel_t::set_grey_chroma(bool on) { encoder_->set_grey_chroma(on); }
void desk_channel_t::set_all_lossy(bool on) { encoder_->set_all_lossy(on); }
void desk_channel_t::set_streaming(bool on) { encoder_->set_paused(!on); }

void desk_channel_t::request_reset() {
    encoder_->request_reset();
    desktop_.request_full_frame();
}

void desk_channel_t::request_refresh() {
    encoder_->request_refresh();
    desktop_.request_full_frame();
}

void desk_channel_t::set_pointer_reports(bool on) {
    if (!monitor_)
        return;
    monitor_->set_pointer_reporting(on);
    monitor_->request_refresh();
}

// --- The streamed monitor ----------------------------------------------------------

base::string_t desk_channel_t::monitor_name() const {
    base::mutex_guard_t lock(monitor_lock_);
    return current_ ? current_->name() : base::string_t();
}

base::rect_t desk_channel_t::geometry() const {
    base::mutex_guard_t lock(monitor_lock_);
    return current_ ? current_->rect() : base::rect_t();
}

bool desk_channel_t::has_monitor() const {
    base::mutex_guard_t lock(monitor_lock_);
    return current_ != nullptr;
}

std::vector<desk_channel_t::monitor_size_t> desk_channel_t::monitor_sizes() const {
    std::vector<monitor_size_t> out;
    base::mutex_guard_t lock(monitor_lock_);
    if (!monitors_)
        return out;
    base::monitor_list_t::iterator_t it(*monitors_);
    for (it.begin(); it.valid(); it.next()) {
        const base::monitor_t& m = *it.get();
        out.push_back({m.name(), uint32_t(std::abs(m.rect().x2 - m.rect().x1)),
                       uint32_t(std::abs(m.rect().y2 - m.rect().y1))});
    }
    return out;
}

void desk_channel_t::send_monitor_list() {
    const uint8_t sequence = next_control();
    std::vector<prot::monitor_entry_t> entries;
    {
        base::mutex_guard_t lock(monitor_lock_);
        if (monitors_) {
            base::monitor_list_t::iterator_t it(*monitors_);
            for (it.begin(); it.valid(); it.next()) {
                const base::monitor_t& m = *it.get();
                prot::monitor_entry_t e;
                e.primary = m.is_primary();
                e.left = m.rect().x1;
                e.top = m.rect().y1;
                e.right = m.rect().x2;
                e.bottom = m.rect().y2;
                e.scale_x = prot::monitor_entry_t::wire_scale(m.scale_x());
                e.scale_y = prot::monitor_entry_t::wire_scale(m.scale_y());
                entries.push_back(e);
            }
        }
    }
    send(prot::sess_monitor_list_pkt_t(sequence, entries), class_control);
}

void desk_channel_t::monitors_changed(std::unique_ptr<base::monitor_list_t> monitors) {
    if (!monitors)
        return;
    bool moved = false;
    uint32_t index = 0;
    {
        base::mutex_guard_t lock(monitor_lock_);
        base::monitor_t* kept =
            current_ && !current_->is_primary() ? monitors->find(current_->name()) : nullptr;
        moved = current_ && !current_->is_primary() && !kept;
        if (!kept)
            kept = monitors->primary();
        index = kept ? monitors->index_of(kept->is_primary() ? base::string_t() : kept->name()) : 0;
        monitors_ = std::move(monitors);
        current_ = kept;
    }
    logger_.info("the monitors changed%s", moved ? ": the streamed one is gone" : "");
    if (!bound_)
        return;
    send_monitor_list();
    // The watched monitor's place in the list may have moved as well.
    session_.monitor_selected(index);
    if (moved)  // the primary monitor takes the place of the one that went
        encoder_->select_source(base::string_t());
}

void desk_channel_t::on_select_monitor(prot::sess_select_monitor_pkt_t& packet) {
    base::string_t name;
    {
        base::mutex_guard_t lock(monitor_lock_);
        base::monitor_t* found = monitors_ && packet.monitor < monitors_->count()
                                     ? monitors_->at(packet.monitor)
                                     : nullptr;
        if (!found) {
            logger_.warning("the viewer asks for monitor %u of %u", packet.monitor,
                            monitors_ ? monitors_->count() : 0);
            return;
        }
        name = found->is_primary() ? base::string_t() : found->name();
        current_ = found;
    }
    session_.monitor_selected(packet.monitor);
    encoder_->select_source(name);
}

// --- Privacy -----------------------------------------------------------------------

void desk_channel_t::privacy_on() {
    if (!privacy_requested_.exchange(true))
        desktop_.privacy_start();
}

void desk_channel_t::privacy_off() {
    if (privacy_requested_.exchange(false))
        desktop_.privacy_stop();
}

bool desk_channel_t::privacy_active() const { return desktop_.privacy_active(); }

void desk_channel_t::report_privacy(bool requested) {
    if (requested == privacy_reported_.load())
        return;
    const bool active = desktop_.privacy_active();
    // One exchange, as the encoder's check may report at the same time.
    const bool unchanged = privacy_reported_.exchange(active) == active;
    logger_.info("privacy %s%s", active ? "on" : "off", unchanged ? " (no change)" : "");
    send(prot::sess_state_notice_pkt_t(notice_privacy, active), class_notice);
}

void desk_channel_t::privacy_check() {
    const bool active = desktop_.privacy_active();
    if (privacy_reported_.exchange(active) == active)
        return;
    logger_.info("privacy %s", active ? "on" : "off");
    send(prot::sess_state_notice_pkt_t(notice_privacy, active), class_notice);
}

// --- Notices -----------------------------------------------------------------------

void desk_channel_t::region_notice(bool flag, const base::rect_t& region) {
    {
        base::spinlock_guard_t lock(region_lock_);
        const bool due = !region_sent_ || region_watch_.elapsed_us() > region_notice_gap_us ||
                         flag != last_region_flag_ || !flag;
        last_region_flag_ = flag;
        if (!due)
            return;
        region_sent_ = true;
        region_watch_.restart();
    }
    send(prot::sess_region_pkt_t(flag, uint32_t(region.x1), uint32_t(region.y1),
                                 uint32_t(region.x2), uint32_t(region.y2)),
         class_notice);
}

void desk_channel_t::desktop_state_notice(bool flag) {
    send(prot::sess_state_notice_pkt_t(notice_desktop_state, flag), class_notice);
}

void desk_channel_t::focus_hint(bool flag, int32_t first, int32_t second) {
    if (!session_.peer_takes_focus_hints())
        return;
    logger_.info("focus hint %s (%d, %d)", flag ? "on" : "off", first, second);
    send(prot::sess_state_notice_pkt_t(notice_focus_hint, flag, first, second), class_control);
}

void desk_channel_t::stream_reset() {
    const uint8_t sequence = next_control();
    logger_.info("stream reset at %u", sequence);
    send(prot::sess_stream_ack_pkt_t(0, sequence, prot::sess_stream_ack_pkt_t::flag_restart),
         class_control);
    // The viewer empties its cursor cache with its stream: every shape must
    // carry its image again.
    cursor_cache_.clear();
    send_monitor_list();
    base::string_t active;
    {
        base::mutex_guard_t lock(monitor_lock_);
        if (current_ && !current_->is_primary())
            active = current_->name();
    }
    active_monitor_changed(active.c_str());
}

// --- codec::screen_sink_t ------------------------------------------------------------

void desk_channel_t::send_format(const codec::image_info_t& format, const base::string_t& source) {
    uint32_t index = 0;
    {
        base::mutex_guard_t lock(monitor_lock_);
        index = index_of_locked(source);
        if (monitors_ && index < monitors_->count())
            monitors_->refresh_at(index);
    }
    send(codec::sess_pkt_0a_t(uint8_t(frame_sequence_.load()), format.width, format.height,
                              uint8_t(index)),
         class_format);
}

void desk_channel_t::send_batch(const codec::tile_batch_t& batch, uint32_t batches,
                                const base::string_t& source) {
    uint32_t index = 0;
    {
        base::mutex_guard_t lock(monitor_lock_);
        index = index_of_locked(source);
    }
    send(codec::sess_pkt_0b_t(uint8_t(frame_sequence_.load()), uint8_t(batches), uint8_t(index),
                              batch),
         class_frame);
}

void desk_channel_t::frame_done() { frame_sequence_.fetch_add(1); }

void desk_channel_t::cache_reset() { stream_reset(); }

void desk_channel_t::paused_changed(bool paused) {
    send(prot::sess_state_notice_pkt_t(notice_paused, paused), class_notice);
}

// --- input::desktop_listener_t -------------------------------------------------------

void desk_channel_t::cursor_changed(const input::cursor_state_t& cursor) {
    if (cursor.flags & input::cursor_state_t::flag_hidden) {
        cursor_cache_.put(blank_cursor_);
        return;
    }
    if (!(cursor.flags & input::cursor_state_t::flag_shape))
        return;
    cursor_cache_.put(base::ref_ptr_t<x11::cursor_shape_t>(
        new x11::cursor_shape_t(x11::cursor_shape_t::kind_image)));
}

void desk_channel_t::send_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape) {
    send(prot::sess_cursor_shape_pkt_t(uint8_t(frame_sequence_.load()), shape->to_record()),
         class_frame);
}

void desk_channel_t::layout_changed(uint32_t layout_id) {
    logger_.info("keyboard layout %08x", layout_id);
    send(prot::sess_keyboard_layout_pkt_t(layout_id), class_notice);
}

void desk_channel_t::active_monitor_changed(const std::string& name) {
    uint32_t index = prot::sess_monitor_index_pkt_t::no_monitor;
    if (!name.empty()) {
        base::mutex_guard_t lock(monitor_lock_);
        index = index_of_locked(base::string_t(name.c_str()));
    }
    logger_.info("active monitor \"%s\" (%u)", name.c_str(), index);
    send(prot::sess_monitor_index_pkt_t(uint8_t(index)), class_control);
}

void desk_channel_t::pointer_position_report(int32_t x, int32_t y) {
    const uint64_t packed = uint64_t(uint16_t(x)) | (uint64_t(uint16_t(y)) << 32);
    send(prot::sess_display_size_pkt_t(false, packed), class_notice);
}

}  // namespace session
