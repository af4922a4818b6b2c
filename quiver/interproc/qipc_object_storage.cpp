#include "quiver/interproc/qipc_object_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "base/ipc/private_folder.h"
#include "base/system/folders.h"
#include "quiver/cmdline.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_handshake.h"
#include "quiver/interproc/qipc_names.h"

namespace quiver {

namespace {

std::atomic<uint32_t> initial_slots{32};
std::atomic<uint32_t> growth_step{32};

base::object_name_t segment_name(uint32_t uid, uint32_t pid, uint32_t count) {
    return qipc_object_name(base::string_t::format("qipcststobjobj_%u_%u_%u", uid, pid, count));
}

base::object_name_t segment_name(uint32_t pid, uint32_t count) {
    return segment_name(uint32_t(geteuid()), pid, count);
}

base::object_name_t table_name(uint32_t uid) {
    return qipc_object_name(
        base::string_t::format("qipcststobjproc_%u_%u", uid, qipc_object_storage_t::process_slots));
}

// Root's table and segments are readable by every user, who looks up the
// objects root publishes without ever writing a byte of root's storage;
// everything else stays with its user.
uint32_t published_mode() { return geteuid() == 0 ? 0644 : qipc_owner_only; }

void to_entry(const base::guid_t& id, const rpc_stub_address_t& address, qipc_object_entry_t& e) {
    e.owner_thread = address.owner.thread_id;
    e.owner_process = address.owner.process_id;
    e.owner_fiber = address.owner.fiber;
    e.owner_client = address.owner.client_id;
    e.iid = address.iid;
    e.object = address.object;
    e.offset = address.offset;
    e.id = id;
}

rpc_stub_address_t from_entry(const qipc_object_entry_t& e) {
    rpc_stub_address_t out;
    out.owner.thread_id = e.owner_thread;
    out.owner.process_id = e.owner_process;
    out.owner.fiber = e.owner_fiber;
    out.owner.client_id = e.owner_client;
    out.iid = e.iid;
    out.object = e.object;
    out.offset = e.offset;
    return out;
}

qipc_object_entry_t* entries_of(base::shared_memory_t& segment) {
    return static_cast<qipc_object_entry_t*>(segment.address());
}

// Writes an entry so that a reader without the mutex never takes a half
// written one for a match: the stub address first, the id last.
uint32_t* version_of(qipc_object_entry_t& slot) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&slot) +
                                       offsetof(qipc_object_entry_t, version));
}

const uint32_t* version_of(const qipc_object_entry_t& slot) {
    return version_of(const_cast<qipc_object_entry_t&>(slot));
}

// Readers in other processes check the id before and after their copy; the
// version makes a slot emptied and filled again with the same id between
// those two reads show as changed.
void publish_entry(qipc_object_entry_t& slot, const base::guid_t& id,
                   const rpc_stub_address_t& address) {
    qipc_object_entry_t entry;
    to_entry(base::guid_t(), address, entry);
    uint32_t* version = version_of(slot);
    const uint32_t was = __atomic_load_n(version, __ATOMIC_RELAXED);
    __atomic_store_n(version, was | 1, __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_release);
    slot.id.clear();
    std::atomic_thread_fence(std::memory_order_release);
    memcpy(reinterpret_cast<uint8_t*>(&slot) + sizeof(base::guid_t),
           reinterpret_cast<const uint8_t*>(&entry) + sizeof(base::guid_t),
           offsetof(qipc_object_entry_t, version) - sizeof(base::guid_t));
    std::atomic_thread_fence(std::memory_order_release);
    memcpy(&slot.id, &id, sizeof(id));
    __atomic_store_n(version, (was | 1) + 1, __ATOMIC_RELEASE);
}

}  // namespace

// Holds the storage mutex for one operation. A mutex whose file the last
// process of the storage removed while this one waited for it is no longer
// the one others lock: it is opened again under its name first.
struct qipc_object_storage_t::lock_t {
    // Re-opens tried before the storage gives up.
    static constexpr int max_reopens = 3;

    explicit lock_t(qipc_object_storage_t& s) : storage(s) {
        for (int attempt = 0;; ++attempt) {
            if (storage.mutex_.lock() == base::lock_result_t::failed) {
                storage.logger_.error("storage mutex not obtained");
                throw except_t(object_storage_error);
            }
            if (!storage.mutex_.unlinked())
                return;
            storage.mutex_.unlock();
            storage.mutex_.close();
            // The folder may have gone with the storage's last files.
            storage.folder_ = qipc_shared_pair_folder(geteuid());
            if (storage.folder_) {
                storage.mutex_.set_folder(storage.folder_->fd());
                storage.table_.set_folder(storage.folder_->fd());
            }
            if (attempt == max_reopens || !storage.folder_ ||
                !storage.mutex_.open(storage.mutex_name_)) {
                storage.logger_.error("storage mutex %s cannot be opened again",
                                      storage.mutex_name_.system_name().c_str());
                throw except_t(object_storage_error);
            }
        }
    }
    lock_t(const lock_t&) = delete;
    lock_t& operator=(const lock_t&) = delete;
    ~lock_t() { storage.mutex_.unlock(); }
    qipc_object_storage_t& storage;
};

std::shared_ptr<qipc_object_storage_t> qipc_object_storage_t::get() {
    static std::mutex guard;
    static std::weak_ptr<qipc_object_storage_t> instance;
    std::lock_guard<std::mutex> hold(guard);
    // A dying instance has expired already: a new one is made.
    std::shared_ptr<qipc_object_storage_t> out = instance.lock();
    if (!out) {
        out = std::make_shared<qipc_object_storage_t>();
        instance = out;
    }
    return out;
}

void qipc_object_storage_t::set_slot_counts(uint32_t initial, uint32_t step) {
    initial_slots = initial;
    growth_step = step;
}

base::string_t qipc_object_storage_t::segment_system_name(uint32_t pid, uint32_t count) {
    return segment_name(pid, count).system_name();
}

qipc_object_storage_t::qipc_object_storage_t()
    : logger_("qipc_object_storage"),
      pid_(uint32_t(getpid())),
      mutex_name_(
          qipc_object_name(base::string_t::format("qipcststobjmtx_%u", unsigned(geteuid())))),
      table_name_(table_name(uint32_t(geteuid()))) {
    folder_ = qipc_shared_pair_folder(geteuid());
    if (!folder_)
        throw except_t(resource_error);
    mutex_.set_folder(folder_->fd());
    table_.set_folder(folder_->fd());
    mutex_.set_access(qipc_owner_only, -1);
    table_.set_access(published_mode(), -1);
    table_.set_quiet(true);
    if (!mutex_.open(mutex_name_)) {
        logger_.error("storage mutex %s cannot be opened", mutex_name_.system_name().c_str());
        throw except_t(resource_error);
    }
}

qipc_object_storage_t::~qipc_object_storage_t() {
    drop_root_view();
    if (own_slot_ >= 0 && mutex_.lock() != base::lock_result_t::failed) {
        if (own_)
            base::shared_memory_t::remove(own_->name(), folder_->fd());
        own_.reset();
        qipc_process_slot_t* table = slots();
        qipc_process_slot_t& own = table[own_slot_];
        if (own.process_id == pid_)
            own = qipc_process_slot_t();
        // Slots of ended processes count as free: the last live one out
        // takes what they left too.
        bool any = false;
        for (uint32_t i = 0; i < process_slots; ++i) {
            const uint32_t pid = table[i].process_id;
            if (pid == 0)
                continue;
            if (pid != pid_ && !is_process_alive(int32_t(pid)))
                free_slot(table[i]);
            else
                any = true;
        }
        if (!any) {
            // The last one out leaves nothing behind.
            base::shared_memory_t::remove(table_name_, folder_->fd());
            base::shared_memory_t::remove(mutex_name_, folder_->fd());
        }
        mutex_.unlock();
    } else if (own_slot_ < 0 && !base::shared_memory_t::exists(table_name_, folder_->fd()) &&
               mutex_.lock() != base::lock_result_t::failed) {
        // Only looked up, and nobody has a table: the mutex this instance
        // made goes too (a process that opened it meanwhile opens it again
        // after its lock).
        if (!base::shared_memory_t::exists(table_name_, folder_->fd()))
            base::shared_memory_t::remove(mutex_name_, folder_->fd());
        mutex_.unlock();
    }
    table_.close();
    mutex_.close();
    (void)rmdir(folder_->path().c_str());  // only when nothing else is left there
}

qipc_process_slot_t* qipc_object_storage_t::slots() const {
    return static_cast<qipc_process_slot_t*>(table_.address());
}

void qipc_object_storage_t::free_slot(qipc_process_slot_t& slot) {
    const qipc_process_slot_t copy = slot;
    segments_.erase(copy.process_id);
    if (copy.slot_count <= max_entries)
        base::shared_memory_t::remove(segment_name(copy.process_id, copy.slot_count),
                                      folder_->fd());
    slot = qipc_process_slot_t();
}

void qipc_object_storage_t::claim_slot() {
    if (own_slot_ >= 0)
        return;
    const uint32_t bytes = process_slots * sizeof(qipc_process_slot_t);
    if (!table_.open_or_create(table_name_, bytes) || table_.size() < bytes) {
        logger_.error("storage table %s cannot be had", table_name_.system_name().c_str());
        table_.close();
        throw except_t(object_storage_error);
    }
    qipc_process_slot_t* table = slots();
    int32_t chosen = -1;
    if (table_.created()) {
        memset(table_.address(), 0, bytes);
        chosen = 0;
    } else {
        for (uint32_t i = 0; i < process_slots; ++i) {
            const qipc_process_slot_t slot = table[i];
            if (slot.process_id == pid_)
                continue;
            if (slot.process_id != 0 && is_process_alive(int32_t(slot.process_id)))
                continue;
            if (slot.process_id != 0)
                free_slot(table[i]);
            if (chosen < 0)
                chosen = int32_t(i);
        }
    }
    if (table_.broken() || chosen < 0) {
        logger_.error("storage table %s: no free slot", table_name_.system_name().c_str());
        table_.close();
        throw except_t(object_storage_error);
    }
    own_count_ = initial_slots;
    table[chosen].process_id = pid_;
    table[chosen].slot_count = own_count_;
    own_slot_ = chosen;
}

void qipc_object_storage_t::open_own() {
    if (own_)
        return;
    auto segment = std::make_unique<base::shared_memory_t>();
    segment->set_quiet(true);
    segment->set_folder(folder_->fd());
    segment->set_access(published_mode(), -1);
    const base::object_name_t name = segment_name(pid_, own_count_);
    const uint32_t bytes = own_count_ * uint32_t(sizeof(qipc_object_entry_t));
    if (!segment->open_or_create(name, bytes) || segment->size() < bytes) {
        logger_.error("storage segment %s cannot be had", name.system_name().c_str());
        throw except_t(object_storage_error);
    }
    memset(segment->address(), 0, bytes);
    own_ = std::move(segment);
}

bool qipc_object_storage_t::store(const base::guid_t& id, const rpc_stub_address_t& address) {
    if (!id.is_set()) {
        logger_.error("store of an empty object id");
        throw except_t(e_invalidarg);
    }
    lock_t hold(*this);
    claim_slot();
    open_own();
    qipc_object_entry_t* entries = entries_of(*own_);
    int64_t free_at = -1;
    for (uint32_t i = 0; i < own_count_; ++i) {
        if (entries[i].id == id)
            return false;
        if (free_at < 0 && !entries[i].id.is_set())
            free_at = i;
    }
    if (free_at < 0) {
        rpc_stub_address_t other;
        if (lookup(id, other, true))
            return false;
        // Grow: a new segment under the new count, then the old one goes.
        const uint32_t count = own_count_ + growth_step;
        auto segment = std::make_unique<base::shared_memory_t>();
        segment->set_quiet(true);
        segment->set_folder(folder_->fd());
        segment->set_access(published_mode(), -1);
        const base::object_name_t name = segment_name(pid_, count);
        const uint32_t bytes = count * uint32_t(sizeof(qipc_object_entry_t));
        if (count > max_entries || !segment->open_or_create(name, bytes) ||
            segment->size() < bytes) {
            logger_.error("storage segment %s cannot be had", name.system_name().c_str());
            throw except_t(object_storage_error);
        }
        memset(segment->address(), 0, bytes);
        memcpy(segment->address(), own_->address(), own_count_ * sizeof(qipc_object_entry_t));
        base::shared_memory_t::remove(own_->name(), folder_->fd());
        own_ = std::move(segment);
        free_at = own_count_;
        own_count_ = count;
        slots()[own_slot_].slot_count = count;
        entries = entries_of(*own_);
    }
    publish_entry(entries[free_at], id, address);
    return true;
}

const base::shared_memory_t* qipc_object_storage_t::mapped_segment(
    segment_cache_t& cache, int folder, uint32_t uid, const qipc_process_slot_t& slot) {
    const base::object_name_t name = segment_name(uid, slot.process_id, slot.slot_count);
    const base::string_t file = name.system_name();
    // A segment that grew has another name; one of an ended process that
    // a later one with the same pid made anew is another file.
    struct stat info;
    if (fstatat(folder, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        cache.erase(slot.process_id);
        return nullptr;
    }
    auto known = cache.find(slot.process_id);
    if (known != cache.end() && known->second.count == slot.slot_count &&
        known->second.inode == uint64_t(info.st_ino))
        return known->second.segment.get();
    cache.erase(slot.process_id);
    // Slots freed by their own processes leave their pids here: a full
    // cache starts again rather than growing with every pid ever seen.
    if (cache.size() >= process_slots)
        cache.clear();
    auto segment = std::make_unique<base::shared_memory_t>();
    segment->set_quiet(true);
    segment->set_folder(folder);
    // Root's segments are only read from a user's process.
    const bool opened =
        uid == geteuid() ? segment->open_existing(name) : segment->open_read_only(name);
    if (!opened || segment->size() < slot.slot_count * sizeof(qipc_object_entry_t))
        return nullptr;
    segment->close_descriptor();
    // Replaced between the look and the open: taken again next time.
    struct stat again;
    if (fstatat(folder, file.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
        again.st_ino != info.st_ino)
        return nullptr;
    cached_segment_t& entry = cache[slot.process_id];
    entry.count = slot.slot_count;
    entry.inode = uint64_t(info.st_ino);
    entry.segment = std::move(segment);
    return entry.segment.get();
}

bool qipc_object_storage_t::search(const qipc_process_slot_t& slot, const base::guid_t& id,
                                   rpc_stub_address_t& out) {
    // Counts come from a table other processes write.
    if (slot.slot_count == 0 || slot.slot_count > max_entries)
        return false;
    const base::shared_memory_t* segment =
        slot.process_id == pid_ && own_ && slot.slot_count == own_count_
            ? own_.get()
            : mapped_segment(segments_, folder_->fd(), uint32_t(geteuid()), slot);
    if (!segment)
        return false;
    const auto* entries = static_cast<const qipc_object_entry_t*>(segment->address());
    for (uint32_t i = 0; i < slot.slot_count; ++i) {
        const qipc_object_entry_t entry = entries[i];
        if (segment->broken())
            return false;
        if (entry.id == id) {
            out = from_entry(entry);
            return true;
        }
    }
    return false;
}

int qipc_object_storage_t::root_folder() {
    // Root's folder, only as root made it: never made or taken from here
    // (a path descriptor: a user may search root's folder, never read it).
    // Kept while the path names the same folder; a new one (root's last
    // process removed the old) starts the cache again.
    const base::string_t path = qipc_folder_path(0);
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        drop_root_view();
        return -1;
    }
    if (root_.folder >= 0 && uint64_t(info.st_ino) == root_.folder_inode)
        return root_.folder;
    drop_root_view();
    const int folder = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return -1;
    if (fstat(folder, &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0) {
        ::close(folder);
        return -1;
    }
    root_.folder = folder;
    root_.folder_inode = uint64_t(info.st_ino);
    return folder;
}

void qipc_object_storage_t::drop_root_view() {
    if (root_.folder >= 0)
        ::close(root_.folder);
    root_.folder = -1;
    root_.folder_inode = 0;
    root_.table.reset();
    root_.table_inode = 0;
    root_.segments.clear();
}

const qipc_process_slot_t* qipc_object_storage_t::root_table(int folder) {
    const base::object_name_t name = table_name(0);
    struct stat info;
    if (fstatat(folder, name.system_name().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        root_.table.reset();
        return nullptr;
    }
    if (!root_.table || root_.table_inode != uint64_t(info.st_ino) || root_.table->broken()) {
        root_.table.reset();
        auto table = std::make_unique<base::shared_memory_t>();
        table->set_quiet(true);
        table->set_folder(folder);
        if (!table->open_read_only(name) ||
            table->size() < process_slots * sizeof(qipc_process_slot_t))
            return nullptr;
        table->close_descriptor();
        struct stat again;
        if (fstatat(folder, name.system_name().c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
            again.st_ino != info.st_ino)
            return nullptr;
        root_.table = std::move(table);
        root_.table_inode = uint64_t(info.st_ino);
    }
    return static_cast<const qipc_process_slot_t*>(root_.table->address());
}

bool qipc_object_storage_t::lookup_in_root(const base::guid_t& id, rpc_stub_address_t& out) {
    // Root's folder, table and segments stay mapped between lookups while
    // they are the same files, as other processes' segments do. Apartments
    // on other threads look up through the same instance.
    std::lock_guard<std::mutex> hold(root_guard_);
    const int folder = root_folder();
    if (folder < 0)
        return false;
    const qipc_process_slot_t* slots = root_table(folder);
    if (!slots)
        return false;
    for (uint32_t i = 0; i < process_slots; ++i) {
        const qipc_process_slot_t slot = slots[i];
        if (root_.table->broken())
            return false;
        // Counts come from root's table; a count that does not fit its
        // segment is skipped.
        if (slot.process_id == 0 || slot.slot_count == 0 || slot.slot_count > max_entries)
            continue;
        // A root process that ended left its slot for root to free; its
        // entries name nobody.
        if (kill(pid_t(slot.process_id), 0) != 0 && errno != EPERM)
            continue;
        const base::shared_memory_t* segment = mapped_segment(root_.segments, folder, 0, slot);
        if (!segment)
            continue;
        const auto* entries = static_cast<const qipc_object_entry_t*>(segment->address());
        for (uint32_t e = 0; e < slot.slot_count; ++e) {
            // Root writes the id last and clears it first, inside an odd
            // version: an entry whose id and even version read the same
            // before and after its copy is whole.
            for (int attempt = 0; attempt < 3; ++attempt) {
                const uint32_t before = __atomic_load_n(version_of(entries[e]), __ATOMIC_ACQUIRE);
                qipc_object_entry_t entry;
                memcpy(&entry, &entries[e], sizeof(entry));
                std::atomic_thread_fence(std::memory_order_acquire);
                base::guid_t again;
                memcpy(&again, &entries[e].id, sizeof(again));
                const uint32_t after = __atomic_load_n(version_of(entries[e]), __ATOMIC_RELAXED);
                if (segment->broken())
                    return false;
                if (!(entry.id == id))
                    break;
                if (again == entry.id && before == after && (before & 1) == 0) {
                    if (!is_process_alive(int32_t(slot.process_id)))
                        break;
                    out = from_entry(entry);
                    return true;
                }
            }
        }
    }
    return false;
}

bool qipc_object_storage_t::lookup(const base::guid_t& id, rpc_stub_address_t& out, bool skip_own) {
    if (!id.is_set()) {
        logger_.error("lookup of an empty object id");
        throw except_t(e_invalidarg);
    }
    // A user's process finds what root publishes first (without root's
    // mutex, which no user may hold), then what its own user publishes.
    if (geteuid() != 0 && lookup_in_root(id, out))
        return true;
    lock_t hold(*this);
    claim_slot();
    qipc_process_slot_t* table = slots();
    for (uint32_t i = 0; i < process_slots; ++i) {
        const qipc_process_slot_t slot = table[i];
        if (slot.process_id == 0 || (skip_own && slot.process_id == pid_))
            continue;
        const bool other = slot.process_id != pid_;
        // Signal 0 alone on the way (no /proc read per publisher); the
        // whole test (a zombie or an exiting process has ended) before an
        // entry is given out.
        if (other && kill(pid_t(slot.process_id), 0) != 0 && errno != EPERM) {
            free_slot(table[i]);
            continue;
        }
        if (!search(slot, id, out))
            continue;
        if (other && !is_process_alive(int32_t(slot.process_id))) {
            free_slot(table[i]);
            continue;
        }
        return true;
    }
    return false;
}

bool qipc_object_storage_t::remove(const base::guid_t& id) {
    if (!id.is_set()) {
        logger_.error("remove of an empty object id");
        throw except_t(e_invalidarg);
    }
    lock_t hold(*this);
    if (!own_)
        return false;
    qipc_object_entry_t* entries = entries_of(*own_);
    for (uint32_t i = 0; i < own_count_; ++i) {
        if (entries[i].id == id) {
            entries[i].id.clear();
            return true;
        }
    }
    return false;
}

void qipc_object_storage_t::remove_by_address(const rpc_address_t& address) {
    lock_t hold(*this);
    if (!own_)
        return;
    qipc_object_entry_t* entries = entries_of(*own_);
    for (uint32_t i = 0; i < own_count_; ++i) {
        const qipc_object_entry_t& e = entries[i];
        if (e.owner_thread == address.thread_id && e.owner_process == address.process_id &&
            e.owner_fiber == address.fiber && e.owner_client == address.client_id)
            entries[i].id.clear();
    }
}

}  // namespace quiver
