// frontend/abook/discovery_link.h: the front end's side of discovery: the
// state the service last reported (255 before the first), the list of
// discovered clients and the one window that follows them. The service's
// discovery packets reach the on_* handlers from the channel's thread;
// they move to the GUI thread, where the list, the state and the observer
// change.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "abook/abook_entry.h"
#include "base/log/log.h"
#include "discovery/peer_list.h"

namespace base {
class config_store_t;
class executor_t;
}  // namespace base
namespace prot {
class packet_t;
}

namespace abook {

class discovery_observer_t {
public:
    virtual ~discovery_observer_t();
    virtual void on_discovery_peer(const abook_entry_t& peer) = 0;
    virtual void on_discovery_peer_list(const std::vector<abook_entry_t>& peers) = 0;
    virtual void on_discovery_state(uint32_t state) = 0;
};

class discovery_link_t {
public:
    static constexpr uint32_t state_unknown = 255;
    using send_t = std::function<void(const prot::packet_t& packet)>;

    // Borrowed, outliving the link: the GUI executor (whose thread is the
    // constructing one) and the store of the feature switch
    // "qx.features.discovery" (null: on). `send` writes to the service.
    discovery_link_t(base::executor_t& gui, send_t send, const base::config_store_t* store);
    discovery_link_t(const discovery_link_t&) = delete;
    discovery_link_t& operator=(const discovery_link_t&) = delete;
    ~discovery_link_t();

    // Asks the service for its whole list, when the feature is on.
    void request_list();
    // Switches the service's discovery on (when `on` and the user's
    // "qx.discovery.enabled" are true: true returned) or off (false
    // returned). Nothing is sent, false returned, while the feature
    // "qx.features.discovery" is off. A store without
    // "qx.discovery.enabled" ends the process; a text there that is no
    // flag is logged and throws base::strconv_exception_t, nothing sent.
    bool switch_discovery(bool on);
    // The user's switch as the last switch_discovery(true) read it.
    bool discovery_enabled() const { return enabled_; }
    void on_peer(const abook_entry_t& peer);
    void on_peer_list(const std::vector<abook_entry_t>& peers);
    void on_state(uint32_t state);
    // One observer at a time; null removes it. A known state is told at
    // once.
    void set_observer(discovery_observer_t* observer);

    discovery::discovered_peer_list_t& peers() { return peers_; }
    uint32_t state() const { return state_; }

private:
    bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }
    bool feature_on() const;
    void report_full();

    base::logger_t log_;
    base::executor_t& gui_;
    const std::thread::id gui_thread_;
    send_t send_;
    const base::config_store_t* store_;
    discovery::discovered_peer_list_t peers_;
    uint32_t state_ = state_unknown;
    std::atomic<bool> enabled_{true};
    // GUI thread: the full list was logged since it last had room.
    bool full_reported_ = false;
    discovery_observer_t* observer_ = nullptr;
};

}  // namespace abook
