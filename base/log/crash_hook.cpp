#include "base/log/crash_hook.h"

#include "base/log/log.h"

namespace base {

void crash_hook() {}

void pure_virtual_called() {
    crash_hook();
    const logger_t logger("runtime");
    logger.explode("pure virtual function called");
}

}  // namespace base

// The C++ runtime calls this for a call of a pure virtual function; this
// definition takes the place of the library's own.
extern "C" void __cxa_pure_virtual() { base::pure_virtual_called(); }
