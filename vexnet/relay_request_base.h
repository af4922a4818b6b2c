// vexnet/relay_request_base.h: the two bases of the packets that take
// part in requests: the request, whose id the request machinery stamps,
// and the answer, which names the request it answers and its outcome.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "prot/packet.h"

namespace vexnet {

// The request id the machinery stamps; everything else per class.
class relay_request_t : public prot::packet_t {
public:
    using packet_t::packet_t;
    uint32_t request_id = 0;
};

// An answer to a request: the id it answers and its outcome.
class relay_response_t : public prot::packet_t {
public:
    using packet_t::packet_t;
    uint32_t request_id = 0;
    result_t result;
};

}  // namespace vexnet
