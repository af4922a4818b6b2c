// backend/clipboard_part.h: the clipboard of one backend session: the
// session's clipboard channel over the process's clipboard monitor while
// the session may exchange texts, the monitor's file bit following the
// session's clipboard-files state, and the peer's file offers shown in
// the accept window, pasted when the local user accepts them there.
//
// Threads: follow, paste and stop on the GUI thread (stop may come from
// another thread only while the GUI thread waits for none: a channel that
// goes waits for it); the channel's handlers on the session channel's
// workers. One lock, the part's, guards the channel pointer and the
// stopped flag; a channel is destroyed outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "session/clipboard/clip_file_sink.h"

namespace base {
class clock_source_t;
}

namespace clipboard {
class clipboard_channel_t;
class clipboard_port_t;
class clipboard_t;
}  // namespace clipboard

namespace prot {
class packet_sink_t;
class packet_source_t;
}  // namespace prot

namespace service {
class accept_item_t;
}

namespace session {

// The process's clipboard as the backend application holds it: one
// monitor of the desktop's CLIPBOARD for every session, the clipboard it
// watches, and where pasted files go and how their folder opens.
class clipboard_host_t {
public:
    virtual ~clipboard_host_t();
    virtual clipboard::clipboard_port_t& port() = 0;
    virtual clipboard::clipboard_t& monitor() = 0;
    virtual clipboard::clip_file_sink_t::hooks_t paste_hooks() = 0;
    // The clock of the channels' quiet start; null: the system's.
    virtual const base::clock_source_t* clock() { return nullptr; }
};

// What the part reaches of its session. All borrowed for the part's life.
struct clipboard_context_t {
    // The peer's packets go out through `sink` and come in from `source`.
    prot::packet_sink_t& sink;
    prot::packet_source_t& source;
    // The session's accept-window entry now; null without one.
    std::function<base::ref_ptr_t<service::accept_item_t>()> entry;
};

class clipboard_part_t {
public:
    // `host` borrowed, outlives the part; null: the process has no
    // clipboard, and nothing crosses.
    clipboard_part_t(uint32_t session_number, clipboard_host_t* host, clipboard_context_t context);
    clipboard_part_t(const clipboard_part_t&) = delete;
    clipboard_part_t& operator=(const clipboard_part_t&) = delete;
    // Stops the channel (see stop).
    ~clipboard_part_t();

    // Whether the process can exchange clipboards at all.
    bool available() const { return host_ != nullptr; }
    // The session's clipboard states now (GUI thread): the channel stands
    // while `texts` (clipboard granted, switched on and the session
    // carries the clipboard), and copied files cross while `files` too.
    void follow(bool texts, bool files);
    // The local user accepts the peer's offer `offer_id` in the accept
    // window: its files are fetched into the download folder. False for
    // an offer the channel does not keep.
    bool paste(uint64_t offer_id);
    // The session ends: the channel goes, the CLIPBOARD is emptied and the
    // accept window hears that no offer is pending. Later follows do
    // nothing.
    void stop();

    bool running() const;

private:
    class offers_t;

    void drop(std::shared_ptr<clipboard::clipboard_channel_t> channel);

    base::logger_t logger_;
    const uint32_t number_;
    clipboard_host_t* const host_;
    clipboard_context_t context_;
    std::unique_ptr<offers_t> offers_;
    mutable std::mutex mutex_;  // guards the two below
    // Shared with a paste under way, which may outlast a stop.
    std::shared_ptr<clipboard::clipboard_channel_t> channel_;
    bool stopped_ = false;
};

}  // namespace session
