#include "session/clipboard/clipboard_channel.h"

#include <cstring>
#include <mutex>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "base/text/encoding.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/transfer_packets.h"

namespace clipboard {

namespace {

// Appends the UTF-8 form of `units` up to the first zero unit; false on a
// surrogate without its partner.
bool append_utf16(const char16_t* units, size_t count, std::string& out) {
    for (size_t i = 0; i < count && units[i] != 0; ++i) {
        uint32_t c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

base::logger_t& channel_text_logger() {
    static base::logger_t logger("clipboard text");
    return logger;
}

unsigned long long id_text(uint64_t id) { return static_cast<unsigned long long>(id); }

}  // namespace

std::optional<std::string> decode_text(const clipboard_content_t& content) {
    if (!(content.format &
          (clipboard_content_t::format_utf8 | clipboard_content_t::format_utf16))) {
        channel_text_logger().warning("text of format %u dropped", unsigned(content.format));
        return std::nullopt;
    }
    if (content.size > max_text_bytes) {
        channel_text_logger().info("text of %u bytes dropped: above %u", content.size,
                                   max_text_bytes);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(content.size);
    uint32_t produced = 0;
    if (content.compressed) {
        base::prot::byte_buffer_t input(content.data.readable());
        if (content.data.readable() != 0)
            input.append(content.data.read_pointer(), content.data.readable());
        base::inflate_stream_t inflate(&input);
        while (produced < content.size) {
            const uint32_t step =
                inflate.inflate_into(bytes.data() + produced, content.size - produced);
            if (step == 0)
                break;
            produced += step;
        }
        if (inflate.last_result() < 0 && inflate.last_result() != -5 /* Z_BUF_ERROR */) {
            channel_text_logger().error("a received text does not inflate");
            return std::nullopt;
        }
    } else {
        produced = std::min(content.size, content.data.readable());
        if (produced != 0)
            std::memcpy(bytes.data(), content.data.read_pointer(), produced);
    }
    std::string text;
    if (content.format & clipboard_content_t::format_utf16) {
        std::vector<char16_t> units(produced / 2);
        if (!units.empty())
            std::memcpy(units.data(), bytes.data(), units.size() * 2);
        if (!append_utf16(units.data(), units.size(), text)) {
            // Broken UTF-16 gives no character at all.
            text.clear();
        }
    } else {
        // An empty text has no buffer at all, and memchr takes no null.
        const void* zero = produced ? std::memchr(bytes.data(), 0, produced) : nullptr;
        text.assign(reinterpret_cast<const char*>(bytes.data()),
                    zero ? size_t(static_cast<const uint8_t*>(zero) - bytes.data()) : produced);
    }
    return text;
}

// Shared with the work posted to the GUI thread, which may run after the
// setter has gone.
struct clipboard_setter_t::state_t {
    std::mutex mutex;
    bool alive = true;
    std::string last;  // the text this setter set last
};

clipboard_setter_t::clipboard_setter_t(clipboard_port_t& port, const base::clock_source_t* clock)
    : logger_("clipboard setter"),
      port_(port),
      since_start_(clock),
      state_(std::make_shared<state_t>()) {}

clipboard_setter_t::~clipboard_setter_t() {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
}

bool clipboard_setter_t::apply(const clipboard_content_t& content) {
    if (since_start_.elapsed_us() < quiet_us)
        return false;
    std::optional<std::string> text = decode_text(content);
    if (!text)
        return false;
    std::shared_ptr<state_t> state = state_;
    clipboard_port_t* port = &port_;
    base::logger_t* logger = &logger_;
    port_.post([state, port, logger, text = std::move(*text)] {
        std::lock_guard lock(state->mutex);
        if (!state->alive || text == state->last)
            return;
        state->last = text;
        logger->info("setting a text of %zu bytes", text.size());
        port->set_text(text);
    });
    return true;
}

void clipboard_setter_t::clear() {
    std::shared_ptr<state_t> state = state_;
    clipboard_port_t* port = &port_;
    auto work = [state, port] {
        std::lock_guard lock(state->mutex);
        state->last.clear();
        port->set_text(std::string());
    };
    if (port_.is_gui_thread())
        work();
    else
        port_.invoke(work);
}

clipboard_session_listener_t::~clipboard_session_listener_t() = default;

clipboard_channel_t::clipboard_channel_t(prot::packet_sink_t& sink, prot::packet_source_t& source,
                                         clipboard_port_t& port, clipboard_t& monitor,
                                         clip_file_sink_t::hooks_t hooks,
                                         const base::clock_source_t* clock)
    : logger_("clipboard channel"),
      sink_(sink),
      source_(source),
      monitor_(monitor),
      hooks_(std::move(hooks)),
      setter_(port, clock) {
    logger_.info("starting, flags \"%s\"", clipboard_flags_text(monitor_.flags()).c_str());
    using self_t = clipboard_channel_t;
    handlers_.push_back(
        std::make_unique<base::prot::member_packet_handler_t<self_t, prot::sess_clipboard_pkt_t>>(
            this, &self_t::on_text_packet));
    handlers_.push_back(
        std::make_unique<
            base::prot::member_packet_handler_t<self_t, prot::sess_clip_file_request_pkt_t>>(
            this, &self_t::on_request_packet));
    handlers_.push_back(
        std::make_unique<
            base::prot::member_packet_handler_t<self_t, prot::sess_clip_file_list_pkt_t>>(
            this, &self_t::on_files_packet));
    handlers_.push_back(
        std::make_unique<
            base::prot::member_packet_handler_t<self_t, prot::sess_clip_file_data_pkt_t>>(
            this, &self_t::on_data_packet));
    for (const auto& handler : handlers_)
        source_.subscribe(*handler);
    monitor_.add_listener(this);
    logger_.info("listening to the clipboard");
}

clipboard_channel_t::~clipboard_channel_t() {
    logger_.info("stopping");
    // First, and without the lock the handlers take: each unsubscribe
    // waits for its handler still running on the receiving thread.
    for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it)
        source_.unsubscribe(**it);
    if (clear_on_close_) {
        logger_.info("clearing the clipboard");
        setter_.clear();
    }
    monitor_.remove_listener(this);
    {
        base::mutex_guard_t lock(mutex_);
        sources_.clear();
        sinks_.clear();
        listener_ = nullptr;
    }
    logger_.info("stopped");
}

void clipboard_channel_t::set_session_listener(clipboard_session_listener_t* listener) {
    base::mutex_guard_t lock(mutex_);
    listener_ = listener;
}

clipboard_session_listener_t* clipboard_channel_t::listener() const {
    base::mutex_guard_t lock(mutex_);
    return listener_;
}

bool clipboard_channel_t::paste_pending(uint64_t offer_id) const {
    base::mutex_guard_t lock(mutex_);
    const clip_file_sink_t* sink = sink_of(offer_id);
    return sink != nullptr && !sink->list_received();
}

bool clipboard_channel_t::paste(uint64_t offer_id) {
    base::mutex_guard_t lock(mutex_);
    clip_file_sink_t* sink = sink_of(offer_id);
    if (sink == nullptr) {
        logger_.info("paste of offer %llu: offer gone", id_text(offer_id));
        return false;
    }
    sink->paste();
    return true;
}

uint64_t clipboard_channel_t::newest_offer() const {
    base::mutex_guard_t lock(mutex_);
    return sinks_.empty() ? 0 : sinks_.back().first;
}

uint64_t clipboard_channel_t::newest_own_offer() const {
    base::mutex_guard_t lock(mutex_);
    return sources_.empty() ? 0 : sources_.back().first;
}

void clipboard_channel_t::on_text(const clipboard_content_t& content) {
    if (!monitor_.allows(clipboard_text)) {
        logger_.info("texts may not be sent");
        return;
    }
    if (content.size > max_text_bytes) {
        logger_.info("a text of %u bytes is not sent: above %u", content.size, max_text_bytes);
        return;
    }
    prot::clipboard_item_t item;
    item.format = content.format;
    item.item_value = content.size;
    item.data =
        base::shared_buffer_t::from_bytes(content.data.read_pointer(), content.data.readable());
    logger_.info("sending a text of %u bytes", content.size);
    sink_.send(prot::sess_clipboard_pkt_t(item), class_text, -1);
}

void clipboard_channel_t::on_files(const std::vector<base::string_t>& paths) {
    base::mutex_guard_t lock(mutex_);
    if (!monitor_.allows(clipboard_text | clipboard_files)) {
        logger_.info("files may not be offered");
        return;
    }
    uint64_t offer_id = 0;
    while (offer_id == 0)  // the peer refuses 0
        offer_id = base::random_u64();
    auto source = std::make_unique<clip_file_source_t>(sink_, offer_id, paths);
    bool replaced = false;
    for (source_slot_t& slot : sources_) {
        if (slot.first == offer_id) {
            slot.second = std::move(source);
            replaced = true;
        }
    }
    if (!replaced)
        sources_.emplace_back(offer_id, std::move(source));
    // The peer keeps no more of our offers than this: older ones cannot
    // be pasted any more.
    while (sources_.size() > max_sinks)
        sources_.pop_front();
    logger_.info("offering %zu copied items as %llu", paths.size(), id_text(offer_id));
    sink_.send(prot::sess_clip_file_list_pkt_t(1, offer_id), class_offer, -1);
}

void clipboard_channel_t::on_text_packet(prot::sess_clipboard_pkt_t& packet) {
    logger_.info("received a text of %u bytes", packet.item.item_value);
    if (!monitor_.allows(clipboard_text)) {
        logger_.info("received texts are not taken");
        return;
    }
    clipboard_content_t content;
    content.format = packet.item.format;
    content.size = packet.item.item_value;
    content.compressed = true;
    content.data = base::prot::byte_buffer_t(packet.item.data.size());
    if (packet.item.data.size() != 0)
        content.data.append(packet.item.data.data(), packet.item.data.size());
    // No lock here: the setter only posts to the GUI thread, whose
    // on_files takes the lock.
    if (!setter_.apply(content))
        return;
    if (clipboard_session_listener_t* l = listener())
        l->on_text_applied();
}

void clipboard_channel_t::on_offer(uint64_t offer_id) {
    logger_.info("offer %llu received", id_text(offer_id));
    if (offer_id == 0) {
        logger_.warning("an offer without id is dropped");
        return;
    }
    if (!monitor_.allows(clipboard_files)) {
        logger_.info("offers are not taken");
        return;
    }
    const uint64_t arrival_ms = base::now_us() / 1000;
    clipboard_session_listener_t* l = nullptr;
    {
        base::mutex_guard_t lock(mutex_);
        if (sink_of(offer_id) != nullptr) {
            logger_.error("offer %llu is known already", id_text(offer_id));
            return;
        }
        sinks_.emplace_back(
            offer_id, std::make_unique<clip_file_sink_t>(sink_, offer_id, arrival_ms, hooks_));
        while (sinks_.size() > max_sinks) {
            logger_.info("offer %llu forgotten for a newer one", id_text(sinks_.front().first));
            sinks_.pop_front();
        }
        l = listener_;
    }
    if (l)
        l->on_files_offered(offer_id);
}

void clipboard_channel_t::on_files_packet(prot::sess_clip_file_list_pkt_t& packet) {
    switch (packet.kind) {
    case 1: on_offer(packet.transfer_id); return;
    case 2: {
        logger_.info("list of offer %llu asked for", id_text(packet.transfer_id));
        base::mutex_guard_t lock(mutex_);
        if (clip_file_source_t* source = source_of(packet.transfer_id))
            source->request_list();
        return;
    }
    case prot::sess_clip_file_list_pkt_t::kind_full: {
        logger_.info("list of offer %llu received", id_text(packet.transfer_id));
        base::mutex_guard_t lock(mutex_);
        if (clip_file_sink_t* sink = sink_of(packet.transfer_id))
            sink->on_list(packet);
        return;
    }
    default: return;
    }
}

void clipboard_channel_t::on_request_packet(prot::sess_clip_file_request_pkt_t& packet) {
    base::mutex_guard_t lock(mutex_);
    clip_file_source_t* source = source_of(packet.transfer_id);
    if (source == nullptr) {
        logger_.error("file request for offer %llu, which is not ours",
                      id_text(packet.transfer_id));
        return;
    }
    source->request_file(packet.request_id, packet.part_value, -1);
}

void clipboard_channel_t::on_data_packet(prot::sess_clip_file_data_pkt_t& packet) {
    uint32_t percent = 0;
    clipboard_session_listener_t* l = nullptr;
    {
        base::mutex_guard_t lock(mutex_);
        switch (packet.kind) {
        case clip_data_chunk: {
            clip_file_sink_t* sink = sink_of(packet.transfer_id);
            if (sink == nullptr) {
                logger_.error("chunk of %u bytes for offer %llu, which is not kept",
                              packet.data.size(), id_text(packet.transfer_id));
                return;
            }
            percent = sink->on_data(packet.request_id, packet.part_value, packet.data);
            l = listener_;
            break;
        }
        case clip_data_failed:
            if (clip_file_sink_t* sink = sink_of(packet.transfer_id))
                sink->on_error(packet.request_id);
            return;
        case prot::sess_clip_file_data_pkt_t::kind_part_number:
            if (clip_file_source_t* source = source_of(packet.transfer_id))
                source->on_ack(packet.request_id, packet.part_value);
            return;
        case prot::sess_clip_file_data_pkt_t::kind_description:
            if (clip_file_source_t* source = source_of(packet.transfer_id))
                source->on_done(packet.request_id);
            return;
        default: return;
        }
    }
    if (l)
        l->on_progress(percent, packet.transfer_id);
}

clip_file_source_t* clipboard_channel_t::source_of(uint64_t offer_id) const {
    for (const source_slot_t& slot : sources_)
        if (slot.first == offer_id)
            return slot.second.get();
    return nullptr;
}

clip_file_sink_t* clipboard_channel_t::sink_of(uint64_t offer_id) const {
    for (const sink_slot_t& slot : sinks_)
        if (slot.first == offer_id)
            return slot.second.get();
    return nullptr;
}

}  // namespace clipboard
