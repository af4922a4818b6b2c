// app/frontend/invitations.h: the invitations of the GUI processes and the backend.
// invitation_manager_t keeps the user's created and received invitation
// lists (in user.conf), carries the user's invitation actions to the
// service and tells its observers of the service's answers;
// invitation_checker_t is the backend role's token check, which uses up a
// created invitation through a manager of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "backend/backend_app.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/threads/lock.h"
#include "collab/invitation_list.h"
#include "collab/invitation_packets.h"
#include "ui/executor.h"

namespace base {
class config_store_t;
class config_watch_t;
namespace prot {
class packet_handler_t;
}
}  // namespace base

namespace prot {
class packet_source_t;
class packet_sink_t;
}  // namespace prot

namespace app {

// What the manager tells of the invitation protocol; every call does
// nothing unless overridden. The invitation passed is the packet's, not
// the list's record.
class invitation_observer_t {
public:
    virtual ~invitation_observer_t();
    virtual void on_invite_sent(const collab::invitation_t&) {}
    virtual void on_invite_received(const collab::invitation_t&) {}
    virtual void on_created_accepted(const collab::invitation_t&) {}
    virtual void on_received_accepted(const collab::invitation_t&) {}
    virtual void on_created_canceled(const collab::invitation_t&) {}
    virtual void on_received_canceled(const collab::invitation_t&) {}
    virtual void on_created_rejected(const collab::invitation_t&) {}
    virtual void on_received_rejected(const collab::invitation_t&) {}
    virtual void on_invite_failed(const collab::invitation_t&, uint32_t /*failure*/) {}
    virtual void on_prepared(const collab::invitation_t&, uint32_t /*result*/) {}
    virtual void on_timeout() {}
    virtual void on_attached(uint32_t /*received*/) {}
    virtual void on_blocking_timer(bool /*running*/) {}
};

// The service's invitation timer, every tick.
class invitation_timer_observer_t {
public:
    virtual ~invitation_timer_observer_t();
    virtual void on_tick() {}
};

class invitation_manager_t {
public:
    // Mode 1 keeps the lists only as user.conf holds them; mode 2 also
    // changes them on the service's events (the GUI process that shows
    // invitations).
    static constexpr uint32_t mode_lists = 1;
    static constexpr uint32_t mode_events = 2;

    // `store` borrowed for the manager's life; `executor` may be null (a
    // process without a GUI thread). Drops expired invitations and orphaned
    // invitation profiles.
    invitation_manager_t(uint32_t mode, base::config_store_t& store, ui::gui_executor_t* executor);
    // Drops expired invitations and orphaned invitation profiles again.
    ~invitation_manager_t();
    invitation_manager_t(const invitation_manager_t&) = delete;
    invitation_manager_t& operator=(const invitation_manager_t&) = delete;

    // True, and the invitation gone from the created list, only when the
    // first created invitation with `token` is for `client_id` and valid.
    bool redeem(const base::shared_buffer_t& token, uint32_t client_id);
    // Removes the invitation permission entries no created invitation uses.
    void drop_orphan_profiles();

    // Observers are borrowed until removed; any thread.
    void add_event_observer(invitation_observer_t* o);
    void remove_event_observer(invitation_observer_t* o);
    void add_prepare_observer(invitation_observer_t* o);
    void remove_prepare_observer(invitation_observer_t* o);
    void add_blocking_timer_observer(invitation_observer_t* o);
    void remove_blocking_timer_observer(invitation_observer_t* o);
    void add_timer_observer(invitation_timer_observer_t* o);
    void remove_timer_observer(invitation_timer_observer_t* o);

    // The service channel: both borrowed until the manager ends. Takes the
    // invitation packets from `source`, sends on `sink`.
    void attach(prot::packet_source_t& source, prot::packet_sink_t& sink);
    // Stops the timer when nothing is active and lets go of the packets;
    // the sink stays for the timer requests.
    void detach();

    // The user's actions; each needs an attached channel.
    void send(const collab::invitation_t& invitation, const base::shared_buffer_t& picture);
    void prepare(const collab::invitation_t& invitation, const base::shared_buffer_t& picture);
    void accept(const collab::invitation_t& invitation);
    void reject(const collab::invitation_t& invitation);
    void cancel(const collab::invitation_t& invitation);
    // These two log a warning and send nothing without a channel.
    void start_timer();
    // Only when no invitation of either list is still valid.
    void stop_timer_if_idle();
    // Mode 2 only.
    void start_blocking_timer();
    void ask_blocking_timer();
    // Purges both lists, then tells the service.
    void expire();

    // The service's packets (the handlers attach installs).
    void on_invitation_msg(collab::invitation_msg_t& packet);
    void on_invitation_event_msg(collab::invitation_event_msg_t& packet);

    // Whether the access list lets this user invite `invitation`'s target.
    bool acl_allows(const collab::invitation_t& invitation);

    collab::invitation_list_t& created() { return created_; }
    collab::invitation_list_t& received() { return received_; }
    uint32_t mode() const { return mode_; }

private:
    template <typename T>
    void add(std::vector<T*>& list, T* o);
    template <typename T>
    void remove(std::vector<T*>& list, T* o);
    template <typename F>
    void tell(const std::vector<invitation_observer_t*>& list, F&& call);

    void send_event(uint32_t event, const collab::invitation_t& invitation,
                    const base::shared_buffer_t& picture = {});
    bool has_created_for(uint32_t client_id);
    static bool any_valid(collab::invitation_list_t& list);
    static bool holds(collab::invitation_list_t& list, const base::shared_buffer_t& token);
    void unsubscribe();

    base::logger_t log_{"invitations"};
    base::config_store_t& store_;
    const uint32_t mode_;
    ui::ui_dispatcher_t dispatcher_;
    prot::packet_source_t* source_ = nullptr;
    prot::packet_sink_t* sink_ = nullptr;
    std::vector<std::unique_ptr<base::prot::packet_handler_t>> handlers_;
    std::unique_ptr<base::config_watch_t> created_watch_;
    std::unique_ptr<base::config_watch_t> received_watch_;
    collab::invitation_list_t created_;
    collab::invitation_list_t received_;
    base::recursive_mutex_t observers_lock_;
    std::vector<invitation_observer_t*> event_observers_;
    std::vector<invitation_observer_t*> prepare_observers_;
    std::vector<invitation_observer_t*> blocking_timer_observers_;
    std::vector<invitation_timer_observer_t*> timer_observers_;
};

class invitation_checker_t final : public session::invitation_service_t {
public:
    explicit invitation_checker_t(base::config_store_t& store) : store_(store) {}
    // 1 when a valid created invitation with `token` for `client_id` was
    // found and removed from the list; 0 otherwise, the list unchanged.
    uint32_t check(uint32_t client_id, const base::shared_buffer_t& token) override;

private:
    base::config_store_t& store_;
};

}  // namespace app
