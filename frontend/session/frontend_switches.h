// frontend/session/frontend_switches.h: the user's feature switches of one
// viewing session and what the peer's feature reports lead to, a part of
// the viewer's session controller (frontend_session_t owns it): remote
// input, sound, blocked input, privacy, the account lock at the end, the
// encoding mode, a retransmit and adaptive quality. Each switch sends its
// option and records the wished state in the session's features; the
// per-peer ones are stored for the peer first, so the next session starts
// the same way.
//
// Threads: the switches on the GUI thread, the peer's reports on the
// channel's workers, the lock setting's watch on the configuration's
// notifier. No lock: the states it keeps are atomic, the rest lives in
// the features and settings, which guard themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "frontend/session/session_features.h"

namespace base {
class config_binding_t;
}

namespace session {

class frontend_view_ops_t;
class frontend_view_settings_t;
class i_frontend_app_t;
class i_session_link_t;
class session_preferences_t;
class session_settings_t;

class frontend_switches_t {
public:
    // All borrowed: the host owns them and outlives the part. `caps` and
    // `facts` read the session as it is now. Watches the account-lock
    // setting from now on.
    frontend_switches_t(i_frontend_app_t& app, i_session_link_t& link, session_settings_t& settings,
                        session_preferences_t& preferences, session_features_t& features,
                        frontend_view_settings_t& viewing, frontend_view_ops_t& view_ops,
                        std::function<uint64_t()> caps, std::function<session_facts_t()> facts);
    frontend_switches_t(const frontend_switches_t&) = delete;
    frontend_switches_t& operator=(const frontend_switches_t&) = delete;
    ~frontend_switches_t();

    void set_audio_playback(bool on);  // option 2, feature 1
    void set_remote_input(bool on);    // option 5, feature 0
    void set_block_input(bool on);     // option 12, feature 3
    // By kind: 0 input, 1 audio, 3 block input, 11 privacy (option 17).
    // Other kinds change nothing.
    void set_feature(uint32_t kind, bool on);
    // Lock the remote account at the end: option 16 when the peer allows.
    void set_lock_remote_account(bool on);
    // The account lock (kind 6) as the peer's own choices decide it: at
    // the construction and whenever the peer's information arrives.
    void apply_lock_remote_account();
    // 0 picture, 1 video (needs a running session and "video_mode"; turns
    // lossless off first). Option 24, stored for the peer. False when
    // nothing changed.
    bool set_encoding_mode(uint32_t mode);
    uint32_t encoding_mode() const { return encoding_mode_.load(); }
    // Option 25, only when the peer's encoder can resend (false else).
    bool request_retransmit();
    // Nothing when adaptive quality is not available for this peer.
    void set_quality_adaptive(bool on);
    // What a feature report of the peer (stored) leads to: relative mouse
    // off without input, the account lock and privacy wishes.
    void after_feature_report(uint32_t kind);

private:
    void set_feature_enabled(uint32_t kind, bool on);
    void on_lock_setting_changed();

    i_frontend_app_t& app_;
    i_session_link_t& link_;
    session_settings_t& settings_;
    session_preferences_t& preferences_;
    session_features_t& features_;
    frontend_view_settings_t& viewing_;
    frontend_view_ops_t& view_ops_;
    const std::function<uint64_t()> caps_;
    const std::function<session_facts_t()> facts_;
    // The local wish is applied to the first report of each kind only.
    std::atomic<bool> first_privacy_report_{true};
    std::atomic<uint32_t> encoding_mode_{0};
    // Last: its callback reaches the part.
    std::unique_ptr<base::config_binding_t> lock_watch_;
};

}  // namespace session
