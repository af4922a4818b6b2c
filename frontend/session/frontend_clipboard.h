// frontend/session/frontend_clipboard.h: the session's clipboard, a part of
// the viewer's session controller (frontend_session_t owns it): the user's
// wishes for clipboard text and files, the peer's reports merged with
// them, and either the session's own clipboard over the session channel
// (with the application's clipboard service) or the directions the
// service keeps for the session (command 3).
//
// Threads: the switches on the GUI thread, the reports on the channel's
// workers, the start and the teardown on "ctrl". One lock,
// clipboard_lock_, guards the session's clipboard; a clipboard let go
// ends outside it, since its end waits for the threads that feed it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace prot {
class session_channel_t;
}

namespace session {

class i_clipboard_service_t;
class i_session_clipboard_t;
class i_session_link_t;
class session_features_t;
class session_settings_t;

class frontend_clipboard_t {
public:
    // All borrowed: the host owns them and outlives the part. `service`
    // null: none (playback, a process without one). `caps` reads the
    // peer's capability bits.
    frontend_clipboard_t(i_session_link_t& link, session_settings_t& settings,
                         session_features_t& features, i_clipboard_service_t* service,
                         prot::session_channel_t& channel, std::function<uint64_t()> caps);
    frontend_clipboard_t(const frontend_clipboard_t&) = delete;
    frontend_clipboard_t& operator=(const frontend_clipboard_t&) = delete;
    ~frontend_clipboard_t();

    // The feature states the peer's own choices decide: clipboard text and
    // files (kinds 2 and 12). At construction and whenever the peer's
    // information arrives.
    void apply_sync();
    // The session started with the clipboard channel: its own clipboard
    // may start.
    void start_channel();
    // The peer's clipboard report (kind 2 or 12) merged with the wish.
    void merge_report(uint32_t kind, uint32_t word);
    // Clipboard text: option 22 to a peer with "clipboard_split", else 3
    // (and the files follow, option 21 first). Stored for the peer.
    void set_sync(bool on);
    void set_sync_files(bool on);
    // The service's clipboard-ready notice without an error (IPC 0x4e).
    void set_ready(bool ready) { ready_ = ready; }
    bool ready() const { return ready_.load(); }
    // The teardown: the session's clipboard goes.
    void stop();

private:
    // With the application's clipboard service the session keeps its own
    // clipboard while it is wanted; without one the front end tells the
    // service which clipboard directions the session keeps.
    void update_object();
    void keep(bool wanted);
    // Tells the clipboard service whether texts and file lists may travel.
    void pass_flags(bool text, bool files);
    void set_enabled(uint32_t kind, bool on);
    bool split() const;

    i_session_link_t& link_;
    session_settings_t& settings_;
    session_features_t& features_;
    i_clipboard_service_t* const service_;
    prot::session_channel_t& channel_;
    const std::function<uint64_t()> caps_;
    // The local wish is applied to the first report of each kind only.
    std::atomic<bool> text_pending_{true};
    std::atomic<bool> files_pending_{true};
    std::atomic<bool> ready_{false};
    std::mutex clipboard_lock_;
    std::unique_ptr<i_session_clipboard_t> clipboard_;  // under clipboard_lock_
    bool channel_started_ = false;                      // under clipboard_lock_
};

}  // namespace session
