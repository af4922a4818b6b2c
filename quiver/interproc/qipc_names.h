// What the inter-process channel, gateway and object storage share: the
// names of their kernel objects and the modes they are made with.
#pragma once

#include <cstdint>

#include "base/ipc/object_name.h"
#include "base/system/folders.h"

namespace quiver {

// The flag of a channel's or gateway's options that turns on its verbose
// log lines.
constexpr uint32_t qipc_verbose_flag = 0x80;
// Mode of every segment, mutex and event: only the owner reads them.
constexpr uint32_t qipc_owner_only = 0600;

// A local object of this installation named `name`.
inline base::object_name_t qipc_object_name(const base::string_t& name) {
    return base::object_name_t(base::object_kind_t::local, base::product_prefix(), name, 0);
}

}  // namespace quiver
