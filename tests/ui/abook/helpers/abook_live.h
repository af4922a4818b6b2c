// tests/ui/abook/helpers/abook_live.h: ui_abook_demo's live mode (see
// abook_live.cpp): the address-book panel over the running service.
#pragma once

#include <string>

namespace abook_demo {

// Exit code: 0 after "quit" or the end of standard input; 4 or 5 without
// a namespace or a process-table row, 6 without a channel to the service,
// 1 without a display. `prefix` (may be empty) replaces QX_PREFIX.
int run_live(const std::string& prefix);
// The identity record 0x25 with `user` and the bytes of the file
// `picture`, sent on a channel of its own; "sent <bytes>", then "done" at
// the end of standard input.
int run_identity(const std::string& prefix, const std::string& picture, const std::string& user);

}  // namespace abook_demo
