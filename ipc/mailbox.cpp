#include "ipc/mailbox.h"

#include <atomic>
#include <cstring>

#include "ipc/peer_credential.h"

namespace ipc {

namespace {

// Process-wide: the two mailboxes of one connection get consecutive ids.
std::atomic<uint32_t> next_mailbox_id{0};

// Header words live in memory another process writes: each is read once,
// as one load, into a local that the checks and the access then use.
uint32_t load_u32(uint8_t* p) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p))
        .load(std::memory_order_relaxed);
}
void store_u32(uint8_t* p, uint32_t v) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).store(v, std::memory_order_relaxed);
}
uint8_t load_u8(uint8_t* p) { return std::atomic_ref<uint8_t>(*p).load(std::memory_order_relaxed); }

base::string_t handle_text(const base::process_handle_t& h) {
    return base::string_t::format("%u_%u", uint32_t(h.pid), uint32_t(h.tag));
}

// The three objects behind a mailbox or a connect queue, named by one
// object name with the suffixes "shm", "mtx" and "evt".
struct object_set_t {
    base::shared_memory_t& segment;
    base::interprocess_mutex_t& mutex;
    base::named_event_t& event;

    // The settings of each object's own call of the same name, before
    // open_object_set.
    void set_access(uint32_t permissions, int32_t owner_uid) {
        segment.set_access(permissions, owner_uid);
        mutex.set_access(permissions, owner_uid);
        event.set_access(permissions, owner_uid);
    }
    void set_allowed_owner(int32_t uid) {
        segment.set_allowed_owner(uid);
        mutex.set_allowed_owner(uid);
        event.set_allowed_owner(uid);
    }
    void set_replace_foreign(bool replace) {
        segment.set_replace_foreign(replace);
        mutex.set_replace_foreign(replace);
        event.set_replace_foreign(replace);
    }
    void close() {
        event.close();
        mutex.close();
        segment.close();
    }
};

void remove_object_set(const base::object_name_t& name) {
    base::shared_memory_t::remove(name.with_suffix("shm"));
    base::shared_memory_t::remove(name.with_suffix("mtx"));
    base::named_event_t::remove(name.with_suffix("evt"));
}

// Opens the segment with `open_segment` (which `opened` names in the log
// line: "opened", "created"), checks that it holds `min_bytes`, then opens
// the mutex and the event. Each failure is logged at level error as "<what>
// <system name>: ..." and leaves all three closed.
template <typename open_segment_t>
bool open_object_set(const base::logger_t& logger, const char* what,
                     const base::object_name_t& name, object_set_t set, uint32_t min_bytes,
                     const char* opened, open_segment_t open_segment) {
    const base::string_t system = name.system_name();
    struct close_unless_kept_t {
        object_set_t& set;
        bool keep = false;
        ~close_unless_kept_t() {
            if (!keep)
                set.close();
        }
    } guard{set};
    if (!open_segment(name.with_suffix("shm"))) {
        logger.error("%s %s: the segment could not be %s", what, system.c_str(), opened);
        return false;
    }
    if (set.segment.size() < min_bytes) {
        logger.error("%s %s: segment of %u bytes is too small", what, system.c_str(),
                     set.segment.size());
        return false;
    }
    if (!set.mutex.open(name.with_suffix("mtx"))) {
        logger.error("%s %s: the mutex could not be opened", what, system.c_str());
        return false;
    }
    if (!set.event.open(name.with_suffix("evt"))) {
        logger.error("%s %s: the event could not be opened", what, system.c_str());
        return false;
    }
    guard.keep = true;
    return true;
}

}  // namespace

// ---- ipc_mailbox_t ----

ipc_mailbox_t::ipc_mailbox_t() : logger_("ipc_mailbox") {}

ipc_mailbox_t::~ipc_mailbox_t() { close(); }

base::object_name_t ipc_mailbox_t::make_name(const base::string_t& prefix,
                                             const base::process_handle_t& creator, uint32_t id,
                                             base::object_kind_t kind, uint32_t session) {
    base::string_t name = base::string_t::format("mailbox_%s_%u", handle_text(creator).c_str(), id);
    return base::object_name_t(kind, prefix, name, session);
}

void ipc_mailbox_t::remove_objects(const base::object_name_t& name) { remove_object_set(name); }

void ipc_mailbox_t::remove_own_objects() {
    if (named_)
        remove_object_set(name_);
    named_ = false;
}

bool ipc_mailbox_t::open_objects(const base::object_name_t& name, bool create, uint32_t capacity,
                                 int32_t uid) {
    object_set_t set{segment_, mutex_, event_};
    if (create)
        set.set_access(0600, uid);
    else if (uid >= 0)
        set.set_allowed_owner(uid);
    const bool opened =
        open_object_set(logger_, "mailbox", name, set, header_bytes, create ? "created" : "opened",
                        [&](const base::object_name_t& segment_name) {
                            return create ? segment_.create(segment_name, capacity + header_bytes)
                                          : segment_.open_existing(segment_name);
                        });
    // A creation that failed half-way leaves nothing behind: the peer
    // never hears of this mailbox.
    if (!opened && create)
        remove_object_set(name);
    if (opened) {
        name_ = name;
        named_ = true;
    }
    return opened;
}

bool ipc_mailbox_t::create(const base::string_t& prefix, const base::process_handle_t& own,
                           uint32_t capacity, int32_t owner_uid) {
    close();
    uint32_t id = next_mailbox_id.fetch_add(1, std::memory_order_relaxed);
    if (capacity == 0 || capacity > max_capacity) {
        logger_.error("mailbox capacity %u outside 1..%u", capacity, max_capacity);
        return false;
    }
    base::object_name_t name = make_name(prefix, own, id, base::object_kind_t::local, 0);
    if (!open_objects(name, true, capacity, owner_uid))
        return false;
    auto* base = static_cast<uint8_t*>(segment_.address());
    std::memset(base, 0, header_bytes);
    store_u32(base + 4, capacity);
    id_ = id;
    return true;
}

bool ipc_mailbox_t::open(const base::string_t& prefix, const base::process_handle_t& peer,
                         uint32_t id, int32_t peer_uid) {
    close();
    base::object_name_t name =
        make_name(prefix, peer, id, base::object_kind_t::session, base::current_desktop_session());
    if (!open_objects(name, false, 0, peer_uid))
        return false;
    id_ = id;
    return true;
}

void ipc_mailbox_t::close() {
    event_.close();
    mutex_.close();
    segment_.close();
    id_ = 0;
    named_ = false;
}

bool peer_side_ended(ipc_mailbox_t& incoming, const base::process_handle_t& peer,
                     uint32_t lock_ms) {
    if (incoming.is_valid()) {
        mailbox_access_t access(incoming, lock_ms);
        if (access.ok() ? access.closed() : access.recovered() || access.corrupt())
            return true;
    }
    return !base::process_handle_valid(peer) || !base::process_is_alive(peer);
}

void mark_mailboxes_taken(ipc_mailbox_t& incoming, ipc_mailbox_t& outgoing) {
    for (ipc_mailbox_t* mailbox : {&incoming, &outgoing}) {
        mailbox_access_t access(*mailbox);
        access.set_taken();
    }
}

namespace {
// Whether the accepting end has opened the mailboxes (its mark is in both;
// a mailbox that cannot be read says yes, so nothing is removed on a guess).
bool mailboxes_taken(ipc_mailbox_t& incoming, uint32_t lock_ms) {
    if (!incoming.is_valid())
        return true;
    mailbox_access_t access(incoming, lock_ms);
    return !access.ok() || access.taken();
}
}  // namespace

void close_channel_mailboxes(ipc_mailbox_t& incoming, ipc_mailbox_t& outgoing,
                             const base::process_handle_t& peer, bool peer_ended, uint32_t lock_ms,
                             bool connector) {
    if (peer_ended || peer_side_ended(incoming, peer, lock_ms) ||
        (connector && !mailboxes_taken(incoming, lock_ms))) {
        incoming.remove_own_objects();
        outgoing.remove_own_objects();
    }
    incoming.close();
    outgoing.close();
}

bool ipc_mailbox_t::is_valid() const {
    return segment_.is_valid() && mutex_.is_valid() && event_.is_open();
}

bool ipc_mailbox_t::broken() const { return segment_.broken() || mutex_.broken(); }

void ipc_mailbox_t::signal() {
    if (event_.is_open())
        event_.signal();
}

// ---- mailbox_access_t ----

mailbox_access_t::mailbox_access_t(ipc_mailbox_t& mailbox, uint32_t timeout_ms)
    : mailbox_(mailbox) {
    if (!mailbox.segment_.is_valid() || !mailbox.mutex_.is_valid())
        return;
    base::lock_result_t r = timeout_ms ? mailbox.mutex_.lock(timeout_ms) : mailbox.mutex_.lock();
    if (r == base::lock_result_t::failed)
        return;
    locked_ = true;
    if (r == base::lock_result_t::recovered) {
        // The data is suspect: the closed flag tells the other side too, so
        // both ends of the channel give it up.
        recovered_ = true;
        if (mailbox.segment_.size() >= ipc_mailbox_t::header_bytes)
            std::atomic_ref<uint8_t>(*static_cast<uint8_t*>(mailbox.segment_.address()))
                .store(1, std::memory_order_relaxed);
        return;
    }
    if (mailbox.broken()) {
        corrupt_ = true;
        return;
    }
    base_ = static_cast<uint8_t*>(mailbox.segment_.address());
    uint32_t size = mailbox.segment_.size();
    capacity_ = load_u32(base_ + 4);
    used_ = load_u32(base_ + 8);
    closed_ = load_u8(base_) != 0;
    taken_ = load_u8(base_ + 1) != 0;
    if (mailbox.broken() || size < ipc_mailbox_t::header_bytes ||
        capacity_ > size - ipc_mailbox_t::header_bytes || used_ > capacity_) {
        corrupt_ = true;
        return;
    }
    data_ = base_ + ipc_mailbox_t::header_bytes;
    ok_ = true;
}

mailbox_access_t::~mailbox_access_t() {
    if (locked_)
        mailbox_.mutex_.unlock();
}

const char* mailbox_access_t::failure() const {
    if (ok_)
        return "none";
    if (recovered_)
        return "its previous holder died holding the mutex";
    if (corrupt_ && mailbox_.broken())
        return "the peer shrank its segment";
    if (corrupt_)
        return "its header is out of bounds";
    return "its mutex could not be locked";
}

void mailbox_access_t::set_used(uint32_t used) {
    if (!ok_ || used > capacity_)
        mailbox_.logger_.explode("mailbox used %u beyond capacity %u", used, capacity_);
    used_ = used;
    store_u32(base_ + 8, used);
}

void mailbox_access_t::set_taken() {
    if (!ok_)
        return;
    std::atomic_ref<uint8_t>(base_[1]).store(1, std::memory_order_relaxed);
    taken_ = true;
}

void mailbox_access_t::set_closed() {
    if (!ok_)
        return;
    std::atomic_ref<uint8_t>(*base_).store(1, std::memory_order_relaxed);
    closed_ = true;
}

uint32_t mailbox_access_t::append(const void* bytes, uint32_t length) {
    if (!ok_)
        return 0;
    uint32_t n = length < room() ? length : room();
    if (n) {
        std::memcpy(data_ + used_, bytes, n);
        set_used(used_ + n);
    }
    return n;
}

uint32_t mailbox_access_t::take(void* buffer, uint32_t length) {
    if (!ok_)
        return 0;
    uint32_t n = length < used_ ? length : used_;
    if (n) {
        std::memcpy(buffer, data_, n);
        std::memmove(data_, data_ + n, used_ - n);
        set_used(used_ - n);
    }
    return n;
}

// ---- ipc_connect_queue_t ----

ipc_connect_queue_t::ipc_connect_queue_t() : logger_("ipc_connect_queue") {}

ipc_connect_queue_t::~ipc_connect_queue_t() { close(); }

base::object_name_t ipc_connect_queue_t::make_name(const base::string_t& prefix,
                                                   const base::process_handle_t& owner,
                                                   uint32_t session) {
    return base::object_name_t(
        base::object_kind_t::session, prefix,
        base::string_t::format("connect_queue_%s", handle_text(owner).c_str()), session);
}

void ipc_connect_queue_t::remove_objects(const base::object_name_t& name) {
    remove_object_set(name);
}

bool ipc_connect_queue_t::open(const base::string_t& prefix, const base::process_handle_t& handle,
                               bool listening, int32_t listener_uid) {
    close();
    base::object_name_t name = make_name(prefix, handle, base::current_desktop_session());
    object_set_t set{segment_, mutex_, event_};
    set.set_replace_foreign(listening);
    if (listener_uid >= 0)
        set.set_allowed_owner(listener_uid);
    // A created segment reads zeros already; clearing it could wipe a
    // request a connector posted right after the creation.
    if (!open_object_set(logger_, "connect queue", name, set, segment_bytes, "opened",
                         [&](const base::object_name_t& segment_name) {
                             return segment_.open_or_create(segment_name, segment_bytes);
                         }))
        return false;
    name_ = name;
    listening_ = listening;
    return true;
}

bool ipc_connect_queue_t::broken() const { return segment_.broken() || mutex_.broken(); }

bool ipc_connect_queue_t::renew_if_broken() {
    if (!is_valid())
        return false;
    if (!broken())
        return true;
    if (!listening_)
        return false;
    // The event stays: its watchers keep their descriptors.
    segment_.close();
    mutex_.close();
    base::shared_memory_t::remove(name_.with_suffix("shm"));
    base::shared_memory_t::remove(name_.with_suffix("mtx"));
    if (!segment_.create(name_.with_suffix("shm"), segment_bytes) ||
        !mutex_.open(name_.with_suffix("mtx"))) {
        logger_.error("connect queue %s cannot be made anew", name_.system_name().c_str());
        segment_.close();
        mutex_.close();
        return false;
    }
    // No clearing here: a new segment reads zeros, and a connector may
    // already have opened it and posted. Logged once the queue is usable
    // again, so the log line means connectors can reach it.
    logger_.error("connect queue %s was shrunk by a peer: made anew", name_.system_name().c_str());
    return true;
}

uint32_t ipc_connect_queue_t::checked_count(uint8_t* base) {
    uint32_t count = load_u32(base);
    if (count > max_requests) {
        logger_.error("connect queue %s: pending count %u exceeds %u, queue emptied",
                      segment_.system_name().c_str(), count, max_requests);
        store_u32(base, 0);
        return 0;
    }
    return count;
}

bool ipc_connect_queue_t::post(const connect_request_t& request) {
    if (!is_valid())
        return false;
    {
        base::interprocess_lock_t lock(mutex_);
        if (!lock.held()) {
            logger_.error("connect queue %s: lock failed", segment_.system_name().c_str());
            return false;
        }
        auto* base = static_cast<uint8_t*>(segment_.address());
        if (lock.recovered()) {
            // A process died while changing the queue: its requests are
            // suspect and dropped.
            logger_.error("connect queue %s: previous holder died, queue emptied",
                          segment_.system_name().c_str());
            store_u32(base, 0);
        }
        uint32_t count = checked_count(base);
        if (count >= max_requests)
            return false;
        encode_request(request, base + 8 + count * request_bytes);
        store_u32(base, count + 1);
    }
    event_.signal();
    return true;
}

bool ipc_connect_queue_t::take(connect_request_t& out) {
    if (!is_valid())
        return false;
    base::interprocess_lock_t lock(mutex_);
    if (!lock.held())
        return false;
    auto* base = static_cast<uint8_t*>(segment_.address());
    if (lock.recovered()) {
        logger_.error("connect queue %s: previous holder died, queue emptied",
                      segment_.system_name().c_str());
        store_u32(base, 0);
        return false;
    }
    uint32_t count = checked_count(base);
    if (count == 0)
        return false;
    uint8_t* slot = base + 8;
    out = decode_request(slot);
    std::memmove(slot, slot + request_bytes, (count - 1) * request_bytes);
    std::memset(slot + (count - 1) * request_bytes, 0, request_bytes);
    store_u32(base, count - 1);
    return !segment_.broken();
}

bool ipc_connect_queue_t::has_requests() {
    if (!is_valid())
        return false;
    base::interprocess_lock_t lock(mutex_);
    if (!lock.held() || lock.recovered())
        return false;
    return checked_count(static_cast<uint8_t*>(segment_.address())) > 0;
}

void ipc_connect_queue_t::close() {
    event_.close();
    mutex_.close();
    segment_.close();
    name_ = base::object_name_t();
    listening_ = false;
}

bool ipc_connect_queue_t::is_valid() const {
    return segment_.is_valid() && mutex_.is_valid() && event_.is_open();
}

}  // namespace ipc
