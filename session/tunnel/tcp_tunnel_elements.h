// session/tunnel/tcp_tunnel_elements.h: the tunnel set and the script as
// the elements of IPC 0x42 (front end to service).
#pragma once

#include "prot/packet.h"
#include "prot/session_records.h"
#include "session/tunnel/tcp_tunnel_script.h"
#include "session/tunnel/tcp_tunnel_set.h"

namespace tunnel {

class tcp_tunnel_set_element_t : public prot::element_t {
public:
    tcp_tunnel_set_element_t() = default;
    explicit tcp_tunnel_set_element_t(const tcp_tunnel_set_t& s) : set(s) {}
    void write(base::prot::data_writer_t& writer) const override { set.write_ipc(writer); }
    void read(base::prot::data_reader_t& reader) override { set.read_ipc(reader); }
    tcp_tunnel_set_t set;
};

class tcp_tunnel_script_element_t : public prot::element_t {
public:
    tcp_tunnel_script_element_t() = default;
    explicit tcp_tunnel_script_element_t(const tcp_tunnel_script_t& s) : script(s) {}
    void write(base::prot::data_writer_t& writer) const override { script.write_ipc(writer); }
    void read(base::prot::data_reader_t& reader) override { script.read_ipc(reader); }
    tcp_tunnel_script_t script;
};

// Makes IPC 0x42 decodable in this process; any thread, idempotent.
void register_tunnel_elements();

// The packet of a front end's set and script.
prot::packet_ref_t make_tunnel_rules_packet(const tcp_tunnel_set_t& set,
                                            const tcp_tunnel_script_t& script);

}  // namespace tunnel
