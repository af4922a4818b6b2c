// vexnet/identity_answer_filter.h: the packet filter through which the
// device identity service reads the relay's device identity answers
// (0x4f), which the standard relay packet table leaves out. Added once to
// the main relay connection, it teaches every link 0x4f and hands each
// answer to its 0x4e request (request_success_msg_t or the waiting
// request's answer, as a relay_pkt_4f_t).
#pragma once

#include "fiber/msg.h"
#include "prot/packet.h"
#include "vexnet/relay_conn.h"

namespace vexnet {

class conn_sender_t;

class identity_answer_filter_t : public packet_filter_t {
public:
    identity_answer_filter_t();
    ~identity_answer_filter_t() override;

    // Enters the decoder and wrapper of 0x4f in `channel` unless it has a
    // wrapper for 0x4f already.
    static void install(conn_sender_t& channel);

    prot::packet_ref_t translate(conn_sender_t* channel, const fiber::msg_ref_t& message) override;
    void on_new_link(conn_sender_t* channel) override;
};

}  // namespace vexnet
