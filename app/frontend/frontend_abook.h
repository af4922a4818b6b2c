// app/frontend/frontend_abook.h: the front end's address book. The roster client,
// the online-state watch and the discovery link talk to the service on a
// service channel of their own (its 0x20, 0x37, 0x27 and discovery's
// 0x41, 0x46 and 0x4d packets routed to them); the
// address-book model lives on the GUI thread over them; the main window's
// address-book tab shows the panel made over the model, joined to the bar
// and the front end's connect by `ui::main::abook_window_link_t`. The
// model's host is this object: its failures show on the panel's error
// page. The channel belongs to the control thread of the front end's pool.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "app/roles/service_channel.h"
#include "base/log/log.h"
#include "base/system/process.h"
#include "base/text/string.h"
#include "frontend/abook/roster_client.h"
#include "ui/main/abook_panel_entry.h"

namespace abook {
class abook_model_t;
class discovery_link_t;
class roster_model_t;
}  // namespace abook
namespace account {
class online_status_watch_t;
}
namespace base {
class thread_pool_t;
}
namespace ipc {
class discovery_ipc_peer_list_t;
class discovery_ipc_peer_t;
class discovery_ipc_state_t;
class ipc_channel_t;
}  // namespace ipc
namespace ui {
class gui_app_t;
}
namespace ui::main {
class discovery_link_peers_t;
class main_window_t;
}  // namespace ui::main

namespace app {

class gui_account_t;

class frontend_abook_t final : public abook::frontend_host_t {
public:
    // GUI thread (the model's); `gui` and `pool` are borrowed for the
    // object's life and `pool` must run.
    frontend_abook_t(ui::gui_app_t& gui, base::thread_pool_t& pool);
    frontend_abook_t(const frontend_abook_t&) = delete;
    frontend_abook_t& operator=(const frontend_abook_t&) = delete;
    // stop(); the main window (and with it the panel) must be gone.
    ~frontend_abook_t() override;

    // Opens the channel from `own` to `service` in the namespace named
    // `prefix` and greets the service in `language`. False, logged, when
    // no channel stands: the panel then shows no books and every request
    // reports false.
    bool start(const base::string_t& prefix, const base::process_handle_t& own,
               const base::process_handle_t& service, const base::string_t& language);
    // The channel closes; requests made later send nothing.
    void stop();
    bool connected() const { return connected_; }

    // Before the window is built: the bar's header calls go to the link.
    ui::main::abook_window_link_t& link() { return link_; }
    // Adds the address-book tab's maker to `panels`.
    void add_panel(ui::main::main_panel_factory_t& panels);
    // After the window is built: the link reaches its bar, panels and the
    // front end's connect. Null after stop() and before the window goes.
    void set_window(ui::main::main_window_t* window, ui::main::i_frontend_t* frontend);

    // Follows the account signed in on `account`'s manager (borrowed until
    // the next call or the object goes; null stops following): requests
    // carry its token, and once another account or nobody is signed in
    // the results still to come for the account before are dropped, the
    // books, entries, filters and selection go, and the panel asks for
    // the books again. The manager's notices come on its channel's thread
    // and are posted here. GUI thread.
    void follow_account(gui_account_t* account);
    // What a notice of the manager runs on the GUI thread: compares who is
    // signed in with who was and starts over when that changed.
    void account_changed();

    abook::abook_model_t& model() { return *model_; }
    // The online-state watch on this channel (the model's and the bar's
    // suggestions' lists).
    account::online_status_watch_t& online_watch() { return *watch_; }
    abook::roster_client_t& client() { return *client_; }
    // The clients local discovery found, as the service reports them on
    // this channel (asked for once the channel stands; the bar's
    // suggestions read them).
    abook::discovery_link_t& discovery() { return *discovery_; }

    // abook::frontend_host_t.
    void show_panel(uint32_t kind, uint32_t a, uint32_t b) override;
    bool current_panel(uint32_t& kind) override;
    void show_message(const base::string_t& title, const base::string_t& text, uint32_t flag,
                      uint32_t kind) override;
    void roster_changed() override {}

private:
    class online_source_t;
    class account_watch_t;

    // Discovery's packets, on the channel's thread: handed to the link,
    // which moves them to the GUI thread.
    void on_discovery_list(ipc::discovery_ipc_peer_list_t& packet);
    void on_discovery_state(ipc::discovery_ipc_state_t& packet);
    void on_discovery_peer(ipc::discovery_ipc_peer_t& packet);

    base::logger_t logger_{"frontend_abook"};
    ui::gui_app_t& gui_;
    base::thread_pool_t& pool_;
    // The service's greeting on this channel; outlives it.
    service_greeting_t greeting_;
    std::unique_ptr<ipc::ipc_channel_t> channel_;
    std::unique_ptr<abook::roster_client_t> client_;
    std::unique_ptr<account::online_status_watch_t> watch_;
    std::unique_ptr<online_source_t> online_;
    std::unique_ptr<abook::roster_model_t> roster_;
    std::unique_ptr<abook::abook_model_t> model_;
    std::unique_ptr<abook::discovery_link_t> discovery_;
    std::unique_ptr<ui::main::discovery_link_peers_t> discovered_;
    ui::main::abook_window_link_t link_;
    // Set and cleared on the GUI thread while the channel is stopped or
    // before the panel exists; the channel's thread reads them.
    std::atomic<ui::main::main_window_t*> window_{nullptr};
    std::mutex panel_mutex_;
    ui::abook_panel_t* panel_ = nullptr;
    bool connected_ = false;
    // The account followed, its observer, and who was signed in when last
    // looked (GUI thread).
    gui_account_t* account_ = nullptr;
    std::unique_ptr<account_watch_t> account_watch_;
    bool signed_in_ = false;
    base::string_t account_name_;
};

}  // namespace app
