// The process table of the IPC namespace as any process that may open it
// can leave it: whatever its rows hold, registering, finding, describing
// and counting must not crash, and a registered process is found.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/ipc/named_event.h"
#include "base/ipc/shared_memory.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "ipc/namespace.h"

namespace {

const std::string& prefix() {
    static const std::string name = "qxfz" + std::to_string(getpid());
    return name;
}

void remove_objects() {
    const base::object_name_t name = ipc::ipc_namespace_t::namespace_name(prefix().c_str(), false);
    base::shared_memory_t::remove(name.with_suffix("shm"));
    base::shared_memory_t::remove(name.with_suffix("mtx"));
    base::named_event_t::remove(name.with_suffix("evt"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        base::log_set_max_level(base::log_crash);
        atexit(remove_objects);
        return true;
    }();
    (void)quiet;
    ipc::ipc_namespace_t space;
    space.set_quiet(true);
    if (!space.open(prefix().c_str(), false))
        abort();
    {
        base::shared_memory_t raw;
        if (!raw.open_existing(
                ipc::ipc_namespace_t::namespace_name(prefix().c_str(), false).with_suffix("shm")))
            abort();
        const size_t n = size < raw.size() ? size : raw.size();
        memset(raw.address(), 0, raw.size());
        memcpy(raw.address(), data, n);
    }
    const uint32_t kind = size > 0 ? data[0] % 9 : 3;
    base::process_handle_t own = base::process_handle_from_pid(getpid());
    const bool registered = space.register_self(ipc::process_kind_t(kind), own);
    for (uint32_t k = 0; k < 9; ++k) {
        (void)space.find_process(ipc::process_kind_t(k), ipc::any_session);
        (void)space.count_processes(ipc::process_kind_t(k));
    }
    ipc::process_info_t info;
    const bool described = space.describe_process_locked(own, info);
    // A row of the same handle may come first, so only its presence counts.
    if (registered && !described)
        abort();
    (void)space.is_alone();
    space.unregister_self();
    return 0;
}
