#include "discovery/wol/wol_service.h"

#include <algorithm>

#include "base/config/config_store.h"
#include "discovery/wol/wol.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"

namespace discovery {

namespace {

// system.conf: where the component keeps what the relay accepted.
constexpr int32_t system_layer = 6;

}  // namespace

i_wol_relay_t::~i_wol_relay_t() = default;

result_t relay_conn_wol_t::set_wol_macs(const std::vector<vexnet::mac_address_t>& macs) {
    std::vector<std::array<uint8_t, 6>> bytes;
    for (const vexnet::mac_address_t& mac : macs) {
        std::array<uint8_t, 6> b;
        std::copy(mac.bytes, mac.bytes + 6, b.begin());
        bytes.push_back(b);
    }
    return relay_.wol_request(bytes);
}

result_t relay_conn_wol_t::set_wol_mode(uint32_t mode) {
    // The relay keeps the mode in one byte: 256 must not reach it as 0
    // (off).
    if (mode > 0xff)
        return result_invalid_argument;
    return relay_.wol_request_byte(uint8_t(mode));
}

result_t relay_conn_wol_t::set_wol_allowed(std::vector<uint32_t> ids) {
    return relay_.wol_request(ids);
}

void relay_conn_wol_t::set_wol_listener(fiber::fiber_t* fiber) { relay_.set_wol_fiber(fiber); }

bool relay_conn_wol_t::online() const {
    return relay_.relay_state() == vexnet::relay_conn_t::online;
}

void* handle_packet_req_t::field(uint32_t index) {
    if (index == 0)
        return &packet;
    return index == 1 ? &reply_to : nullptr;
}

// What the fiber is asked to do besides wakes and GUI requests.
class wol_service_t::changed_msg_t : public fiber::msg_impl_t<changed_msg_t> {
public:
    static constexpr const char* class_name = "wol_changed_msg_t";
    enum what_t : uint32_t { mode_changed, allowed_changed, came_online, stopping };
    explicit changed_msg_t(what_t w) : what(w) {}
    void* field(uint32_t index) override { return index == 0 ? &what : nullptr; }

    what_t what;
};

struct wol_service_t::watcher_t final : base::config_watcher_t {
    watcher_t(wol_service_t& s, void (wol_service_t::*fn)()) : service(s), call(fn) {}
    void on_key_changed(const base::string_t&, int32_t) override { (service.*call)(); }

    wol_service_t& service;
    void (wol_service_t::*call)();
};

wol_service_t::wol_service_t(i_wol_relay_t* relay, base::config_store_t* store)
    : relay_(relay), store_(store), logger_("wol") {
    scheduler_ = fiber::current_scheduler();
    allowed_.reserve(5);
    if (!store_)
        return;
    const std::pair<const char*, void (wol_service_t::*)()> keys[] = {
        {"qx.features.wol", &wol_service_t::on_enabled_changed},
        {"qx.wol.mode", &wol_service_t::on_mode_changed},
        {"qx.wol.group_sync", &wol_service_t::on_allowed_changed},
    };
    for (const auto& [key, fn] : keys) {
        auto watcher = std::make_unique<watcher_t>(*this, fn);
        if (store_->watch_keys(key, watcher.get()))
            watchers_.push_back(std::move(watcher));
    }
    if (feature_on())
        start();
}

wol_service_t::~wol_service_t() {
    for (const std::unique_ptr<watcher_t>& w : watchers_)
        store_->unwatch_keys(w.get());
    stop();
}

bool wol_service_t::read(const char* key, base::string_t& text) const {
    return store_ &&
           store_->get_from(base::config_store_t::all_layers, key, text, nullptr, nullptr);
}

void wol_service_t::write(const char* key, const base::string_t& text) {
    if (!store_ || !store_->set_text(system_layer, key, text))
        logger_.error("%s could not be stored", key);
}

bool wol_service_t::feature_on() const {
    base::string_t text;
    // A store without the switch (one made for a narrow purpose) runs no
    // Wake-on-LAN.
    if (!read("qx.features.wol", text))
        return false;
    bool on = false;
    if (!base::string_to_bool(text, on)) {
        logger_.error("qx.features.wol is not a flag: \"%s\"", text.c_str());
        return false;
    }
    return on;
}

void wol_service_t::start() {
    if (running())
        return;
    fiber::scheduler_t* scheduler = fiber::current_scheduler();
    if (!scheduler)
        scheduler = scheduler_;
    if (!scheduler) {
        logger_.error("Wake-on-LAN cannot start outside a scheduler");
        return;
    }
    logger_.info("Wake-on-LAN starts");
    fiber_.assign(fiber::spawn(
                      *scheduler, [this] { run(); }, "wol_service")
                      .load()
                      .get());
}

void wol_service_t::stop() {
    const fiber::fiber_ref_t f = fiber_.load();
    if (!f)
        return;
    if (fiber::state(f.get()) != fiber::state_ended) {
        logger_.info("Wake-on-LAN stops");
        if (fiber::current() && fiber::current() != f.get()) {
            fiber::join(f.get());
        } else {
            // Nobody can wait here: the fiber ends at its next message.
            fiber::clear_mailbox(f.get());
            fiber::post(f.get(), fiber::msg_ref_t(new changed_msg_t(changed_msg_t::stopping)));
        }
    }
    fiber_.assign(nullptr);
}

bool wol_service_t::running() const {
    const fiber::fiber_ref_t f = fiber_.load();
    return f && fiber::state(f.get()) != fiber::state_ended;
}

std::vector<uint32_t> wol_service_t::allowed() const {
    std::lock_guard<std::mutex> guard(allowed_lock_);
    return allowed_;
}

void wol_service_t::post_to_fiber(const fiber::msg_ref_t& message) {
    if (const fiber::fiber_ref_t f = fiber_.load();
        f && fiber::state(f.get()) != fiber::state_ended)
        fiber::post(f.get(), message);
}

void wol_service_t::forward(const fiber::msg_ref_t& message) {
    ++handled_;
    if (!fiber::msg_as<vexnet::relay_ntf::wol_wake_msg_t>(message)) {
        logger_.debug("Wake-on-LAN drops %s", fiber::msg_name(message.get()).c_str());
        return;
    }
    if (!running()) {
        logger_.info("a wake request of the relay is not served: Wake-on-LAN is off");
        return;
    }
    post_to_fiber(message);
}

void wol_service_t::post_request(ipc::ipc_wol_request_pkt_t* request, fiber::fiber_t* reply) {
    ++handled_;
    base::ref_ptr_t<ipc::ipc_wol_request_pkt_t> held(request);
    if (!running()) {
        logger_.info("a Wake-on-LAN request is dropped: Wake-on-LAN is off");
        return;
    }
    post_to_fiber(fiber::msg_ref_t(new handle_packet_req_t(request, reply)));
}

void wol_service_t::on_relay_online() {
    post_to_fiber(fiber::msg_ref_t(new changed_msg_t(changed_msg_t::came_online)));
}

void wol_service_t::on_enabled_changed() {
    if (feature_on())
        start();
    else
        stop();
}

void wol_service_t::on_mode_changed() {
    post_to_fiber(fiber::msg_ref_t(new changed_msg_t(changed_msg_t::mode_changed)));
}

void wol_service_t::on_allowed_changed() {
    post_to_fiber(fiber::msg_ref_t(new changed_msg_t(changed_msg_t::allowed_changed)));
}

void wol_service_t::run() {
    fiber::throw_on_quit();
    fiber::fiber_t* self = fiber::current();
    base::string_t text;
    if (!read("qx.wol.group_sync", text))
        logger_.explode("qx.wol.group_sync is missing from the configuration");
    {
        std::vector<uint32_t> ids;
        if (!wol_parse_id_list(text, ids))
            logger_.error("qx.wol.group_sync is not a list of client IDs: \"%s\"", text.c_str());
        std::lock_guard<std::mutex> guard(allowed_lock_);
        allowed_ = std::move(ids);
    }
    if (relay_) {
        relay_->set_wol_listener(self);
        // Offline, the requests could only fail: they go when the
        // connection comes online.
        if (relay_->online())
            sync_with_relay();
    }
    while (fiber::msg_ref_t m = fiber::receive(true)) {
        if (auto* wake = fiber::msg_as<vexnet::relay_ntf::wol_wake_msg_t>(m)) {
            serve_wake(wake->macs);
        } else if (auto* request = fiber::msg_as<handle_packet_req_t>(m)) {
            serve_request(*request);
        } else if (auto* changed = fiber::msg_as<changed_msg_t>(m)) {
            switch (changed->what) {
            case changed_msg_t::mode_changed: send_mode(); break;
            case changed_msg_t::allowed_changed: send_allowed_setting(); break;
            case changed_msg_t::came_online: sync_with_relay(); break;
            case changed_msg_t::stopping: return;
            }
        }
    }
}

void wol_service_t::serve_wake(const std::vector<std::array<uint8_t, 6>>& list) {
    // Each MAC costs a datagram per local destination: a repeated MAC is
    // sent once and a long list is cut, whatever the relay asks.
    std::vector<std::array<uint8_t, 6>> macs;
    for (const std::array<uint8_t, 6>& mac : list) {
        if (std::find(macs.begin(), macs.end(), mac) != macs.end())
            continue;
        if (macs.size() == max_wake_macs) {
            logger_.warning("a wake request names more than %zu MACs: the rest are not woken",
                            max_wake_macs);
            break;
        }
        macs.push_back(mac);
    }
    for (const std::array<uint8_t, 6>& bytes : macs) {
        const vexnet::mac_address_t mac = vexnet::mac_address_t::from_bytes(bytes.data());
        const uint32_t sent = wol_wake(mac, &pacer_);
        sent_ += sent;
        logger_.info("wake of %s: %u magic packets", mac.to_string().c_str(), sent);
    }
}

void wol_service_t::serve_request(handle_packet_req_t& request) {
    base::ref_ptr_t<ipc::ipc_wol_request_pkt_t> packet = request.packet;
    if (!packet || packet->kind != 3) {
        logger_.debug("a Wake-on-LAN request of kind %u is not answered",
                      packet ? unsigned(packet->kind) : 0u);
        return;
    }
    const result_t r = set_allowed(packet->numbers);
    base::ref_ptr_t<ipc::ipc_wol_reply_pkt_t> answer(new ipc::ipc_wol_reply_pkt_t(3));
    answer->numbers = allowed();
    answer->option = false;
    answer->result = r;
    if (request.reply_to)
        fiber::post(request.reply_to.get(),
                    fiber::msg_ref_t(new handle_packet_rsp_t(answer.get())));
}

result_t wol_service_t::set_allowed(const std::vector<uint32_t>& ids) {
    if (!relay_)
        return result_invalid_state;
    ++relay_requests_;
    const result_t r = relay_->set_wol_allowed(ids);
    if (!r.succeeded()) {
        logger_.error("the relay refused the allowed wakers: %s", r.to_name().c_str());
        return r;
    }
    {
        std::lock_guard<std::mutex> guard(allowed_lock_);
        allowed_ = ids;
    }
    // The watcher's echo finds the list accepted already and sends nothing.
    write("qx.wol.group_sync", wol_id_list_to_text(ids));
    return r;
}

void wol_service_t::send_allowed_setting() {
    base::string_t text;
    if (!read("qx.wol.group_sync", text))
        logger_.explode("qx.wol.group_sync is missing from the configuration");
    std::vector<uint32_t> ids;
    if (!wol_parse_id_list(text, ids)) {
        logger_.error("qx.wol.group_sync is not a list of client IDs: \"%s\"", text.c_str());
        return;
    }
    std::vector<uint32_t> current = allowed();
    if (ids == current)
        return;
    if (!relay_)
        return;
    ++relay_requests_;
    const result_t r = relay_->set_wol_allowed(ids);
    if (r.succeeded()) {
        std::lock_guard<std::mutex> guard(allowed_lock_);
        allowed_ = std::move(ids);
        return;
    }
    logger_.error("the relay refused the allowed wakers: %s; the setting returns to \"%s\"",
                  r.to_name().c_str(), wol_id_list_to_text(current).c_str());
    write("qx.wol.group_sync", wol_id_list_to_text(current));
}

void wol_service_t::send_mode() {
    if (!feature_on() || !relay_)
        return;
    base::string_t text;
    if (!read("qx.wol.mode", text))
        logger_.explode("qx.wol.mode is missing from the configuration");
    uint32_t mode = 0;
    if (!base::string_to_u32(text, mode)) {
        logger_.error("qx.wol.mode is not a number: \"%s\"; the relay is not told", text.c_str());
        return;
    }
    logger_.info("Wake-on-LAN mode %u", mode);
    ++relay_requests_;
    const result_t r = relay_->set_wol_mode(mode);
    if (!r.succeeded()) {
        logger_.error("the relay refused Wake-on-LAN mode %u: %s", mode, r.to_name().c_str());
        return;
    }
    if (mode != 0)
        register_macs(false);
}

void wol_service_t::register_macs(bool force) {
    if (!feature_on() || !relay_)
        return;
    const std::vector<vexnet::mac_address_t> macs = wol_local_macs();
    const base::string_t hash = wol_mac_hash(macs, true);
    base::string_t stored;
    (void)read("qx.wol.mac_hash", stored);
    if (!force && hash == stored)
        return;
    ++relay_requests_;
    const result_t r = relay_->set_wol_macs(macs);
    if (!r.succeeded()) {
        // The stored hash stays: the next check sends again.
        logger_.error("the relay did not take this machine's MACs: %s", r.to_name().c_str());
        return;
    }
    logger_.info("%zu MACs registered at the relay", macs.size());
    write("qx.wol.mac_hash", hash);
}

void wol_service_t::sync_with_relay() {
    if (!relay_ || !relay_->online())
        return;
    logger_.info("telling the relay what wakes this machine");
    // The mode first: a non-zero mode registers the MACs when their hash
    // changed; they go anyway below, since this relay session may not
    // know them.
    base::string_t text;
    uint32_t mode = 0;
    if (read("qx.wol.mode", text) && base::string_to_u32(text, mode)) {
        ++relay_requests_;
        const result_t r = relay_->set_wol_mode(mode);
        if (!r.succeeded())
            logger_.error("the relay refused Wake-on-LAN mode %u: %s", mode, r.to_name().c_str());
    } else {
        logger_.error("qx.wol.mode is not a number: \"%s\"; the relay is not told", text.c_str());
    }
    ++relay_requests_;
    const result_t r = relay_->set_wol_allowed(allowed());
    if (!r.succeeded())
        logger_.error("the relay refused the allowed wakers: %s", r.to_name().c_str());
    register_macs(true);
}

}  // namespace discovery
