// bench/support/no_sigpipe.h: the benchmarks' plain OpenSSL sides write
// with SSL_write on a bare socket, which raises SIGPIPE when the peer has
// already closed; ignored, such a write fails with EPIPE and the run goes on.
#pragma once

#include <signal.h>

namespace bench {

// Process-wide and idempotent; call before the first plain write.
inline void ignore_sigpipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace bench
