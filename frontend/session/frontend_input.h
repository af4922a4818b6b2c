// frontend/session/frontend_input.h: the viewer's input on its way to the
// peer, a part of the viewer's session controller (frontend_session_t owns
// it): key events in the current or the legacy form, text, the secure
// attention request, pointer events paced by the coalescer, motion input,
// relative deltas, the whiteboard pen and both ends' keyboard layouts. It
// is the remote view's input::i_session_input.
//
// Threads: the GUI thread (keys, pointer, the page's switches) and the
// view's; the peer's layout on the channel's workers. Two locks, each
// beside its state: pointer_lock_ (the pace and the pen) and
// keyboard_lock_ (one layout refresh at a time); the sequence numbers and
// the view's input mode are atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "base/math/color.h"
#include "base/text/string.h"
#include "frontend/session/session_input_rules.h"
#include "input/viewer_input.h"

namespace prot {
class sess_keyboard_layout_pkt_t;
struct pointer_event_t;
}  // namespace prot

namespace session {

class i_session_link_t;
class session_features_t;
class session_preferences_t;

// What the input part reads of the session, as the host knows it.
struct input_facts_t {
    // The peer's capability bits.
    std::function<uint64_t()> caps;
    // A key may go without force: the remote view has the keyboard and the
    // main window shows the session.
    std::function<bool()> key_focus;
    // A pointer capture in relative mode is being changed: the pointer
    // waits.
    std::function<bool()> capture_changing;
    // The viewer's layout changed since last asked (into `id`).
    std::function<bool(uint32_t& id)> local_layout_changed;
};

class frontend_input_t final : public input::i_session_input {
public:
    // View input modes of the whiteboard: 0 none, 11 the plain pointer.
    static constexpr uint32_t input_mode_none = 0;
    static constexpr uint32_t input_mode_pointer = 11;

    // All borrowed: the host owns them and outlives the part.
    frontend_input_t(i_session_link_t& link, session_features_t& features,
                     session_preferences_t& preferences, input_facts_t facts);
    frontend_input_t(const frontend_input_t&) = delete;
    frontend_input_t& operator=(const frontend_input_t&) = delete;
    ~frontend_input_t() override;

    // i_session_input. Pointer input in remote pixels, paced (see
    // pointer_coalescer_t); false when the event was not sent (yet). One
    // key event: 0x1e when the peer takes "keyboard2", else the legacy 0x0e
    // (dropped without a virtual key); Escape in a drawing mode ends the
    // stroke or the mode instead; without `force` only while the view has
    // the keyboard. A special key goes with force to a peer with
    // "android_keys" only. Keyboard mode 1 never translates, 2 always, 0
    // when the two layouts differ.
    bool send_pointer(uint32_t buttons, uint16_t x, uint16_t y, int16_t wheel) override;
    bool send_key_event(const input::key_event_t& event, bool force) override;
    bool send_special_key(const input::key_event_t& event) override;
    bool translates_keys() override;
    void input_focus_lost() override;

    // A pointer move kept back by the pace goes out once it is due.
    void flush_pointer();
    // Text as one packet when the peer takes text ("string_input") and
    // input is allowed and enabled. False when nothing was sent.
    bool send_text(const base::string_t& text);
    // Packet 0x0f; false in playback or before the session runs.
    bool send_secure_attention();
    // Packet 0x44 with the record; false in playback or before the session
    // runs.
    bool send_motion_input(const prot::pointer_event_t& event);
    // Deltas (the caller checked the capture); an empty event is dropped.
    bool send_relative_pointer(uint32_t buttons, int32_t dx, int32_t dy, int16_t wheel);
    // A new backend numbers input from the start, the pace afresh.
    void restart_numbering();
    // The pace starts afresh (the local pointer was placed anew).
    void reset_pace();

    // Re-reads the viewer's layout; a change is compared with the peer's
    // and the peer releases every key it holds.
    void update_local_keyboard_layout();
    // The peer's layout (packet 0x1d); a change reaches the page.
    void set_remote_keyboard_layout(uint32_t id);
    void on_keyboard_layout(prot::sess_keyboard_layout_pkt_t& packet);
    // Keyboard mode 0 automatic, 1 as is, 2 translated (stored per peer).
    void set_keyboard_mode(uint32_t mode);

    // The whiteboard tool (packet 0x3e on send class 3); 11 goes out as 0.
    // The reset stores 0 and sends 10.
    void set_view_input_mode(uint32_t mode);
    void reset_view_input_mode();
    uint32_t view_input_mode() const { return view_input_mode_.load(); }
    void set_whiteboard_colour(const base::color_t& colour);

private:
    // The pen's share of a pointer event (under pointer_lock_): false when
    // the event became a whiteboard packet; else its buttons may be cleared.
    bool translate_pen(uint32_t& buttons, uint16_t x, uint16_t y);
    bool may_send() const;

    i_session_link_t& link_;
    session_features_t& features_;
    session_preferences_t& preferences_;
    const input_facts_t facts_;
    std::mutex pointer_lock_;
    pointer_coalescer_t pointer_;
    bool pen_down_ = false;                     // under pointer_lock_
    base::color_t pen_colour_{255, 0, 0, 255};  // under pointer_lock_
    std::atomic<uint32_t> pointer_sequence_{0};
    std::atomic<uint32_t> text_sequence_{0};
    std::atomic<uint32_t> view_input_mode_{0};
    std::mutex keyboard_lock_;
};

}  // namespace session
