#include "ipc/ipc_stream.h"

#include <algorithm>
#include <cstring>

#include "base/threads/reactor.h"
#include "fiber/scheduler.h"
#include "ipc/namespace.h"
#include "vexnet/socket_exception.h"

namespace ipc {

// Shared between the stream and the scheduler's copies of its watch
// callbacks: close() clears it, so a callback copy that the scheduler still
// runs in the same loop pass finds no stream instead of a dangling one.
struct ipc_stream_t::token_t : base::ref_counted_t {
    explicit token_t(ipc_stream_t* s) : stream(s) {}
    ipc_stream_t* stream;
};

namespace {

// Sets the owner's log context for the duration of a watch callback.
class context_scope_t {
public:
    explicit context_scope_t(uint32_t context) : saved_(base::log_get_thread_number()) {
        base::log_set_thread_number(int32_t(context));
    }
    ~context_scope_t() { base::log_set_thread_number(saved_); }

private:
    int32_t saved_;
};

[[noreturn]] void fail(const char* message) {
    throw vexnet::socket_exception_t(base::string_t(message));
}

}  // namespace

ipc_stream_t::ipc_stream_t(uint32_t mode)
    : packet_stream_t(mode, 0), ipc_logger_("ipc_stream"), token_(new token_t(this)) {}

ipc_stream_t::~ipc_stream_t() {
    close();
    token_->stream = nullptr;
}

void ipc_stream_t::listen(const base::string_t& prefix, const base::process_handle_t& own) {
    fiber::scheduler_t* sched = owner_scheduler();
    if (!sched)
        ipc_logger_.explode("listen on a stream without owner fiber");
    if (const char* failure = open_listener(prefix, own, queue_, gate_)) {
        ipc_logger_.error("listen as %d: %s", own.pid, failure);
        fail("Creating the connect queue failed.");
    }
    base::ref_ptr_t<token_t> token = token_;
    sched->watch_fd(
        &queue_.event(), base::reactor_t::flag_readable,
        [token](uint32_t) {
            if (token->stream)
                token->stream->on_connect_queue();
        },
        "IPC connect queue");
    queue_watched_ = true;
    sched->watch_fd(
        &gate_, base::reactor_t::flag_readable,
        [token](uint32_t) {
            if (token->stream)
                token->stream->on_connect_queue();
        },
        "IPC credentials");
    gate_watched_ = true;
    // Requests left before the watch existed would wait for the next
    // doorbell otherwise.
    on_connect_queue();
}

void ipc_stream_t::listen(const ipc_namespace_t& ns, const base::process_handle_t& own) {
    listen(ns.base_name(), own);
}

void ipc_stream_t::connect(const ipc_namespace_t& ns, const base::process_handle_t& own,
                           const base::process_handle_t& peer) {
    connect(ns.base_name(), own, peer);
}

void ipc_stream_t::accept(const ipc_namespace_t& ns, ipc_stream_t& listener) {
    accept(ns.base_name(), listener);
}

void ipc_stream_t::on_connect_queue() {
    base::ref_ptr_t<ipc_stream_t> keep(this);
    context_scope_t context(owner_context());
    connect_request_t request;
    while (queue_.take(request))
        gate_.add(request);
    (void)queue_.renew_if_broken();
    verified_t v;
    while (gate_.take(v.request, v.credential)) {
        pending_.push_back(v);
        post_to_owner(fiber::msg_ref_t(new accept_msg_t(this)));
    }
}

void ipc_stream_t::accept(const base::string_t& prefix, ipc_stream_t& listener) {
    if (listener.pending_.empty())
        fail("No pending request on the listen socket.");
    if (!owner_scheduler())
        ipc_logger_.explode("accept on a stream without owner fiber");
    const verified_t v = listener.pending_.front();
    const connect_request_t& request = v.request;
    listener.pending_.pop_front();
    watch_.assign(new base::process_watch_t(request.handle));
    const int32_t uid = int32_t(v.credential.uid);
    // The connector's outgoing mailbox is our incoming one and vice versa.
    if (!incoming_.open(prefix, request.handle, request.outgoing_id, uid)) {
        drop_watch();
        fail("Source mailbox couldn't be opened.");
    }
    if (!outgoing_.open(prefix, request.handle, request.incoming_id, uid)) {
        incoming_.close();
        drop_watch();
        fail("Destination mailbox couldn't be opened.");
    }
    mark_mailboxes_taken(incoming_, outgoing_);
    credential_ = v.credential;
    peer_ = request.handle;
    failed_ = false;
    connector_ = false;
    register_data_watches();
}

void ipc_stream_t::connect(const base::string_t& prefix, const base::process_handle_t& own,
                           const base::process_handle_t& peer) {
    if (!owner_scheduler())
        ipc_logger_.explode("connect on a stream without owner fiber");
    if (!base::process_handle_valid(peer) || !base::process_is_alive(peer))
        fail("Invalid UPID.");
    watch_.assign(new base::process_watch_t(peer));
    // The peer's queue stays open while connected, as the pool side does:
    // the doorbell byte of a request lives only while some process holds
    // the event open.
    const connect_failure_t failure =
        post_connection(prefix, own, peer, incoming_, outgoing_, queue_);
    if (failure != connect_failure_t::none) {
        ipc_logger_.error("connect to %d: %s", peer.pid, connect_failure_text(failure));
        queue_.close();
        // No peer will take these mailboxes.
        incoming_.remove_own_objects();
        outgoing_.remove_own_objects();
        incoming_.close();
        outgoing_.close();
        drop_watch();
        switch (failure) {
        case connect_failure_t::incoming_mailbox: fail("Source mailbox creation failed.");
        case connect_failure_t::outgoing_mailbox: fail("Destination mailbox creation failed.");
        case connect_failure_t::queue_full: fail("Remote connect queue overflow.");
        case connect_failure_t::peer_gone: fail("Invalid UPID.");
        default: fail("Opening the remote connect queue failed.");
        }
    }
    peer_ = peer;
    failed_ = false;
    connector_ = true;
    register_data_watches();
    report_connected();
}

void ipc_stream_t::register_data_watches() {
    fiber::scheduler_t* sched = owner_scheduler();
    base::ref_ptr_t<token_t> token = token_;
    sched->watch_fd(
        &incoming_.event(), base::reactor_t::flag_readable,
        [token](uint32_t) {
            if (token->stream)
                token->stream->on_incoming_doorbell();
        },
        "IPC read mailbox");
    if (base::ref_ptr_t<base::process_watch_t> w = watch_.load()) {
        sched->watch_fd(
            w.get(), base::reactor_t::flag_readable,
            [token](uint32_t) {
                if (token->stream)
                    token->stream->on_peer_gone();
            },
            "IPC remote handle");
    }
    data_watched_ = true;
}

void ipc_stream_t::on_incoming_doorbell() {
    if (!incoming_.is_valid() || failed_)
        return;
    base::ref_ptr_t<ipc_stream_t> keep(this);
    context_scope_t context(owner_context());
    if (peer_closed()) {
        set_receiving();
        report_closed(result_unknown);
        return;
    }
    full_ = full_in_pass;
    set_receiving();
    flush();
    if (full_ == full_in_pass) {
        mailbox_access_t access(outgoing_);
        if (!access.ok()) {
            fail_mailbox("outgoing", access);
            return;
        }
        full_ = access.used() == access.capacity() ? full_yes : full_no;
    }
    if (notify_ && full_ == full_no && !failed_) {
        notify_ = false;
        post_to_owner(fiber::msg_ref_t(new send_ntf_msg_t(this)));
    }
}

void ipc_stream_t::on_peer_gone() {
    if (!data_watched_)
        return;
    base::ref_ptr_t<ipc_stream_t> keep(this);
    context_scope_t context(owner_context());
    if (base::ref_ptr_t<base::process_watch_t> w = watch_.load()) {
        if (fiber::scheduler_t* sched = owner_scheduler())
            sched->unwatch_fd(w.get());
    }
    drop_watch();
    if (!failed_)
        set_receiving();
    report_closed(desk_rt_ipc_error);
}

uint32_t ipc_stream_t::write(const void* bytes, uint32_t length) {
    if (!outgoing_.is_valid() || failed_)
        return 0;
    uint32_t n;
    bool ring;
    {
        mailbox_access_t access(outgoing_);
        if (!access.ok()) {
            fail_mailbox("outgoing", access);
            return 0;
        }
        // Readers take all but a partial length prefix, and the first bytes
        // after that ring: only then may the reader be asleep.
        ring = access.used() < 4;
        n = access.append(bytes, length);
        full_ = access.used() == access.capacity() ? full_yes : full_no;
    }
    if (outgoing_.broken()) {
        fail_shrunk("outgoing");
        return 0;
    }
    if (n && ring)
        outgoing_.signal();
    return n;
}

uint32_t ipc_stream_t::read(void* buffer, uint32_t length) {
    if (!incoming_.is_valid() || failed_)
        return 0;
    const uint8_t* data;
    uint32_t used;
    bool was_full = false;
    {
        mailbox_access_t access(incoming_);
        if (!access.ok()) {
            fail_mailbox("incoming", access);
            return 0;
        }
        used = access.used();
        data = access.data();
        if (used < read_at_) {
            fail_broken("incoming", "its count fell below what was read");
            return 0;
        }
        if (used == read_at_ && used > 0) {
            // Caught up: the room goes back in one step, with nothing to
            // move, so a whole mailbox is copied once, straight to where
            // the caller wants it.
            was_full = used == access.capacity();
            access.set_used(0);
            used = 0;
            read_at_ = 0;
        }
    }
    // Unlocked, so the writer appends meanwhile: only this reader lowers
    // the count, and bytes below it stay where they are until it does.
    const uint32_t n = std::min(length, used - read_at_);
    if (n)
        std::memcpy(buffer, data + read_at_, n);
    read_at_ += n;
    if (incoming_.broken()) {
        // What was just read is zeros.
        read_at_ = 0;
        fail_shrunk("incoming");
        return 0;
    }
    // The peer's writer waits for room only after filling the mailbox.
    if (was_full)
        outgoing_.signal();
    return n;
}

bool ipc_stream_t::request_send_notification() {
    if (full_ != full_no) {
        notify_ = true;
        return true;
    }
    post_to_owner(fiber::msg_ref_t(new send_ntf_msg_t(this)));
    return false;
}

void ipc_stream_t::fail_mailbox(const char* which, const mailbox_access_t& access) {
    if (failed_)
        return;
    failed_ = true;
    ipc_logger_.error("%s mailbox of peer %d: %s; the stream is closed", which, peer().pid,
                      access.failure());
    report_closed(desk_rt_ipc_error);
}

void ipc_stream_t::fail_shrunk(const char* which) {
    fail_broken(which, "the peer shrank its segment");
}

void ipc_stream_t::fail_broken(const char* which, const char* why) {
    if (failed_)
        return;
    failed_ = true;
    ipc_logger_.error("%s mailbox of peer %d: %s; the stream is closed", which, peer_.pid, why);
    report_closed(desk_rt_ipc_error);
}

base::process_handle_t ipc_stream_t::peer() const { return peer_; }

bool ipc_stream_t::peer_closed() {
    if (!incoming_.is_valid())
        return false;
    mailbox_access_t access(incoming_);
    return access.ok() && access.closed();
}

void ipc_stream_t::mark_closed() {
    if (!outgoing_.is_valid())
        return;
    {
        // Closing must not wait long on a peer that keeps the mutex: the
        // peer also learns of the close from our process's end.
        mailbox_access_t access(outgoing_, channel_close_lock_ms);
        access.set_closed();
    }
    outgoing_.signal();
}

void ipc_stream_t::drop_watch() { watch_.reset(); }

void ipc_stream_t::unwatch_all() {
    fiber::scheduler_t* sched = owner_scheduler();
    if (!sched)
        return;
    if (queue_watched_)
        sched->unwatch_fd(&queue_.event());
    if (gate_watched_)
        sched->unwatch_fd(&gate_);
    gate_watched_ = false;
    if (data_watched_) {
        sched->unwatch_fd(&incoming_.event());
        if (base::ref_ptr_t<base::process_watch_t> w = watch_.load())
            sched->unwatch_fd(w.get());
    }
    queue_watched_ = false;
    data_watched_ = false;
}

void ipc_stream_t::close() {
    unwatch_all();
    if (!failed_)
        mark_closed();
    drop_watch();
    // A failed stream's peer broke it or is gone.
    close_channel_mailboxes(incoming_, outgoing_, peer_, failed_, channel_close_lock_ms,
                            connector_);
    connector_ = false;
    read_at_ = 0;
    queue_.close();
    gate_.close();
    pending_.clear();
    credential_ = peer_credential_t();
    peer_ = base::process_handle_t();
    full_ = full_no;
    notify_ = false;
    reset_buffers();
}

}  // namespace ipc
