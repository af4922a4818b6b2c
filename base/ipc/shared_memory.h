// base/ipc/shared_memory.h: a POSIX shared-memory object (listed in /dev/shm
// under its system name, or a file of a checked folder on tmpfs) mapped
// read/write.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "base/ipc/object_name.h"
#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/system/sigbus_guard.h"
#include "base/text/string.h"

namespace base {

// Reference-counted; used by one owner at a time (not synchronised).
// Objects are never removed by close or destruction: they outlive the
// processes that use them until someone calls remove().
//
// Other processes may write and resize the object: every mapping is
// guarded (base/system/sigbus_guard.h), so a peer that shrinks it cannot crash
// this process; the mapping then reads zeros and broken() is true. An
// object owned by another user than root, this process's user or the
// allowed owner is refused (or, with set_replace_foreign, removed and made
// anew).
class shared_memory_t : public ref_counted_t {
public:
    enum open_mode_t : uint32_t {
        open_or_create_mode = 0,
        create_mode = 1,  // fails when the object exists
        open_existing_mode = 2,
    };

    // Permission bits given to a newly created object: shared between the
    // root service and the users' processes, never executable.
    static constexpr uint32_t default_permissions = 0666;

    shared_memory_t();  // closed
    // Closed, then open(name, mode, size); test is_valid() afterwards.
    shared_memory_t(const object_name_t& name, open_mode_t mode, uint32_t size);
    // Takes over the mapping, descriptor and flags; the source is left
    // closed with an empty system name. The object name is not taken.
    shared_memory_t(shared_memory_t&& other) noexcept;
    shared_memory_t(const shared_memory_t&) = delete;
    shared_memory_t& operator=(const shared_memory_t&) = delete;
    ~shared_memory_t() override;  // close()

    // Closes what is open, then maps the object of `name`. Creating modes
    // need size > 0 (0 is logged at level explode). Creation is exclusive
    // (only one process ever sees created() for an object) and sets the
    // permissions and owner of set_access. The mapping has the size the
    // object has, so an opener sees the creator's size whatever it asked
    // for. create_mode on an existing object logs an error, removes that
    // object and fails. Failures return false and leave the segment closed.
    // An existing object of an untrusted owner is refused with a log line
    // naming the owner.
    bool open(const object_name_t& name, open_mode_t mode, uint32_t size);
    bool open_or_create(const object_name_t& name, uint32_t size);
    bool create(const object_name_t& name, uint32_t size);
    bool open_existing(const object_name_t& name);
    // Maps an existing object for reading only (an object its owner lets
    // others read but not write). Nothing may be written through it.
    bool open_read_only(const object_name_t& name);

    // Unmaps and closes; the object stays.
    void close();
    // Keeps the mapping and closes the descriptor, which a process that
    // maps many objects would otherwise run out of. unlinked() is false
    // from then on.
    void close_descriptor();
    bool is_valid() const { return (fd_ != -1 || mapped_only_) && address_ != nullptr; }
    // The mapping (null when closed) and its length in bytes.
    void* address() const { return address_; }
    uint32_t size() const { return size_; }
    // This process created the object in the last open.
    bool created() const { return created_; }
    // A failure to create the object is not logged.
    void set_quiet(bool quiet) { quiet_ = quiet; }
    // Objects this process creates get their memory at creation
    // (posix_fallocate): a full tmpfs fails the creation instead of a
    // later write into the mapping.
    void set_preallocate(bool preallocate) { preallocate_ = preallocate; }
    // Copies min(length, size()) bytes to the start of the mapping; nothing
    // when closed.
    void copy_in(const void* bytes, uint32_t length);
    // The object was removed (no name leads to it any more) while this
    // process still maps it; false when closed.
    bool unlinked() const;
    // Another process shrank the object under the mapping: its contents are
    // gone and it reads zeros. Look after each access of peer data.
    bool broken() const { return guard_.broken(); }

    // Objects owned by `uid` are trusted too (root's processes opening the
    // objects of one user). -1: only root and this process's user.
    void set_allowed_owner(int32_t uid) { allowed_owner_ = uid; }
    // Creating opens remove an existing object of an untrusted owner
    // (logged with its uid) and create their own, exclusively: for a root
    // process whose objects another user may have planted.
    void set_replace_foreign(bool replace) { replace_foreign_ = replace; }

    // Objects are files inside the folder of `folder_fd` (a checked
    // folder, base/ipc/private_folder.h), reached relative to it without
    // following links, instead of names in /dev/shm; -1 goes back to
    // /dev/shm. The descriptor must outlive the opens. Before open.
    void set_folder(int folder_fd) { folder_fd_ = folder_fd; }

    // Applies to objects this process creates from now on: `permissions`
    // (no bits above 0666 are kept) and, when owner_uid >= 0, the owner
    // (for a root process that creates an object for one peer: 0600 and
    // the peer's uid).
    void set_access(uint32_t permissions, int32_t owner_uid);

    const object_name_t& name() const { return name_; }
    const string_t& system_name() const { return system_name_; }

    // Removes the object of `name` (shm_unlink; unlinkat inside the folder
    // of `folder_fd`). True when it existed.
    static bool remove(const object_name_t& name, int folder_fd = -1);
    // Whether an object of `name` exists (in the folder of `folder_fd`).
    static bool exists(const object_name_t& name, int folder_fd = -1);

private:
    bool map_descriptor(bool just_created);
    // shm_open, or openat in the folder: never through a link, never
    // blocking on a FIFO, and only a regular file is kept.
    int open_object(const string_t& path, int flags, mode_t mode) const;
    void unlink_object(const string_t& path) const;
    // Opens the existing object with `flags` and checks its owner.
    bool open_existing_as(const string_t& path, int flags);
    // Whether an object owned by `uid` may be used.
    bool owner_trusted(uint32_t uid) const;

    logger_t logger_;
    uint32_t size_ = 0;
    bool created_ = false;
    void* address_ = nullptr;
    bool quiet_ = false;
    bool preallocate_ = false;
    object_name_t name_;
    string_t system_name_;
    int32_t fd_ = -1;
    int32_t folder_fd_ = -1;
    bool mapped_only_ = false;  // close_descriptor
    bool read_only_ = false;
    uint32_t permissions_ = default_permissions;
    int32_t owner_uid_ = -1;
    int32_t allowed_owner_ = -1;
    bool replace_foreign_ = false;
    sigbus_guard_t guard_;
};

}  // namespace base
