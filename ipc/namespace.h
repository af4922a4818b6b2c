// ipc/namespace.h: the IPC namespace where the processes of one
// installation on one machine register, find each other, and where the
// service learns of every process that starts or stops.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/named_event.h"
#include "base/ipc/object_name.h"
#include "base/ipc/shared_memory.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"

namespace base {
class process_watch_t;
class timer_t;
}  // namespace base
namespace fiber {
class scheduler_t;
}

namespace ipc {

// A session argument that matches every session.
constexpr uint32_t any_session = 0xffffffffu;

enum class process_kind_t : uint32_t {
    // The command-line tools (the role table's kind 0): registered so the
    // service can name them, never a singleton and never taken for a role.
    tool = 0,
    service = 1,  // one live entry per namespace
    backend = 2,  // one live entry per desktop session
    frontend = 3,
    control = 4,  // the tray; one live entry per desktop session
    global_settings = 5,
    settings = 6,
    message_system = 7,  // the message window
    hub = 8,
};

// One entry of the table in shared memory: 24 bytes, little-endian. A free
// entry is all zeros. Every field may hold anything another process (or a
// crash) wrote there; readers validate what they act on.
struct process_table_entry_t {
    static constexpr uint32_t state_free = 0;
    static constexpr uint32_t state_starting = 1;  // reserved by the launcher for a child
    static constexpr uint32_t state_running = 2;   // registered by the process itself

    uint32_t state;
    uint32_t kind;
    uint64_t tag;
    int32_t pid;
    uint32_t session;
};
static_assert(sizeof(process_table_entry_t) == 24);

struct process_info_t {
    base::string_t text;  // "1234 (backend:2)", "1234" when unknown
    base::process_handle_t handle;
    uint32_t kind = 0;
    uint32_t session = 0;
};

class ipc_namespace_t;

// Posted to the watching fiber. Field 0: the namespace; field 1: the
// process handle.
class process_msg_t : public fiber::msg_impl_t<process_msg_t> {
public:
    static constexpr const char* class_name = "process_msg_t";
    process_msg_t(ipc_namespace_t* space, const base::process_handle_t& handle);
    ~process_msg_t() override;
    void* field(uint32_t index) override;

    ipc_namespace_t* space;
    base::process_handle_t handle;
};

class process_start_msg_t : public fiber::msg_impl_t<process_start_msg_t, process_msg_t> {
public:
    static constexpr const char* class_name = "process_start_msg_t";
    using msg_impl_t::msg_impl_t;
};

class process_stop_msg_t : public fiber::msg_impl_t<process_stop_msg_t, process_msg_t> {
public:
    static constexpr const char* class_name = "process_stop_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Whether `handle`'s process runs this process's own executable (compared
// by device and inode of /proc/<pid>/exe). A root process checks it before
// it acts on a pid read from the table (stopping it, trusting it as the
// service), since any local user can write the table.
bool runs_own_executable(const base::process_handle_t& handle);

// The objects of a namespace with base name B (the product prefix) for
// program version 6.4.2: B_642_gsystem_shm (the table), B_642_gsystem_mtx,
// and the event B_642_gsystem_evt; "lsystem" for the local namespace.
//
// Thread use: one owner. A watching namespace belongs to the fiber that
// made it and to its scheduler's thread (other threads: level explode).
// Lock order: the namespace mutex is always taken alone.
class ipc_namespace_t {
public:
    static constexpr uint32_t entry_count = 1024;
    static constexpr uint32_t table_bytes = entry_count * sizeof(process_table_entry_t);  // 0x6000

    static constexpr int32_t state_closed = 0;
    static constexpr int32_t state_open = 1;
    static constexpr int32_t state_watching = 2;

    // Closed. `watching`: this namespace will watch (the service): it
    // records the current fiber as the subscriber of the start and stop
    // messages; outside a fiber, level explode.
    explicit ipc_namespace_t(bool watching = false);
    ipc_namespace_t(const ipc_namespace_t&) = delete;
    ipc_namespace_t& operator=(const ipc_namespace_t&) = delete;
    ~ipc_namespace_t();  // close()

    // The namespace's object name.
    static base::object_name_t namespace_name(const base::string_t& base_name, bool global);

    // Opens or creates the table, the mutex and the event, and sets the
    // framework's scope (2 global, 1 local). False leaves it closed.
    bool open(const base::string_t& base_name, bool global);
    // The same for objects that exist already; creates nothing.
    bool open_existing(const base::string_t& base_name, bool global);
    // open_existing global, else local.
    bool open_existing_any(const base::string_t& base_name);
    // The handle of a live service in the existing global namespace, else
    // in the local one; that namespace stays open. Otherwise closed and an
    // empty handle.
    base::process_handle_t find_service(const base::string_t& base_name);
    // Unregisters, stops watching (on the owner's scheduler thread), closes.
    // The last registered process of the namespace to leave removes its
    // objects.
    void close();

    // This process's own entry, `running`, in the current desktop session.
    // False (logged) when not open, already registered, the singleton is
    // held by a live process, or the table is full.
    bool register_self(process_kind_t kind, const base::process_handle_t& handle);
    // A `starting` entry for a child the caller is about to run; the child
    // takes it over with register_self and the same handle.
    bool register_starting(process_kind_t kind, const base::process_handle_t& handle);
    // Frees the own entry.
    void unregister_self();

    // The first entry of the kind (any session for the service; `session`
    // or, with any_session, any session otherwise); liveness not tested.
    // An empty handle when there is none.
    base::process_handle_t find_process(process_kind_t kind, uint32_t session);
    // find_process and the process is alive.
    bool has_process(process_kind_t kind, uint32_t session);
    uint32_t count_processes(process_kind_t kind);
    // Text, handle, kind and session of the entry of `handle`. Unknown:
    // the bare process id, kind and session 0, false. describe_process
    // reads without the mutex (for callers holding lock()); the others take
    // it.
    bool describe_process(const base::process_handle_t& handle, process_info_t& out);
    bool describe_process_locked(const base::process_handle_t& handle, process_info_t& out);
    base::string_t describe_process_text(const base::process_handle_t& handle);

    // No entry but the own one is in use.
    bool is_alone();
    bool is_global() const { return global_; }
    int32_t state() const { return state_; }
    const base::string_t& base_name() const { return base_name_; }
    void set_quiet(bool quiet) { quiet_ = quiet; }
    // The namespace mutex, for callers that read several entries
    // consistently. Unlock only after a lock that did not fail.
    [[nodiscard]] base::lock_result_t lock();
    void unlock();

    // The service, on the subscriber's scheduler thread: watches the table
    // and posts one process_start_msg_t and one process_stop_msg_t per
    // process lifetime to the subscriber, in table order. Only rows whose
    // process passes the row check (pid > 0 and runs_own_executable, see
    // set_row_check) are announced and watched, at most max_watched_rows of
    // them: anyone may write rows.
    void watch();

    static constexpr uint32_t max_watched_rows = 64;
    using row_check_t = bool (*)(const base::process_handle_t& handle);
    // Replaces runs_own_executable as the row check (for programs whose
    // peers run other executables, such as tests). Before watch.
    void set_row_check(row_check_t check) { row_check_ = check; }

    // The watcher looks at the table at most once per min_scan_interval_ms
    // however often the event is signalled (anyone may write its FIFO),
    // and at least once per self_check_interval_ms, when it also writes its
    // own row again if someone wrote over it.
    static constexpr uint32_t min_scan_interval_ms = 50;
    static constexpr uint32_t self_check_interval_ms = 1000;
    // Table scans of the watcher so far.
    uint64_t scans() const { return scans_; }

private:
    bool open_objects(const base::string_t& base_name, bool global, bool existing_only);
    bool open_objects_once(const base::string_t& base_name, bool global, bool existing_only);
    void close_objects();
    // With no live process left in the table: removes the table, its mutex
    // and its event of `name` (their names; the mappings stay until
    // closed).
    void remove_objects_if_last(const base::object_name_t& name);
    // Just opened (not only existing ones): when every row in use is a
    // dead process's (an installation that was killed), removes the
    // table, its mutex and its event, so they are made anew. True when
    // they are unlinked now (by this process or another opener).
    bool remove_objects_if_abandoned();
    // Before a row is written: a table removed since it was opened is
    // opened (made) anew. False when that fails; the namespace is then
    // closed.
    bool reopen_if_removed();
    // Removals met while registering before the row goes into the table
    // at hand whatever it is.
    static constexpr int max_reopen_attempts = 3;
    process_table_entry_t* table() const;
    process_table_entry_t* find_entry(const base::process_handle_t& handle, process_kind_t kind,
                                      uint32_t session);
    // With the table's lock held: the row find_entry gives `handle` in this
    // desktop session, set to `kind`, the whole handle and `state`; null
    // when the table has no row for it.
    process_table_entry_t* fill_entry(process_kind_t kind, const base::process_handle_t& handle,
                                      uint32_t state);
    void rescan();
    void on_event();
    // The event's watch: on_event, or a pause until the interval is over.
    void on_signal();
    void on_timer();
    void renew_table();
    void check_owner_thread(const char* operation) const;
    // Some row in use is none a process registers (the mutex is taken).
    bool table_was_written_over();

    base::logger_t logger_;
    fiber::fiber_ref_t subscriber_;
    fiber::scheduler_t* scheduler_ = nullptr;
    base::string_t base_name_;
    bool global_ = false;
    int32_t state_ = state_closed;
    bool quiet_ = false;
    base::interprocess_mutex_t mutex_;
    base::shared_memory_t segment_;
    base::named_event_t event_;
    process_table_entry_t* own_ = nullptr;
    process_table_entry_t own_row_{};  // what own_ holds, kept apart
    // Registered since opened (unregister_self clears own_ and the base
    // name): close() then removes the objects when this was the last
    // process.
    bool took_part_ = false;
    base::string_t took_part_name_;
    bool took_part_global_ = false;
    std::vector<base::process_handle_t> snapshot_;
    std::vector<base::ref_ptr_t<base::process_watch_t>> watches_;
    row_check_t row_check_ = runs_own_executable;
    bool cap_logged_ = false;
    std::unique_ptr<base::timer_t> timer_;  // the watcher's pauses and self-checks
    bool paused_ = false;                   // the event is not watched until timer_ fires
    uint64_t last_scan_ms_ = 0;             // scheduler_->now_ms() of the last scan
    uint64_t scans_ = 0;
};

}  // namespace ipc
