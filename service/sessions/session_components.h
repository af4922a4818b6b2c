// service/sessions/session_components.h: the parts a running session hands
// recordings and VPN traffic to. Until those subsystems land they are
// null: they keep what they are told, claim no message and start nothing.
// Also the small IPC packets of the running session.
#pragma once

#include <cstdint>

#include "base/system/process.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "prot/packet.h"

namespace service {

class session_recorder_t {
public:
    enum class state_t : uint8_t { idle, ready, recording, stopped };

    session_recorder_t(bool recording_flag, bool incoming);
    state_t state() const { return state_; }
    bool ready() const { return state_ == state_t::ready; }
    // Peer records seen by the session (direction flag as the run loop
    // hands them); kept count only.
    void take(const uint8_t* bytes, uint32_t length, bool direction);
    void on_feature(uint32_t state);
    // A ready recorder starts recording; false in any other state.
    bool start();
    void stop();
    // The local process's value (IPC 0x17 code 12) and the peer's 0x4d.
    void set_value(uint64_t value) { value_ = value; }
    uint64_t value() const { return value_; }
    void on_peer_value(uint64_t value);
    uint32_t peer_values() const { return peer_values_; }
    bool recording() const { return state_ == state_t::recording; }
    // The recording's folder and file pattern and the two client ids;
    // told again when a switch of sides turns the session round.
    void set_names(const base::string_t& folder, const base::string_t& pattern, uint32_t peer_id,
                   uint32_t own_id);
    const base::string_t& folder() const { return folder_; }
    const base::string_t& pattern() const { return pattern_; }
    uint32_t peer_id() const { return peer_id_; }
    // The session's direction changed (a switch of sides).
    void set_incoming(bool incoming) { incoming_ = incoming; }
    bool incoming() const { return incoming_; }
    uint64_t bytes_seen() const { return bytes_seen_; }

private:
    state_t state_;
    bool incoming_;
    uint64_t bytes_seen_ = 0;
    uint64_t value_ = 0;
    uint32_t peer_values_ = 0;
    base::string_t folder_;
    base::string_t pattern_;
    uint32_t peer_id_ = 0;
    uint32_t own_id_ = 0;
};

class vpn_endpoint_t {
public:
    explicit vpn_endpoint_t(bool incoming) : incoming_(incoming) {}
    bool incoming() const { return incoming_; }
    bool claim(const fiber::msg_ref_t& message);
    void on_feature(uint32_t state) { feature_state_ = state; }
    uint32_t feature_state() const { return feature_state_; }

private:
    bool incoming_;
    uint32_t feature_state_ = 0;
};

// The TUN device a VPN-only session needs ("/dev/net/tun"); tests point it
// elsewhere.
const base::string_t& tun_device_path();
void set_tun_device_path(const base::string_t& path);
// IPC 0x05, to the backend: the send queue's block limit (class below 4)
// and the run's notice counter.
class ipc_pkt_05_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x05;
    ipc_pkt_05_t(uint8_t limit_class = 0, uint8_t count = 0)
        : packet_t(make_type_word(0x05, 0)), block_class(limit_class), counter(count) {}
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;
    uint8_t block_class;
    uint8_t counter;
};

// IPC 0x11, to the backend each second: the send queue's figures (bytes
// queued, bandwidth class, block limit, send buffer) and its measured rate.
class ipc_pkt_11_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x11;
    ipc_pkt_11_t() : packet_t(make_type_word(0x11, 0)) {}
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;
    uint32_t figures[4] = {};
    double rate = 0;
};

}  // namespace service
