#include "quiver/interproc/qipc_channel.h"

#include <dirent.h>
#include <linux/futex.h>
#include <stddef.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/ipc/private_folder.h"
#include "base/memory/shared_buffer.h"
#include "base/system/folders.h"
#include "base/time/clock.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_handshake.h"
#include "quiver/interproc/qipc_names.h"
#include "quiver/records.h"

namespace quiver {

namespace {

constexpr uint32_t page_bytes = 4096;
// Bytes read in one shrink window above which traffic counts as heavy.
constexpr uint64_t heavy_window_bytes = 64 * 1024;

uint32_t round_up_page(uint64_t bytes) {
    return uint32_t((bytes + page_bytes - 1) / page_bytes * page_bytes);
}

// Pending bytes of a checked block.
uint32_t used_of(const qipc_control_block_t& block) {
    return block.write_pos >= block.read_pos ? block.write_pos - block.read_pos
                                             : block.capacity - block.read_pos + block.write_pos;
}

uint32_t advance(uint32_t pos, uint64_t bytes, uint32_t capacity) {
    return uint32_t((pos + bytes) % capacity);
}

// Copies into and out of a ring of `capacity` bytes, wrapping at its end.
void ring_write(uint8_t* ring, uint32_t capacity, uint32_t pos, const void* from, uint32_t bytes) {
    const uint32_t first = std::min(bytes, capacity - pos);
    memcpy(ring + pos, from, first);
    if (bytes > first)
        memcpy(ring, static_cast<const uint8_t*>(from) + first, bytes - first);
}

void ring_read(const uint8_t* ring, uint32_t capacity, uint32_t pos, void* to, uint32_t bytes) {
    const uint32_t first = std::min(bytes, capacity - pos);
    memcpy(to, ring + pos, first);
    if (bytes > first)
        memcpy(static_cast<uint8_t*>(to) + first, ring, bytes - first);
}

// Zeroes `bytes` of the ring from `pos`: a record read leaves nothing of
// the call's arguments (passwords, tokens) in shared memory.
void ring_zero(uint8_t* ring, uint32_t capacity, uint32_t pos, uint64_t bytes) {
    const uint32_t n = uint32_t(std::min<uint64_t>(bytes, capacity));
    const uint32_t first = std::min(n, capacity - pos);
    memset(ring + pos, 0, first);
    if (n > first)
        memset(ring, 0, n - first);
}

// Creates `name` exclusively with `size` bytes; a leftover of an earlier
// incarnation under the same name is removed and the creation tried once
// more.
std::unique_ptr<base::shared_memory_t> create_segment(const base::object_name_t& name,
                                                      uint32_t size, int32_t owner, int folder) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto segment = std::make_unique<base::shared_memory_t>();
        segment->set_quiet(true);
        segment->set_preallocate(true);  // a full tmpfs fails here, not in a copy
        segment->set_folder(folder);
        segment->set_access(qipc_owner_only, owner);
        if (segment->create(name, size)) {
            segment->close_descriptor();  // the mapping is all a queue needs
            return segment;
        }
        base::shared_memory_t::remove(name, folder);
    }
    return nullptr;
}

}  // namespace

// The lock of one operation; released on every way out.
struct qipc_channel_t::held_t {
    explicit held_t(qipc_channel_t& c) : channel(c) {}
    held_t(const held_t&) = delete;
    held_t& operator=(const held_t&) = delete;
    ~held_t() { channel.release_lock(); }
    qipc_channel_t& channel;
};

void qipc_channel_t::release_lock() {
    if (locked_)
        mutex_.unlock();
    locked_ = false;
}

qipc_channel_t::qipc_channel_t(uint32_t flags, const base::string_t& name)
    : logger_("qipc_channel"),
      mutex_name_(qipc_object_name(base::string_t::format("qipc_%s_mtx", name.c_str()))),
      control_name_(qipc_object_name(base::string_t::format("qipc_%s_ctrl", name.c_str()))),
      queue_base_(qipc_object_name(base::string_t::format("qipc_%s_queue", name.c_str()))) {
    init_names(flags);
}

qipc_channel_t::qipc_channel_t(uint32_t flags, const rpc_address_t& receiver,
                               const rpc_address_t& sender)
    : logger_("qipc_channel") {
    const base::string_t pair = base::string_t::format("%s_%s", qipc_address_text(receiver).c_str(),
                                                       qipc_address_text(sender).c_str());
    mutex_name_ = qipc_object_name(base::string_t::format("qipcmtx_%s", pair.c_str()));
    control_name_ = qipc_object_name(base::string_t::format("qipcctrl_%s", pair.c_str()));
    queue_base_ = qipc_object_name(base::string_t::format("qipcq_%s", pair.c_str()));
    init_names(flags);
}

void qipc_channel_t::init_names(uint32_t flags) {
    peer_uid_ = uint32_t(geteuid());
    set_verbose(flags);
    mutex_.set_access(qipc_owner_only, -1);
    control_.set_access(qipc_owner_only, -1);
    control_.set_quiet(true);
}

qipc_channel_t::~qipc_channel_t() { close(false); }

void qipc_channel_t::set_peer_uid(uint32_t uid) {
    peer_uid_ = uid;
    if (uid == geteuid())
        return;
    // The peer's objects are trusted; root gives what it makes for a
    // user's pair to that user, so both ends can open and remove them.
    allowed_owner_ = int32_t(uid);
    mutex_.set_allowed_owner(allowed_owner_);
    control_.set_allowed_owner(allowed_owner_);
    if (geteuid() == 0 && uid != 0) {
        created_owner_ = int32_t(uid);
        mutex_.set_access(qipc_owner_only, created_owner_);
        control_.set_access(qipc_owner_only, created_owner_);
    }
}

void qipc_channel_t::set_verbose(uint32_t flags) {
    logger_.set_verbose((flags & qipc_verbose_flag) != 0);
}

namespace {

// Runs `work` on the pair folder of a peer of `peer_uid` when it exists
// (never made for this: a folder that is gone holds nothing), then takes
// the folder away if that left it empty.
void in_pair_folder(uint32_t peer_uid, const std::function<void(int)>& work) {
    const uid_t uid = geteuid() != 0 ? geteuid() : uid_t(peer_uid);
    if (!base::is_directory(qipc_folder_path(uid)))
        return;
    base::private_folder_t folder;
    if (!qipc_open_pair_folder(uid_t(peer_uid), folder))
        return;
    work(folder.fd());
    (void)rmdir(folder.path().c_str());  // only when nothing else is left there
}

// Unlinks every entry of `folder` whose name `matches`.
void remove_entries(int folder, const std::function<bool(const std::string&)>& matches) {
    const int listing = dup(folder);
    DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (dirent* e = readdir(entries))
        if (matches(e->d_name))
            (void)unlinkat(folder, e->d_name, 0);
    closedir(entries);
}

bool starts_with(const std::string& text, const std::string& stem) {
    return text.compare(0, stem.size(), stem) == 0;
}

}  // namespace

void qipc_channel_t::remove_pair_objects(const rpc_address_t& receiver, const rpc_address_t& sender,
                                         uint32_t peer_uid) {
    in_pair_folder(peer_uid, [&](int folder) {
        qipc_channel_t pair(0, receiver, sender);
        base::shared_memory_t::remove(pair.mutex_name_, folder);
        base::shared_memory_t::remove(pair.control_name_, folder);
        // Whatever generation the queue had reached.
        const std::string start = std::string(pair.queue_name(0).system_name().c_str());
        const std::string stem = start.substr(0, start.size() - 1);
        remove_entries(folder, [&](const std::string& name) {
            return starts_with(name, stem) && name.size() > stem.size() &&
                   name.find_first_not_of("0123456789", stem.size()) == std::string::npos;
        });
    });
}

void qipc_channel_t::remove_process_objects(uint32_t pid, uint32_t peer_uid) {
    in_pair_folder(peer_uid, [&](int folder) {
        // The queues it received through, from any sender, and its
        // gateway sockets: "<kind>_<pid>_..." of each apartment it had.
        std::vector<std::string> stems;
        for (const char* kind : {"qipcmtx", "qipcctrl", "qipcq"})
            stems.push_back(qipc_object_name(base::string_t::format("%s_%u_", kind, unsigned(pid)))
                                .system_name()
                                .c_str());
        // Sockets carry no product prefix: the folder is the product's.
        stems.push_back("qipcgw_" + std::to_string(pid) + "_");
        remove_entries(folder, [&](const std::string& name) {
            return std::any_of(stems.begin(), stems.end(),
                               [&](const std::string& stem) { return starts_with(name, stem); });
        });
    });
}

void qipc_channel_t::open_folder(int32_t failure) {
    if (folder_ && folder_->is_open())
        return;
    folder_ = qipc_shared_pair_folder(uid_t(peer_uid_));
    if (!folder_)
        throw except_t(failure);
    mutex_.set_folder(folder_->fd());
    control_.set_folder(folder_->fd());
}

int qipc_channel_t::folder_fd() const { return folder_ ? folder_->fd() : -1; }

base::string_t qipc_channel_t::folder_path() const {
    return folder_ ? folder_->path() : base::string_t();
}

base::object_name_t qipc_channel_t::queue_name(uint32_t generation) const {
    return queue_base_.with_suffix(base::string_t::format("%u", generation));
}

base::string_t qipc_channel_t::queue_system_name(uint32_t generation) const {
    return queue_name(generation).system_name();
}

void qipc_channel_t::lock(held_t& held) {
    const base::lock_result_t result = mutex_.lock();
    if (result == base::lock_result_t::failed)
        break_channel("mutex not obtained");
    (void)held;
    locked_ = true;
    if (result == base::lock_result_t::recovered)
        break_channel("mutex holder died");
}

void qipc_channel_t::create() {
    if (open_)
        return;
    open_folder(rpc_mailbox_error);
    if (!mutex_.open(mutex_name_)) {
        logger_.error("mutex %s cannot be opened", mutex_name_.system_name().c_str());
        throw except_t(resource_error);
    }
    mutex_.close_descriptor();
    held_t held(*this);
    if (mutex_.lock() == base::lock_result_t::failed) {
        logger_.error("mutex %s not obtained", mutex_name_.system_name().c_str());
        throw except_t(rpc_mailbox_error);
    }
    locked_ = true;
    // A block of an earlier incarnation is rewritten whole.
    if (!control_.open_or_create(control_name_, sizeof(qipc_control_block_t)) ||
        control_.size() < sizeof(qipc_control_block_t)) {
        logger_.error("control block %s cannot be made", control_name_.system_name().c_str());
        control_.close();
        throw except_t(rpc_mailbox_error);
    }
    control_.close_descriptor();
    queue_ = create_segment(queue_name(0), initial_capacity, created_owner_, folder_fd());
    if (!queue_) {
        logger_.error("queue %s cannot be made", queue_system_name(0).c_str());
        control_.close();
        throw except_t(rpc_mailbox_error);
    }
    qipc_control_block_t block;
    block.capacity = initial_capacity;
    block.version = version;
    block.min_version = min_version;
    write_block(block);
    generation_ = 0;
    mapped_generation_ = 0;
    last_capacity_ = initial_capacity;
    high_water_ = initial_capacity;
    open_ = true;
    owner_ = true;
    broken_ = false;
}

void qipc_channel_t::open() {
    if (open_)
        return;
    // A sender never makes an object: without an owner there is no queue.
    // Nor a folder: without one there is no owner either.
    if (!base::is_directory(qipc_folder_path(geteuid() != 0 ? geteuid() : uid_t(peer_uid_))))
        throw except_t(rpc_e_disconnected);
    open_folder(rpc_e_disconnected);
    if (!base::shared_memory_t::exists(control_name_, folder_fd()))
        throw except_t(rpc_e_disconnected);
    // Only an existing mutex: the owner may remove its objects between any
    // look and the open, and a mutex made here would then be left behind.
    if (!mutex_.open_existing(mutex_name_))
        throw except_t(rpc_e_disconnected);
    mutex_.close_descriptor();
    broken_ = false;
    held_t held(*this);
    lock(held);
    if (!control_.open_existing(control_name_))
        throw except_t(rpc_e_disconnected);
    control_.close_descriptor();
    if (control_.size() < sizeof(qipc_control_block_t))
        break_channel("control block too small");
    open_ = true;
    generation_ = 0;
    qipc_control_block_t block;
    memcpy(&block, control_.address(), sizeof(block));
    if (control_.broken())
        break_channel("control block truncated");
    if (block.capacity == 0) {
        unmap();
        throw except_t(rpc_e_disconnected);
    }
    generation_ = block.generation;
    if (!map_generation(block.generation, block.capacity))
        break_channel("queue segment missing or too small");
    last_capacity_ = block.capacity;
    (void)resync(block);
}

bool qipc_channel_t::map_generation(uint32_t generation, uint32_t capacity) {
    auto segment = std::make_unique<base::shared_memory_t>();
    segment->set_quiet(true);
    segment->set_folder(folder_fd());
    segment->set_allowed_owner(allowed_owner_);
    if (capacity > max_capacity || !segment->open_existing(queue_name(generation)) ||
        segment->size() < capacity)
        return false;
    segment->close_descriptor();
    queue_ = std::move(segment);
    mapped_generation_ = generation;
    return true;
}

bool qipc_channel_t::resync(qipc_control_block_t& block) {
    memcpy(&block, control_.address(), sizeof(block));
    if (control_.broken())
        break_channel("control block truncated");
    if (block.read_pos >= block.capacity || block.write_pos >= block.capacity)
        break_channel("positions outside the queue");
    if (block.capacity > max_capacity)
        break_channel("capacity above the limit");
    if (block.backup_saved != 0)
        break_channel("backup flag set");
    if (block.generation < generation_)
        break_channel("generation went back");
    if (block.generation == generation_) {
        if (!queue_ || block.capacity > queue_->size() || queue_->broken())
            break_channel("capacity beyond the mapped segment");
        return false;
    }
    block.moved_pending = 0;
    logger_.verbose("queue %s %s from %u to %u bytes", queue_base_.system_name().c_str(),
                    block.capacity > last_capacity_ ? "increased" : "decreased", last_capacity_,
                    block.capacity);
    if (!map_generation(block.generation, block.capacity))
        break_channel("queue segment missing or too small");
    generation_ = block.generation;
    last_capacity_ = block.capacity;
    return true;
}

void qipc_channel_t::write_block(const qipc_control_block_t& block) {
    memcpy(control_.address(), &block, sizeof(block));
}

void qipc_channel_t::move_to(qipc_control_block_t& block, uint32_t capacity, bool by_sender) {
    const uint32_t next = block.generation + 1;
    std::unique_ptr<base::shared_memory_t> segment =
        create_segment(queue_name(next), capacity, created_owner_, folder_fd());
    if (!segment) {
        logger_.error("queue %s cannot be made", queue_system_name(next).c_str());
        throw except_t(rpc_mailbox_error);
    }
    const uint32_t pending = used_of(block);
    ring_read(static_cast<const uint8_t*>(queue_->address()), block.capacity, block.read_pos,
              segment->address(), pending);
    if (queue_->broken()) {
        base::shared_memory_t::remove(queue_name(next), folder_fd());
        break_channel("queue segment truncated");
    }
    if (segment->broken()) {
        // No room left in shared memory: the queue stays as it was.
        base::shared_memory_t::remove(queue_name(next), folder_fd());
        logger_.error("queue %s: no room for %u bytes", queue_system_name(next).c_str(), capacity);
        throw except_t(rpc_mailbox_error);
    }
    const uint32_t old = block.generation;
    last_capacity_ = capacity;
    block.generation = next;
    block.capacity = capacity;
    block.read_pos = 0;
    block.write_pos = pending;
    block.moved_pending = by_sender && pending > 0 ? 1 : 0;
    write_block(block);
    generation_ = next;
    mapped_generation_ = next;
    queue_ = std::move(segment);
    // A party still mapping the old generation keeps a valid mapping
    // until its next resync.
    base::shared_memory_t::remove(queue_name(old), folder_fd());
}

namespace {

uint32_t* read_pos_word(void* control) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(control) +
                                       offsetof(qipc_control_block_t, read_pos));
}

}  // namespace

void qipc_channel_t::sleep_while_read_at(uint32_t seen) {
    // Bounded: a wake-up lost to a race, or never sent by a spoiled peer,
    // costs a millisecond. A truncated block fails the call at once.
    const timespec limit{0, 1000000};
    (void)syscall(SYS_futex, read_pos_word(control_.address()), FUTEX_WAIT, seen, &limit, nullptr,
                  0);
}

void qipc_channel_t::wake_sleeping_senders() {
    (void)syscall(SYS_futex, read_pos_word(control_.address()), FUTEX_WAKE, INT32_MAX, nullptr,
                  nullptr, 0);
}

bool qipc_channel_t::looks_pending() const {
    if (!open_ || !owner_)
        return false;
    if (staged_at_ < staged_.size())
        return true;
    // Two words a sender writes under the mutex: a torn pair only makes a
    // wrong guess.
    auto* control = static_cast<uint8_t*>(control_.address());
    const uint32_t read_pos =
        std::atomic_ref<uint32_t>(*read_pos_word(control)).load(std::memory_order_relaxed);
    const uint32_t write_pos =
        std::atomic_ref<uint32_t>(
            *reinterpret_cast<uint32_t*>(control + offsetof(qipc_control_block_t, write_pos)))
            .load(std::memory_order_relaxed);
    return read_pos != write_pos;
}

std::function<void()>& qipc_channel_t::copy_hook() {
    static std::function<void()> hook;
    return hook;
}

namespace {
std::atomic<int64_t> reader_stall{4000};
}  // namespace

int64_t qipc_channel_t::reader_stall_us() { return reader_stall.load(std::memory_order_relaxed); }

void qipc_channel_t::set_reader_stall_us(int64_t us) {
    reader_stall.store(us, std::memory_order_relaxed);
}

void qipc_channel_t::wait_for_writer(held_t& held, qipc_control_block_t& block) {
    // The bytes at write_pos belong to another sender's copy until it
    // publishes them. One that never does breaks the channel, as a held
    // mutex does.
    if (block.writing == 0)
        return;
    const base::stopwatch_t waited;
    while (block.writing != 0) {
        if (waited.elapsed_us() >= int64_t(base::interprocess_mutex_t::lock_timeout_ms()) * 1000)
            break_channel("another sender's copy never ended");
        release_lock();
        std::this_thread::yield();
        lock(held);
        (void)resync(block);
    }
}

void qipc_channel_t::make_room(held_t& held, qipc_control_block_t& block, uint64_t record) {
    // Started only when there is no room: a push that fits reads no clock.
    std::optional<base::stopwatch_t> stalled_since;
    int64_t stalled_from_us = 0;
    uint32_t seen_read = block.read_pos;
    uint32_t seen_generation = block.generation;
    for (;;) {
        wait_for_writer(held, block);
        // An empty ring starts again at its front, whose pages are the ones
        // still in the caches. Nothing is pending, so the owner is copying
        // nothing out either.
        if (block.read_pos == block.write_pos) {
            block.read_pos = 0;
            block.write_pos = 0;
        }
        // Never filled to the last byte: equal positions mean empty.
        const uint64_t need = uint64_t(used_of(block)) + record + 1;
        if (need <= block.capacity)
            return;
        if (need > max_capacity) {
            logger_.error("queue full: %llu bytes needed", static_cast<unsigned long long>(need));
            throw except_t(rpc_mailbox_error);
        }
        // A sender far ahead of a reader that keeps reading waits for room
        // instead of growing the ring: a ring that stays small stays in the
        // caches of both ends, and one grown to tens of MiB is copied
        // through main memory. A reader that stops for reader_stall_us()
        // lets the ring grow as before, so no sender waits on a busy or
        // stuck reader for long; nor, in all, longer than a lock may wait,
        // on a reader that only pretends to read.
        if (!stalled_since)
            stalled_since.emplace();
        if (block.read_pos != seen_read || block.generation != seen_generation) {
            seen_read = block.read_pos;
            seen_generation = block.generation;
            stalled_from_us = stalled_since->elapsed_us();
        }
        const int64_t waited_us = stalled_since->elapsed_us();
        const bool reader_makes_room =
            block.capacity >= run_ahead_bytes && record + 1 <= block.capacity &&
            waited_us - stalled_from_us < reader_stall_us() &&
            waited_us < int64_t(base::interprocess_mutex_t::lock_timeout_ms()) * 1000;
        if (reader_makes_room) {
            // Asleep, as on a socket's full send buffer: a sender that
            // only yielded would compete for the processor like a busy
            // loop while the reader it waits for wants it.
            block.wake |= qipc_control_block_t::sender_waits;
            write_block(block);
            release_lock();
            sleep_while_read_at(block.read_pos);
            lock(held);
            (void)resync(block);
            continue;
        }
        // Doubling keeps a reader that lags behind a stream of small records
        // from making a generation per push.
        const uint32_t grown = std::min(
            max_capacity, round_up_page(std::max<uint64_t>(need, uint64_t(block.capacity) * 2)));
        logger_.verbose("queue %s: %llu bytes need %llu of %u", queue_base_.system_name().c_str(),
                        static_cast<unsigned long long>(record),
                        static_cast<unsigned long long>(need), block.capacity);
        move_to(block, grown, true);
        return;
    }
}

bool qipc_channel_t::push(const base::shared_buffer_t& buffer) {
    if (!open_)
        throw except_t(rpc_e_disconnected);
    const uint32_t length = buffer.size();
    if (length > max_record) {
        logger_.error("record of %u bytes refused", length);
        throw except_t(rpc_mailbox_error);
    }
    const uint64_t record = uint64_t(length) + 4;
    bool unlocked = length >= unlocked_copy_bytes;
    for (;;) {
        held_t held(*this);
        lock(held);
        qipc_control_block_t block;
        (void)resync(block);
        make_room(held, block, record);
        const uint32_t capacity = block.capacity;
        const uint32_t start = block.write_pos;
        uint8_t* ring = static_cast<uint8_t*>(queue_->address());
        if (unlocked) {
            // The free part of the ring is this sender's alone until it
            // publishes write_pos.
            block.writing = 1;
            write_block(block);
            release_lock();
            if (copy_hook())
                copy_hook()();
        }
        ring_write(ring, capacity, start, &length, 4);
        if (length > 0)
            ring_write(ring, capacity, advance(start, 4, capacity), buffer.data(), length);
        if (queue_->broken())
            break_channel("queue segment truncated");
        if (unlocked) {
            lock(held);
            const uint32_t generation = block.generation;
            (void)resync(block);
            block.writing = 0;
            if (block.generation != generation || block.write_pos != start) {
                // The owner moved the queue meanwhile: the copy went into
                // the old segment. Again, under the mutex.
                write_block(block);
                logger_.verbose("queue %s moved during a copy: copied again",
                                queue_base_.system_name().c_str());
                unlocked = false;
                continue;
            }
        }
        // The owner is told once; until a pop of its finds nothing, it
        // still comes for this record.
        const bool wake = (block.wake & qipc_control_block_t::owner_awake) == 0;
        block.wake |= qipc_control_block_t::owner_awake;
        block.write_pos = advance(start, record, capacity);
        write_block(block);
        return wake;
    }
}

void qipc_channel_t::track_shrink(qipc_control_block_t& block, bool remapped) {
    if (remapped) {
        if (shrink_watch_)
            shrink_watch_->restart();
        else
            shrink_watch_ = std::make_unique<base::stopwatch_t>();
        high_water_ = initial_capacity;
        window_bytes_ = 0;
        return;
    }
    if (!shrink_watch_)
        return;
    high_water_ = std::max(high_water_, used_of(block));
    if (shrink_watch_->elapsed_us() < shrink_interval_us)
        return;
    // Room for the high-water mark with the byte the ring never fills.
    uint32_t target = round_up_page(uint64_t(high_water_) + 1);
    // Only a queue at most half used in the window shrinks: one that a
    // steady stream keeps fuller would grow right back. While traffic
    // stays heavy (64 KiB read in the window) it shrinks no further than
    // the size at which senders wait for room: bursts that drain between
    // them would otherwise regrow through fresh segments, each page
    // faulted in anew, on every burst. A ring that grew while this side
    // stalled still comes back to that size, or it would be copied through
    // main memory for as long as the traffic lasts.
    const bool light = window_bytes_ < heavy_window_bytes;
    if (!light)
        target = std::max(target, run_ahead_bytes);
    if (target < block.capacity && target <= block.capacity / 2) {
        logger_.verbose("queue %s shrinks from %u to %u bytes", queue_base_.system_name().c_str(),
                        block.capacity, target);
        move_to(block, target, false);
    }
    if (block.capacity <= round_up_page(initial_capacity)) {
        shrink_watch_.reset();
    } else {
        high_water_ = initial_capacity;
        shrink_watch_->restart();
    }
    window_bytes_ = 0;
}

bool qipc_channel_t::take_staged(base::shared_buffer_t& buffer) {
    if (staged_at_ >= staged_.size())
        return false;
    uint32_t length = 0;
    memcpy(&length, staged_.data() + staged_at_, 4);
    if (!buffer.has_storage() || buffer.size() < length)
        buffer = base::shared_buffer_t(length);
    else
        buffer.truncate(length);
    if (length > 0)
        memcpy(buffer.data(), staged_.data() + staged_at_ + 4, length);
    staged_at_ += 4 + size_t(length);
    if (staged_at_ >= staged_.size()) {
        // The copies held call arguments (passwords): zeroed before reuse.
        explicit_bzero(staged_.data(), staged_.size());
        staged_.clear();
        staged_at_ = 0;
    }
    return true;
}

void qipc_channel_t::stage_following(qipc_control_block_t& block) {
    uint8_t* ring = static_cast<uint8_t*>(queue_->address());
    while (block.read_pos != block.write_pos && staged_.size() < stage_bytes) {
        const uint32_t used = used_of(block);
        uint32_t length = 0;
        if (used < 4)
            break_channel("record header past the pending bytes");
        ring_read(ring, block.capacity, block.read_pos, &length, 4);
        if (queue_->broken())
            break_channel("queue segment truncated");
        if (length > used - 4)
            break_channel("record length past the pending bytes");
        if (length >= unlocked_copy_bytes)
            break;  // copied on its own, without the mutex
        const size_t at = staged_.size();
        staged_.resize(at + 4 + length);
        memcpy(staged_.data() + at, &length, 4);
        ring_read(ring, block.capacity, advance(block.read_pos, 4, block.capacity),
                  staged_.data() + at + 4, length);
        ring_zero(ring, block.capacity, block.read_pos, uint64_t(length) + 4);
        block.read_pos = advance(block.read_pos, uint64_t(length) + 4, block.capacity);
        window_bytes_ += uint64_t(length) + 4;
    }
    if (queue_->broken())
        break_channel("queue segment truncated");
}

bool qipc_channel_t::pop(base::shared_buffer_t& buffer) {
    if (!open_)
        throw except_t(rpc_e_disconnected);
    if (take_staged(buffer))
        return true;
    held_t held(*this);
    lock(held);
    qipc_control_block_t block;
    const bool remapped = resync(block);
    if (owner_)
        track_shrink(block, remapped);
    if (block.read_pos == block.write_pos) {
        // Only the owner's empty pop means it is about to wait: a sender
        // that pushes after this rings.
        const bool asleep = owner_ && (block.wake & qipc_control_block_t::owner_awake) != 0;
        if (asleep)
            block.wake &= uint8_t(~qipc_control_block_t::owner_awake);
        if (remapped || asleep)
            write_block(block);
        return false;
    }
    const uint32_t used = used_of(block);
    const uint32_t capacity = block.capacity;
    const uint8_t* ring = static_cast<const uint8_t*>(queue_->address());
    uint32_t length = 0;
    if (used < 4)
        break_channel("record header past the pending bytes");
    ring_read(ring, capacity, block.read_pos, &length, 4);
    if (queue_->broken())
        break_channel("queue segment truncated");
    if (length > used - 4)
        break_channel("record length past the pending bytes");
    const uint64_t record = uint64_t(length) + 4;
    // The record stays where it is until read_pos passes it, so the owner
    // (the only reader) copies a large one without the mutex.
    const bool unlocked = owner_ && length >= unlocked_copy_bytes;
    if (unlocked) {
        write_block(block);
        release_lock();
    }
    if (!buffer.has_storage() || buffer.size() < length)
        buffer = base::shared_buffer_t(length);
    else
        buffer.truncate(length);
    if (length > 0)
        ring_read(ring, capacity, advance(block.read_pos, 4, capacity), buffer.data(), length);
    if (queue_->broken())
        break_channel("queue segment truncated");
    if (unlocked) {
        lock(held);
        // A sender that grew the queue meanwhile moved the record to the
        // new read_pos.
        if (resync(block))
            track_shrink(block, true);
        if (used_of(block) < record)
            break_channel("record gone from the pending bytes");
    }
    // Where the record lies now: a sender may have moved it meanwhile.
    ring_zero(static_cast<uint8_t*>(queue_->address()), block.capacity, block.read_pos, record);
    block.read_pos = advance(block.read_pos, record, block.capacity);
    window_bytes_ += record;
    // Small records behind this one leave the ring in the same hold of the
    // mutex: a sender streaming small records then meets the owner at the
    // mutex once per batch, not once per record.
    if (owner_ && !unlocked)
        stage_following(block);
    const bool sender_sleeps = (block.wake & qipc_control_block_t::sender_waits) != 0;
    block.wake = qipc_control_block_t::owner_awake;
    if (block.read_pos == block.write_pos && block.writing == 0) {
        block.read_pos = 0;
        block.write_pos = 0;
    }
    write_block(block);
    release_lock();
    if (sender_sleeps)
        wake_sleeping_senders();
    return true;
}

void qipc_channel_t::break_channel(const char* reason) {
    logger_.error("queue %s broken: %s", queue_base_.system_name().c_str(), reason);
    // The mutex bytes may be spoiled too; a failed unlock is only logged.
    release_lock();
    broken_ = true;
    end();
    throw except_t(rpc_mailbox_error);
}

void qipc_channel_t::unmap() {
    queue_.reset();
    control_.close();
    open_ = false;
}

void qipc_channel_t::close(bool /*no_backup*/) {
    if (open_ || owner_)
        end();
}

void qipc_channel_t::end() {
    const bool owner = owner_;
    if (owner && control_.is_valid() && !broken_) {
        // A sender may have moved the queue on since this side last looked.
        qipc_control_block_t block;
        memcpy(&block, control_.address(), sizeof(block));
        if (!control_.broken() && block.generation > generation_)
            base::shared_memory_t::remove(queue_name(block.generation), folder_fd());
    }
    unmap();
    owner_ = false;
    shrink_watch_.reset();
    staged_.clear();
    staged_at_ = 0;
    if (owner) {
        // The receiver ends the queue: nothing of it is left behind.
        base::shared_memory_t::remove(queue_name(generation_), folder_fd());
        if (mapped_generation_ != generation_)
            base::shared_memory_t::remove(queue_name(mapped_generation_), folder_fd());
        base::shared_memory_t::remove(control_name_, folder_fd());
        base::shared_memory_t::remove(mutex_name_, folder_fd());
    }
    mutex_.close();
    // The last of this user's objects takes the folder with it.
    if (owner && folder_)
        (void)rmdir(folder_->path().c_str());  // only when nothing is left there
    folder_.reset();
}

uint32_t qipc_channel_t::version_word() const {
    if (!open_)
        throw except_t(rpc_e_disconnected);
    uint32_t word = 0;
    memcpy(&word, static_cast<const uint8_t*>(control_.address()) + 18, 4);
    return word;
}

qipc_control_block_t qipc_channel_t::snapshot() {
    qipc_control_block_t block;
    if (!open_)
        return block;
    held_t held(*this);
    lock(held);
    memcpy(&block, control_.address(), sizeof(block));
    return block;
}

}  // namespace quiver
