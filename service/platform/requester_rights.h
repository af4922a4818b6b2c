// service/platform/requester_rights.h: file work on paths a local process names,
// done with that process's rights: a short-lived child takes the verified
// requester's uid and groups (nothing changes when the requester is the
// service's own user), follows no link and takes regular files only. The
// child is forked with everything built before, and runs only
// async-signal-safe calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "base/text/string.h"

namespace service {

// The groups of the user `uid` (its primary group `gid` among them); just
// `gid` when the user is unknown.
std::vector<gid_t> requester_groups(uint32_t uid, uint32_t gid);

// Opens `path` for reading as `uid` with `gid` and that user's groups
// (the service's own rights when `drop` is false). The descriptor, or -1
// with the errno in *error.
int open_as_requester(const base::string_t& path, bool drop, uint32_t uid, uint32_t gid,
                      int32_t* error);
// Creates `path` as that user: a new file only (O_EXCL), no link followed,
// mode 0600, open for reading and writing. Same results.
int create_as_requester(const base::string_t& path, bool drop, uint32_t uid, uint32_t gid,
                        int32_t* error);
// The primary group of the user `uid`, or `fallback` when it is unknown.
uint32_t user_gid(uint32_t uid, uint32_t fallback);

}  // namespace service
