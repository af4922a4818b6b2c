#include "frontend/session/frontend_switches.h"

#include <utility>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/log/telemetry.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/frontend_view_ops.h"
#include "frontend/session/frontend_view_settings.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_preferences.h"
#include "frontend/session/session_settings.h"
#include "prot/session_codes.h"

namespace session {
namespace {

// The usage class of the account-lock event.
constexpr uint16_t usage_class_switches = 0x0103;

}  // namespace

frontend_switches_t::frontend_switches_t(
    i_frontend_app_t& app, i_session_link_t& link, session_settings_t& settings,
    session_preferences_t& preferences, session_features_t& features,
    frontend_view_settings_t& viewing, frontend_view_ops_t& view_ops,
    std::function<uint64_t()> caps, std::function<session_facts_t()> facts)
    : app_(app),
      link_(link),
      settings_(settings),
      preferences_(preferences),
      features_(features),
      viewing_(viewing),
      view_ops_(view_ops),
      caps_(std::move(caps)),
      facts_(std::move(facts)) {
    lock_watch_ = std::make_unique<base::config_binding_t>(app.config(), 0,
                                                           "qx.security.sess.lock_remote_account",
                                                           [this] { on_lock_setting_changed(); });
}

frontend_switches_t::~frontend_switches_t() = default;

void frontend_switches_t::set_feature_enabled(uint32_t kind, bool on) {
    service::feature_state_t state = features_.feature_state(kind);
    state.set_enabled(on);
    features_.set_feature_state(kind, state);
}

void frontend_switches_t::set_audio_playback(bool on) {
    if (link_.playback())
        return;
    link_.log_usage("audio", on ? "enabled=1" : "enabled=0");
    settings_.store_session_u32("qx.session.audio.playback", on ? 1 : 0);
    link_.send_option(prot::option_audio, on ? 1 : 0);
    set_feature_enabled(feature_audio, on);
}

void frontend_switches_t::set_remote_input(bool on) {
    if (link_.playback())
        return;
    link_.send_option(prot::option_control_input, on ? 1 : 0);
    set_feature_enabled(feature_input, on);
}

void frontend_switches_t::set_block_input(bool on) {
    if (link_.playback())
        return;
    link_.send_option(prot::option_block_input, on ? 1 : 0);
    set_feature_enabled(feature_block_input, on);
}

void frontend_switches_t::set_feature(uint32_t kind, bool on) {
    switch (kind) {
    case feature_input: set_remote_input(on); break;
    case feature_audio: set_audio_playback(on); break;
    case feature_block_input: set_block_input(on); break;
    case feature_privacy:
        if (link_.playback())
            return;
        settings_.store_session_bool("qx.session.privacy_feature", on);
        frontend_logger().info("privacy feature: %s", on ? "enable" : "disable");
        link_.send_option(prot::option_privacy, on ? 1 : 0);
        set_feature_enabled(feature_privacy, on);
        break;
    default: break;
    }
}

bool frontend_switches_t::request_retransmit() {
    if (!(caps_() >> cap_encoder_retransmit & 1))
        return false;
    link_.send_option(prot::option_retransmit, 0);
    return true;
}

void frontend_switches_t::set_quality_adaptive(bool on) {
    if (!session_features_t::adaptive_quality_available(facts_()))
        return;
    viewing_.set_adaptive(on);
}

void frontend_switches_t::apply_lock_remote_account() {
    set_feature_enabled(feature_lock_desk, preferences_.query_lock_remote_account());
}

void frontend_switches_t::after_feature_report(uint32_t kind) {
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
            frontend_logger().info(lock ? "lock the remote account at the end" : "not lock");
            link_.send_option(prot::option_lock_on_end, lock ? 1 : 0);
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
                frontend_logger().info(wish ? "enable privacy" : "disable privacy");
                link_.send_option(prot::option_privacy, wish ? 1 : 0);
            }
        }
        break;
    default: break;
    }
}

void frontend_switches_t::set_lock_remote_account(bool on) {
    if (link_.playback())
        return;
    set_feature_enabled(feature_lock_desk, on);
    settings_.store_session_bool("qx.session.lock_remote_account", on);
    frontend_logger().info(on ? "lock the remote account at the end" : "not lock");
    if (features_.feature_state(feature_lock_desk).is_allowed())
        link_.send_option(prot::option_lock_on_end, on ? 1 : 0);
}

void frontend_switches_t::on_lock_setting_changed() {
    base::config_entry_t entry(app_.config(), 0, "qx.security.sess.lock_remote_account");
    const bool lock = entry.get_bool_all();
    set_feature_enabled(feature_lock_desk, lock);
    frontend_logger().info(lock ? "lock the remote account at the end" : "not lock");
    if (base::telemetry_t* t = app_.telemetry()) {
        base::telemetry_params_t params;
        params.add("lock", lock ? 1u : 0u);
        t->log_event_once(usage_class_switches, "lock", params);
    }
    if (features_.feature_state(feature_lock_desk).is_allowed() && link_.running())
        link_.send_option(prot::option_lock_on_end, lock ? 1 : 0);
}

bool frontend_switches_t::set_encoding_mode(uint32_t mode) {
    if (mode == 1 && (!link_.running() || !(caps_() >> cap_video_mode & 1)))
        return false;
    if (mode == 1 && viewing_.quality().lossless_active)
        viewing_.set_lossless(false);
    encoding_mode_ = mode;
    viewing_.set_encoding_mode(mode);
    link_.send_option(prot::option_encoding_mode, int32_t(mode));
    if (settings_.remembers_session_settings())
        settings_.store_session_u32("qx.session.encoding_mode", mode);
    return true;
}

}  // namespace session
