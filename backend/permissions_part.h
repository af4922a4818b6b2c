// backend/permissions_part.h: a backend session's seventeen
// permission states and the permission profile in force: the choice of
// the profile (scam flag, the client's previous session, the profiles
// shown), the admission's grant, the service's feature records, the local
// user's changes in the accept window, what the machine supports, and the
// reports of all that to the viewer (0x06) and the service (IPC 0x2c).
//
// Threads: the mailbox's pool workers (the description, the admission,
// the feature records), the session channel's receive worker (the
// options), the GUI thread (the accept window, the activation). One
// recursive lock, the permission lock, guards everything here; it comes
// before the screen's, the receivers' and the local input's locks, which
// the target's apply_input and the jobs of run_locked take inside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "service/admission/feature_state.h"
#include "service/admission/permission_profile.h"
#include "service/sessions/accept_item.h"

namespace base {
class config_list_t;
class config_store_t;
}  // namespace base

namespace ipc {
class ipc_permissions_pkt_t;
class ipc_session_setting_pkt_t;
}  // namespace ipc

namespace prot {
class packet_t;
}

namespace service {
class permission_profile_store_t;
}

namespace session {

// The seventeen values an accept window offers: accept_changeable may be
// changed there, accept_not_offered is not offered.
using accept_window_states_t = std::vector<uint32_t>;
inline constexpr uint32_t accept_not_offered = 0;
inline constexpr uint32_t accept_changeable = 2;

// What the local machine offers a session's permissions.
struct permission_machine_t {
    bool file_manager = false;
    bool screen_lock = false;
    bool whiteboard = false;
    bool privacy_screen = false;
    bool vpn = false;
    // The process watches the desktop's clipboard.
    bool clipboard = false;
};

// What the permissions reach in their session and its application.
class permission_target_t {
public:
    virtual ~permission_target_t();
    // The session's phase: the viewer hears states once it is past new; an
    // activated or running session keeps its changes for the client's next
    // session; only a running one sends sound.
    virtual bool past_new() = 0;
    virtual bool activated_or_running() = 0;
    virtual bool running() = 0;
    // The channel set has the desktop, the input, or is a VPN-only one.
    virtual bool shows_desktop() = 0;
    virtual bool takes_input() = 0;
    virtual bool vpn_only() = 0;
    virtual uint32_t peer_number() = 0;
    virtual base::string_t remote_user_name() = 0;
    virtual base::ref_ptr_t<service::accept_item_t> accept_entry() = 0;
    virtual permission_machine_t machine() = 0;
    virtual bool accepts_sound_mode(uint32_t mode) = 0;
    // The receivers follow the input permission (under the permission
    // lock; takes the receivers' lock).
    virtual void apply_input(bool input, bool user_pointer) = 0;
    // The sound sender and the clipboard channel follow their states on
    // the GUI thread; false when that cannot be posted.
    virtual bool follow_sound() = 0;
    virtual bool follow_clipboard() = 0;
    // The profile of a stored feature record is chosen: the session
    // announces its capabilities.
    virtual void profile_chosen() = 0;
    virtual void send_to_peer(const prot::packet_t& packet, uint8_t send_class) = 0;
    virtual void send_to_service(const prot::packet_t& packet) = 0;
};

class permissions_part_t {
public:
    // What an admission (IPC 0x0d) came to.
    enum class admission_t { ignored, admitted, refused };

    // `config` and `target` are borrowed and outlive the part.
    permissions_part_t(uint32_t session_number, base::config_store_t& config,
                       permission_target_t& target);
    permissions_part_t(const permissions_part_t&) = delete;
    permissions_part_t& operator=(const permissions_part_t&) = delete;
    ~permissions_part_t();

    // The state of permission `index` as the viewer sees it: block_input,
    // sas, lock_desk and privacy_feature read not allowed while input is
    // not. An index above 16 throws base::invalid_argument_exception_t.
    service::feature_state_t permission_state(uint32_t index) const;
    std::vector<service::feature_state_t> permission_states() const;
    // Writes the value into the profile in force and applies it; a
    // permission the accept window does not offer is applied as off.
    void set_permission(uint32_t index, bool on);
    void set_supported(uint32_t index, bool on);
    void switch_profile(const base::string_t& name);
    service::permission_profile_t profile() const;
    accept_window_states_t accept_window_states() const;
    // Sends every changed state (after activation) and the profile report.
    void broadcast();
    bool has_address_profile();
    service::permission_profile_t address_profile();
    bool possible_scam() const;

    // The supported bits from the machine as it is now.
    void refresh_supported();
    // The description's scam flag, then the request for the feature record.
    void describe(bool scam);
    void ask_for_record();
    // The admission: the grant's profile, kept for the client's next
    // session; refused when the grant cannot be honoured.
    admission_t admit(const ipc::ipc_session_setting_pkt_t& packet);
    // The session changed sides: the profile stays and it streams at once.
    bool switched_sides() const;
    // A command to switch sides or elevate reached the session.
    void note_side_command();
    void on_permissions(ipc::ipc_permissions_pkt_t& packet);
    // The options' steps.
    bool audio_refused();
    bool change_enabled(uint32_t index, bool on);
    void apply_input_permission();
    // Sets block_input's enabled bit and runs `apply` (local input follows)
    // under the permission lock; false, untouched, where it is not
    // allowed. `changed` tells whether the bit changed.
    bool block_input(bool on, bool& changed, const std::function<void()>& apply);
    // The running session: the receivers first (a peer that types as soon
    // as it hears input is allowed must find it on), then every state.
    void start_running();
    // Runs `job` under the permission lock, so no permission change
    // interleaves with it.
    void run_locked(const std::function<void()>& job);

private:
    bool apply_grant(const ipc::ipc_session_setting_pkt_t& packet);
    void set_permission_locked(uint32_t index, bool on);
    void compute_supported();
    void choose_profile_and_features();
    void apply_profile();
    void report_profile(uint8_t kind);
    void report_profile_to_accept_window();
    void save_previous_profile();
    void send_state(uint32_t index);
    bool granted_by_profile(uint32_t index) const;
    service::feature_state_t effective_state_locked(uint32_t index) const;
    bool audio_supported();

    base::logger_t logger_;
    const uint32_t number_;
    base::config_store_t& config_;
    permission_target_t& target_;

    mutable base::recursive_mutex_t lock_;
    service::feature_state_t current_[service::permission_count];
    service::feature_state_t last_sent_[service::permission_count];
    bool states_not_sent_ = true;
    bool possible_scam_ = false;
    bool kind3_ = false;
    bool kind4_ = false;
    bool code4_ = false;
    bool previous_saved_ = false;
    bool setting_received_ = false;
    int32_t auth_code_ = -1;
    service::permission_profile_t profile_;
    service::permission_profile_t previous_profile_;
    std::unique_ptr<service::permission_profile_store_t> profiles_;
    std::unique_ptr<base::config_list_t> address_to_profile_;
};

}  // namespace session
