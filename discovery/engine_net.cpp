// The engine's fiber, its sockets and timers: opening the group socket on
// a span of ports, announcement bursts, the receive path with its rate
// window, replies, retries and the exit steps.
#include <exception>

#include "base/errors/exception.h"
#include "discovery/engine.h"
#include "discovery/messages.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "vexnet/ip_address.h"
#include "vexnet/udp_socket.h"

namespace discovery {

namespace {

constexpr int64_t key_warning_interval_us = 60'000'000;

}  // namespace

bool discovery_t::schedule_t::step(fiber::timer_t& timer) {
    ++counter;
    if (interval != 0 && counter < limit) {
        timer.start(interval);
        return true;
    }
    if (!phases.empty()) {
        interval = phases.front().first;
        limit = phases.front().second;
        phases.pop_front();
        timer.start(interval);
        return true;
    }
    return false;
}

void discovery_t::set_state(uint32_t state) {
    if (state == state_)
        return;
    state_ = state;
    publish_state(state);
}

void discovery_t::start() {
    if (state_ != state_stopped)
        return;
    fiber::scheduler_t* scheduler = fiber::current_scheduler();
    if (!scheduler) {
        log_.error("discovery cannot start outside a scheduler");
        return;
    }
    log_.info("discovery starts");
    set_state(state_starting);
    fiber_.assign(fiber::spawn(
                      *scheduler, [this] { run(); }, "discovery")
                      .load()
                      .get());
}

void discovery_t::stop() {
    const fiber::fiber_ref_t f = fiber_.load();
    if (!f || fiber::state(f.get()) == fiber::state_ended)
        return;
    log_.info("discovery stops");
    fiber::clear_mailbox(f.get());
    fiber::join(f.get());
}

void discovery_t::announce(bool response_needed) {
    own_.set_response_needed(response_needed);
    ++bursts_;
    // 32-bit counting: a span that wraps (range 0 gives last < first)
    // sends nothing.
    for (uint32_t port = first_port_; port <= last_port_; ++port) {
        vexnet::address_t to = vexnet::address_t::from_ip(group_.ip(), uint16_t(port));
        send_announcement(to, own_);
    }
    own_.set_response_needed(false);
}

void discovery_t::send_announcement(const vexnet::address_t& to,
                                    const discovery_announcement_t& announcement) {
    traffic_.info("announcing to %s: %s", to.to_string().c_str(),
                  discovery_announcement_to_string(announcement).c_str());
    try {
        // Unbound: the system picks the source port; closed when it goes.
        vexnet::udp_socket_t socket;
        for (const base::shared_buffer_t& piece : build_fragments(announcement))
            if (!socket.send_to(to, piece.data(), piece.size()))
                log_.error("a fragment to %s was not sent", to.to_string().c_str());
    } catch (const base::exception_t& e) {
        log_.error("announcing to %s failed: %s", to.to_string().c_str(), e.what());
    }
}

bool discovery_t::open_socket() {
    try {
        socket_ = std::make_unique<vexnet::udp_socket_t>();
        socket_->open(0);
        if (!socket_->join_group(group_)) {
            log_.error("no interface joined the group %s", group_.to_string().c_str());
            return false;
        }
        log_.info("joined the group %s", group_.to_string().c_str());
        if (!bind_port_range())
            return false;
        if (!socket_->set_multicast_loop(false))
            log_.warning("multicast loop stays on");
        return true;
    } catch (const base::exception_t& e) {
        log_.error("the group socket did not open: %s", e.what());
        return false;
    }
}

bool discovery_t::bind_port_range() {
    first_port_ = group_.first_port();
    last_port_ = uint16_t(first_port_ + port_range_ - 1);
    const vexnet::ip_address_t any = vexnet::ip_address_t::from_ipv4(vexnet::ipv4_t::any);
    for (uint32_t port = first_port_;; ++port) {
        if (socket_->bind(vexnet::address_t::from_ip(any, uint16_t(port)))) {
            own_.port = uint16_t(port);
            log_.info("discovery listens on port %u", port);
            return true;
        }
        if (port + 1 > last_port_) {
            log_.info("no free port from %u to %u", first_port_, last_port_);
            return false;
        }
    }
}

bool discovery_t::reopen() {
    log_.info("opening the group socket again (revision %u)", own_.revision);
    if (!open_socket())
        return false;
    announce(true);
    set_state(state_running);
    return true;
}

void discovery_t::run() {
    if (state_ != state_starting) {
        log_.info("the discovery fiber ends at once: state %u", state_);
        return;
    }
    fiber::timer_t repeat_timer, retry_timer, flush_timer, window_timer;
    repeat_timer_ = &repeat_timer;
    retry_timer_ = &retry_timer;
    flush_timer_ = &flush_timer;
    window_timer_ = &window_timer;
    repeat_ = schedule_t{repeat_interval_, repeat_limit_, 0, {}};
    retry_ = retry_plan_;
    window_count_ = 0;
    leave_loop_ = false;
    log_.info("the discovery fiber runs (revision %u)", own_.revision);
    if (open_socket()) {
        announce(true);
        set_state(state_running);
        log_.info("discovery runs");
        (void)repeat_.step(repeat_timer);
    } else {
        (void)retry_.step(retry_timer);
        log_.error("the group socket did not open: trying again");
    }
    if (buffer_interval_ != 0)
        flush_timer.start(3000);
    while (!leave_loop_) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            break;
        handle(m);
    }
    leave_and_close();
    repeat_timer_ = retry_timer_ = flush_timer_ = window_timer_ = nullptr;
    set_state(state_stopped);
    log_.info("discovery stopped");
}

void discovery_t::leave_and_close() {
    if (socket_) {
        if (socket_->leave_group(group_))
            log_.info("left the group %s", group_.to_string().c_str());
        else
            log_.error("leaving the group %s failed", group_.to_string().c_str());
    }
    clear_peers();
    socket_.reset();
}

void discovery_t::handle(const fiber::msg_ref_t& m) {
    if (auto* data = fiber::msg_as<vexnet::udp::data_msg_t>(m.get())) {
        if (!fragmenter_.reassemble(data->bytes, data->source))
            log_.error("a fragment from %s refused", data->source.to_string().c_str());
    } else if (auto* whole = fiber::msg_as<fragment_data_t>(m.get())) {
        if (state_ != state_running) {
            traffic_.debug("a datagram from %s dropped: not running",
                           whole->sender.to_string().c_str());
        } else if (window_count_ < window_limit) {
            if (window_count_++ == 0)
                window_timer_->start(window_ms);
            handle_datagram(whole->data, whole->sender);
        } else {
            traffic_.debug("a datagram from %s dropped: too many in this window",
                           whole->sender.to_string().c_str());
        }
    } else if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m.get(), flush_timer_)) {
        flush_changes();
        flush_timer_->start(buffer_interval_);
    } else if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m.get(), repeat_timer_)) {
        announce(true);
        (void)repeat_.step(*repeat_timer_);
    } else if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m.get(), retry_timer_)) {
        // A machine without a usable interface retries for days: the
        // log keeps only every hundredth failure.
        log_.set_enabled(false);
        const bool opened = reopen();
        log_.set_enabled(true);
        if (socket_)
            socket_->set_log_enabled(true);
        if (opened) {
            (void)repeat_.step(*repeat_timer_);
            return;
        }
        if (retry_.counter % 100 == 0)
            log_.error("the group socket did not open after %u attempts", retry_.counter);
        if (!retry_.step(*retry_timer_)) {
            log_.error("discovery gives up opening the group socket");
            leave_loop_ = true;
        }
    } else if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m.get(), window_timer_)) {
        window_count_ = 0;
    }
}

void discovery_t::handle_datagram(const base::shared_buffer_t& datagram,
                                  const vexnet::address_t& sender) {
    base::shared_buffer_t body, record;
    if (!split_envelope(datagram, body)) {
        log_.debug("a datagram from %s without our envelope dropped", sender.to_string().c_str());
        return;
    }
    if (!unseal(body, record)) {
        ++unopened_;
        traffic_.debug("a datagram from %s does not open with our key", sender.to_string().c_str());
        if (warned_key_ && key_warning_.elapsed_us() < key_warning_interval_us)
            return;
        log_.warning(
            "a datagram from %s does not open with our key: dropped (%llu since the "
            "last such line)",
            sender.to_string().c_str(), static_cast<unsigned long long>(unopened_));
        warned_key_ = true;
        key_warning_.restart();
        unopened_ = 0;
        return;
    }
    if (!handle_announcement(record, sender, datagram.size()))
        log_.warning("the announcement from %s was not taken", sender.to_string().c_str());
}

bool discovery_t::handle_announcement(const base::shared_buffer_t& record,
                                      const vexnet::address_t& sender, uint32_t size) {
    const discovery_announcement_t announcement = discovery_announcement_t::from_bytes(record);
    if (!validate_announcement(announcement)) {
        traffic_.info("announcement from %s refused", sender.to_string().c_str());
        return false;
    }
    const abook::abook_entry_t& entry = announcement.entry;
    if (add_peer(entry))
        traffic_.info("from %s (%u bytes): %s; %s", sender.to_string().c_str(), size,
                      discovery_announcement_to_string(announcement).c_str(),
                      abook::discovery_peer_to_string(entry).c_str());
    else
        traffic_.info("from %s: nothing changed", sender.to_string().c_str());
    if (announcement.is_response_needed())
        reply(announcement, sender);
    return true;
}

void discovery_t::reply(const discovery_announcement_t& announcement,
                        const vexnet::address_t& sender) {
    const uint16_t port = announcement.port != 0 ? announcement.port : own_.port;
    send_announcement(vexnet::address_t::from_ip(sender.ip(), port), own_);
}

}  // namespace discovery
