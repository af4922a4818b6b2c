// base/log/crash_hook.h: the process's hook for crash and fault handlers and
// its handler for a call of a pure virtual function.
#pragma once

namespace base {

// Called first by the crash and fault handlers; does nothing here.
void crash_hook();

// What a call of a pure virtual function runs (the C++ runtime's entry is
// routed here): the crash hook, one line in the trace log, then the
// process aborts, since the caller could only go on with an undefined
// result.
[[noreturn]] void pure_virtual_called();

}  // namespace base
