#include "collab/server_requests.h"

namespace collab {

void* req_received_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &sender;
    case 1: return &packet;
    case 2: return &number;
    default: return nullptr;
    }
}

server_request_port_t::~server_request_port_t() = default;

}  // namespace collab
