// ui/account/message_store.h: the in-app message store of a GUI role.
// It asks the local service for the message of each channel (0x35),
// takes the answers (0x36) and the service's change notices (0x56), keeps
// at most one message per channel, expires messages and asks for them
// again, saves everything in the user's settings ("qx.msg.data",
// "qx.msg.channels_states") and hands messages to the user interface
// through channel states, observers and lookups.
//
// A channel is one placement of a message in the user interface. Its
// state: absent or 1 open (requested and shown), 0 disabled (dropped, an
// answer for it is ignored), 2 closed by the user (requested, not shown
// until a new message arrives); other values are kept but never shown.
//
// Threads: the lookups and observer calls may come from any thread;
// packet handlers run on the channel's delivery thread; start, stop, the
// expiry sweep and the work that configuration and account changes post
// run on the pool's control thread. Observers are called with the
// observer lock held: they may read the store but must not wait for
// another thread that is inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "account/account_client.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"
#include "base/threads/startable.h"
#include "ui/account/account_manager.h"
#include "ui/account/message_persistence.h"
#include "ui/message_record.h"
#include "ui/message_source.h"

namespace base {
class clock_source_t;
class config_entry_t;
class config_watch_t;
class pooled_handler_t;
class timer_t;
}  // namespace base
namespace base::prot {
class packet_handler_t;
}
namespace ipc {
class ipc_inapp_message_pkt_t;
class svc_message_state_pkt_t;
}  // namespace ipc

namespace account {

// The placements of the main window, in order.
std::vector<uint32_t> main_window_channels();
// The main window's, then 100 to 104.
std::vector<uint32_t> front_end_channels();

// What the user interface hears of one channel (the interface the
// placements of ui/ observe).
using channel_observer_t = ui::channel_observer_t;

// The record a 0x36 answer carries (expiry 0, not fresh). The picture
// comes as bytes, or as the name of a picture to download.
ui::inapp_message_t message_of_answer(const ipc::ipc_inapp_message_pkt_t& packet);
// The 0x36 answer that carries `message` with `validity_s`.
ipc::ipc_inapp_message_pkt_t answer_of_message(const ui::inapp_message_t& message,
                                               uint32_t validity_s);

class message_store_t : public base::startable_t,
                        public ui::message_source_t,
                        private account_change_observer_t,
                        private pair_answer_observer_t,
                        private account_observer_t {
public:
    // Channel states.
    static constexpr uint32_t state_disabled = 0;
    static constexpr uint32_t state_open = 1;
    static constexpr uint32_t state_closed = 2;
    // Events of report_event: ui::message_source_t's event_*.
    // A validity of 0 means this many seconds; none is longer than a week.
    static constexpr uint64_t default_validity_s = 14400;
    static constexpr uint64_t max_validity_s = 604800;

    struct options_t {
        // Where "msg_thumbnails" lives (the role's data folder).
        base::string_t data_folder;
        // Microseconds since 1970; the system's wall clock when null.
        const base::clock_source_t* clock = nullptr;
        // The sweep's delay is only recorded, no timer fires: for tests
        // that move `clock` and call sweep_expired themselves.
        bool manual_sweep = false;
    };

    // Everything is borrowed for the store's life; `pool` runs start,
    // stop, the sweep and posted work on its control thread.
    message_store_t(base::thread_pool_t& pool, base::config_store_t& config,
                    account_manager_t& account, const options_t& options);
    // Must be stopped.
    ~message_store_t() override;

    // Before start, in any order. The channel is borrowed until it is
    // replaced or the store stops.
    void set_service_channel(prot::packet_source_t& source, prot::packet_sink_t& sink);
    void set_language(const base::string_t& language);
    void set_dpi(uint16_t dpi);

    // Channels.
    uint32_t channel_state(uint32_t channel) const;
    void set_channel_state(uint32_t channel, uint32_t state);
    void close_channel(uint32_t channel);
    void close_message(const ui::inapp_message_t& message) { close_channel(message.channel); }
    // Delivers a current message of an open channel, else asks the
    // service. Nothing while stopped.
    void request_channel(uint32_t channel);

    // Observers: global ones hear of every channel until removed; one
    // registered for a channel hears its next notification only.
    void add_observer(channel_observer_t* observer) override;
    void observe_channel(uint32_t channel, channel_observer_t* observer) override;
    void remove_observer(channel_observer_t* observer) override;

    // Lookups: an open channel holding a complete, current message for
    // this audience. find_message leaves `out` as it was otherwise.
    bool is_ready(uint32_t channel) const override;
    bool find_message(uint32_t channel, ui::inapp_message_t& out) const override;
    // Shown (0), accepted (1) or declined (2), when the message's report
    // flags allow it and a service channel is set.
    void report_event(uint8_t event, const ui::inapp_message_t& message);
    // The placements' names for close_channel and report_event.
    void dismiss_channel(uint32_t channel) override { close_channel(channel); }
    void report_interaction(uint8_t event, const ui::inapp_message_t& message) override {
        report_event(event, message);
    }

    // Notifications (public for the roles' tests): on_message or
    // on_message_unavailable; on_channel_disabled; on_message_not_found.
    bool deliver(const ui::inapp_message_t& message);
    void drop_channel_observers(uint32_t channel);
    void report_not_found(uint32_t channel);

    // Re-requests (with_requests) and marks every expired message, then
    // arms the timer for the earliest pending expiry.
    void sweep_expired(bool with_requests);
    // Drops every message and the saved pictures, telling each channel's
    // observers; with_requests asks again for each one.
    void reset(bool with_requests);
    base::shared_buffer_t account_token();

    // Saved forms.
    void save_messages();
    void load_messages();
    void save_channel_states();
    void load_channel_states();

    // Pictures named by their message are fetched by the service into the
    // channel's thumbnail folder (a pair query: name, folder); the message
    // is delivered when the answer says the file is there.
    static constexpr uint8_t download_queued = 0;
    static constexpr uint8_t download_done = 1;
    static constexpr uint8_t download_running = 2;
    void forget_pending_downloads(uint32_t channel);
    void on_download_answer(const base::string_t& name, const base::string_t& folder,
                            uint8_t status, uint32_t number);
    size_t pending_download_count() {
        base::mutex_guard_t guard(pending_lock_);
        return pending_downloads_.size();
    }

    // Packet handlers (public for the tests).
    void on_message_packet(ipc::ipc_inapp_message_pkt_t& packet);
    void on_channel_changed_packet(ipc::svc_message_state_pkt_t& packet);

    // For tests: the delay the expiry timer was last armed with (0:
    // cancelled), and a copy of a channel's message whatever its state.
    uint64_t armed_delay_us() const { return armed_delay_us_.load(); }
    bool held_message(uint32_t channel, ui::inapp_message_t& out) const;
    bool is_started() const { return state() == state_started; }

protected:
    void on_start() override;
    void on_stop() override;

private:
    void on_account_changed() override;
    void on_pair_answer(const base::string_t& first, const base::string_t& second, uint8_t flag,
                        uint32_t number) override;
    void on_login(result_t result, const base::string_t& text_a) override;
    void on_logout(result_t result, const base::string_t& text_a) override;

    uint64_t now_us() const;
    bool is_attached() const { return attached_.load(std::memory_order_acquire) != 0; }
    // Runs `job` on the control thread while the store is attached.
    void post_work(const char* what, const base::closure_t& job);
    void unsubscribe_channel();
    // Posts 0x35 for the channel with the held id; false without a channel.
    bool send_request(uint32_t channel, const base::string_t& held_id,
                      const base::shared_buffer_t& token);
    void start_picture_download(const ui::inapp_message_t& message);
    // Calls `call` on the channel's one-shot observers and the global ones,
    // each once.
    template <typename F>
    void notify(uint32_t channel, F&& call);

    base::logger_t logger_;
    base::config_store_t& config_;
    account_manager_t& account_;
    options_t options_;

    std::unique_ptr<base::timer_t> timer_;
    std::unique_ptr<base::pooled_handler_t> expiry_handler_;
    std::atomic<uint64_t> armed_delay_us_{0};

    base::spinlock_t channel_lock_;
    prot::packet_source_t* source_ = nullptr;
    prot::packet_sink_t* sink_ = nullptr;
    std::vector<std::unique_ptr<base::prot::packet_handler_t>> handlers_;

    mutable base::recursive_mutex_t settings_lock_;
    base::string_t language_;
    uint16_t dpi_ = 0;

    mutable base::recursive_mutex_t observer_lock_;
    std::vector<channel_observer_t*> global_observers_;
    std::map<uint32_t, std::vector<channel_observer_t*>> channel_observers_;

    mutable base::recursive_mutex_t message_lock_;
    message_table_t messages_;
    // What the last save built (under message_lock_).
    saved_text_t saved_;
    const base::string_t data_key_{key_message_data};

    mutable base::recursive_mutex_t state_lock_;
    channel_states_t channel_states_;

    base::recursive_mutex_t pending_lock_;
    std::map<base::string_t, uint32_t> pending_downloads_;

    std::unique_ptr<base::config_entry_t> channels_states_value_;
    std::unique_ptr<base::config_entry_t> data_value_;
    std::unique_ptr<base::config_entry_t> lang_value_;
    std::unique_ptr<base::config_watch_t> vexnet_id_watch_;
    uint32_t cache_observer_id_ = 0;

    std::atomic<int32_t> attached_{0};
};

}  // namespace account
