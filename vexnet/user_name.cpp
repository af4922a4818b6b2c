// vexnet/user_name.cpp: user names from the user database.
#include "vexnet/user_name.h"

#include <unistd.h>

#include <cstdlib>

#include "base/system/sysinfo.h"
#include "base/text/string.h"

namespace vexnet {

base::string_t user_name(int64_t uid) {
    const uint32_t id = uid < 0 ? uint32_t(getuid()) : uint32_t(uid);
    const base::user_info_t info = base::get_user_info(id);
    if (info.found)
        return info.name;
    if (const char* user = getenv("USER"))
        return base::string_t(user);
    return base::string_t("Unknown");
}

}  // namespace vexnet
