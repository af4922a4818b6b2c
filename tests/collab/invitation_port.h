// tests/collab/invitation_port.h: a stand-in for the service's request
// router as the invitation service sees it: records registrations, answers
// and packets to other clients, and answers sends and look-ups as told.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "collab/invitation_service.h"
#include "collab/server_requests.h"
#include "fiber/fiber.h"
#include "prot/dispatch.h"
#include "tests/prot/packet_wire.h"
#include "vexnet/address.h"
#include "vexnet/peer_info.h"

namespace collab::test {

class invitation_port_t : public server_request_port_t {
public:
    struct sent_t {
        uint32_t client_id;
        std::vector<uint8_t> bytes;
    };

    void register_target(uint8_t, fiber::fiber_t* f, const base::prot::packet_decoder_t&) override {
        target = f;
    }
    result_t reply(uint32_t number, const prot::packet_t&) override {
        answered.push_back(number);
        return result_success;
    }
    result_t send_to_client(uint32_t client_id, const prot::packet_t& packet) override {
        sent.push_back({client_id, ::test::wire_of(packet)});
        return send_result;
    }
    bool online() const override { return is_online; }
    result_t lookup_peer(const vexnet::address_t& address, vexnet::peer_info_t& peer,
                         const base::shared_buffer_t&) override {
        looked_up.push_back(address);
        if (lookup_result.succeeded()) {
            peer.flags = found_flags;
            peer.client_id = found_id;
            peer.name = found_name;
        }
        return lookup_result;
    }

    // The peer packet sent at `index`, read back.
    base::ref_ptr_t<invitation_peer_msg_t> peer_packet(size_t index) const {
        base::prot::message_dispatcher_t d;
        d.register_decoder(0x00, &base::prot::decode_packet<invitation_peer_msg_t>);
        const std::vector<uint8_t>& b = sent.at(index).bytes;
        base::prot::data_reader_be_t reader(b.data(), uint32_t(b.size()));
        prot::packet_ref_t p = d.dispatch(reader);
        return base::ref_ptr_t<invitation_peer_msg_t>(
            dynamic_cast<invitation_peer_msg_t*>(p.get()));
    }

    fiber::fiber_t* target = nullptr;
    std::vector<uint32_t> answered;
    std::vector<sent_t> sent;
    result_t send_result = result_success;
    bool is_online = true;
    std::vector<vexnet::address_t> looked_up;
    result_t lookup_result = result_success;
    uint32_t found_flags = vexnet::peer_info_t::flag_online;
    uint32_t found_id = 0;
    const char* found_name = "";
};

}  // namespace collab::test
