// base/system/sigbus_guard.h: survives SIGBUS on shared mappings another process
// may shrink. A peer that truncates the object behind a MAP_SHARED mapping
// makes every later access of the lost pages fault; for a registered
// mapping the process-wide handler maps anonymous zero pages over it and
// flags it broken, so the access completes on zeros and the owner gives
// the mapping up when it next looks at the flag.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

class sigbus_guard_t {
public:
    // Registered mappings at one time; add refuses more.
    static constexpr uint32_t max_mappings = 8192;

    sigbus_guard_t() = default;
    sigbus_guard_t(const sigbus_guard_t&) = delete;
    sigbus_guard_t& operator=(const sigbus_guard_t&) = delete;
    ~sigbus_guard_t();  // remove()

    // Guards [address, address + length) from now on; installs the handler
    // on first use. False when every slot is taken (nothing guarded then).
    // Any thread; one mapping per guard.
    [[nodiscard]] bool add(void* address, size_t length);
    // Before the mapping is unmapped: afterwards a fault there is no longer
    // ours to absorb.
    void remove();
    bool is_guarding() const { return slot_ >= 0; }
    // A fault on the mapping was absorbed: its contents are gone.
    bool broken() const;

    // Faults absorbed since the process started (tests, diagnostics).
    static uint64_t absorbed_count();

private:
    int32_t slot_ = -1;
};

}  // namespace base
