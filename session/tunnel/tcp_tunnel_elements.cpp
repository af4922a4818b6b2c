#include "session/tunnel/tcp_tunnel_elements.h"

#include <memory>

#include "ipc/session_packets.h"

namespace tunnel {

namespace {

prot::element_ref_t make_set() { return std::make_shared<tcp_tunnel_set_element_t>(); }
prot::element_ref_t make_script() { return std::make_shared<tcp_tunnel_script_element_t>(); }

}  // namespace

void register_tunnel_elements() {
    prot::set_element_factory(prot::element_kind_t::tunnel_rules, &make_set);
    prot::set_element_factory(prot::element_kind_t::tunnel_scripts, &make_script);
}

prot::packet_ref_t make_tunnel_rules_packet(const tcp_tunnel_set_t& set,
                                            const tcp_tunnel_script_t& script) {
    return prot::packet_ref_t(
        new ipc::ipc_tunnel_rules_pkt_t(std::make_shared<tcp_tunnel_set_element_t>(set),
                                        std::make_shared<tcp_tunnel_script_element_t>(script)));
}

}  // namespace tunnel
