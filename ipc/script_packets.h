// ipc/script_packets.h: the service asks a process in the user's desktop
// session (the tray) to run a tunnel script, and hears which process runs
// it. Both big-endian, no revision byte.
#pragma once

#include <cstdint>

#include "base/system/process.h"
#include "base/text/string.h"
#include "prot/packet.h"

namespace ipc {

// 0x54, service to the tray: u32 id echoed in the reply, the script (u32
// length and UTF-8 bytes), u8 in_terminal (any non-zero byte reads as 1).
class script_launch_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x54;
    script_launch_pkt_t();
    script_launch_pkt_t(uint32_t session, base::string_t script, bool in_terminal);
    ~script_launch_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t session = 0;
    base::string_t script;
    bool in_terminal = false;
};

// 0x55, the tray's reply: the request's u32 id, then the runner's outcome,
// the process handle as u32 pid and u64 tag (pid 0: nothing started).
class script_launch_result_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x55;
    script_launch_result_pkt_t();
    script_launch_result_pkt_t(uint32_t session, const base::process_handle_t& process);
    ~script_launch_result_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t session = 0;
    base::process_handle_t process;
};

}  // namespace ipc
