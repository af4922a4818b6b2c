// service/sessions/session_components.h: the TUN device node the VPN
// gate looks for, and the small IPC packets of the running session.
#pragma once

#include <cstdint>

#include "base/system/process.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "prot/packet.h"

namespace service {

// The TUN device a VPN-only session needs ("/dev/net/tun", the node the
// VPN endpoints open); tests point it elsewhere.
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
