// quiver/interproc/qipc_object_storage.h: objects that apartments publish
// to the other processes of their user under 128-bit ids.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/crypto/guid.h"
#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/object_name.h"
#include "base/ipc/shared_memory.h"
#include "base/log/log.h"
#include "quiver/records.h"

namespace base {
class private_folder_t;
}

namespace quiver {

#pragma pack(push, 1)
// One process's row of the table: its pid and the entries its segment has.
struct qipc_process_slot_t {
    uint32_t process_id = 0;  // 0: free
    uint32_t slot_count = 0;
};
// One published object. `object` is an export handle of the owner.
struct qipc_object_entry_t {
    base::guid_t id;  // all zero: free
    uint32_t owner_thread = 0;
    uint32_t owner_process = 0;
    uint32_t owner_fiber = 0;
    uint32_t padding = 0;
    uint64_t owner_client = 0;
    base::guid_t iid;
    uint64_t object = 0;
    int32_t offset = 0;
    // Odd while the owner rewrites the entry: readers without the storage
    // mutex take a copy only when it reads the same and even around it.
    uint32_t version = 0;
};
#pragma pack(pop)
static_assert(sizeof(qipc_process_slot_t) == 8);
static_assert(sizeof(qipc_object_entry_t) == 72);

// One user's storage: a table of process slots and, per process, a segment
// of entries only that process writes. Each user's processes have their
// own storage, so no process can publish over, or read, what another
// user's processes publish; root's alone is readable by every user (0644,
// its mutex 0600), and a user's lookup searches it first, read-only and
// without its mutex. Root searches only its own. Every operation holds the
// storage mutex (timed: a held or spoiled mutex fails the operation), and
// every count read from the table is checked before it sizes a mapping.
// Shared by the apartments of one process; get() gives the instance.
class qipc_object_storage_t {
public:
    static constexpr uint32_t process_slots = 1024;
    // A slot naming more entries is spoiled and skipped.
    static constexpr uint32_t max_entries = 1u << 16;

    // The process's instance, made on first use (resource_error when the
    // mutex cannot be had).
    static std::shared_ptr<qipc_object_storage_t> get();

    qipc_object_storage_t();
    qipc_object_storage_t(const qipc_object_storage_t&) = delete;
    qipc_object_storage_t& operator=(const qipc_object_storage_t&) = delete;
    // Removes the own segment and frees the own slot; the process that
    // frees the last slot removes the table and the mutex.
    ~qipc_object_storage_t();

    // Publishes `id` at `address`. False when this process, or (with its
    // segment full) another one, holds the id already. e_invalidarg for an
    // all-zero id, object_storage_error when a table or segment cannot be
    // had or no slot is free.
    [[nodiscard]] bool store(const base::guid_t& id, const rpc_stub_address_t& address);
    // Finds `id` among the live processes (not this one with `skip_own`);
    // slots of ended processes are freed on the way.
    [[nodiscard]] bool lookup(const base::guid_t& id, rpc_stub_address_t& out, bool skip_own);
    // Withdraws one own entry; false when there is none.
    [[nodiscard]] bool remove(const base::guid_t& id);
    // Withdraws every own entry of the apartment at `address`.
    void remove_by_address(const rpc_address_t& address);
    bool is_open() const { return table_.is_valid() && own_ != nullptr; }

    // Entries of a new slot and of each growth (tests).
    static void set_slot_counts(uint32_t initial, uint32_t step);
    // The system name of a process's segment (tests).
    static base::string_t segment_system_name(uint32_t pid, uint32_t count);

private:
    struct lock_t;
    void claim_slot();
    void open_own();
    qipc_process_slot_t* slots() const;
    void free_slot(qipc_process_slot_t& slot);
    bool search(const qipc_process_slot_t& slot, const base::guid_t& id, rpc_stub_address_t& out);
    // Other processes' segments by pid, so that a lookup costs no open and
    // no mapping per publisher.
    struct cached_segment_t {
        uint32_t count = 0;
        uint64_t inode = 0;
        std::unique_ptr<base::shared_memory_t> segment;
    };
    using segment_cache_t = std::map<uint32_t, cached_segment_t>;
    // The segment of another process's slot in `folder` (of `uid`'s
    // storage), mapped at its first lookup and kept in `cache` while its
    // file is the same; null when it is missing or too small for the
    // slot's count.
    const base::shared_memory_t* mapped_segment(segment_cache_t& cache, int folder, uint32_t uid,
                                                const qipc_process_slot_t& slot);
    // Root's storage, read-only and without its mutex.
    bool lookup_in_root(const base::guid_t& id, rpc_stub_address_t& out);
    // Root's folder (-1 when it is missing or not root's alone) and table
    // (null when missing or too small), kept while they are the same.
    int root_folder();
    const qipc_process_slot_t* root_table(int folder);
    void drop_root_view();

    base::logger_t logger_;
    uint32_t pid_;
    // This user's folder: every file of the own storage lies in it.
    std::shared_ptr<base::private_folder_t> folder_;
    base::object_name_t mutex_name_;
    base::object_name_t table_name_;
    base::interprocess_mutex_t mutex_;
    base::shared_memory_t table_;
    std::unique_ptr<base::shared_memory_t> own_;
    int32_t own_slot_ = -1;
    uint32_t own_count_ = 0;
    segment_cache_t segments_;
    // What a user's process keeps of root's storage.
    struct root_view_t {
        int folder = -1;
        uint64_t folder_inode = 0;
        std::unique_ptr<base::shared_memory_t> table;
        uint64_t table_inode = 0;
        segment_cache_t segments;
    };
    root_view_t root_;
    std::mutex root_guard_;  // root_, between this process's threads
};

}  // namespace quiver
