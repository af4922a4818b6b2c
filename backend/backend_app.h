// backend/backend_app.h: what the sessions of a backend process
// use of their application: its configuration, workers and GUI thread,
// the accept-window entries, the desktop and input objects it owns, and
// the answers it gives about the local machine. The list of sessions is
// the one concrete part: every role that serves incoming sessions keeps it
// the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "prot/session_records.h"

namespace prot {
struct sysinfo_record_t;
}

namespace base {
class config_store_t;
class executor_t;
class monitor_list_t;
class thread_pool_t;
struct color_t;
struct rect_t;
}  // namespace base

namespace collab {
class whiteboard_t;
}

namespace codec {
class i_desktop_t;
class image_t;
}  // namespace codec

namespace input {
class desktop_monitor_t;
class input_injector_t;
}  // namespace input

namespace ipc {
class ipc_channel_t;
}

namespace service {
class accept_item_t;
}

namespace audio {
class audio_capture_device_t;
}

namespace session {

class backend_session_t;
class clipboard_host_t;
class desktop_options_t;

// The audio device manager as the sessions ask it.
class audio_devices_t {
public:
    virtual ~audio_devices_t();
    // Whether transmit mode `mode` (0 off, 1 and 3 a named device, 2 the
    // default one) can be used; false refuses it.
    virtual bool accepts_mode(uint32_t mode) = 0;
    // The process's capture device each sending session registers with;
    // null where the process captures no sound.
    virtual audio::audio_capture_device_t* capture_device() { return nullptr; }
};

// The invitation service as the sessions ask it: the answer to a token
// the service hands a session for its peer. The backend role has none, so
// such checks stay unanswered.
class invitation_service_t {
public:
    virtual ~invitation_service_t();
    virtual uint32_t check(uint32_t client_id, const base::shared_buffer_t& token) = 0;
};

// The capture of one session's screen: the desktop its encoder reads and
// the display's monitors. Started when the session's channels start,
// stopped before it goes.
class screen_capture_t {
public:
    virtual ~screen_capture_t();
    virtual codec::i_desktop_t& desktop() = 0;
    // The monitors as the display has them now; null without a display.
    virtual std::unique_ptr<base::monitor_list_t> monitors() = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // `changed` is called on the display's thread after its monitors
    // changed while the capture runs; monitors() gives the new ones then.
    // Captures that see no changes ignore it.
    virtual void on_monitors_changed(std::function<void()> changed) { (void)changed; }
};

// The abstract application; the session list is its own.
class backend_app_t {
public:
    backend_app_t();
    backend_app_t(const backend_app_t&) = delete;
    backend_app_t& operator=(const backend_app_t&) = delete;
    // Every session must be gone (destroy_sessions): a session left here
    // is a fault of the derived class (level explode).
    virtual ~backend_app_t();

    // --- What every session borrows for its life.
    virtual base::config_store_t& config() = 0;
    virtual base::thread_pool_t& pool() = 0;
    // The GUI thread: starts, endings and activations run there.
    virtual base::executor_t& gui_executor() = 0;
    // The own client's identity (client id and alias) for IPC 0x0c.
    virtual prot::ipc_user_identity_t client_identity() = 0;
    // Takes the service's request waiting on the listening channel into
    // `channel`, refusing any process but the registered service; false
    // when refused or nothing waits. On the pool's control thread.
    virtual bool accept_channel(ipc::ipc_channel_t& channel) = 0;
    virtual desktop_options_t& desktop_options() = 0;
    virtual audio_devices_t& audio() = 0;
    // A new screen capture for a session with the desktop channel; null
    // where the process has no display (the session then sends no screen).
    virtual std::unique_ptr<screen_capture_t> create_screen_capture() { return nullptr; }
    // A viewer changed the size of the monitor whose rectangle is now
    // `monitor`.
    virtual void monitor_changed(const base::rect_t&) {}
    // Fills `record` with this machine's system information; false when it
    // cannot be gathered. Slow (it runs programs): never on a receive
    // worker.
    virtual bool system_info(prot::sysinfo_record_t& record);
    // The whiteboard over the local desktop that every session draws on;
    // null without one (the viewer's drawing then goes nowhere).
    virtual collab::whiteboard_t* whiteboard() { return nullptr; }
    // Whether the whiteboard can show now (it needs a compositing
    // manager); asked when a session sets up its features.
    virtual bool whiteboard_supported() { return whiteboard() != nullptr; }
    // The desktop's wallpaper picture; null when there is none.
    virtual base::ref_ptr_t<codec::image_t> wallpaper();
    // Null when the application checks no invitations.
    virtual invitation_service_t* invitations() { return nullptr; }
    // The process's clipboard, which every session's clipboard channel
    // watches; null without one (no display): clipboards then do not
    // cross, and the sessions say so.
    virtual clipboard_host_t* clipboard() { return nullptr; }
    // Null where the process has no X display (tests of the session
    // logic); the sessions then create no receivers.
    virtual input::input_injector_t* injector() = 0;
    virtual input::desktop_monitor_t* desktop_monitor() = 0;

    // --- The accept window. Null when the session has no entry (it may
    // have been ended: "qx.features.accept" off, no X11 session).
    virtual base::ref_ptr_t<service::accept_item_t> accept_entry(backend_session_t& session) = 0;
    // The local user closed a session.
    virtual void on_user_close() {}
    // Once per activation: 0 starts the channels at once, 1 asks for the
    // pause of start_wait_us first.
    virtual uint32_t prepare_desktop(backend_session_t&) { return 0; }
    // A session ends (the GUI thread, the session still listed): its
    // privacy, frame and lock request are settled.
    virtual void session_gone(backend_session_t&) {}
    // Later in the same end: the session's entry has let go of it (its
    // page may now be reused by the peer's next session).
    virtual void accept_entry_released(backend_session_t&) {}
    // The session runs: its states have gone to the viewer (GUI thread).
    virtual void session_started(backend_session_t&) {}
    // The screen channel's news: privacy mode on or off, and the monitor
    // the session watches from its start of watching and after each
    // switch. Any thread.
    virtual void privacy_changed(backend_session_t&, bool) {}
    virtual void watching_monitor(backend_session_t&, uint8_t) {}
    // The display's monitors are `monitors` now (the GUI thread).
    virtual void monitors_changed(std::unique_ptr<base::monitor_list_t> monitors);

    // --- Answers about the local machine.
    virtual bool is_global_install() const = 0;
    virtual bool desktop_is_x11() = 0;
    virtual bool vpn_available() = 0;
    virtual bool screen_locker_available() { return false; }
    virtual bool privacy_screen_available() { return false; }
    virtual bool cpu_is_virtual() = 0;
    virtual bool can_restart_machine() { return false; }
    // The folder of recordings an auto-started recording goes to.
    virtual base::string_t recordings_folder(bool system_account) = 0;

    // --- The session list. Any thread; the list lock is held only while
    // the list changes or is copied.
    void add_session(std::unique_ptr<backend_session_t> session);
    // Takes `session` out of the list and hands it over: the caller
    // destroys it with no lock of the list held. Null when not listed.
    std::unique_ptr<backend_session_t> take_session(const backend_session_t& session);
    // Calls `visit` for each session under the list lock.
    void for_each_session(const std::function<void(backend_session_t&)>& visit);
    uint32_t session_count() const;
    // A copy of the list; the pointers are valid only while the caller
    // knows the sessions stay (tests).
    std::vector<backend_session_t*> sessions() const;
    // Told when the last session left the list (the idle limit starts).
    virtual void on_sessions_empty() {}
    // The service asked the process to stop (IPC 0x28 on a session's
    // channel): the application ends every session and itself.
    virtual void on_stop_request() {}

protected:
    // Destroys every session still listed, with no lock held; the derived
    // class calls it while its parts still stand.
    void destroy_sessions();

private:
    mutable base::recursive_mutex_t list_lock_;
    std::vector<std::unique_ptr<backend_session_t>> sessions_;
};

}  // namespace session
