#include "relay/relay_server.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/prot/data_reader.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "fiber/contain.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "relay/relay_pki.h"
#include "relay/relay_registry.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_sender.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tcp_socket.h"
#include "vexnet/tls_stream.h"

namespace relay {

namespace {

// `frame` with `fault` applied to its packet (see set_answer_fault).
base::shared_buffer_t apply_answer_fault(const base::shared_buffer_t& frame,
                                         const server_t::answer_fault_t& fault) {
    vexnet::link_frame_t parts;
    if (!vexnet::parse_link_frame(frame.data(), frame.size(), parts) || parts.body_length < 2)
        return frame;
    std::string bytes(reinterpret_cast<const char*>(frame.data()), frame.size());
    const size_t body = size_t(parts.body - frame.data());
    if (fault.revision >= 0 && fault.revision <= 255)
        bytes[body + 1] = char(fault.revision);
    if (fault.code != 0) {
        // Type, revision, then the result (0x4f) or the request id and
        // the result.
        const bool result_first = uint8_t(bytes[body]) == 0x4f;
        const size_t at = body + (result_first ? 2 : 6);
        if (at < bytes.size()) {
            bytes[at] = char(fault.code);
            if (!result_first)
                bytes.resize(at + 1);
        }
    }
    bytes.resize(bytes.size() - std::min<size_t>(fault.cut, bytes.size() - body - 1));
    return base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
}

// The link's queue holds frames to send.
class flush_msg_t : public fiber::msg_impl_t<flush_msg_t> {
public:
    static constexpr const char* class_name = "relay_flush_msg_t";
};

// Ends the link: value 0 at once, 1 once the client went after a close
// notice.
class drop_msg_t : public fiber::msg_impl_t<drop_msg_t, fiber::base_msg_t<int>> {
public:
    static constexpr const char* class_name = "relay_drop_msg_t";
    using msg_impl_t::msg_impl_t;
};

// Brings the link's fiber back after it let the others run.
class turn_msg_t : public fiber::msg_impl_t<turn_msg_t> {
public:
    static constexpr const char* class_name = "relay_turn_msg_t";
};

// An answer to a request of type `type` for the link's own client.
class answer_msg_t : public fiber::msg_impl_t<answer_msg_t> {
public:
    static constexpr const char* class_name = "relay_answer_msg_t";
    answer_msg_t(uint8_t request_type, const base::shared_buffer_t& bytes)
        : type(request_type), frame(bytes) {}
    uint8_t type;
    base::shared_buffer_t frame;
};

// The link it forwards to drained: read again.
class resume_msg_t : public fiber::msg_impl_t<resume_msg_t, fiber::base_msg_t<int>> {
public:
    static constexpr const char* class_name = "relay_resume_msg_t";
    using msg_impl_t::msg_impl_t;
};

constexpr uint32_t close_grace_ms = 2000;
// Frames a link's fiber takes from its queue at a time, to write them
// with the lock let go: about what its TLS stream takes at once.
constexpr uint64_t write_batch_bytes = 256u << 10;
constexpr uint32_t tick_ms = 50;
// New IDs per address are counted per minute.
constexpr uint64_t new_id_window_ms = 60000;
// Connections taken per listener notice: a burst waiting in the queue is
// taken in a few loop passes, not one pass each, and links already open
// still get their turn between batches.
constexpr int accept_batch = 64;

// A worker's fiber that keeps its scheduler running until it is told to
// quit.
void stay_until_quit() {
    for (;;) {
        const fiber::msg_ref_t m = fiber::receive(false);
        if (!m || m->is<fiber::quit_msg_t>())
            return;
    }
}

}  // namespace

uint32_t default_relay_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    if (cpus <= 0)
        cpus = int(std::thread::hardware_concurrency());
    return uint32_t(std::clamp(cpus, 1, 4));
}

void keep_frame_memory() {
    // Blocks up to 4 MiB (frames, TLS buffers) come from the arenas, whose
    // free tops are trimmed only past 16 MiB; larger ones, such as the
    // queue of a client that reads slowly, still go back when freed.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
}

struct server_t::worker_t {
    fiber::scheduler_t scheduler;
    std::thread thread;
};

struct server_t::link_t {
    uint32_t serial = 0;
    uint32_t home = 0;  // its scheduler (see scheduler_at)
    fiber::fiber_ref_t fiber;
    base::ref_ptr_t<vexnet::tcp_socket_t> socket;  // until the link's fiber takes it
    int accepted_fd = -1;                          // the same, for a fiber of a worker
    base::ref_ptr_t<vexnet::buffered_stream_t> stream;
    uint32_t client_id = 0;
    base::shared_buffer_t fingerprint;
    vexnet::ip_address_t ip;
    uint16_t port = 0;
    uint16_t version = 0;
    bool paused = false;
    bool writable_requested = false;
    uint64_t inflight = 0;          // posted to this link, not yet sent
    std::deque<outgoing_t> outbox;  // what inflight counts
    bool flush_posted = false;
    // What other links read of this one's stream, as its fiber last saw
    // it: bytes queued in it, bytes its socket handed on.
    uint64_t queued = 0;
    uint64_t taken = 0;
    fiber::timer_t* stall_timer = nullptr;  // the link fiber's, while it serves
    bool stall_watch = false;
    // A frame for a peer on this link's own scheduler whose queue was
    // empty: this fiber writes it to the peer's stream once it let go of
    // the lock (see write_to_peer), with no hand-over to the peer's fiber.
    uint32_t direct_peer = 0;
    base::shared_buffer_t direct_frame;
    std::map<uint16_t, route_t> routes;  // by the stream id this link sends to
    std::vector<uint32_t> waiters;       // links paused until this one drains
    // Progress while links wait: the socket's byte count when last seen
    // moving, and then. A stalled link holds no one until it moves again.
    uint64_t taken_mark = 0;
    uint64_t moved_ms = 0;
    bool stalled = false;
    // Look-ups left in the link's bucket (scaled by 1000) and when it was
    // last filled.
    bool lookup_started = false;
    uint64_t lookup_credit = 0;
    uint64_t lookup_filled_ms = 0;
};

server_t::server_t(const server_settings_t& settings, const relay_identity_t& identity,
                   registry_t& registry)
    : logger_("relay"),
      settings_(settings),
      registry_(registry),
      desk_([this](uint32_t id) { return is_online(id); }, settings.files_dir),
      wol_(settings.wol_file),
      accounts_(settings.accounts),
      tls_(new vexnet::tls_context_t()),
      new_ids_by_address_(settings.new_ids_per_minute, new_id_window_ms) {
    desk_.set_clock([this] { return owner_ ? owner_->now_ms() : base::monotonic_ms(); });
    accounts_loaded_ = accounts_.load();
    desk_.set_messages_dir(settings_.messages_dir);
    desk_.set_updates(settings_.updates);
    if (!wol_.load())
        logger_.error("the Wake-on-LAN registry %s cannot be read: it starts empty",
                      settings_.wol_file.c_str());
    desk_.set_wol(&wol_, [this](uint32_t client, const base::shared_buffer_t& frame) {
        if (!send_frame_to(client, frame))
            logger_.info("client %u went offline before its wake request", client);
    });
    if (settings_.telemetry)
        desk_.set_telemetry(std::make_unique<telemetry_server_t>(settings_.telemetry_dir,
                                                                 settings_.telemetry_rules));
    if (settings_.discovery_key && !settings_.named_values.count("discovery.key"))
        settings_.named_values["discovery.key"] = base::to_hex(base::random_bytes(16)).c_str();
    for (const auto& [name, value] : settings_.named_values)
        desk_.set_named_value(name, value);
    desk_.set_remote_config(settings_.remote_config, settings_.config_key);
    settings_.config_key = nullptr;
    tls_->set_credentials(identity.key, identity.certificate);
    // Clients present self-signed certificates; their SHA-1 is who they are.
    tls_->set_allow_self_signed(true);
}

server_t::~server_t() {
    for (const std::unique_ptr<worker_t>& w : workers_) {
        w->scheduler.request_quit();
        if (w->thread.joinable())
            w->thread.join();
    }
    if (spare_fd_ >= 0)
        ::close(spare_fd_);
}

fiber::scheduler_t& server_t::scheduler_at(uint32_t index) const {
    return index == 0 ? *owner_ : workers_[index - 1]->scheduler;
}

uint32_t server_t::pick_scheduler() {
    uint32_t best = 0;
    for (uint32_t i = 1; i < scheduler_links_.size(); ++i)
        if (scheduler_links_[i] < scheduler_links_[best])
            best = i;
    return best;
}

bool server_t::start() {
    if (!accounts_loaded_) {
        logger_.error("the account service cannot start: its file cannot be read");
        return false;
    }
    listener_ = new vexnet::tcp_socket_t();
    // A restarted relay takes its port back at once; a second relay on
    // the same port is still refused.
    listener_->set_reuse(false);
    listener_->set_reuse_address(true);
    const result_t r = listener_->listen(settings_.listen_ip, settings_.listen_port);
    vexnet::ip_address_t bound;
    if (!r.succeeded() || !listener_->local_ip(bound, port_)) {
        logger_.error("cannot listen on %s: %s",
                      settings_.listen_ip.to_string_with_port(settings_.listen_port).c_str(),
                      r.to_name().c_str());
        listener_->close();
        return false;
    }
    // Listening on every address, the relay is named after the loopback
    // address of its family: the one address it knows its clients can use.
    vexnet::ip_address_t shown = settings_.listen_ip;
    if (shown.is_unspecified())
        shown = shown.is_ipv6() ? vexnet::ip_address_t::from_ipv6(vexnet::ipv6_t::loopback)
                                : vexnet::ip_address_t::v4(127, 0, 0, 1);
    host_text_ = shown.to_string().c_str();
    if (shown.is_ipv6())
        host_text_ = "[" + host_text_ + "]";
    name_ = !settings_.name.empty() ? settings_.name : host_text_ + ":" + std::to_string(port_);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const size_t cur = size_t(limit.rlim_cur);
        max_links_ = cur > 2 * size_t(settings_.spare_descriptors)
                         ? cur - settings_.spare_descriptors
                         : std::max<size_t>(cur / 2, 1);
    }
    if (spare_fd_ < 0)
        spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Answers carry the name with a one-byte length.
    if (name_.size() > 255)
        name_.resize(255);
    logger_.info("relay %s listening", name_.c_str());
    owner_ = fiber::current_scheduler();
    const uint32_t threads = std::max<uint32_t>(settings_.threads, 1);
    scheduler_links_.assign(threads, 0);
    for (uint32_t i = 1; i < threads; ++i) {
        auto w = std::make_unique<worker_t>();
        fiber::spawn_fn(w->scheduler, stay_until_quit,
                        base::string_t::format("relay_worker_%u", i));
        worker_t* raw = w.get();
        w->thread = std::thread([raw] { raw->scheduler.run(); });
        workers_.push_back(std::move(w));
    }
    // The listener's notices go to the fiber that accepts.
    listener_->detach();
    acceptor_ = fiber::spawn_child(
        *owner_, [this] { run_acceptor(); }, "relay_acceptor");
    messages_watch_ = fiber::spawn_child(
        *owner_, [this] { run_messages_watch(); }, "relay_messages");
    return true;
}

void server_t::stop() {
    if (stopping_)
        return;
    stopping_ = true;
    if (acceptor_) {
        fiber::join(acceptor_.get());
        acceptor_ = nullptr;
    }
    if (messages_watch_) {
        fiber::join(messages_watch_.get());
        messages_watch_ = nullptr;
    }
    // A worker's quit pass ends its links as a join would; the links
    // that end there still post to the others, so the workers go first.
    for (const std::unique_ptr<worker_t>& w : workers_)
        w->scheduler.request_quit();
    for (const std::unique_ptr<worker_t>& w : workers_)
        if (w->thread.joinable())
            w->thread.join();
    std::vector<fiber::fiber_ref_t> fibers;
    {
        std::lock_guard<std::recursive_mutex> lock(tables_);
        for (auto it = links_.begin(); it != links_.end();) {
            link_t& link = *it->second;
            if (link.home == 0) {
                if (link.fiber)
                    fibers.push_back(link.fiber);
                ++it;
                continue;
            }
            // Its fiber never ran: nothing but its connection to let go.
            logger_.warning("link %u: ended before its worker served it", link.serial);
            if (link.accepted_fd >= 0)
                ::close(link.accepted_fd);
            it = links_.erase(it);
        }
    }
    for (const fiber::fiber_ref_t& f : fibers)
        fiber::join(f.get());
    logger_.info("relay %s stopped", name_.c_str());
}

void server_t::run_acceptor() {
    fiber::contain_exceptions();
    listener_->attach();
    fiber::timer_t tick, resume;
    tick.start(tick_ms);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || m->is<fiber::quit_msg_t>())
            break;
        std::lock_guard<std::recursive_mutex> lock(tables_);
        if (m->is<vexnet::accept_msg_t>()) {
            for (int i = 0; i < accept_batch; ++i) {
                const accepted_t got = accept_one();
                if (got == accepted_t::paused)
                    resume.start(settings_.accept_pause_ms);
                if (got != accepted_t::one)
                    break;
            }
        } else if (m->is<fiber::timer_t::expired_msg_t>()) {
            if (fiber::msg_field0<fiber::timer_t*>(*m) == &resume) {
                listener_->resume_accepting();
                continue;
            }
            housekeeping();
            tick.start(tick_ms);
        }
    }
    listener_->close();
}

server_t::accepted_t server_t::accept_one() {
    base::ref_ptr_t<vexnet::tcp_socket_t> socket(new vexnet::tcp_socket_t());
    const result_t r = socket->accept(*listener_);
    if (vexnet::tcp_socket_t::out_of_descriptors(r)) {
        // The waiting client hears a close instead of waiting in the queue;
        // the listener rests so the loop does not spin on it.
        if (vexnet::tcp_socket_t::shed_one(*listener_, spare_fd_))
            note_refusal("no descriptor left");
        return accepted_t::paused;
    }
    if (!r.succeeded()) {
        const bool empty = r.category() == result_category_errno &&
                           (r.code() == EAGAIN || r.code() == EWOULDBLOCK);
        if (!empty)
            logger_.warning("accept failed: %s", r.to_name().c_str());
        return accepted_t::none;
    }
    if (max_links_ != 0 && links_.size() >= max_links_) {
        note_refusal("the link limit is reached");
        return accepted_t::one;  // the socket closes as it goes
    }
    auto link = std::make_unique<link_t>();
    link->serial = next_serial_++;
    link->home = pick_scheduler();
    socket->set_no_delay(true);
    if (!socket->peer_ip(link->ip, link->port))
        link->ip = vexnet::ip_address_t();
    if (link->home == 0) {
        socket->detach();
        link->socket = socket;
    } else {
        // A socket watches its descriptor on the scheduler it was made
        // on: the worker's fiber makes its own around the connection.
        link->accepted_fd = socket->release_descriptor();
    }
    const uint32_t serial = link->serial;
    logger_.info("link %u: connection from %s", serial,
                 link->ip.to_string_with_port(link->port).c_str());
    ++scheduler_links_[link->home];
    link->fiber = fiber::spawn(
                      scheduler_at(link->home), [this, serial] { run_link(serial); },
                      base::string_t::format("relay_link_%u", serial))
                      .load();
    links_[serial] = std::move(link);
    return accepted_t::one;
}

void server_t::note_refusal(const char* why) {
    ++refusals_;
    const uint64_t now = owner_->now_ms();
    if (refusal_logged_ && now - refusal_logged_ms_ < settings_.refusal_log_ms)
        return;
    logger_.warning("%u connections closed unserved (%s; %zu links)", refusals_, why,
                    links_.size());
    refusals_ = 0;
    refusal_logged_ = true;
    refusal_logged_ms_ = now;
}

void server_t::housekeeping() {
    const uint64_t now = owner_->now_ms();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.due_ms > now) {
            ++it;
            continue;
        }
        const pending_tunnel_t p = it->second;
        it = pending_.erase(it);
        logger_.info("tunnel request %u of link %u: no answer from link %u", p.request_id,
                     p.requester, p.target);
        fail_tunnel(p, vexnet_time_limit);
    }
    while (!delayed_.empty() && delayed_.front().due_ms <= now) {
        post_frame(delayed_.front().serial, delayed_.front().frame);
        delayed_.pop_front();
    }
}

uint64_t server_t::bytes_taken(const link_t& link) {
    vexnet::byte_stream_t* lower = link.stream ? link.stream->lower_stream() : nullptr;
    vexnet::byte_stream_t* socket = lower ? lower->bottom() : nullptr;
    return socket ? socket->bytes_sent() : 0;
}

void server_t::check_stall(link_t& link, uint64_t now) {
    if (link.waiters.empty() && !link.stalled)
        return;
    const uint64_t taken = bytes_taken(link);
    link.taken = taken;
    if (taken != link.taken_mark) {
        link.taken_mark = taken;
        link.moved_ms = now;
        link.stalled = false;
        return;
    }
    if (link.stalled || now - link.moved_ms < settings_.stall_ms)
        return;
    logger_.warning("link %u: client %u took nothing for %u ms: its senders read on", link.serial,
                    link.client_id, unsigned(now - link.moved_ms));
    link.stalled = true;
    for (uint32_t w : link.waiters)
        if (link_t* waiter = find_link(w))
            fiber::post(waiter->fiber.get(), fiber::msg_ref_t(new resume_msg_t(0)));
    link.waiters.clear();
}

server_t::link_t* server_t::find_link(uint32_t serial) const {
    auto it = links_.find(serial);
    return it == links_.end() ? nullptr : it->second.get();
}

int32_t server_t::scheduler_of(uint32_t client_id) const {
    const link_t* link = online_link(client_id);
    return link ? int32_t(link->home) : -1;
}

std::vector<int32_t> server_t::link_thread_ids() const {
    std::vector<int32_t> ids{owner_ ? owner_->thread_id() : 0};
    for (const std::unique_ptr<worker_t>& w : workers_)
        ids.push_back(w->scheduler.thread_id());
    return ids;
}

server_t::link_t* server_t::online_link(uint32_t client_id) const {
    auto it = online_.find(client_id);
    return it == online_.end() ? nullptr : find_link(it->second);
}

void server_t::run_link(uint32_t serial) {
    fiber::contain_exceptions();
    link_t* link = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(tables_);
        link = find_link(serial);
    }
    // Only this fiber ends the link, so it stays while the fiber runs.
    if (!link)
        return;
    // One client's fault ends its link, never the relay.
    try {
        if (!stopping_ && open_link(*link))
            serve_link(*link);
    } catch (const fiber::quit_exception_t&) {
        throw;
    } catch (const std::exception& e) {
        logger_.error("link %u: client %u: %s: closed", serial, link->client_id, e.what());
    }
    end_link(*link, vexnet_closed);
}

bool server_t::open_link(link_t& link) {
    const vexnet::deadline_t deadline = vexnet::deadline_t::after(settings_.handshake_ms);
    base::ref_ptr_t<vexnet::tcp_socket_t> socket = std::move(link.socket);
    if (socket) {
        socket->attach();
    } else {
        socket = new vexnet::tcp_socket_t();
        socket->set_no_delay(true);
        socket->adopt_descriptor(link.accepted_fd);
        link.accepted_fd = -1;
    }
    vexnet::tls_stream_ref_t tls(new vexnet::tls_stream_t());
    tls->set_context(*tls_);
    tls->attach(socket);
    result_t r = tls->handshake(true, deadline);
    if (!r.succeeded()) {
        logger_.warning("link %u: TLS handshake failed: %s", link.serial, r.to_name().c_str());
        socket->close();
        return false;
    }
    link.fingerprint = tls->peer_fingerprint();
    link.stream = new vexnet::buffered_stream_t(2);
    link.stream->attach(tls);
    link.stream->set_receive_limit(max_frame_bytes);
    const base::shared_buffer_t offer = write_offer(min_version, max_version);
    if (!link.stream->send(offer.data(), offer.size()).succeeded())
        return false;
    base::shared_buffer_t bytes;
    r = link.stream->receive_frame(deadline, bytes);
    if (!r.succeeded()) {
        logger_.warning("link %u: no hello: %s", link.serial, r.to_name().c_str());
        return false;
    }
    vexnet::link_frame_t frame;
    hello_t hello;
    const char* refusal_reason = "not a hello";
    if (vexnet::parse_link_frame(bytes.data(), bytes.size(), frame) && frame.stream_id == 0 &&
        frame.body_length > 0 && frame.body[0] == pkt_hello) {
        base::prot::data_reader_be_t reader(frame.body + 1, frame.body_length - 1);
        read_hello(reader, hello);
        refusal_reason = reader.failed() ? "malformed hello" : nullptr;
    }
    if (refusal_reason) {
        logger_.warning("link %u: first frame refused (%s): closed", link.serial, refusal_reason);
        return false;
    }
    link.version = hello.version;
    logger_.info("link %u: hello version %u flags 0x%04x from %s", link.serial,
                 unsigned(hello.version), unsigned(hello.flags), hello.os_description.c_str());
    base::shared_buffer_t close;
    const base::shared_buffer_t answer = admit(link, hello, close);
    if (answer.size() == 0) {
        if (link.stream->send(close.data(), close.size()).succeeded()) {
            // Until the client goes: closing first could lose the notice.
            const vexnet::deadline_t grace = vexnet::deadline_t::after(close_grace_ms);
            while (link.stream->receive_frame(grace, bytes).succeeded()) {}
        }
        return false;
    }
    if (!link.stream->send(answer.data(), answer.size()).succeeded())
        return false;
    logger_.info("link %u: client %u online", link.serial, link.client_id);
    link.stream->set_connected();
    return true;
}

base::shared_buffer_t server_t::admit(link_t& link, const hello_t& hello,
                                      base::shared_buffer_t& close) {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    result_t refusal = refusal_;
    std::vector<vexnet::relay_group_t> groups = refusal_groups_;
    if (hello.version < min_version || hello.version > max_version) {
        refusal = vexnet_invalid_ver;
        groups.clear();
    }
    uint32_t id = 0;
    if (refusal.succeeded() && !registry_.knows(link.fingerprint) &&
        !new_ids_by_address_.take(link.ip.to_string().c_str(),
                                  owner_ ? owner_->now_ms() : base::monotonic_ms())) {
        logger_.warning("link %u: %s asked for more than %u new IDs a minute", link.serial,
                        link.ip.to_string().c_str(), settings_.new_ids_per_minute);
        refusal = vexnet_overload;
    }
    if (refusal.succeeded()) {
        id = registry_.identify(link.fingerprint);
        if (!id)
            refusal = vexnet_internal_error;
    }
    if (!refusal.succeeded()) {
        logger_.info("link %u: refused with %s", link.serial, refusal.to_name().c_str());
        close = write_close(refusal, 0, groups);
        return {};
    }
    if (link_t* before = online_link(id)) {
        logger_.info("client %u connected again: link %u replaces link %u", id, link.serial,
                     before->serial);
        fiber::post(before->fiber.get(), fiber::msg_ref_t(new drop_msg_t(0)));
    }
    link.client_id = id;
    online_[id] = link.serial;
    desk_.owner_online(id, link.ip.to_string().c_str());
    accounts_.set_link_origin(link.serial, link.ip.to_string().c_str(), id);
    // Clients behind one address are taken to share a LAN.
    if (!wol_.seen(id, link.ip.to_string().c_str()))
        logger_.error("the Wake-on-LAN registry could not be stored");
    const client_entry_t* entry = registry_.find_id(id);
    welcome_t welcome;
    welcome.client_id = id;
    welcome.alias = entry ? entry->alias.c_str() : "";
    welcome.address = link.ip;
    welcome.port = link.port;
    welcome.relay_name = name_.c_str();
    welcome.network_id = settings_.network_id.c_str();
    // The newest Linux version is the one the client runs: a stand-in has
    // no newer program to offer.
    welcome.versions.push_back({2, hello.major, hello.minor, hello.patch});
    return write_welcome(welcome);
}

void server_t::serve_link(link_t& link) {
    fiber::timer_t grace(true), stall(true);
    {
        std::lock_guard<std::recursive_mutex> lock(tables_);
        link.stall_timer = &stall;
    }
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || m->is<fiber::quit_msg_t>())
            break;
        std::unique_lock<std::recursive_mutex> lock(tables_);
        if (m->is<vexnet::frame_msg_t>()) {
            // The message lets go of the frame first: a buffer held only
            // here can be forwarded as it lies (see forward).
            const base::shared_buffer_t bytes = static_cast<vexnet::frame_msg_t*>(m.get())->bytes();
            m = nullptr;
            handle_frame(link, bytes);
            if (link.direct_peer)
                write_to_peer(link, lock);
        } else if (m->is<flush_msg_t>() || m->is<vexnet::writable_msg_t>()) {
            // New frames, or the stream took what it held: write on.
            if (m->is<vexnet::writable_msg_t>())
                link.writable_requested = false;
            const auto answers = flush(link, lock);
            if (!answers.empty()) {
                // The TLS stream's fiber hands what was sealed to the socket
                // on its turn, which comes before this fiber's next one; only
                // then do the senders of client notifications, whose fibers
                // may run on other threads, hear that they were passed on.
                lock.unlock();
                // A fiber without mail is not resumed.
                fiber::post(fiber::current(), fiber::msg_ref_t(new turn_msg_t()));
                fiber::yield_current(false);
                lock.lock();
                for (const auto& [sender, answer] : answers)
                    answer_sender_of(sender, answer);
            }
        } else if (m->is<answer_msg_t>()) {
            const auto* back = static_cast<const answer_msg_t*>(m.get());
            answer(link, back->type, back->frame);
        } else if (m->is<vexnet::close_msg_t>() || m->is<vexnet::error_msg_t>()) {
            logger_.info("link %u: client %u went", link.serial, link.client_id);
            break;
        } else if (m->is<drop_msg_t>()) {
            if (fiber::msg_field0<int>(*m) == 0)
                break;
            grace.start(close_grace_ms);
        } else if (m->is<fiber::timer_t::expired_msg_t>() &&
                   fiber::msg_field0<fiber::timer_t*>(*m) == &stall) {
            link.stall_watch = false;
            check_stall(link, owner_->now_ms());
            if (!link.waiters.empty() || link.stalled) {
                link.stall_watch = true;
                stall.start(tick_ms);
            }
        } else if (m->is<fiber::timer_t::expired_msg_t>()) {
            break;
        } else if (m->is<resume_msg_t>()) {
            if (link.paused && link.stream && !link.stream->is_ended()) {
                link.paused = false;
                link.stream->set_reading(true);
            }
        }
        if (link.stream->is_ended())
            break;
    }
    std::lock_guard<std::recursive_mutex> lock(tables_);
    link.stall_timer = nullptr;
}

std::vector<std::pair<uint32_t, base::shared_buffer_t>> server_t::flush(
    link_t& link, std::unique_lock<std::recursive_mutex>& lock) {
    link.flush_posted = false;
    std::vector<std::pair<uint32_t, base::shared_buffer_t>> answers;
    // Frames go to the stream only as fast as it takes them: the rest wait
    // here as the buffers they came in, not copied into the stream's own.
    while (!link.outbox.empty() && link.stream && !link.stream->is_ended() &&
           link.stream->queued_bytes() == 0) {
        std::vector<outgoing_t> batch;
        uint64_t bytes = 0;
        while (!link.outbox.empty() && bytes < write_batch_bytes) {
            bytes += link.outbox.front().frame.size();
            batch.push_back(std::move(link.outbox.front()));
            link.outbox.pop_front();
        }
        lock.unlock();
        size_t done = 0;
        uint64_t written = 0;
        for (; done < batch.size(); ++done) {
            if (link.stream->is_ended() || link.stream->queued_bytes() > 0)
                break;
            write_frame(link, batch[done].frame);
            written += batch[done].frame.size();
            if (batch[done].sender)
                answers.emplace_back(batch[done].sender, std::move(batch[done].answer));
        }
        lock.lock();
        link.inflight -= std::min(written, link.inflight);
        for (size_t i = batch.size(); i-- > done;)
            link.outbox.push_front(std::move(batch[i]));
    }
    if (!link.outbox.empty() && link.stream && !link.stream->is_ended()) {
        const uint64_t waiting = link.inflight + link.stream->queued_bytes();
        if (waiting > settings_.max_queued_bytes) {
            logger_.warning("link %u: %llu bytes wait for client %u: dropped as too slow",
                            link.serial, static_cast<unsigned long long>(waiting), link.client_id);
            link.stream->close();
        } else if (!link.writable_requested) {
            link.writable_requested = true;
            link.stream->request_writable();
        }
    }
    note_written(link);
    return answers;
}

void server_t::end_link(link_t& link, result_t why) {
    std::lock_guard<std::recursive_mutex> lock(tables_);
    // Notifications passed to this link were taken while it was online:
    // their senders still get their answers. (This is the link's fiber.)
    for (const outgoing_t& out : link.outbox)
        if (out.sender)
            answer_sender_of(out.sender, out.answer);
    link.outbox.clear();
    link.inflight = 0;
    if (link.accepted_fd >= 0) {
        ::close(link.accepted_fd);
        link.accepted_fd = -1;
    }
    if (link.stream)
        link.stream->close();
    if (link.client_id && online_.count(link.client_id) && online_[link.client_id] == link.serial) {
        online_.erase(link.client_id);
        desk_.owner_offline(link.client_id);
        // The relay's own requests to the client end with its link.
        std::erase_if(asks_, [&](const auto& a) { return a.second.client_id == link.client_id; });
    }
    for (const auto& [key, route] : link.routes) {
        if (link_t* peer = find_link(route.peer_serial)) {
            peer->routes.erase(route.peer_key);
            post_frame(peer->serial, write_stream_closed(route.out_stream, why));
        }
    }
    link.routes.clear();
    for (auto it = pending_.begin(); it != pending_.end();) {
        const pending_tunnel_t p = it->second;
        if (p.requester == link.serial) {
            it = pending_.erase(it);
        } else if (p.target == link.serial) {
            it = pending_.erase(it);
            fail_tunnel(p, vexnet_client_offline);
        } else {
            ++it;
        }
    }
    for (uint32_t w : link.waiters)
        if (link_t* waiter = find_link(w))
            fiber::post(waiter->fiber.get(), fiber::msg_ref_t(new resume_msg_t(0)));
    desk_.forget_link(link.serial);
    accounts_.forget_link(link.serial);
    --scheduler_links_[link.home];
    logger_.info("link %u closed", link.serial);
    // The fiber object outlives this call: the scheduler holds it while it
    // ends.
    links_.erase(link.serial);
}

void server_t::send_now(link_t& link, const base::shared_buffer_t& frame) {
    if (!link.outbox.empty()) {
        // Behind what already waits for the stream.
        queue_out(link, {frame, 0, {}});
        return;
    }
    write_frame(link, frame);
    note_written(link);
}

void server_t::write_frame(link_t& link, const base::shared_buffer_t& frame) {
    if (!link.stream || link.stream->is_ended())
        return;
    if (frame.size() > max_frame_bytes) {
        // Every writer builds frames that fit; one that does not is dropped
        // here rather than end the link.
        logger_.error("link %u: frame of %u bytes exceeds %u: dropped", link.serial, frame.size(),
                      max_frame_bytes);
        return;
    }
    if (!link.stream->send_buffer(frame).succeeded())
        return;
    const uint32_t queued = link.stream->queued_bytes();
    if (queued > settings_.max_queued_bytes) {
        logger_.warning("link %u: %u bytes wait for client %u: dropped as too slow", link.serial,
                        queued, link.client_id);
        link.stream->close();
    }
}

void server_t::write_to_peer(link_t& link, std::unique_lock<std::recursive_mutex>& lock) {
    const base::shared_buffer_t frame = std::move(link.direct_frame);
    link_t* peer = find_link(link.direct_peer);
    link.direct_peer = 0;
    if (!peer)
        return;
    // The peer's fiber shares this scheduler and does not run before this
    // fiber yields, so the peer stays; other workers only add to its queue
    // meanwhile, behind this frame.
    lock.unlock();
    write_frame(*peer, frame);
    lock.lock();
    note_written(*peer);
}

void server_t::note_written(link_t& link) {
    if (!link.stream || link.stream->is_ended())
        return;
    link.queued = link.stream->queued_bytes();
    link.taken = bytes_taken(link);
    if (link.waiters.empty())
        return;
    // The links held back read again once half of what stopped them left,
    // so that their frames come before this one runs dry.
    if (link.inflight + link.queued <= settings_.pause_bytes / 2) {
        for (uint32_t w : link.waiters)
            if (link_t* waiter = find_link(w))
                fiber::post(waiter->fiber.get(), fiber::msg_ref_t(new resume_msg_t(0)));
        link.waiters.clear();
        return;
    }
    if (!link.writable_requested) {
        link.writable_requested = true;
        link.stream->request_writable();
    }
    if (!link.stall_watch && link.stall_timer) {
        link.stall_watch = true;
        link.stall_timer->start(tick_ms);
    }
}

void server_t::answer_sender_of(uint32_t sender_serial, const base::shared_buffer_t& answer_frame) {
    link_t* sender = find_link(sender_serial);
    if (!sender || !sender->fiber)
        return;
    fiber::post(sender->fiber.get(),
                fiber::msg_ref_t(new answer_msg_t(pkt_client_notification, answer_frame)));
}

void server_t::post_frame(uint32_t serial, const base::shared_buffer_t& frame) {
    link_t* link = find_link(serial);
    if (!link || !link->fiber)
        return;
    queue_out(*link, {frame, 0, {}});
}

void server_t::queue_out(link_t& link, outgoing_t&& out) {
    link.inflight += out.frame.size();
    link.outbox.push_back(std::move(out));
    if (!link.flush_posted) {
        link.flush_posted = true;
        fiber::post(link.fiber.get(), fiber::msg_ref_t(new flush_msg_t()));
    }
}

void server_t::answer(link_t& link, uint8_t request_type, const base::shared_buffer_t& given) {
    auto fault = answer_faults_.find(request_type);
    const base::shared_buffer_t frame =
        fault == answer_faults_.end() ? given : apply_answer_fault(given, fault->second);
    auto rule = answer_rules_.find(request_type);
    if (rule == answer_rules_.end() || rule->second == 0) {
        send_now(link, frame);
    } else if (rule->second < 0) {
        logger_.info("link %u: answer to 0x%02x withheld", link.serial, unsigned(request_type));
        ++withheld_[request_type];
    } else {
        delayed_.push_back({owner_->now_ms() + uint64_t(rule->second), link.serial, frame});
    }
}

void server_t::handle_frame(link_t& link, const base::shared_buffer_t& bytes) {
    vexnet::link_frame_t frame;
    if (!vexnet::parse_link_frame(bytes.data(), bytes.size(), frame)) {
        logger_.warning("link %u: malformed frame of %u bytes dropped", link.serial, bytes.size());
        return;
    }
    if (frame.stream_id != 0) {
        forward(link, frame.stream_id, bytes);
        return;
    }
    if (frame.body_length == 0) {
        logger_.warning("link %u: empty packet dropped", link.serial);
        return;
    }
    base::shared_buffer_t attached;
    if (frame.prefixed && frame.block_length)
        attached = base::shared_buffer_t::from_bytes(frame.block, frame.block_length);
    base::prot::data_reader_be_t reader(frame.body + 1, frame.body_length - 1);
    handle_packet(link, frame.body[0], reader, attached);
}

void server_t::handle_packet(link_t& link, uint8_t type, base::prot::data_reader_t& reader,
                             const base::shared_buffer_t& attached) {
    if (!asks_.empty() && take_server_answer(link, type, reader))
        return;
    switch (type) {
    case pkt_alias_request: return handle_alias(link, reader);
    case pkt_namespace_request: return handle_namespace(link, reader);
    case pkt_statistics: return handle_statistics(link, reader);
    case pkt_lookup: return handle_lookup(link, reader);
    case pkt_tunnel_request: return handle_tunnel_request(link, reader, attached);
    case pkt_tunnel_offer_answer: return handle_tunnel_answer(link, reader, attached);
    case pkt_stream_close: return handle_stream_close(link, reader);
    case pkt_stream_report:
    case pkt_keep_alive: return;  // reports: nothing to answer
    case pkt_telemetry: return desk_.take_telemetry(link.client_id, reader);
    case pkt_echo: {
        echo_t echo;
        read_echo(reader, echo);
        if (reader.failed()) {
            logger_.warning("link %u: echo dropped: malformed at byte %u", link.serial,
                            unsigned(reader.position()));
        } else if (echo.kind & echo_t::kind_echo) {
            ++echoes_;
        }
        return;
    }
    case pkt_client_notification: return handle_client_notification(link, reader);
    case roster_store_t::request_type: return handle_roster(link, reader, attached);
    case vexnet::relay_pkt_3e_t::type_code: return handle_account(link, reader, attached);
    default: {
        base::shared_buffer_t reply;
        if (!desk_.answer(link.serial, link.client_id, type, reader, reply))
            logger_.warning("link %u: packet of unknown type 0x%02x dropped", link.serial,
                            unsigned(type));
        else if (reader.failed())
            logger_.warning("link %u: request 0x%02x dropped: malformed at byte %u", link.serial,
                            unsigned(type), unsigned(reader.position()));
        else
            answer(link, type, reply);
    }
    }
}

void server_t::handle_account(link_t& link, base::prot::data_reader_t& reader,
                              const base::shared_buffer_t& attached) {
    base::ref_ptr_t<vexnet::relay_pkt_3e_t> request(new vexnet::relay_pkt_3e_t());
    try {
        request->deserialise(reader);
    } catch (const base::exception_t& e) {
        logger_.warning("link %u: account request dropped: %s", link.serial, e.what());
        return;
    }
    if (reader.failed()) {
        logger_.warning("link %u: account request dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    vexnet::relay_pkt_3f_t reply;
    if (!accounts_.answer(link.serial, *request, attached, reply))
        return;
    frame_builder_t f(vexnet::relay_pkt_3f_t::type_code);
    reply.write_body(f.out());
    answer(link, vexnet::relay_pkt_3e_t::type_code, f.take());
}

// Address books are kept per client ID, so a client that comes back after
// a restart finds its own.
void server_t::handle_roster(link_t& link, base::prot::data_reader_t& reader,
                             const base::shared_buffer_t& token) {
    roster_token_ = token;
    base::shared_buffer_t reply;
    roster_.answer(link.client_id, reader, reply);
    if (reader.failed()) {
        logger_.warning("link %u: roster request dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    answer(link, roster_store_t::request_type, reply);
}

void server_t::handle_client_notification(link_t& link, base::prot::data_reader_t& reader) {
    client_notification_t n;
    read_client_notification(reader, n);
    if (reader.failed()) {
        logger_.warning("link %u: client notification dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    result_t r = vexnet_success;
    if (link_t* target = online_link(n.target)) {
        client_notification_t passed = n;
        passed.request_id = 0;
        passed.origin = link.client_id;
        const base::shared_buffer_t frame = write_client_notification(passed);
        if (target->fiber) {
            // The target's fiber writes the packet and only then has the
            // sender answered: answered first, the sender's side wakes
            // first and on a busy machine runs ahead of the write it waits
            // for.
            queue_out(*target,
                      {frame, link.serial,
                       write_result_answer(pkt_client_notification_answer, 0, n.request_id, r)});
            return;
        }
    } else {
        // A client ID the relay never gave out is invalid, not just unknown:
        // the sender can tell its user so.
        r = registry_.find_id(n.target) ? vexnet_client_offline : vexnet_invalid_cid;
    }
    answer(link, pkt_client_notification,
           write_result_answer(pkt_client_notification_answer, 0, n.request_id, r));
}

void server_t::handle_alias(link_t& link, base::prot::data_reader_t& reader) {
    alias_request_t request;
    read_alias_request(reader, request);
    if (reader.failed()) {
        logger_.warning("link %u: alias request dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    const std::string alias = request.alias.c_str();
    const result_t r = registry_.set_alias(link.client_id, alias);
    logger_.info("link %u: alias '%s' for client %u: %s", link.serial,
                 registry_t::alias_valid(alias) ? alias.c_str() : "(malformed)", link.client_id,
                 r.to_name().c_str());
    answer(link, pkt_alias_request, write_alias_answer(request.request_id, r, request.alias));
}

// A namespace name is what an alias may be; an empty one removes the
// registration.
void server_t::handle_namespace(link_t& link, base::prot::data_reader_t& reader) {
    namespace_request_t request;
    read_namespace_request(reader, request);
    if (reader.failed()) {
        logger_.warning("link %u: namespace request dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    const std::string name = request.name.c_str();
    result_t r = vexnet_success;
    if (name.empty())
        namespaces_.erase(link.client_id);
    else if (!registry_t::alias_valid(name))
        r = vexnet_invalid_alias;
    else
        namespaces_[link.client_id] = request;
    logger_.info("link %u: namespace %s for client %u: %s", link.serial,
                 name.empty() ? "removal" : "registration", link.client_id, r.to_name().c_str());
    answer(link, pkt_namespace_request,
           write_namespace_answer(request.request_id, r, request.name));
}

void server_t::handle_statistics(link_t& link, base::prot::data_reader_t& reader) {
    statistics_t stats;
    read_statistics(reader, stats);
    if (reader.failed()) {
        logger_.warning("link %u: statistics dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    logger_.info(
        "link %u: statistics of client %u: \"%s\", %u bits, %u cores, %u MiB, \"%s\", "
        "%u monitors",
        link.serial, link.client_id, stats.os_desc.c_str(), unsigned(stats.os_bits),
        unsigned(stats.cpu_cores), unsigned(stats.memory_mib), stats.gpu_desc.c_str(),
        unsigned(stats.monitors.size()));
    received_statistics_t& kept = statistics_[link.client_id];
    ++kept.count;
    kept.last = std::move(stats);
}

const namespace_request_t* server_t::namespace_of(uint32_t client_id) const {
    auto it = namespaces_.find(client_id);
    return it == namespaces_.end() ? nullptr : &it->second;
}

const received_statistics_t* server_t::statistics_of(uint32_t client_id) const {
    auto it = statistics_.find(client_id);
    return it == statistics_.end() ? nullptr : &it->second;
}

vexnet::relay_group_t server_t::own_group() const {
    vexnet::relay_group_t group;
    group.name = name_.c_str();
    vexnet::relay_host_t host;
    // A host entry holds the bare address, without the brackets of IPv6.
    const std::string bare = host_text_.size() > 2 && host_text_.front() == '['
                                 ? host_text_.substr(1, host_text_.size() - 2)
                                 : host_text_;
    host.address = vexnet::address_t::from_host(bare.c_str(), port_);
    group.hosts.push_back(host);
    return group;
}

bool server_t::find_peer(const lookup_request_t& request, peer_record_t& out,
                         result_t& result) const {
    const client_entry_t* entry = nullptr;
    if (request.kind == lookup_request_t::by_id) {
        auto fixed = static_peers_.find(request.client_id);
        if (fixed != static_peers_.end()) {
            out = fixed->second.record;
            result = vexnet_success;
            return true;
        }
        entry = registry_.find_id(request.client_id);
    } else {
        for (const auto& [id, fixed] : static_peers_) {
            if (!fixed.alias.empty() && fixed.alias == request.alias.c_str()) {
                out = fixed.record;
                result = vexnet_success;
                return true;
            }
        }
        entry = registry_.find_alias(request.alias.c_str());
    }
    if (!entry) {
        result = vexnet_not_found;
        return false;
    }
    const link_t* link = online_link(entry->client_id);
    if (!link) {
        result = vexnet_client_offline;
        return false;
    }
    out.flags = peer_record_t::flag_online;
    out.client_id = entry->client_id;
    out.name = entry->alias.c_str();
    out.fingerprint = link->fingerprint;
    out.group = own_group();
    out.address = link->ip;
    out.port = link->port;
    result = vexnet_success;
    return true;
}

void server_t::handle_lookup(link_t& link, base::prot::data_reader_t& reader) {
    lookup_request_t request;
    read_lookup(reader, request);
    if (reader.failed()) {
        logger_.warning("link %u: look-up dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    // A target looks up the client that asked it for a tunnel before it
    // answers the offer. Charging that would let any requester spend the
    // target's look-ups and so block every session to it.
    if (request.kind == lookup_request_t::by_id && offered_by(link, request.client_id)) {
        peer_record_t peer;
        result_t result;
        find_peer(request, peer, result);
        answer(link, pkt_lookup, write_lookup_answer(request.request_id, result, peer));
        return;
    }
    const uint64_t now = owner_->now_ms();
    const uint64_t full = uint64_t(settings_.lookup_burst) * 1000;
    if (!link.lookup_started)
        link.lookup_credit = full;
    else
        link.lookup_credit = std::min(
            full, link.lookup_credit + (now - link.lookup_filled_ms) * settings_.lookups_per_s);
    link.lookup_filled_ms = now;
    link.lookup_started = true;
    if (link.lookup_credit < 1000) {
        logger_.info("link %u: look-up %u refused: too many", link.serial, request.request_id);
        answer(link, pkt_lookup, write_lookup_answer(request.request_id, vexnet_overload, {}));
        return;
    }
    link.lookup_credit -= 1000;
    peer_record_t peer;
    result_t result;
    find_peer(request, peer, result);
    answer(link, pkt_lookup, write_lookup_answer(request.request_id, result, peer));
}

bool server_t::offered_by(const link_t& target, uint32_t requester_id) const {
    const link_t* requester = online_link(requester_id);
    if (!requester)
        return false;
    for (const auto& [attempt, p] : pending_)
        if (p.target == target.serial && p.requester == requester->serial)
            return true;
    return false;
}

void server_t::fail_tunnel(const pending_tunnel_t& pending, result_t result) {
    post_frame(pending.requester, write_tunnel_answer(pending.request_id, result, 0, {}, 0, 0, 0,
                                                      base::shared_buffer_t()));
}

void server_t::handle_tunnel_request(link_t& link, base::prot::data_reader_t& reader,
                                     const base::shared_buffer_t& payload) {
    tunnel_request_t request;
    read_tunnel_request(reader, request);
    if (reader.failed()) {
        logger_.warning("link %u: tunnel request dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    result_t refusal = result_success;
    link_t* target = online_link(request.target_id);
    uint32_t waiting = 0;
    for (const auto& [attempt, p] : pending_)
        waiting += p.requester == link.serial;
    if (request.target_id == link.client_id)
        refusal = vexnet_connect_self;
    else if (waiting >= settings_.max_pending_tunnels)
        refusal = vexnet_conn_limit;
    else if (!target)
        refusal = registry_.find_id(request.target_id) ? vexnet_client_offline : vexnet_not_found;
    if (!refusal.succeeded()) {
        logger_.info("link %u: tunnel to %u refused: %s", link.serial, request.target_id,
                     refusal.to_name().c_str());
        answer(link, pkt_tunnel_request,
               write_tunnel_answer(request.request_id, refusal, 0, {}, 0, 0, 0, {}));
        return;
    }
    pending_tunnel_t p;
    p.requester = link.serial;
    p.target = target->serial;
    p.request_id = request.request_id;
    p.requester_stream = request.stream_id;
    p.target_key = free_stream_id(*target, request.stream_id);
    if (!p.target_key) {
        logger_.info("link %u: tunnel to %u refused: no stream id left on its link", link.serial,
                     request.target_id);
        answer(link, pkt_tunnel_request,
               write_tunnel_answer(request.request_id, vexnet_conn_limit, 0, {}, 0, 0, 0, {}));
        return;
    }
    p.attributes = request.attributes;
    const base::shared_buffer_t token = base::random_bytes(8);
    for (uint32_t i = 0; i < 8; ++i)
        p.token = p.token << 8 | token.data()[i];
    p.due_ms = owner_->now_ms() + settings_.tunnel_answer_ms;
    uint32_t attempt = next_attempt_++;
    if (!attempt)
        attempt = next_attempt_++;
    pending_[attempt] = p;
    tunnel_offer_t offer;
    offer.attempt_id = attempt;
    offer.attributes = request.attributes;
    offer.requester_id = link.client_id;
    offer.requester_stream = p.target_key;
    offer.candidates = request.candidates;
    offer.token = p.token;
    const base::shared_buffer_t frame = write_tunnel_offer(offer, payload);
    if (frame.size() > max_frame_bytes) {
        pending_.erase(attempt);
        logger_.info("link %u: tunnel to %u refused: its offer would take %u bytes", link.serial,
                     request.target_id, frame.size());
        answer(link, pkt_tunnel_request,
               write_tunnel_answer(request.request_id, vexnet_decode_error, 0, {}, 0, 0, 0, {}));
        return;
    }
    logger_.info("link %u: tunnel request %u to client %u (attempt %u)", link.serial,
                 request.request_id, request.target_id, attempt);
    post_frame(target->serial, frame);
}

void server_t::handle_tunnel_answer(link_t& link, base::prot::data_reader_t& reader,
                                    const base::shared_buffer_t& payload) {
    tunnel_offer_answer_t reply;
    read_tunnel_offer_answer(reader, reply);
    if (reader.failed()) {
        logger_.warning("link %u: tunnel answer dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    auto it = pending_.find(reply.attempt_id);
    if (it == pending_.end() || it->second.target != link.serial) {
        logger_.warning("link %u: answer to unknown attempt %u dropped", link.serial,
                        reply.attempt_id);
        return;
    }
    const pending_tunnel_t p = it->second;
    pending_.erase(it);
    link_t* requester = find_link(p.requester);
    if (!requester)
        return;
    if (!(reply.result == vexnet_success)) {
        fail_tunnel(p, reply.result);
        return;
    }
    // Each side's own id must name one tunnel on its own link; the ids each
    // sends on are the relay's choice, free on that link.
    auto own_in_use = [](const link_t& l, uint16_t id) {
        for (const auto& [key, route] : l.routes)
            if (route.own_stream == id)
                return true;
        return false;
    };
    const uint16_t requester_key = free_stream_id(*requester, reply.stream_id);
    const bool taken_key = link.routes.count(p.target_key) != 0;
    if (reply.stream_id == 0 || own_in_use(link, reply.stream_id) ||
        own_in_use(*requester, p.requester_stream) || !requester_key || taken_key) {
        logger_.warning("link %u: stream id %u or %u already in use: tunnel refused", link.serial,
                        unsigned(reply.stream_id), unsigned(p.requester_stream));
        fail_tunnel(p, vexnet_conflict);
        send_now(link, write_stream_closed(reply.stream_id, vexnet_conflict));
        return;
    }
    const base::shared_buffer_t frame =
        write_tunnel_answer(p.request_id, vexnet_success, requester_key, reply.candidates,
                            p.attributes, p.token, 0, payload);
    if (frame.size() > max_frame_bytes) {
        logger_.warning("link %u: tunnel answer of %u bytes does not fit a frame: refused",
                        link.serial, frame.size());
        fail_tunnel(p, vexnet_decode_error);
        send_now(link, write_stream_closed(reply.stream_id, vexnet_decode_error));
        return;
    }
    requester->routes[requester_key] = {link.serial, p.target_key, reply.stream_id,
                                        p.requester_stream};
    link.routes[p.target_key] = {requester->serial, requester_key, p.requester_stream,
                                 reply.stream_id};
    logger_.info("tunnel open: client %u stream %u <-> client %u stream %u", requester->client_id,
                 unsigned(p.requester_stream), link.client_id, unsigned(reply.stream_id));
    post_frame(p.requester, frame);
}

uint16_t server_t::free_stream_id(const link_t& link, uint16_t wanted) const {
    auto taken = [&](uint16_t id) {
        if (id == 0 || link.routes.count(id))
            return true;
        for (const auto& [attempt, p] : pending_)
            if (p.target == link.serial && p.target_key == id)
                return true;
        return false;
    };
    if (!taken(wanted))
        return wanted;
    for (uint32_t id = 1; id <= 0xffff; ++id)
        if (!taken(uint16_t(id)))
            return uint16_t(id);
    return 0;
}

void server_t::handle_stream_close(link_t& link, base::prot::data_reader_t& reader) {
    uint16_t stream_id = 0;
    read_stream_close(reader, stream_id);
    if (reader.failed()) {
        logger_.warning("link %u: stream close dropped: malformed at byte %u", link.serial,
                        unsigned(reader.position()));
        return;
    }
    // A client names its own port. An id that is none of them is a late
    // close of a tunnel already gone (both ends closed it): when two
    // clients open tunnels to each other at once, one tunnel's own id on a
    // link is often the other tunnel's send id there, and matching the
    // send id would end the tunnel that stays.
    auto it = link.routes.begin();
    for (; it != link.routes.end(); ++it)
        if (it->second.own_stream == stream_id)
            break;
    if (it == link.routes.end()) {
        logger_.info("link %u: close of unknown stream %u", link.serial, unsigned(stream_id));
        return;
    }
    const route_t route = it->second;
    link.routes.erase(it);
    if (link_t* peer = find_link(route.peer_serial)) {
        peer->routes.erase(route.peer_key);
        post_frame(peer->serial, write_stream_closed(route.out_stream, vexnet_success));
    }
}

void server_t::forward(link_t& link, uint16_t stream_id, const base::shared_buffer_t& bytes) {
    auto it = link.routes.find(stream_id);
    link_t* peer = it == link.routes.end() ? nullptr : find_link(it->second.peer_serial);
    if (!peer) {
        logger_.debug("link %u: frame for unknown stream %u dropped", link.serial,
                      unsigned(stream_id));
        return;
    }
    const uint16_t out = it->second.out_stream;
    base::shared_buffer_t frame;
    if (out == stream_id || bytes.size() < 2) {
        frame = bytes;
    } else {
        // A frame the link's loop holds alone, and drops after this call,
        // has its id rewritten where it lies and crosses with its prefix
        // still in front (no copy of its body).
        frame = bytes.block()->count.load(std::memory_order_acquire) == 1
                    ? bytes
                    : base::shared_buffer_t::from_bytes(bytes.data(), bytes.size());
        frame.data()[0] = uint8_t(out >> 8);
        frame.data()[1] = uint8_t(out);
    }
    if (peer->home == link.home && peer->fiber && peer->outbox.empty() && peer->stream &&
        !peer->stream->is_ended() && peer->stream->queued_bytes() == 0 && !link.direct_peer) {
        link.direct_peer = peer->serial;
        link.direct_frame = std::move(frame);
    } else {
        post_frame(peer->serial, frame);
    }
    // The peer's stream belongs to its fiber, maybe on another thread: its
    // queue is read as that fiber last saw it.
    const uint64_t waiting = peer->inflight + peer->queued;
    if (waiting > settings_.pause_bytes && !link.paused && !peer->stalled) {
        link.paused = true;
        link.stream->set_reading(false);
        if (peer->waiters.empty()) {
            peer->taken_mark = peer->taken;
            peer->moved_ms = owner_->now_ms();
        }
        peer->waiters.push_back(link.serial);
    }
}

void server_t::set_refusal(result_t result, const std::vector<vexnet::relay_group_t>& groups) {
    refusal_ = result;
    refusal_groups_ = groups;
}

void server_t::set_answer_rule(uint8_t request_type, int32_t delay_ms) {
    answer_rules_[request_type] = delay_ms;
}

void server_t::set_answer_fault(uint8_t request_type, const answer_fault_t& fault) {
    if (fault.code == 0 && fault.revision < 0 && fault.cut == 0)
        answer_faults_.erase(request_type);
    else
        answer_faults_[request_type] = fault;
}

bool server_t::drop_link(uint32_t client_id) {
    link_t* link = online_link(client_id);
    if (!link)
        return false;
    fiber::post(link->fiber.get(), fiber::msg_ref_t(new drop_msg_t(0)));
    return true;
}

bool server_t::close_link(uint32_t client_id, result_t result, uint32_t value,
                          const std::vector<vexnet::relay_group_t>& groups) {
    link_t* link = online_link(client_id);
    if (!link)
        return false;
    post_frame(link->serial, write_close(result, value, groups));
    fiber::post(link->fiber.get(), fiber::msg_ref_t(new drop_msg_t(1)));
    return true;
}

bool server_t::send_frame_to(uint32_t client_id, const base::shared_buffer_t& frame) {
    link_t* link = online_link(client_id);
    if (!link)
        return false;
    post_frame(link->serial, frame);
    return true;
}

bool server_t::push_remote_config(uint32_t client_id) {
    return send_frame_to(client_id, desk_.remote_config_push());
}

uint32_t server_t::push_remote_config_to_all() {
    const base::shared_buffer_t frame = desk_.remote_config_push();
    std::vector<uint32_t> clients;
    for (const auto& [client, serial] : online_)
        clients.push_back(client);
    uint32_t pushed = 0;
    for (uint32_t client : clients)
        if (send_frame_to(client, frame))
            ++pushed;
    return pushed;
}

void server_t::replace_remote_config(const std::vector<vexnet::config_entry_t>& entries,
                                     const vexnet::tls_private_key_t* key) {
    desk_.set_remote_config(entries, key);
}

bool server_t::push_notification(uint32_t client_id, uint16_t kind, uint64_t value,
                                 const std::vector<uint64_t>& ids) {
    frame_builder_t f(0x2e);
    f.out().write_u8(0);  // revision
    f.out().write_u16(kind);
    f.out().write_u64(value);
    if (kind == 1) {
        f.out().write_u32(uint32_t(ids.size()));
        for (uint64_t id : ids)
            f.out().write_u64(id);
    }
    return send_frame_to(client_id, f.take());
}

void server_t::run_messages_watch() {
    fiber::contain_exceptions();
    std::map<uint32_t, std::string> known;
    {
        std::lock_guard<std::recursive_mutex> lock(tables_);
        known = desk_.message_versions();
    }
    while (fiber::sleep(settings_.messages_poll_ms)) {
        std::lock_guard<std::recursive_mutex> lock(tables_);
        std::map<uint32_t, std::string> now = desk_.message_versions();
        if (now == known)
            continue;
        std::vector<uint32_t> changed;
        for (const auto& [channel, version] : now) {
            const auto it = known.find(channel);
            if (it == known.end() || it->second != version)
                changed.push_back(channel);
        }
        for (const auto& [channel, version] : known)
            if (!now.count(channel))
                changed.push_back(channel);
        known = std::move(now);
        std::vector<uint32_t> clients;
        for (const auto& [client, serial] : online_)
            clients.push_back(client);
        for (uint32_t channel : changed) {
            logger_.info("message of channel %u changed: telling %zu clients", channel,
                         clients.size());
            for (uint32_t client : clients)
                (void)push_motd(client, 0, channel);
        }
    }
}

bool server_t::push_motd(uint32_t client_id, uint64_t first, uint32_t second) {
    frame_builder_t f(0x39);
    f.out().write_u8(0);  // revision
    f.out().write_u64(first);
    f.out().write_u32(second);
    return send_frame_to(client_id, f.take());
}

uint32_t server_t::ask_client(uint32_t client_id, const base::shared_buffer_t& packet) {
    if (packet.size() == 0 || !online_link(client_id))
        return 0;
    const uint32_t id = next_ask_++;
    if (next_ask_ == 0)
        next_ask_ = 1;
    client_notification_t n;
    n.request_id = id;
    n.origin = 0;  // the relay itself
    n.target = client_id;
    n.packet_type = packet.data()[0];
    n.packet = packet;
    asks_[id] = {client_id, packet.data()[0]};
    if (!send_frame_to(client_id, write_client_notification(n))) {
        asks_.erase(id);
        return 0;
    }
    logger_.info("server request %u of type 0x%02x to client %u", id, unsigned(n.packet_type),
                 client_id);
    return id;
}

bool server_t::take_server_answer(link_t& link, uint8_t type,
                                  const base::prot::data_reader_t& given) {
    // Read from a copy: a frame that is no answer goes on to the others.
    base::prot::data_reader_be_t reader(given.current(), given.remaining());
    uint8_t revision = 0;
    uint32_t id = 0;
    reader.read_u8(revision);
    reader.read_u32(id);
    auto it = asks_.find(id);
    if (reader.failed() || it == asks_.end() || it->second.client_id != link.client_id ||
        it->second.type != type)
        return false;
    if (revision != 0) {
        logger_.warning("link %u: answer to server request %u of revision %u dropped", link.serial,
                        id, unsigned(revision));
        return true;
    }
    server_answer_t a;
    a.request_id = id;
    a.client_id = link.client_id;
    a.type = type;
    a.body = base::shared_buffer_t::from_bytes(reader.current(), reader.remaining());
    asks_.erase(it);
    logger_.info("link %u: server request %u answered (%u bytes)", link.serial, id, a.body.size());
    if (answer_hook_)
        answer_hook_(a);
    answers_.push_back(a);
    return true;
}

std::vector<server_t::server_answer_t> server_t::take_server_answers() {
    std::vector<server_answer_t> out;
    out.swap(answers_);
    return out;
}

void server_t::add_static_peer(const static_peer_t& peer) {
    static_peers_[peer.record.client_id] = peer;
}

}  // namespace relay
