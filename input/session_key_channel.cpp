#include "input/session_key_channel.h"

#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"

namespace input {

namespace {
// The handlers differ only by method; one instance of each is enough to
// subscribe and unsubscribe.
template <typename P>
using key_handler_t = base::prot::member_packet_handler_t<session_key_channel_t, P>;
}  // namespace

session_key_channel_t::session_key_channel_t(prot::packet_sink_t& sink,
                                             prot::packet_source_t& source)
    : logger_("session_key_channel"), sink_(sink), source_(source) {}

session_key_channel_t::~session_key_channel_t() { detach(); }

void session_key_channel_t::attach(key_input_handler_t* handler) {
    if (handler_) {
        handler_ = handler;
        return;
    }
    handler_ = handler;
    source_.subscribe(
        key_handler_t<prot::sess_key_event_pkt_t>(this, &session_key_channel_t::on_key));
    source_.subscribe(
        key_handler_t<prot::sess_legacy_key_pkt_t>(this, &session_key_channel_t::on_raw_key));
    source_.subscribe(
        key_handler_t<prot::sess_text_input_pkt_t>(this, &session_key_channel_t::on_text));
    source_.subscribe(
        key_handler_t<prot::sess_key_request_pkt_t>(this, &session_key_channel_t::on_request));
}

void session_key_channel_t::detach() {
    if (!handler_)
        return;
    source_.unsubscribe(
        key_handler_t<prot::sess_key_event_pkt_t>(this, &session_key_channel_t::on_key));
    source_.unsubscribe(
        key_handler_t<prot::sess_legacy_key_pkt_t>(this, &session_key_channel_t::on_raw_key));
    source_.unsubscribe(
        key_handler_t<prot::sess_text_input_pkt_t>(this, &session_key_channel_t::on_text));
    source_.unsubscribe(
        key_handler_t<prot::sess_key_request_pkt_t>(this, &session_key_channel_t::on_request));
    handler_ = nullptr;
}

void session_key_channel_t::send_input_notice(uint32_t code) {
    base::mutex_guard_t lock(send_mutex_);
    sink_.send(prot::sess_input_notice_pkt_t(code), send_class, -1);
}

void session_key_channel_t::send_keyboard_layout(uint32_t layout_id) {
    base::mutex_guard_t lock(send_mutex_);
    sink_.send(prot::sess_keyboard_layout_pkt_t(layout_id), send_class, -1);
}

key_event_t session_key_channel_t::key_event_of(const prot::sess_key_event_pkt_t& packet) {
    key_event_t event(packet.op, packet.code, packet.mods, 0, 0);
    event.value = packet.ch;
    return event;
}

raw_key_t session_key_channel_t::raw_key_of(const prot::sess_legacy_key_pkt_t& packet) {
    // Any operation but a press counts as a release: a release always
    // reaches the injector, so nothing stays down.
    return raw_key_t{packet.key_op == prot::sess_legacy_key_pkt_t::op_key_down, packet.key,
                     packet.key_mods};
}

prot::sess_legacy_key_pkt_t* session_key_channel_t::legacy_packet_of(uint8_t sequence,
                                                                     const key_event_t& event) {
    uint8_t key = event.virtual_key;
    if (key == 0 && !vk_kc_table_vk(event.code, key))
        return nullptr;
    return prot::sess_legacy_key_pkt_t::from_key_event(sequence, event.flags, key,
                                                       event.extended != 0);
}

void session_key_channel_t::on_key(prot::sess_key_event_pkt_t& packet) {
    if (handler_)
        handler_->receive_key(key_event_of(packet));
}

void session_key_channel_t::on_raw_key(prot::sess_legacy_key_pkt_t& packet) {
    if (handler_)
        handler_->receive_raw_key(raw_key_of(packet));
}

void session_key_channel_t::on_text(prot::sess_text_input_pkt_t& packet) {
    if (handler_)
        handler_->receive_text(packet.text);
}

void session_key_channel_t::on_request(prot::sess_key_request_pkt_t&) {
    if (handler_)
        handler_->receive_secure_attention();
}

}  // namespace input
