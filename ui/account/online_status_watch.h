// ui/account/online_status_watch.h: the online state of remote clients
// as a GUI process sees it. Views register an observer and ask for a list
// of client IDs; the list goes to the local service (0x26), whose online
// monitor answers with states (0x27), and every answer reaches every
// registered observer. With "qx.general.online_status.remote_client" off
// the answer is given here at once: none of the clients is monitored.
//
// An observer's watch tag is a number of this process given when the
// observer is added (never 0, never reused), so no address of the process
// travels to the service.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "ipc/account_manager_packets.h"

namespace base {
class config_store_t;
}

namespace account {

// 0 unknown, 1 offline, 2 online, 3 not monitored.
enum online_state_code_t : uint8_t {
    online_unknown = 0,
    online_offline = 1,
    online_online = 2,
    online_not_monitored = 3,
};

using online_states_t = std::vector<ipc::online_state_t>;

class online_status_observer_t {
public:
    virtual ~online_status_observer_t();
    // Every answer, whichever observer asked; runs with the watch's lock
    // held, so it must not wait for a thread that adds or removes
    // observers.
    virtual void on_online_states(result_t result, const online_states_t& states) = 0;
};

class online_status_watch_t {
public:
    using post_fn_t = base::callback_t<void(const prot::packet_t&)>;
    static constexpr const char* switch_key = "qx.general.online_status.remote_client";

    // `config` is borrowed for the watch's life; `post` sends a packet to
    // the service (any thread).
    online_status_watch_t(base::config_store_t& config, post_fn_t post);
    online_status_watch_t(const online_status_watch_t&) = delete;
    online_status_watch_t& operator=(const online_status_watch_t&) = delete;
    ~online_status_watch_t();

    // Registers `observer` once (a second add changes nothing).
    void add_observer(online_status_observer_t* observer);
    // Removes it; only a registered one makes the service forget its list
    // (0x26 with its tag and no IDs).
    void unwatch(online_status_observer_t* observer);
    // Asks for the states of `ids` (in order, repeats kept) on behalf of
    // a registered observer; with the setting off, answers at once with
    // each ID once, state 3. An unregistered observer with the setting on
    // is refused (a warning): no answer could be routed back to it.
    void watch(const std::vector<uint32_t>& ids, online_status_observer_t* observer);
    // What the handler of 0x27 runs: a client listed twice is kept once,
    // at its first place, with its last state.
    void on_states(const ipc::ipc_pkt_27_t& packet);

    // The tag of a registered observer; 0 for any other.
    uint64_t tag_of(const online_status_observer_t* observer) const;
    // Whether the setting reads on: a number other than 0 (decimal or "#"
    // and hexadecimal); a missing key or other text is off.
    bool switch_on() const;

private:
    struct entry_t {
        online_status_observer_t* observer;
        uint64_t tag;
    };
    void tell_locked(result_t result, const online_states_t& states);

    base::logger_t logger_;
    base::config_store_t& config_;
    post_fn_t post_;
    mutable base::recursive_mutex_t lock_;
    std::vector<entry_t> observers_;
    uint64_t next_tag_ = 1;
};

// Each client once, at its first place, with its last state.
online_states_t unique_states(const online_states_t& states);

}  // namespace account
