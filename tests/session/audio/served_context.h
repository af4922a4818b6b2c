// tests/session/audio/served_context.h: a private sound server with a
// connection to it that has read its devices, for the tests that need
// the server's lists.
#pragma once

#include <memory>

#include "session/audio/pulse.h"
#include "tests/support/env_scope.h"
#include "tests/support/pulse_server.h"

namespace audio {

struct served_context_t {
    test::pulse_server_t server;
    std::unique_ptr<test::env_scope_t> env;
    pulse_context_t pulse;

    // Points PULSE_SERVER at the server for the test's time, connects and
    // reads its lists.
    bool connect() {
        env = std::make_unique<test::env_scope_t>("PULSE_SERVER", server.address().c_str());
        return pulse.connect(10000) && pulse.ready() && pulse.query(10000);
    }
};

}  // namespace audio
