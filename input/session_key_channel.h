// input/session_key_channel.h: the keyboard packets of a session's root
// session channel on the controlled side: key events (0x1e), raw keys
// (0x0e), texts (0x4e) and the keyboard request (0x0f) go to a key input
// handler, and its input notices (0x1c) and layout announcements (0x1d) go
// back to the viewer.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/threads/lock.h"
#include "input/key_input_handler.h"

namespace prot {
class packet_sink_t;
class packet_source_t;
class sess_key_event_pkt_t;
class sess_legacy_key_pkt_t;
class sess_text_input_pkt_t;
class sess_key_request_pkt_t;
}  // namespace prot

namespace input {

class session_key_channel_t final : public key_input_sender_t {
public:
    // The notices and layouts travel in this send class.
    static constexpr uint8_t send_class = 1;

    // `sink` and `source` are the two sides of the session's root channel,
    // borrowed: they outlive this object.
    session_key_channel_t(prot::packet_sink_t& sink, prot::packet_source_t& source);
    session_key_channel_t(const session_key_channel_t&) = delete;
    session_key_channel_t& operator=(const session_key_channel_t&) = delete;
    ~session_key_channel_t() override;

    // Subscribes the four keyboard packets for `handler` (borrowed until
    // detach or destruction); on the channel's thread. Attaching again
    // moves them to the new handler.
    void attach(key_input_handler_t* handler);
    void detach();

    // Any thread (the handler's worker sends its notices): the sends are
    // serialised here, and the parent's send must accept calls from any
    // thread.
    void send_input_notice(uint32_t code) override;
    void send_keyboard_layout(uint32_t layout_id) override;

    // The packets as the handler takes them.
    static key_event_t key_event_of(const prot::sess_key_event_pkt_t& packet);
    static raw_key_t raw_key_of(const prot::sess_legacy_key_pkt_t& packet);
    // The viewer's legacy form of a key event for peers without key
    // events: the event's virtual key, or the one its code has in the
    // virtual-key table; null when there is none (nothing is sent then).
    static prot::sess_legacy_key_pkt_t* legacy_packet_of(uint8_t sequence,
                                                         const key_event_t& event);

private:
    void on_key(prot::sess_key_event_pkt_t& packet);
    void on_raw_key(prot::sess_legacy_key_pkt_t& packet);
    void on_text(prot::sess_text_input_pkt_t& packet);
    void on_request(prot::sess_key_request_pkt_t& packet);

    base::logger_t logger_;
    prot::packet_sink_t& sink_;
    prot::packet_source_t& source_;
    key_input_handler_t* handler_ = nullptr;
    base::recursive_mutex_t send_mutex_;
};

}  // namespace input
