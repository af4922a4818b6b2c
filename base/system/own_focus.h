// base/system/own_focus.h: the X11 window of this program that last received the
// keyboard focus. The GUI toolkit writes it from its focus handlers; the
// input injector reads it to tell its own windows apart. Any thread.
#pragma once

#include <cstdint>

namespace base {

// Records `xid` (0 clears) under the process-wide focus mutex.
void own_focus_set(uint64_t xid);
// Clears the record only while it holds `xid`, so the focus-out of one
// window does not undo the focus-in of another that came first.
void own_focus_clear_if(uint64_t xid);
// The recorded XID, 0 when none.
uint64_t own_focus_get();

}  // namespace base
