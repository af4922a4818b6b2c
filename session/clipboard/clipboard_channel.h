// session/clipboard/clipboard_channel.h: the clipboard of one running
// session, the same on both ends. clipboard_channel_t sends what the local
// user copies (texts at once, files as an offer the peer may paste),
// puts the peer's texts into the local clipboard through its
// clipboard_setter_t, and routes the file packets of each offer to its
// clip_file_source_t (ours) or clip_file_sink_t (the peer's).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "base/time/clock.h"
#include "prot/packet_sink.h"
#include "session/clipboard/clip_file_sink.h"
#include "session/clipboard/clip_file_source.h"
#include "session/clipboard/clipboard.h"

namespace prot {
class sess_clipboard_pkt_t;
class sess_clip_file_data_pkt_t;
class sess_clip_file_list_pkt_t;
class sess_clip_file_request_pkt_t;
}  // namespace prot
namespace base::prot {
class packet_handler_t;
}

namespace clipboard {

// The UTF-8 text of a received clipboard content: inflated (or copied) up
// to its declared size, which must be at most max_text_bytes, then read
// up to the first zero unit. nullopt when the content is dropped: no
// format bit, too large, a stream that does not inflate, broken UTF-16.
std::optional<std::string> decode_text(const clipboard_content_t& content);

// Puts the peer's texts into the local CLIPBOARD through the port.
class clipboard_setter_t {
public:
    // Texts arriving this soon after construction are dropped: they are
    // the peer's clipboard at session start, not a fresh copy.
    static constexpr int64_t quiet_us = 25000;

    // `port` and `clock` borrowed; `clock` null: the system's.
    explicit clipboard_setter_t(clipboard_port_t& port,
                                const base::clock_source_t* clock = nullptr);
    clipboard_setter_t(const clipboard_setter_t&) = delete;
    clipboard_setter_t& operator=(const clipboard_setter_t&) = delete;
    // Work posted before and not yet run does nothing.
    ~clipboard_setter_t();

    // Any thread; returns at once (the update is posted to the GUI thread,
    // so a caller holding a lock the GUI thread wants cannot deadlock).
    // False when the text was dropped.
    bool apply(const clipboard_content_t& content);
    // Empties the CLIPBOARD; waits for the GUI thread.
    void clear();

private:
    struct state_t;

    base::logger_t logger_;
    clipboard_port_t& port_;
    base::stopwatch_t since_start_;
    std::shared_ptr<state_t> state_;
};

// What the session controller hears of the channel.
class clipboard_session_listener_t {
public:
    virtual ~clipboard_session_listener_t();
    virtual void on_text_applied() = 0;
    virtual void on_files_offered(uint64_t offer_id) = 0;
    virtual void on_progress(uint32_t percent, uint64_t offer_id) = 0;
};

class clipboard_channel_t final : public clipboard_listener_t {
public:
    // Offers kept on each side (the peer's for pasting, ours for serving);
    // a newer one replaces the oldest.
    static constexpr size_t max_sinks = 16;
    // Send classes of the exchange.
    static constexpr uint8_t class_text = 5;
    static constexpr uint8_t class_offer = 5;

    // `sink`/`source`: the two sides of the session's packet channel;
    // `port`: the GUI's clipboard; `monitor`: the process's monitor. All
    // borrowed and outliving the channel. `hooks` go to every paste.
    clipboard_channel_t(prot::packet_sink_t& sink, prot::packet_source_t& source,
                        clipboard_port_t& port, clipboard_t& monitor,
                        clip_file_sink_t::hooks_t hooks,
                        const base::clock_source_t* clock = nullptr);
    // Either kind of session channel (it is both sink and source).
    template <typename C>
    clipboard_channel_t(C& channel, clipboard_port_t& port, clipboard_t& monitor,
                        clip_file_sink_t::hooks_t hooks,
                        const base::clock_source_t* clock = nullptr)
        : clipboard_channel_t(static_cast<prot::packet_sink_t&>(channel),
                              static_cast<prot::packet_source_t&>(channel), port, monitor,
                              std::move(hooks), clock) {}
    clipboard_channel_t(const clipboard_channel_t&) = delete;
    clipboard_channel_t& operator=(const clipboard_channel_t&) = delete;
    // Clears the CLIPBOARD when asked to, stops listening, ends every
    // source and sink (an open pasted file is removed and reported closed)
    // and unsubscribes.
    ~clipboard_channel_t() override;

    // Borrowed; null to forget it. Called without the channel's lock held.
    void set_session_listener(clipboard_session_listener_t* listener);
    // The controlled side empties its CLIPBOARD when the session ends.
    void set_clear_on_close(bool clear) { clear_on_close_ = clear; }

    // A sink exists for `offer_id` and its list has not arrived.
    bool paste_pending(uint64_t offer_id) const;
    // Pastes the peer's offer: asks for its list, or (list there) pastes
    // or opens its folder. False for an unknown (or dropped) offer.
    bool paste(uint64_t offer_id);
    // The newest offer of the peer still kept; 0 for none.
    uint64_t newest_offer() const;
    // The newest offer this side made; 0 for none.
    uint64_t newest_own_offer() const;

    void on_text(const clipboard_content_t& content) override;
    void on_files(const std::vector<base::string_t>& paths) override;

    // The packet handlers (the session channel's delivering thread).
    void on_text_packet(prot::sess_clipboard_pkt_t& packet);
    void on_request_packet(prot::sess_clip_file_request_pkt_t& packet);
    void on_files_packet(prot::sess_clip_file_list_pkt_t& packet);
    void on_data_packet(prot::sess_clip_file_data_pkt_t& packet);

private:
    using source_slot_t = std::pair<uint64_t, std::unique_ptr<clip_file_source_t>>;
    using sink_slot_t = std::pair<uint64_t, std::unique_ptr<clip_file_sink_t>>;

    void on_offer(uint64_t offer_id);
    clip_file_source_t* source_of(uint64_t offer_id) const;
    clip_file_sink_t* sink_of(uint64_t offer_id) const;
    clipboard_session_listener_t* listener() const;

    base::logger_t logger_;
    prot::packet_sink_t& sink_;
    prot::packet_source_t& source_;
    clipboard_t& monitor_;
    clip_file_sink_t::hooks_t hooks_;
    clipboard_setter_t setter_;
    bool clear_on_close_ = false;
    std::vector<std::unique_ptr<base::prot::packet_handler_t>> handlers_;
    mutable base::recursive_mutex_t mutex_;  // guards the three below
    clipboard_session_listener_t* listener_ = nullptr;
    std::deque<source_slot_t> sources_;
    std::deque<sink_slot_t> sinks_;  // oldest first
};

}  // namespace clipboard
