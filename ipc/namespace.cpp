#include "ipc/namespace.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "base/system/version.h"
#include "base/threads/process_watch.h"
#include "base/threads/reactor.h"
#include "base/time/timer.h"
#include "fiber/scheduler.h"
#include "quiver/scope.h"

// The table is shared with processes of the same version only, all on
// this machine: entries are kept in the host's order, which must be
// little-endian.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
static_assert(offsetof(ipc::process_table_entry_t, kind) == 4);
static_assert(offsetof(ipc::process_table_entry_t, tag) == 8);
static_assert(offsetof(ipc::process_table_entry_t, pid) == 16);
static_assert(offsetof(ipc::process_table_entry_t, session) == 20);

namespace ipc {

namespace {

constexpr uint32_t reactor_readable = 1;
constexpr uint32_t private_permissions = 0600;
constexpr uint64_t us_per_ms = 1000;
constexpr uint32_t service_poll_ms = 10;

// The user a root process gives a local namespace it creates to:
// QX_NAMESPACE_USER=<uid> in its environment, read at each open (a test
// seam: the tests run a front end as another user than their root
// services). -1, the creator's own, without it or when not root.
int32_t local_namespace_owner() {
    const char* user = getenv("QX_NAMESPACE_USER");
    if (geteuid() != 0 || !user || !*user)
        return -1;
    char* end = nullptr;
    const unsigned long uid = strtoul(user, &end, 10);
    if (*end || uid == 0 || uid > uint32_t(INT32_MAX))
        return -1;
    return int32_t(uid);
}

bool in_use(const process_table_entry_t& e) { return e.state != process_table_entry_t::state_free; }

base::process_handle_t handle_of(const process_table_entry_t& e) {
    base::process_handle_t handle;
    handle.pid = e.pid;
    handle.tag = e.tag;
    return handle;
}

// Anyone may have written the pid: 0 and negative values would make
// kill() address process groups.
bool entry_alive(const process_table_entry_t& e) {
    return e.pid > 0 && base::process_is_alive(handle_of(e));
}

// What a process may register: any other row was written by someone who
// does not take part (random bytes, a crash) and is dropped.
bool row_is_sane(const process_table_entry_t& e) {
    return (e.state == process_table_entry_t::state_starting ||
            e.state == process_table_entry_t::state_running) &&
           e.kind <= uint32_t(process_kind_t::hub) && e.pid > 0;
}

bool is_singleton_per_session(process_kind_t kind) {
    return kind == process_kind_t::backend || kind == process_kind_t::control;
}

base::string_t describe_entry(const process_table_entry_t& e) {
    const unsigned pid = unsigned(e.pid);
    switch (e.kind) {
    case uint32_t(process_kind_t::service): return base::string_t::format("%u (service)", pid);
    case uint32_t(process_kind_t::backend):
        return base::string_t::format("%u (backend:%u)", pid, e.session);
    case uint32_t(process_kind_t::frontend): return base::string_t::format("%u (frontend)", pid);
    case uint32_t(process_kind_t::control):
        return base::string_t::format("%u (control:%u)", pid, e.session);
    case uint32_t(process_kind_t::global_settings):
        return base::string_t::format("%u (global settings)", pid);
    case uint32_t(process_kind_t::settings): return base::string_t::format("%u (settings)", pid);
    case uint32_t(process_kind_t::hub): return base::string_t::format("%u (hub)", pid);
    case uint32_t(process_kind_t::tool): return base::string_t::format("%u (tool)", pid);
    default: return base::string_t::format("%u (unknown)", pid);
    }
}

}  // namespace

process_msg_t::process_msg_t(ipc_namespace_t* space_, const base::process_handle_t& handle_)
    : space(space_), handle(handle_) {}

process_msg_t::~process_msg_t() = default;

void* process_msg_t::field(uint32_t index) {
    if (index == 0)
        return &space;
    if (index == 1)
        return &handle;
    return nullptr;
}

bool runs_own_executable(const base::process_handle_t& handle) {
    if (handle.pid <= 0)
        return false;
    struct stat own;
    struct stat other;
    const base::string_t path = base::string_t::format("/proc/%d/exe", handle.pid);
    return stat("/proc/self/exe", &own) == 0 && stat(path.c_str(), &other) == 0 &&
           own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

ipc_namespace_t::ipc_namespace_t(bool watching) : logger_("ipc_namespace") {
    if (!watching)
        return;
    fiber::fiber_t* fiber = fiber::current();
    if (!fiber)
        logger_.explode("a watching namespace is made outside a fiber");
    subscriber_ = fiber;
    scheduler_ = fiber::current_scheduler();
}

ipc_namespace_t::~ipc_namespace_t() { close(); }

base::object_name_t ipc_namespace_t::namespace_name(const base::string_t& base_name, bool global) {
    const base::version_t& version = base::program_version();
    const base::string_t name = base::string_t::format(
        "%u%u%u_%s", version.major, version.minor, version.patch, global ? "gsystem" : "lsystem");
    return base::object_name_t(global ? base::object_kind_t::global : base::object_kind_t::local,
                               base_name, name, 0);
}

bool ipc_namespace_t::open(const base::string_t& base_name, bool global) {
    return open_objects(base_name, global, false);
}

bool ipc_namespace_t::open_existing(const base::string_t& base_name, bool global) {
    return open_objects(base_name, global, true);
}

bool ipc_namespace_t::open_existing_any(const base::string_t& base_name) {
    return open_existing(base_name, true) || open_existing(base_name, false);
}

bool ipc_namespace_t::open_objects(const base::string_t& base_name, bool global,
                                   bool existing_only) {
    // The last process of the namespace may remove its objects just after
    // they were opened here: opened unlinked, they are opened again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!open_objects_once(base_name, global, existing_only))
            return false;
        if (!segment_.unlinked() && !mutex_.unlinked() &&
            (existing_only || !remove_objects_if_abandoned()))
            return true;
        close_objects();
    }
    return false;
}

void ipc_namespace_t::close_objects() {
    mutex_.close();
    segment_.close();
    event_.close();
    state_ = state_closed;
}

bool ipc_namespace_t::open_objects_once(const base::string_t& base_name, bool global,
                                        bool existing_only) {
    close();
    const base::object_name_t name = namespace_name(base_name, global);
    segment_.set_quiet(quiet_);
    // Root owns the machine's namespace: what another user planted under
    // its names is removed and made anew. Elsewhere it is refused.
    const bool reclaim = global && !existing_only && geteuid() == 0;
    segment_.set_replace_foreign(reclaim);
    mutex_.set_replace_foreign(reclaim);
    event_.set_replace_foreign(reclaim);
    // A user's own namespace is nobody else's business; the machine's
    // namespace is shared by the root service and every user's processes.
    const uint32_t permissions =
        global ? base::shared_memory_t::default_permissions : private_permissions;
    const int32_t owner = global ? -1 : local_namespace_owner();
    segment_.set_access(permissions, owner);
    mutex_.set_access(permissions, owner);
    event_.set_access(permissions, owner);
    if (owner >= 0) {
        // The other root processes of the installation made them so.
        segment_.set_allowed_owner(owner);
        mutex_.set_allowed_owner(owner);
        event_.set_allowed_owner(owner);
    }
    const bool opened = existing_only
                            ? segment_.open_existing(name.with_suffix("shm"))
                            : segment_.open_or_create(name.with_suffix("shm"), table_bytes);
    if (!opened)
        return false;
    // A segment someone else made smaller would be read beyond its end.
    if (segment_.size() < table_bytes) {
        logger_.error("namespace table %s has %u bytes, %u needed", segment_.system_name().c_str(),
                      segment_.size(), table_bytes);
        segment_.close();
        return false;
    }
    if (!mutex_.open(name.with_suffix("mtx"))) {
        segment_.close();
        return false;
    }
    if (!event_.open(name.with_suffix("evt"))) {
        mutex_.close();
        segment_.close();
        return false;
    }
    base_name_ = base_name;
    global_ = global;
    state_ = state_open;
    if (!existing_only && !quiet_)
        logger_.info("namespace %s opened, global: %s", name.system_name().c_str(),
                     global ? "yes" : "no");
    quiver::set_scope(global ? quiver::scope_global : quiver::scope_local);
    return true;
}

base::process_handle_t ipc_namespace_t::find_service(const base::string_t& base_name) {
    for (bool global : {true, false}) {
        if (!open_existing(base_name, global))
            continue;
        base::process_handle_t service = find_process(process_kind_t::service, any_session);
        if (!base::process_handle_valid(service) && table_was_written_over()) {
            // The service drops such rows and writes its own again when it
            // is woken (or on its next self-check).
            event_.signal();
            for (uint32_t waited = 0;
                 waited < self_check_interval_ms && !base::process_handle_valid(service);
                 waited += service_poll_ms) {
                usleep(service_poll_ms * us_per_ms);
                service = find_process(process_kind_t::service, any_session);
            }
        }
        if (base::process_handle_valid(service)) {
            if (service.pid > 0 && base::process_is_alive(service))
                return service;
            logger_.warning("service %d of the %s namespace is gone", service.pid,
                            global ? "global" : "local");
        }
    }
    close();
    return base::process_handle_t();
}

bool ipc_namespace_t::table_was_written_over() {
    base::interprocess_lock_t lock(mutex_);
    if (!lock.held())
        return false;
    const process_table_entry_t* entries = table();
    for (uint32_t i = 0; i < entry_count; ++i)
        if (in_use(entries[i]) && !row_is_sane(entries[i]))
            return true;
    return false;
}

void ipc_namespace_t::check_owner_thread(const char* operation) const {
    if (!scheduler_ || !scheduler_->is_own_thread())
        logger_.explode("%s of a watching namespace off its scheduler's thread", operation);
}

void ipc_namespace_t::close() {
    // Only a process that took part removes the objects: a look-up
    // (a tool, a front end looking for a service) leaves them alone.
    // A process that unregistered on its own before (a window role
    // leaving) took part as well.
    const bool was_registered = state_ != state_closed && (own_ != nullptr || took_part_);
    const base::object_name_t name = took_part_ ? namespace_name(took_part_name_, took_part_global_)
                                                : namespace_name(base_name_, global_);
    took_part_ = false;
    unregister_self();
    if (state_ == state_watching) {
        check_owner_thread("close");
        for (base::ref_ptr_t<base::process_watch_t>& watch : watches_)
            scheduler_->unwatch_fd(watch.get());
        scheduler_->unwatch_fd(&event_);
        if (timer_)
            scheduler_->unwatch_fd(timer_.get());
    }
    timer_.reset();
    paused_ = false;
    watches_.clear();
    snapshot_.clear();
    if (was_registered)
        remove_objects_if_last(name);
    mutex_.close();
    segment_.close();
    event_.close();
    state_ = state_closed;
}

void ipc_namespace_t::remove_objects_if_last(const base::object_name_t& name) {
    if (segment_.broken() || mutex_.broken() || segment_.unlinked())
        return;
    base::interprocess_lock_t lock(mutex_);
    if (!lock.held())
        return;
    const process_table_entry_t* entries = table();
    for (uint32_t i = 0; i < entry_count; ++i)
        if (in_use(entries[i]) && entry_alive(entries[i]))
            return;
    // Nobody is left: the table, its mutex and its event go with the last
    // process, so a stopped installation leaves nothing in /dev/shm or the
    // temp folder. One who opened them meanwhile sees them unlinked and
    // opens anew (open_objects).
    base::shared_memory_t::remove(name.with_suffix("shm"));
    base::shared_memory_t::remove(name.with_suffix("mtx"));
    base::named_event_t::remove(name.with_suffix("evt"));
    if (!quiet_)
        logger_.info("namespace %s removed: its last process left", name.system_name().c_str());
}

bool ipc_namespace_t::remove_objects_if_abandoned() {
    if (segment_.broken() || mutex_.broken())
        return false;
    base::interprocess_lock_t lock(mutex_);
    if (!lock.held())
        return false;
    // Removed by another opener while this one waited for the lock.
    if (segment_.unlinked())
        return true;
    const process_table_entry_t* entries = table();
    uint32_t dead = 0;
    for (uint32_t i = 0; i < entry_count; ++i) {
        if (!in_use(entries[i]))
            continue;
        if (entry_alive(entries[i]))
            return false;
        // Rows nobody registers (written over) say nothing of who ran.
        if (row_is_sane(entries[i]))
            ++dead;
    }
    // A table without rows of ended processes is a new one some process is
    // about to register in.
    if (dead == 0)
        return false;
    const base::object_name_t name = namespace_name(base_name_, global_);
    base::shared_memory_t::remove(name.with_suffix("shm"));
    base::shared_memory_t::remove(name.with_suffix("mtx"));
    base::named_event_t::remove(name.with_suffix("evt"));
    if (!segment_.unlinked()) {
        // Another user's objects this process may not remove: used as
        // they are, their dead rows are taken over row by row.
        logger_.warning("namespace %s of ended processes could not be removed",
                        name.system_name().c_str());
        return false;
    }
    logger_.info("namespace %s with %u rows of ended processes removed: made anew",
                 name.system_name().c_str(), dead);
    return true;
}

process_table_entry_t* ipc_namespace_t::table() const {
    return static_cast<process_table_entry_t*>(segment_.address());
}

process_table_entry_t* ipc_namespace_t::find_entry(const base::process_handle_t& handle,
                                                   process_kind_t kind, uint32_t session) {
    process_table_entry_t* entries = table();
    const uint32_t k = uint32_t(kind);
    if (kind == process_kind_t::service || is_singleton_per_session(kind)) {
        process_table_entry_t* holder = nullptr;
        for (uint32_t i = 0; i < entry_count && !holder; ++i) {
            process_table_entry_t& e = entries[i];
            if (in_use(e) && e.kind == k &&
                (kind == process_kind_t::service || session == any_session || e.session == session))
                holder = &e;
        }
        if (holder) {
            // The child takes over the reservation its launcher made.
            if (holder->state == process_table_entry_t::state_starting &&
                handle_of(*holder) == handle)
                return holder;
            if (entry_alive(*holder)) {
                logger_.error("%s is registered already: %s refused",
                              describe_entry(*holder).c_str(),
                              base::string_t::format("%d", handle.pid).c_str());
                return nullptr;
            }
            return holder;  // stale: its process died without unregistering
        }
    }
    for (uint32_t i = 0; i < entry_count; ++i) {
        process_table_entry_t& e = entries[i];
        if (e.state == process_table_entry_t::state_starting && e.kind == k &&
            e.session == session && handle_of(e) == handle)
            return &e;
    }
    for (uint32_t i = 0; i < entry_count; ++i) {
        if (!in_use(entries[i]))
            return &entries[i];
    }
    // Rows of dead processes and rows nobody registers (someone wrote over
    // the table) are taken before the table counts as full.
    for (uint32_t i = 0; i < entry_count; ++i) {
        process_table_entry_t& e = entries[i];
        if (&e != own_ && (!row_is_sane(e) || !entry_alive(e))) {
            memset(static_cast<void*>(&e), 0, sizeof e);
            return &e;
        }
    }
    logger_.error("the process table is full");
    return nullptr;
}

process_table_entry_t* ipc_namespace_t::fill_entry(process_kind_t kind,
                                                   const base::process_handle_t& handle,
                                                   uint32_t state) {
    const uint32_t session = base::current_desktop_session();
    process_table_entry_t* e = find_entry(handle, kind, session);
    if (!e)
        return nullptr;
    e->kind = uint32_t(kind);
    e->session = session;
    e->pid = handle.pid;
    // The whole handle: a tag left from an earlier occupant would keep a
    // child from taking over its own reservation.
    e->tag = handle.tag;
    e->state = state;
    return e;
}

bool ipc_namespace_t::register_self(process_kind_t kind, const base::process_handle_t& handle) {
    if (state_ == state_closed) {
        logger_.error("register of process %d: the namespace is not open", handle.pid);
        return false;
    }
    if (own_) {
        logger_.error("register of process %d: registered already", handle.pid);
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        if (!reopen_if_removed())
            return false;
        base::interprocess_lock_t lock(mutex_);
        if (!lock.held())
            return false;
        if (segment_.unlinked() && attempt < max_reopen_attempts)
            continue;
        process_table_entry_t* e = fill_entry(kind, handle, process_table_entry_t::state_running);
        if (!e)
            return false;
        own_ = e;
        own_row_ = *e;
        took_part_ = true;
        took_part_name_ = base_name_;
        took_part_global_ = global_;
        break;
    }
    event_.signal();
    return true;
}

bool ipc_namespace_t::reopen_if_removed() {
    if (!segment_.unlinked() && !mutex_.unlinked())
        return true;
    // Removed since it was opened here (its last process left, or another
    // opener found it abandoned): a row written now would be seen by
    // nobody.
    const base::string_t name = base_name_;
    const bool global = global_;
    if (!quiet_)
        logger_.info("the namespace was removed since it was opened: opened anew");
    return open_objects(name, global, false);
}

bool ipc_namespace_t::register_starting(process_kind_t kind, const base::process_handle_t& handle) {
    if (!base::process_handle_valid(handle)) {
        logger_.error("register of a child without process id or tag");
        return false;
    }
    if (state_ == state_closed) {
        logger_.error("register of child %d: the namespace is not open", handle.pid);
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        if (!reopen_if_removed())
            return false;
        base::interprocess_lock_t lock(mutex_);
        if (!lock.held())
            return false;
        if (segment_.unlinked() && attempt < max_reopen_attempts)
            continue;
        if (!fill_entry(kind, handle, process_table_entry_t::state_starting))
            return false;
        break;
    }
    event_.signal();
    return true;
}

void ipc_namespace_t::unregister_self() {
    if (own_) {
        {
            base::interprocess_lock_t lock(mutex_);
            // Even without the lock: nobody else writes this entry.
            memset(static_cast<void*>(own_), 0, sizeof *own_);
            own_ = nullptr;
        }
        event_.signal();
    }
    base_name_ = base::string_t();
    global_ = false;
}

base::process_handle_t ipc_namespace_t::find_process(process_kind_t kind, uint32_t session) {
    if (state_ == state_closed)
        return base::process_handle_t();
    base::interprocess_lock_t lock(mutex_);
    if (!lock.held())
        return base::process_handle_t();
    const process_table_entry_t* entries = table();
    for (uint32_t i = 0; i < entry_count; ++i) {
        const process_table_entry_t& e = entries[i];
        if (in_use(e) && e.kind == uint32_t(kind) &&
            (kind == process_kind_t::service || session == any_session || e.session == session))
            return handle_of(e);
    }
    return base::process_handle_t();
}

bool ipc_namespace_t::has_process(process_kind_t kind, uint32_t session) {
    const base::process_handle_t handle = find_process(kind, session);
    return handle.pid > 0 && base::process_is_alive(handle);
}

uint32_t ipc_namespace_t::count_processes(process_kind_t kind) {
    if (state_ == state_closed)
        return 0;
    base::interprocess_lock_t lock(mutex_);
    if (!lock.held())
        return 0;
    uint32_t count = 0;
    const process_table_entry_t* entries = table();
    for (uint32_t i = 0; i < entry_count; ++i)
        count += in_use(entries[i]) && entries[i].kind == uint32_t(kind);
    return count;
}

bool ipc_namespace_t::describe_process(const base::process_handle_t& handle, process_info_t& out) {
    out.handle = handle;
    out.kind = 0;
    out.session = 0;
    if (state_ != state_closed) {
        const process_table_entry_t* entries = table();
        for (uint32_t i = 0; i < entry_count; ++i) {
            process_table_entry_t e;
            memcpy(&e, &entries[i], sizeof e);
            if (in_use(e) && handle_of(e) == handle) {
                out.text = describe_entry(e);
                out.kind = e.kind;
                out.session = e.session;
                return true;
            }
        }
    }
    out.text = base::string_t::format("%u", unsigned(handle.pid));
    return false;
}

bool ipc_namespace_t::describe_process_locked(const base::process_handle_t& handle,
                                              process_info_t& out) {
    if (state_ == state_closed)
        return describe_process(handle, out);
    base::interprocess_lock_t lock(mutex_);
    return describe_process(handle, out);
}

base::string_t ipc_namespace_t::describe_process_text(const base::process_handle_t& handle) {
    process_info_t info;
    describe_process_locked(handle, info);
    return info.text;
}

bool ipc_namespace_t::is_alone() {
    if (state_ == state_closed)
        return true;
    base::interprocess_lock_t lock(mutex_);
    const process_table_entry_t* entries = table();
    for (uint32_t i = 0; i < entry_count; ++i) {
        if (in_use(entries[i]) && &entries[i] != own_)
            return false;
    }
    return true;
}

base::lock_result_t ipc_namespace_t::lock() { return mutex_.lock(); }

void ipc_namespace_t::unlock() { mutex_.unlock(); }

void ipc_namespace_t::watch() {
    check_owner_thread("watch");
    if (state_ != state_open) {
        logger_.error("watch of a namespace in state %d", state_);
        return;
    }
    // Every byte anyone writes into the event's FIFO would otherwise be a
    // wake-up and a scan of its own.
    event_.set_drain(true);
    scheduler_->watch_fd(
        &event_, reactor_readable, [this](uint32_t) { on_signal(); }, "IPC namespace sys event");
    timer_ = std::make_unique<base::timer_t>();
    scheduler_->watch_fd(
        timer_.get(), reactor_readable, [this](uint32_t) { on_timer(); }, "IPC namespace timer");
    state_ = state_watching;
    on_event();
}

void ipc_namespace_t::on_signal() {
    const uint64_t since = scheduler_->now_ms() - last_scan_ms_;
    if (since >= min_scan_interval_ms) {
        on_event();
        return;
    }
    // Too soon: the event is left unwatched until the interval is over;
    // what was signalled meanwhile waits in the FIFO for that scan.
    scheduler_->modify_fd(&event_, 0, fiber::fd_modify_t::replace);
    paused_ = true;
    timer_->arm((min_scan_interval_ms - since) * us_per_ms);
}

void ipc_namespace_t::on_timer() {
    if (paused_) {
        scheduler_->modify_fd(&event_, reactor_readable, fiber::fd_modify_t::replace);
        paused_ = false;
    }
    on_event();
}

void ipc_namespace_t::on_event() {
    last_scan_ms_ = scheduler_->now_ms();
    ++scans_;
    {
        base::interprocess_lock_t lock(mutex_);
        if (lock.held() && !segment_.broken())
            rescan();
    }
    if (segment_.broken() || mutex_.broken())
        renew_table();
    if (timer_ && !paused_)
        timer_->arm(uint64_t(self_check_interval_ms) * us_per_ms);
}

void ipc_namespace_t::renew_table() {
    // Anyone may truncate the table: the watcher (the service) makes it
    // anew with its own row, and the others register again as they open.
    const base::object_name_t name = namespace_name(base_name_, global_);
    logger_.error("the process table %s was shrunk by a peer: made anew",
                  name.system_name().c_str());
    process_table_entry_t own{};
    const bool registered = own_ != nullptr;
    if (registered)
        own = own_row_;
    own_ = nullptr;
    segment_.close();
    mutex_.close();
    base::shared_memory_t::remove(name.with_suffix("shm"));
    base::shared_memory_t::remove(name.with_suffix("mtx"));
    if (!segment_.create(name.with_suffix("shm"), table_bytes) ||
        !mutex_.open(name.with_suffix("mtx"))) {
        logger_.error("the process table %s cannot be made anew", name.system_name().c_str());
        segment_.close();
        mutex_.close();
        return;
    }
    if (registered) {
        table()[0] = own;
        own_ = &table()[0];
    }
    base::interprocess_lock_t lock(mutex_);
    if (lock.held())
        rescan();
}

void ipc_namespace_t::rescan() {
    // Read once: a table shrunk meanwhile reads zeros, which must not look
    // like every process having stopped.
    process_table_entry_t* entries = table();
    if (own_ && memcmp(own_, &own_row_, sizeof own_row_) != 0) {
        logger_.warning("this process's row in the table was written over: written again");
        *own_ = own_row_;
    }
    const std::vector<process_table_entry_t> rows(entries, entries + entry_count);
    if (segment_.broken())
        return;
    const bool own_is_service = own_ && own_row_.kind == uint32_t(process_kind_t::service);
    std::vector<base::process_handle_t> previous;
    previous.swap(snapshot_);
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < entry_count; ++i) {
        const process_table_entry_t& e = rows[i];
        if (!in_use(e) || &entries[i] == own_)
            continue;
        const base::process_handle_t handle = handle_of(e);
        if (!row_is_sane(e) || (own_is_service && e.kind == uint32_t(process_kind_t::service))) {
            ++dropped;
            memset(static_cast<void*>(&entries[i]), 0, sizeof entries[i]);
            continue;
        }
        if (!entry_alive(e)) {
            logger_.warning("process %d is gone: its entry is cleared", e.pid);
            memset(static_cast<void*>(&entries[i]), 0, sizeof entries[i]);
            continue;
        }
        // One lifetime, one message, even if an entry appears twice.
        if (std::find(snapshot_.begin(), snapshot_.end(), handle) != snapshot_.end())
            continue;
        auto seen = std::find(previous.begin(), previous.end(), handle);
        if (seen != previous.end()) {
            previous.erase(seen);
        } else {
            // A row is a claim: a pid that does not run this program is
            // neither announced nor watched, and watches (a descriptor each)
            // are capped.
            if (!row_check_(handle))
                continue;
            if (watches_.size() >= max_watched_rows) {
                if (!cap_logged_)
                    logger_.error("more than %u processes in the table: the others are not watched",
                                  max_watched_rows);
                cap_logged_ = true;
                continue;
            }
            fiber::post(subscriber_.get(), new process_start_msg_t(this, handle));
            base::ref_ptr_t<base::process_watch_t> watch(new base::process_watch_t(handle));
            scheduler_->watch_fd(
                watch.get(), reactor_readable, [this](uint32_t) { on_event(); },
                "IPC namespace remote handle");
            watches_.push_back(watch);
        }
        snapshot_.push_back(handle);
    }
    if (dropped > 0)
        logger_.warning("%u rows of the table were no process's registration: dropped", dropped);
    for (const base::process_handle_t& gone : previous)
        fiber::post(subscriber_.get(), new process_stop_msg_t(this, gone));
    for (auto it = watches_.begin(); it != watches_.end();) {
        const base::process_handle_t watched = (*it)->process();
        if (std::find(snapshot_.begin(), snapshot_.end(), watched) == snapshot_.end()) {
            scheduler_->unwatch_fd(it->get());
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace ipc
