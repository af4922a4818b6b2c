#include "service/hub/service_msgs.h"

namespace service {

void* connectivity_changed_msg_t::field(uint32_t index) { return index == 0 ? &state : nullptr; }

void* forward_packet_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &session;
    case 1: return &packet;
    case 2: return &kind;
    default: return nullptr;
    }
}

void* settings_update_msg_t::field(uint32_t index) { return index == 0 ? &layer : nullptr; }

void* local_settings_msg_t::field(uint32_t index) { return index == 0 ? &layer : nullptr; }

void* force_update_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &argument;
    case 1: return &value;
    default: return nullptr;
    }
}

}  // namespace service
