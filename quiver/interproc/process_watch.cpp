#include "quiver/interproc/process_watch.h"

#include <poll.h>

#include "base/system/process.h"
#include "base/threads/process_watch.h"

namespace quiver {

process_watch_t::process_watch_t(pid_t pid) : pid_(pid) {
    if (pid_ > 0)
        watch_ = base::ref_ptr_t<base::process_watch_t>(
            new base::process_watch_t(base::process_handle_from_pid(pid_), pass_interval_ms));
}

process_watch_t::~process_watch_t() = default;

i_base_t* process_watch_t::query_interface(const iid_t& id) {
    if (id == i_reactor_source_t::iid || id == iid_base)
        return answer(static_cast<i_reactor_source_t*>(this));
    return nullptr;
}

int process_watch_t::get_handle() { return watch_ ? watch_->fd() : -1; }

void process_watch_t::reset() {
    if (watch_)
        watch_->reset(0);
}

bool process_watch_t::signalled() const {
    if (!watch_)
        return false;
    pollfd p{watch_->fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

uint32_t process_watch_t::watching_count() { return base::process_watch_t::watching_count(); }

}  // namespace quiver
