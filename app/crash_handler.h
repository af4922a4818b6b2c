// app/crash_handler.h: what a process does on SIGSEGV and SIGABRT: one
// line in the trace file written by hand (the faulting thread may hold
// any lock), the role's own last action, then the end.
#pragma once

namespace app {

// Installs the handlers for SIGSEGV and SIGABRT, writing to `trace_fd`
// (the trace file's descriptor, or 2). Without a crash action the signal's
// default action follows (a core dump where enabled); with one, the
// action runs and the process exits with status 1.
void install_crash_handlers(int trace_fd);

// The role's last action after a crash (the backend releases the input it
// blocked and the keys it holds); async-signal-safe. Null: none.
void set_crash_action(void (*action)());

}  // namespace app
