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

void frontend_session_t::after_feature_report(uint32_t kind) {
    const service::feature_state_t state = features_.feature_state(kind);
    switch (kind) {
    case feature_input:
        if (!state.is_allowed())
            (void)view_ops_.switch_relative_mouse(false, true);
        break;
    case feature_lock_desk: {
        const bool lock = preferences_.query_lock_remote_account();
        set_feature_enabled(feature_lock_desk, lock);
        if (state.is_allowed()) {
            logger().info(lock ? "lock the remote account at the end" : "not lock");
            send_option(prot::option_lock_on_end, lock ? 1 : 0);
        }
        break;
    }
    case feature_privacy:
        // The peer's first report meets the wish kept for it; later ones
        // only bring the peer's bits.
        if (first_privacy_report_.exchange(false)) {
            const bool wish = settings_.load_session_bool_or(settings_.own_client_text(), false,
                                                             "qx.session.privacy_feature");
            const bool changed = state.is_enabled() != wish;
            set_feature_enabled(feature_privacy, wish);
            if (state.is_allowed() && changed) {
                logger().info(wish ? "enable privacy" : "disable privacy");
                send_option(prot::option_privacy, wish ? 1 : 0);
            }
        }
        break;
    default: break;
    }
}

// --- The user's switches -------------------------------------------------------------

void frontend_session_t::set_lock_remote_account(bool on) {
    if (is_playback())
        return;
    set_feature_enabled(feature_lock_desk, on);
    settings_.store_session_bool("qx.session.lock_remote_account", on);
    logger().info(on ? "lock the remote account at the end" : "not lock");
    if (features_.feature_state(feature_lock_desk).is_allowed())
        send_option(prot::option_lock_on_end, on ? 1 : 0);
}

void frontend_session_t::on_lock_setting_changed() {
    base::config_entry_t entry(app_.config(), 0, "qx.security.sess.lock_remote_account");
    const bool lock = entry.get_bool_all();
    set_feature_enabled(feature_lock_desk, lock);
    logger().info(lock ? "lock the remote account at the end" : "not lock");
    if (base::telemetry_t* t = app_.telemetry()) {
        base::telemetry_params_t params;
        params.add("lock", lock ? 1u : 0u);
        t->log_event_once(usage_class_actions, "lock", params);
    }
    if (features_.feature_state(feature_lock_desk).is_allowed() && state_.load() == state_running)
        send_option(prot::option_lock_on_end, lock ? 1 : 0);
}

bool frontend_session_t::set_encoding_mode(uint32_t mode) {
    if (mode == 1 && (state_.load() != state_running || !(caps_.load() >> cap_video_mode & 1)))
        return false;
    if (mode == 1 && viewing_.quality().lossless_active)
        set_quality_lossless(false);
    encoding_mode_ = mode;
    viewing_.set_encoding_mode(mode);
    send_option(prot::option_encoding_mode, int32_t(mode));
    if (settings_.remembers_session_settings())
        settings_.store_session_u32("qx.session.encoding_mode", mode);
    return true;
}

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

void frontend_session_t::restart_remote(uint32_t mode) {
    (void)actions_.request_remote_restart_as(mode, base::string_t(), base::string_t());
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

void frontend_session_t::on_state_notice(prot::sess_state_notice_pkt_t& packet) {
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener = listener_;
    }
    if (listener)
        reports_.on_state_notice(packet, *listener);
}

void frontend_session_t::on_monitor_index(prot::sess_monitor_index_pkt_t& packet) {
    reports_.set_monitor(packet.monitor);
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener = listener_;
    }
    if (listener)
        listener->on_monitor_report(packet.monitor);
    std::lock_guard<std::mutex> hold(view_lock_);
    if (view_)
        view_->follow_monitor(packet.monitor);
}

void frontend_session_t::on_option_reply(prot::sess_option_reply_pkt_t& packet) {
    if (packet.option != prot::option_privacy || packet.value != 1)
        return;
    std::shared_ptr<i_session_window_t> w = window();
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
        if (w && (request_.feature_flags & 1))
            w->show_failure_dialog(notice_privacy_not_possible, packet.detail);
        break;
    default: logger().warning("privacy reply with result %u", packet.status); break;
    }
    session_listener_t* listener = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener = listener_;
    }
    if (listener)
        listener->on_privacy_state(features_.feature_state(feature_privacy).is_enabled());
}

}  // namespace session
