// app/frontend/frontend_abook.cpp
#include "app/frontend/frontend_abook.h"

#include <vector>

#include "abook/roster_notice.h"
#include "app/desktop_launcher.h"
#include "app/frontend/gui_account.h"
#include "app/roles/service_channel.h"
#include "base/errors/exception.h"
#include "base/memory/ref_counted.h"
#include "base/threads/thread_pool.h"
#include "frontend/abook/abook_model.h"
#include "frontend/abook/discovery_link.h"
#include "frontend/abook/roster_model.h"
#include "ipc/account_manager_packets.h"
#include "ipc/channel.h"
#include "ipc/discovery_ipc.h"
#include "ipc/ipc_packets.h"
#include "prot/dispatch.h"
#include "ui/abook/abook_panel.h"
#include "ui/account/online_status_watch.h"
#include "ui/gui_app.h"
#include "ui/main/address_dropdown.h"
#include "ui/main/main_window.h"

namespace app {

// The model's online states through the service's online monitor: the
// model is the one listener; the watch's answers reach it until it
// unsubscribes.
class frontend_abook_t::online_source_t final : public abook::online_status_source_t,
                                                public account::online_status_observer_t {
public:
    online_source_t(account::online_status_watch_t& watch, ui::gui_app_t& gui)
        : watch_(watch), gui_(gui) {}
    ~online_source_t() override {
        watch_.unwatch(this);
        gui_.executor().cancel(this);
    }

    void subscribe_online(abook::online_state_listener_t* listener) override {
        {
            std::lock_guard hold(lock_);
            listener_ = listener;
        }
        watch_.add_observer(this);
    }
    void unsubscribe_online(abook::online_state_listener_t* listener) override {
        watch_.unwatch(this);
        std::lock_guard hold(lock_);
        if (listener_ == listener)
            listener_ = nullptr;
    }
    void watch_online_status(const std::vector<uint32_t>& client_ids,
                             abook::online_state_listener_t*) override {
        watch_.watch(client_ids, this);
    }
    void on_online_states(result_t result, const account::online_states_t& states) override {
        // Told under the watch's lock. On the GUI thread (an answer given
        // at once with the setting off, to whoever asked: the bar's
        // suggestions too) the model would take its lock in here, while
        // the channel's thread asks the watch holding the model's lock:
        // the answer waits for the loop instead.
        if (gui_.is_gui_thread()) {
            // Dropped when the loop takes no more work: nobody shows it.
            (void)gui_.executor().post([this, result, states] { deliver(result, states); }, this);
            return;
        }
        deliver(result, states);
    }
    void deliver(result_t result, const account::online_states_t& states) {
        std::lock_guard hold(lock_);
        if (listener_ != nullptr)
            listener_->apply_online_states(result, states);
    }
    // The handler of 0x27 on the channel.
    void on_packet(ipc::ipc_pkt_27_t& packet) { watch_.on_states(packet); }

private:
    account::online_status_watch_t& watch_;
    ui::gui_app_t& gui_;
    std::mutex lock_;
    abook::online_state_listener_t* listener_ = nullptr;
};

// The manager's account-change observer: told on the account channel's
// thread under the manager's observer lock, it only posts.
class frontend_abook_t::account_watch_t final : public account::account_change_observer_t {
public:
    account_watch_t(frontend_abook_t& owner, base::executor_t& gui) : owner_(owner), gui_(gui) {}
    void on_account_changed() override {
        frontend_abook_t* owner = &owner_;
        if (!gui_.post([owner] { owner->account_changed(); }, this))
            owner_.logger_.debug("an account change came after the GUI thread stopped");
    }

private:
    frontend_abook_t& owner_;
    base::executor_t& gui_;
};

frontend_abook_t::frontend_abook_t(ui::gui_app_t& gui, base::thread_pool_t& pool)
    : gui_(gui),
      pool_(pool),
      greeting_("abook_channel", &gui.config()),
      channel_(std::make_unique<ipc::ipc_channel_t>(pool)) {
    client_ = std::make_unique<abook::roster_client_t>(*channel_, *this, gui_.translator());
    ipc::ipc_channel_t* channel = channel_.get();
    watch_ = std::make_unique<account::online_status_watch_t>(
        gui_.config(), [channel](const prot::packet_t& packet) { channel->send(packet); });
    online_ = std::make_unique<online_source_t>(*watch_, gui_);
    roster_ = std::make_unique<abook::roster_model_t>(this, gui_.config());
    try {
        roster_->reload();
    } catch (const base::exception_t& e) {
        // Favourites then start empty; the address book itself is the
        // server's.
        logger_.error("favourites not loaded: %s", e.what());
    }
    model_ = std::make_unique<abook::abook_model_t>(*client_, *this, gui_.config(), gui_.executor(),
                                                    roster_.get(), online_.get());
    discovery_ = std::make_unique<abook::discovery_link_t>(
        gui_.executor(), [channel](const prot::packet_t& packet) { channel->send(packet); },
        &gui_.config());
    discovered_ = std::make_unique<ui::main::discovery_link_peers_t>(*discovery_);
}

frontend_abook_t::~frontend_abook_t() {
    follow_account(nullptr);
    stop();
    gui_.executor().cancel(this);
    // The panel went with the window; nothing listens to the model now.
    model_->set_view_listener(nullptr);
    model_.reset();
    discovered_.reset();
    discovery_.reset();
    roster_.reset();
    online_.reset();
    watch_.reset();
    client_.reset();
    channel_.reset();
}

bool frontend_abook_t::start(const base::string_t& prefix, const base::process_handle_t& own,
                             const base::process_handle_t& service,
                             const base::string_t& language) {
    if (connected_)
        return true;
    if (service.pid <= 0) {
        logger_.warning("no service: the address book stays empty");
        return false;
    }
    // The handlers go in before the channel starts.
    channel_->subscribe(
        base::prot::make_packet_handler(client_.get(), &abook::roster_client_t::on_roster_result));
    channel_->subscribe(
        base::prot::make_packet_handler(client_.get(), &abook::roster_client_t::on_roster_notice));
    channel_->subscribe(
        base::prot::make_packet_handler(online_.get(), &online_source_t::on_packet));
    channel_->subscribe(
        base::prot::make_packet_handler(this, &frontend_abook_t::on_discovery_list));
    channel_->subscribe(
        base::prot::make_packet_handler(this, &frontend_abook_t::on_discovery_state));
    channel_->subscribe(
        base::prot::make_packet_handler(this, &frontend_abook_t::on_discovery_peer));
    greeting_.subscribe(*channel_);
    connected_ = open_service_channel(pool_, *channel_, prefix, own, service, language);
    if (!connected_) {
        logger_.warning("no channel to the service (pid %d): the address book stays empty",
                        int(service.pid));
        return false;
    }
    logger_.info("the address book talks to the service on its own channel");
    // The service then sends this desktop session's front ends discovery's
    // changes, and the list as soon as discovery runs (the greeting's
    // state alone may still say "starting").
    discovery_->request_list();
    return true;
}

void frontend_abook_t::on_discovery_list(ipc::discovery_ipc_peer_list_t& packet) {
    discovery_->on_peer_list(packet.peers);
}

void frontend_abook_t::on_discovery_state(ipc::discovery_ipc_state_t& packet) {
    discovery_->on_state(packet.state);
}

void frontend_abook_t::on_discovery_peer(ipc::discovery_ipc_peer_t& packet) {
    discovery_->on_peer(packet.peer);
}

void frontend_abook_t::stop() {
    if (!connected_)
        return;
    stop_service_channel(pool_, *channel_);
    connected_ = false;
}

void frontend_abook_t::follow_account(gui_account_t* account) {
    if (account_watch_) {
        // No notice reaches the observer once it is removed; what it
        // posted before is dropped.
        account_->manager().remove_observer(account_watch_.get());
        gui_.executor().cancel(account_watch_.get());
        account_watch_.reset();
        client_->set_token_source(nullptr);
    }
    account_ = account;
    if (account == nullptr)
        return;
    account::account_manager_t* manager = &account->manager();
    const account::account_info_t info = manager->current_account_info()->info();
    signed_in_ = info.state == 1;
    account_name_ = signed_in_ ? info.text_a : base::string_t();
    client_->set_token_source([manager] { return manager->current_account_info()->info().token; });
    account_watch_ = std::make_unique<account_watch_t>(*this, gui_.executor());
    manager->add_observer(account_watch_.get());
}

void frontend_abook_t::account_changed() {
    if (account_ == nullptr)
        return;
    const account::account_info_t info = account_->manager().current_account_info()->info();
    const bool signed_in = info.state == 1;
    const base::string_t name = signed_in ? info.text_a : base::string_t();
    // The manager tells of every sign-in attempt and detail: only another
    // account (or none) starts over.
    if (signed_in == signed_in_ && name.equals(account_name_))
        return;
    signed_in_ = signed_in;
    account_name_ = name;
    logger_.info(signed_in ? "another account is signed in: the address book starts over"
                           : "signed out: the address book is cleared");
    // First: every result of the account before is dropped from now on,
    // so nothing it answers lands after the books are cleared.
    client_->forget_requests();
    ui::abook_panel_t* panel = nullptr;
    {
        std::lock_guard hold(panel_mutex_);
        panel = panel_;
    }
    if (panel != nullptr)
        panel->reset();
    else
        model_->clear();
}

void frontend_abook_t::add_panel(ui::main::main_panel_factory_t& panels) {
    ui::main::add_abook_panel(panels, [this]() {
        ui::abook_widget_context_t context{gui_, nullptr, false};
        auto panel = std::make_unique<ui::abook_panel_t>(context, *model_, *client_,
                                                         gui_.executor(), &link_, roster_.get());
        link_.set_panel(panel.get());
        std::lock_guard hold(panel_mutex_);
        panel_ = panel.get();
        return panel;
    });
}

void frontend_abook_t::set_window(ui::main::main_window_t* window,
                                  ui::main::i_frontend_t* frontend) {
    if (window != nullptr) {
        link_.attach_bar(gui_, window->bar());
        link_.set_panels(window);
        link_.set_frontend(frontend);
        link_.suggest_addresses(ui::abook_widget_context_t{gui_, nullptr, false}, roster_.get(),
                                discovered_.get(),
                                [window] { window->close_panel(ui::main::panel_session); });
        // The suggestions ask the service's online monitor on this
        // channel, beside the model's list.
        if (ui::main::address_dropdown_t* dropdown = link_.dropdown())
            dropdown->follow_online_states(watch_.get(), &gui_.executor());
        link_.set_launcher_writer(
            [](const abook::abook_item_t& item) { (void)write_desktop_launcher(item); });
    } else {
        link_.detach();
    }
    window_ = window;
    if (window == nullptr) {
        std::lock_guard hold(panel_mutex_);
        panel_ = nullptr;
    }
}

void frontend_abook_t::show_panel(uint32_t kind, uint32_t a, uint32_t) {
    // From the channel's thread this comes with the client's roster lock
    // held, which the GUI thread waits for when the panel attaches or
    // detaches the model (an account change): posted, never waited for.
    if (!gui_.is_gui_thread()) {
        (void)gui_.executor().post([this, kind, a] { show_panel(kind, a, 0); }, this);
        return;
    }
    if (ui::main::main_window_t* window = window_.load())
        window->show_panel(kind, a);
}

bool frontend_abook_t::current_panel(uint32_t& kind) {
    // Asked on the GUI thread only (the model's selection refresh).
    if (!gui_.is_gui_thread())
        return false;
    ui::main::main_window_t* window = window_.load();
    int32_t current = -1;
    if (window == nullptr || !window->current_panel_kind(current) || current < 0)
        return false;
    kind = uint32_t(current);
    return true;
}

void frontend_abook_t::show_message(const base::string_t& title, const base::string_t& text,
                                    uint32_t, uint32_t) {
    {
        // The address book's failures show where the user works with it
        // (the panel posts the page to the GUI thread).
        std::lock_guard hold(panel_mutex_);
        if (panel_ != nullptr) {
            panel_->show_error(text);
            return;
        }
    }
    if (ui::main::main_window_t* window = window_.load())
        window->show_in_app_message(title, text, nullptr);
    else
        logger_.warning("an address-book message had no window: %s", text.c_str());
}

}  // namespace app
