// service/sessions/accept_item.h: the backend's record of one incoming session as
// the accept window shows it: the peer's two descriptors, the session's
// state and warning mode, a chat model and the values the backend session
// and the window exchange. Every change is reported to the listener. The
// backend session, the chat model and the window's tab are interfaces
// here, so this record pulls in no GUI toolkit.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "service/admission/feature_state.h"

namespace base {
class config_store_t;
}

namespace service {

class accept_item_t;
class permission_profile_t;

// A peer as the backend session describes it.
struct peer_descriptor_t {
    uint32_t client_id = 0;
    base::string_t text;
    base::string_t second_text;

    // The second text, else the first, else the client id, else "-".
    base::string_t display_name() const;
};

// Who connects, as the accept window shows it. Every text is the peer's
// own: shown as plain text only.
struct peer_identity_t {
    uint8_t verified = 0;  // non-zero: the relay vouched for the identity
    uint32_t client_id = 0;
    base::string_t address;  // alias or client ID text; empty for an IP peer
    base::string_t user_name;
    uint32_t flags = 0;
    base::shared_buffer_t picture;  // encoded avatar, may be empty
};

// The request's channel set: bit 0 desktop, 1 file browser, 2 clipboard,
// 3 chat, 4 audio, 5 input, 6 TCP tunnel, 7 VPN.
inline constexpr uint32_t request_channels_file_transfer = 0x0A;  // file browser + chat
inline constexpr uint32_t request_channels_vpn = 0xC8;            // chat + tunnel + VPN

// What a request awaits or has had from the local user.
inline constexpr int32_t acceptance_awaiting = 3;

// What the item and the accept window use of the backend's session object.
class backend_session_t {
public:
    virtual ~backend_session_t();
    virtual peer_descriptor_t first_descriptor() const = 0;
    virtual peer_descriptor_t second_descriptor() const = 0;
    virtual uint32_t flag_word() const = 0;
    // Microseconds since the mark.
    virtual uint64_t elapsed_time(uint64_t mark, uint64_t value) const = 0;
    // The value the item keeps from its construction.
    virtual uint64_t item_value() const = 0;

    // --- The accept window's questions and the local user's answers, on
    // the GUI thread. A session object that cannot answer one keeps the
    // default: no channels, no scam, nothing to accept.
    virtual uint32_t request_channels() const { return 0; }
    // The request carried the relay's scam suspicion.
    virtual bool scam_suspected() const { return false; }
    virtual peer_identity_t peer_identity() const;
    // acceptance_awaiting until the user answers, 1 or 2 once accepted,
    // anything else afterwards.
    virtual int32_t acceptance_state() const { return 0; }
    virtual void accept_request() {}
    // Ends the session once with `reason`; later calls do nothing.
    virtual void end_session(const result_t& reason) = 0;
    virtual void request_switch_sides() {}
    // A chat line of the local user to the peer.
    virtual void send_chat(const base::string_t& text) {}

    // --- Permissions as the accept window switches them, GUI thread.
    // The state of permission `index` (0..16); allowed when bit 0 is set.
    virtual feature_state_t permission_state(uint32_t index) const;
    // Applies the value to the running session at once.
    virtual void set_permission(uint32_t index, bool allowed) {}
    // Switches the session to the profile `id`; the session reports the
    // permissions that result.
    virtual void switch_profile(const base::string_t& id) {}
    // Fetches the files the peer's clipboard offers under `handle`.
    virtual void start_clipboard_transfer(uint64_t handle) {}
};

// A permission's fixed state: the session forces it off, on, or leaves it
// free.
inline constexpr uint32_t permission_fixed_off = 0;
inline constexpr uint32_t permission_fixed_on = 1;
inline constexpr uint32_t permission_free = 2;

// Status lines the chat model writes.
enum chat_status_t : uint32_t {
    chat_request_received = 6,
    chat_session_started = 9,
    chat_session_closed = 10,
    chat_vpn_started = 14,
    chat_vpn_stopped = 15,
};

// The chat model of one session; it marshals its work to the GUI thread.
class session_chat_t {
public:
    virtual ~session_chat_t();
    virtual void add_status_line(uint32_t code, uint32_t client_id,
                                 const base::string_t& display_name, bool flag) = 0;
    virtual void add_received(const base::string_t& text) = 0;
    virtual void add_sent(const base::string_t& text) = 0;
    virtual void request(uint64_t a, uint64_t b) = 0;
    virtual base::string_t transcript() const = 0;
    // Null unbinds.
    virtual void bind(backend_session_t* session) = 0;
    virtual void attach() = 0;
    virtual void detach() = 0;
};

// The accept window's session tab.
class accept_item_listener_t {
public:
    virtual ~accept_item_listener_t();
    virtual void on_switch_sides_changed(accept_item_t& item) = 0;
    virtual void on_connection_kind_changed(accept_item_t& item) = 0;
    virtual void on_session_time(accept_item_t& item) = 0;
    virtual void on_state_changed(accept_item_t& item) = 0;
    virtual void on_cipher_changed(accept_item_t& item) = 0;
    virtual void on_chat_changed(accept_item_t& item, bool incoming) = 0;
    virtual void on_transfer_added(accept_item_t& item, const prot::packet_ref_t& packet,
                                   uint64_t value) = 0;
    // The owner's notifications 0 to 4: raise the window (0, 2, 3),
    // minimise it (1), the session's mark (4).
    virtual void on_raise_1(accept_item_t& item) {}
    virtual void on_minimise(accept_item_t& item) {}
    virtual void on_raise_2(accept_item_t& item) {}
    virtual void on_raise_3(accept_item_t& item) {}
    virtual void on_session_mark(accept_item_t& item) {}
    virtual uint64_t query_decision(accept_item_t& item) = 0;
    virtual std::vector<uint64_t> list_own_windows(accept_item_t& item) = 0;
    virtual void on_tab_mark(accept_item_t& item, bool on) = 0;
    // The profiles the user may switch to (ids), the session's working
    // profile, its id and the 17 fixed states. Any thread.
    virtual void on_profiles_changed(accept_item_t& item, const std::vector<base::string_t>& ids,
                                     const permission_profile_t& profile, const base::string_t& id,
                                     const std::vector<uint32_t>& fixed_states) {}
    // The working profile after a change the session made or accepted.
    virtual void on_permissions_changed(accept_item_t& item, const permission_profile_t& profile,
                                        const base::string_t& id,
                                        const std::vector<uint32_t>& fixed_states) {}
    // The peer's clipboard offers files under `handle` (offered), or no
    // longer does; handle 0 is the offer already pending.
    virtual void on_clipboard_files(accept_item_t& item, bool offered, uint64_t handle) {}
    // Progress (percent) of the clipboard transfer of `handle`.
    virtual void on_transfer_progress(accept_item_t& item, uint32_t value, uint64_t handle) {}
};

// Session states.
inline constexpr int32_t accept_state_new = 0;
inline constexpr int32_t accept_state_requested = 1;
inline constexpr int32_t accept_state_running = 2;
inline constexpr int32_t accept_state_closed = 6;

// Events of the session that on_session_event takes.
inline constexpr int32_t session_event_request = 1;
inline constexpr int32_t session_event_started = 2;
inline constexpr int32_t session_event_request_again = 3;
inline constexpr int32_t session_event_started_again = 4;
inline constexpr int32_t session_event_request_kept = 5;
inline constexpr int32_t session_event_closed = 6;

// Warning modes.
inline constexpr int32_t warning_none = 0;
inline constexpr int32_t warning_forced_by_event = 1;
inline constexpr int32_t warning_closed_early = 2;
inline constexpr int32_t warning_by_setting = 3;

// Reference-counted; used on the backend's session thread. The session,
// chat model, listener and store are borrowed: the session until
// clear_session, the others for the item's life.
class accept_item_t : public base::ref_counted_t {
public:
    accept_item_t(const base::config_store_t& config, backend_session_t* session,
                  session_chat_t& chat, accept_item_listener_t* listener);
    ~accept_item_t() override;

    void set_flag(bool on);
    void set_time_mark(uint64_t mark, uint64_t value);
    void set_value(int32_t v);
    // `kind` one of the session_event_ values.
    void on_session_event(int32_t kind, bool forced);
    void set_names(const base::string_t& first, const base::string_t& second);
    void notify(uint32_t which);
    uint64_t query();
    std::vector<uint64_t> query_list();
    void chat_received(const base::string_t& text);
    void chat_sent(const base::string_t& text);
    void chat_request(uint64_t a, uint64_t b) { chat_.request(a, b); }
    base::string_t chat_transcript() const { return chat_.transcript(); }
    session_chat_t& chat() const { return chat_; }
    void set_toggle(bool on);
    // The session's profile reports, passed to the listener as they are.
    void report_profiles(const std::vector<base::string_t>& ids,
                         const permission_profile_t& profile, const base::string_t& id,
                         const std::vector<uint32_t>& fixed_states);
    void report_permissions(const permission_profile_t& profile, const base::string_t& id,
                            const std::vector<uint32_t>& fixed_states);
    // The clipboard's file offers and their transfers' progress.
    void clipboard_files(bool offered, uint64_t handle);
    void transfer_progress(uint32_t value, uint64_t handle);
    void packet(const prot::packet_ref_t& p, uint64_t v);
    // The VPN status line (second descriptor), then state_changed and
    // on_chat_changed(incoming).
    void report_vpn(bool started);
    // The elapsed time, asked again while the session is set.
    base::string_t elapsed_text(bool with_hours);

    uint8_t group_flag_a() const { return group_flag_a_; }
    uint8_t group_flag_b() const { return group_flag_b_; }
    backend_session_t* session() const { return session_; }
    void set_session(backend_session_t* s) { session_ = s; }
    void clear_session() { session_ = nullptr; }
    bool belongs_to(const backend_session_t* s) const { return session_ && session_ == s; }
    bool same_session(const accept_item_t& other) const { return belongs_to(other.session_); }
    void set_listener(accept_item_listener_t* l) { listener_ = l; }

    uint8_t chat_active() const { return chat_active_; }
    uint8_t status_shown() const { return status_shown_; }
    uint8_t flag() const { return flag_; }
    // The session offers switching sides (the flag set_flag sets).
    bool switch_sides_offered() const { return flag_ != 0; }
    uint8_t warning_forced() const { return warning_forced_; }
    int32_t value() const { return value_; }
    int32_t state() const { return state_; }
    int32_t warning_mode() const { return warning_mode_; }
    const base::string_t& name() const { return name_; }
    const base::string_t& second_name() const { return second_name_; }
    const peer_descriptor_t& first_descriptor() const { return first_; }
    const peer_descriptor_t& second_descriptor() const { return second_; }
    uint64_t elapsed() const { return elapsed_; }
    uint64_t item_value() const { return item_value_; }
    int32_t counter() const { return counter_; }
    void set_counter(int32_t c) { counter_ = c; }
    int32_t decrement_counter() { return --counter_; }
    uint8_t owner_flag() const { return owner_flag_; }
    void set_owner_flag(uint8_t f) { owner_flag_ = f; }

    // Whether qx.session_warning.show is a non-zero number ("#" and
    // hexadecimal digits, or decimal digits): 1 or 0 in `out`; false for
    // anything else, a missing or empty key.
    [[nodiscard]] static bool read_warning_setting(const base::config_store_t& config,
                                                   uint64_t& out);

private:
    void close_chat();

    const base::config_store_t& config_;
    backend_session_t* session_;
    session_chat_t& chat_;
    accept_item_listener_t* listener_;
    uint8_t chat_active_ = 0;
    uint8_t status_shown_ = 0;
    uint8_t flag_ = 0;
    uint8_t warning_forced_ = 0;
    uint64_t time_mark_ = 0;
    uint64_t elapsed_ = 0;
    int32_t value_ = 0;
    int32_t state_ = accept_state_new;
    int32_t warning_mode_ = warning_none;
    base::string_t name_;
    base::string_t second_name_;
    peer_descriptor_t first_;
    peer_descriptor_t second_;
    int32_t counter_ = 0;
    uint8_t owner_flag_ = 0;
    uint8_t group_flag_a_ = 0;
    uint8_t group_flag_b_ = 0;
    uint64_t item_value_ = 0;
};

}  // namespace service
