// ui/session/accept_coordinator.h: the backend's side of the accept window.
// It decides for each incoming session whether the local user sees it,
// makes its record, builds the window on the first session shown and hands
// each session its page; it forgets sessions that end.
//
// Threads: the sessions arrive on the backend's workers, which never wait
// for the GUI thread here: the record is made at once and its page follows
// on the GUI thread (the record keeps the reports that come meanwhile),
// once the session has started or after a short wait, whichever comes
// first: a page built while an admitted session starts would hold up the
// start, which runs on the same thread, by the page's build and first draw.
// The backend's teardown, on the GUI thread, may therefore wait for its
// workers without a deadlock: close() drops the pages still queued, and no
// later call reaches the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "service/sessions/accept_item.h"
#include "ui/executor.h"
#include "ui/session/accept_window.h"

namespace ui {
class gui_app_t;
}

namespace ui::session {

class accept_coordinator_t {
public:
    // How long a session's page waits for the session's start at most
    // (one waiting for the local user's answer shows it then).
    static constexpr uint32_t default_page_wait_ms = 100;

    // `app` and `backend` are borrowed for the coordinator's life; `uid`
    // is the process's real user id (the window's title bar follows it).
    accept_coordinator_t(gui_app_t& app, i_backend_app_t& backend, uint32_t uid,
                         uint32_t page_wait_ms = default_page_wait_ms);
    accept_coordinator_t(const accept_coordinator_t&) = delete;
    accept_coordinator_t& operator=(const accept_coordinator_t&) = delete;
    // GUI thread; closes first.
    ~accept_coordinator_t();

    // A new incoming session, any thread; never waits for the GUI thread.
    // With "qx.features.accept" off the session ends (logon disabled) and
    // gets no record. Without a supported display server a session with
    // the desktop channel ends (display server not supported) and one
    // without it gets a record but no page. Otherwise the record's page
    // is shown: at once on the GUI thread, else later there (see above).
    // Null when no record was made (logged).
    base::ref_ptr_t<service::accept_item_t> new_session(service::backend_session_t& session);
    // The session runs (GUI thread): a page still waiting follows now.
    void session_started(service::backend_session_t& session);
    // The session has ended and let go of its record (GUI thread): the
    // window forgets a record still bound to it; the page stays.
    void session_ended(service::backend_session_t& session);

    // First step of the backend's teardown, GUI thread: pages still
    // queued are dropped, the window goes, and later sessions get a record
    // without a page. Idempotent.
    void close();
    bool closed() const { return closed_.load(); }

    // Null until the first page was shown (GUI thread).
    accept_window_t* window() const { return window_.get(); }

private:
    struct waiting_page_t;
    void show(const base::ref_ptr_t<service::accept_item_t>& item);
    // GUI thread: the waiting page of `item` leaves the list and is shown.
    void show_waiting(const waiting_page_t* page);

    gui_app_t& app_;
    i_backend_app_t& backend_;
    const uint32_t uid_;
    const uint32_t page_wait_ms_;
    base::logger_t logger_{"accept_coordinator"};
    std::atomic<bool> closed_{false};
    std::unique_ptr<accept_window_t> window_;
    // Pages waiting for their session's start (GUI thread only).
    std::vector<std::unique_ptr<waiting_page_t>> waiting_;
    ui_dispatcher_t dispatcher_;
};

}  // namespace ui::session
