// quiver/interproc/process_watch.h: an executor event source that becomes
// readable once a peer process has ended.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "base/memory/ref_counted.h"
#include "quiver/events.h"
#include "quiver/object.h"

namespace base {
class process_watch_t;
}

namespace quiver {

// A reactor source over a base process watch that asks the shared "proc"
// thread for a pass every 500 ms (a zombie or an exiting process counts as
// ended) and is readable once. Watches of one pid are independent: each is
// set once, and destroying one leaves the others.
class process_watch_t final : public object_t<i_reactor_source_t> {
public:
    // The longest pause between two passes.
    static constexpr uint32_t pass_interval_ms = 500;

    // A pid that is not positive watches nothing (is_valid false).
    explicit process_watch_t(pid_t pid);
    ~process_watch_t() override;

    i_base_t* query_interface(const iid_t& id) override;
    int get_handle() override;
    void reset() override;
    bool is_valid() override { return pid_ > 0; }

    pid_t pid() const { return pid_; }
    // The watch reported the end and was not yet reset (tests).
    bool signalled() const;

    // Watches registered in this process (tests).
    static uint32_t watching_count();

private:
    pid_t pid_;
    base::ref_ptr_t<base::process_watch_t> watch_;
};

}  // namespace quiver
