// The user's feature choices and the peer's reports about them: clipboard
// directions, the account lock, privacy, the encoding mode, the service
// commands (switching sides, elevation, recording, texts, Wake-on-LAN),
// the key menu's special keys, and the peer's on/off and monitor reports.
#include <algorithm>
#include <iterator>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/frontend_session.h"
#include "frontend/session/session_handlers.h"
#include "frontend/session/session_view.h"
#include "ipc/channel.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/option_packets.h"
#include "prot/session_channel.h"
#include "prot/session_codes.h"

namespace session {
namespace {

constexpr uint16_t usage_class_actions = 0x0103;

// Options of the feature actions.

// Notices of the privacy reply.
constexpr uint32_t notice_privacy_failed = 14;
constexpr uint32_t notice_privacy_not_permitted = 15;
constexpr uint32_t notice_privacy_not_possible = 16;

// The key menu's entries (index 2 to 83) and the peer's key codes.
struct special_key_t {
    uint16_t index;
    uint16_t code;
};
constexpr special_key_t special_keys[] = {
    {2, 118},  {7, 115},  {8, 116},  {9, 123},  {10, 117}, {11, 118},
    {13, 120}, {14, 119}, {31, 115}, {80, 116}, {83, 121},
};

}  // namespace

// --- The peer's feature reports ------------------------------------------------------

// --- The user's switches -------------------------------------------------------------

// --- Service commands ----------------------------------------------------------------

void frontend_session_t::send_service_command(uint32_t command, const base::string_t& text_a,
                                              const base::string_t& text_b) {
    send_to_service(ipc::ipc_pkt_17_t(command, text_a, text_b));
}

void frontend_session_t::switch_sides() {
    if (view_ops_.pointer_captured())
        (void)view_ops_.switch_relative_mouse(false, true);
    logger().info("switching sides");
    if (base::telemetry_t* t = app_.telemetry())
        t->log_event_once(usage_class_actions, "switch_sides", base::string_t());
    send_service_command(ipc::ipc_pkt_17_t::command_switch_sides);
}

bool frontend_session_t::send_special_key(uint16_t index, uint16_t flags) {
    const auto* entry = std::find_if(std::begin(special_keys), std::end(special_keys),
                                     [&](const special_key_t& k) { return k.index == index; });
    if (entry == std::end(special_keys) || !(caps_.load() >> cap_android_keys & 1))
        return false;
    const uint16_t up = (flags & 0x08) ? input::key_event_t::flag_up : 0;
    return input_.send_key_event(input::key_event_t(input::op_key, entry->code, up, 0, 0), true);
}

void frontend_session_t::on_page_request(uint32_t code) {
    if (code == 100) {
        const uint32_t state = state_.load();
        if (state == state_connect || state == state_accept)
            (void)app_.pool().ctrl_executor().post([this] { start(); }, this);
    } else if (code == 102) {
        close(true, true);
    }
}

// --- The peer's on/off and monitor reports -------------------------------------------

void frontend_session_t::handlers_t::on_state_notice(prot::sess_state_notice_pkt_t& packet) {
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        listener = host_.listener_;
    }
    if (listener)
        host_.reports_.on_state_notice(packet, *listener);
}

void frontend_session_t::handlers_t::on_monitor_index(prot::sess_monitor_index_pkt_t& packet) {
    host_.reports_.set_monitor(packet.monitor);
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        listener = host_.listener_;
    }
    if (listener)
        listener->on_monitor_report(packet.monitor);
    std::lock_guard<std::mutex> hold(host_.view_lock_);
    if (host_.view_)
        host_.view_->follow_monitor(packet.monitor);
}

void frontend_session_t::handlers_t::on_option_reply(prot::sess_option_reply_pkt_t& packet) {
    if (packet.option != prot::option_privacy || packet.value != 1)
        return;
    std::shared_ptr<i_session_window_t> w = host_.window();
    using reply_t = prot::sess_option_reply_pkt_t;
    switch (packet.status) {
    case reply_t::done: break;
    case reply_t::failed:
        if (w)
            w->show_failure_dialog(notice_privacy_failed, packet.detail);
        break;
    case reply_t::not_permitted:
        if (w)
            w->show_failure_dialog(notice_privacy_not_permitted, 0);
        break;
    case reply_t::not_possible:
        if (w && (host_.request_.feature_flags & 1))
            w->show_failure_dialog(notice_privacy_not_possible, packet.detail);
        break;
    default: host_.logger().warning("privacy reply with result %u", packet.status); break;
    }
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(host_.lock_);
        listener = host_.listener_;
    }
    if (listener)
        listener->on_privacy_state(host_.features_.feature_state(feature_privacy).is_enabled());
}

}  // namespace session
