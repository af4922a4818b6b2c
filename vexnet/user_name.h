// base/system/user_name.h: the user-name query of the network layer, defined here
// because the base library's process queries use it.
#pragma once

#include <cstdint>

namespace base {
class string_t;
}

namespace vexnet {

// The name of user `uid` (-1: the calling process's real uid) from the
// user database; else the USER environment variable; else "Unknown".
// Never fails.
base::string_t user_name(int64_t uid = -1);

}  // namespace vexnet
