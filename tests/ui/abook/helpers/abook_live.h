// tests/ui/abook/helpers/abook_live.h: ui_abook_demo's live mode (see
// abook_live.cpp): the address-book panel over the running service.
#pragma once

#include <string>

namespace abook_demo {

// Exit code: 0 after "quit" or the end of standard input; 4 or 5 without
// a namespace or a process-table row, 6 without a channel to the service,
// 1 without a display. `prefix` (may be empty) replaces QX_PREFIX.
int run_live(const std::string& prefix);

}  // namespace abook_demo
