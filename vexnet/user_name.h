// vexnet/user_name.h: the user name the network layer reports for a
// process (client statistics, system information).
#pragma once

#include <cstdint>

#include "base/system/process.h"
#include "base/text/string.h"

namespace vexnet {

// The name of user `uid` (-1: the calling process's real uid) from the
// user database; else the USER environment variable; else "Unknown".
// Never fails.
inline base::string_t user_name(int64_t uid = -1) { return base::user_name_of(uid); }

}  // namespace vexnet
