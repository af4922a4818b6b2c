// frontend/session/connect_request.h: what the viewer's connect road is
// given to open one outgoing session (frontend_session_t); a value the
// controller copies and keeps for its life.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "vexnet/address.h"

namespace session {

struct connect_request_t {
    vexnet::address_t address;
    base::string_t prefix;           // the service's namespace
    base::process_handle_t own;      // this process
    base::process_handle_t service;  // the service process
    base::string_t password;         // answers the first challenge
    int32_t feature_flags = 1;       // bit 0 screen, 1 files, 2 clipboard, 4 audio, 7 VPN
    int32_t np_flag = 0;             // 1: no direct connection
    base::string_t typed_address;
    base::shared_buffer_t connect_blob;  // a token supplied with the call
    base::string_t recording;            // a recording to play instead of a peer
};

}  // namespace session
