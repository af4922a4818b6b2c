// ui/main/address_dropdown.h: the bar's address suggestions. The bar
// drives an `i_address_dropdown_t`; this one shows the address book's
// suggestion popup under the bar's entry, connects the suggestion chosen
// through the bar, opens the address-book tab from its "Address Book" row
// and, while the bar shows a session, offers "Close Session". With an
// online-status watch it asks for the suggested clients' states after
// every fill and shows the answers on their rows. GTK main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/memory/ref_counted.h"
#include "ui/abook/address_popup.h"
#include "ui/main/bar_interfaces.h"

namespace abook {
class discovery_link_t;
class roster_model_t;
}  // namespace abook
namespace account {
class online_status_watch_t;
}
namespace base {
class executor_t;
}

namespace ui::main {

class main_bar_t;

// The clients the front end's discovery link lists, as the suggestions
// read them: each read copies the link's rows under the list's lock. The
// link changes its list on the GUI thread only, where the popup reads.
class discovery_link_peers_t final : public i_discovered_peers_t {
public:
    // `link` is borrowed and outlives this object.
    explicit discovery_link_peers_t(abook::discovery_link_t& link) : link_(link) {}
    std::vector<abook::abook_entry_t> discovered_peers() const override;

private:
    abook::discovery_link_t& link_;
};

class address_dropdown_t final : public i_address_dropdown_t,
                                 public i_address_popup_owner_t,
                                 public i_session_close_handler_t {
public:
    // `bar`, `recent` and `discovered` are borrowed and outlive the
    // dropdown; either list may be null (nothing of it is suggested).
    // `close_session` ends the session shown; empty: no "Close Session".
    address_dropdown_t(const abook_widget_context_t& context, main_bar_t& bar,
                       abook::roster_model_t* recent, const i_discovered_peers_t* discovered,
                       std::function<void()> close_session);
    address_dropdown_t(const address_dropdown_t&) = delete;
    address_dropdown_t& operator=(const address_dropdown_t&) = delete;
    ~address_dropdown_t() override;

    // i_address_dropdown_t. `flag` 0 leaves the discovered clients out.
    bool is_mapped() const override;
    void hide() override;
    void show_or_update(GtkWidget* anchor, const base::string_t& text, uint32_t flag,
                        bool session_mode) override;
    void set_session(void* session) override;
    void set_online_states(const std::vector<std::pair<uint32_t, uint8_t>>& states) override;

    // i_address_popup_owner_t: through the bar, as if typed.
    void open_address_book() override;
    void connect_to(const base::string_t& address) override;
    // i_session_close_handler_t.
    void close_session() override;

    // The suggested clients' online states from `watch`: from now on each
    // fill asks it for the clients shown (each once) and hiding forgets
    // them; its answers, on the service channel's thread, reach the rows
    // through `gui` (the GTK main thread's executor). Both borrowed and
    // outliving the dropdown; a null watch stops following.
    void follow_online_states(account::online_status_watch_t* watch, base::executor_t* gui);
    // The clients asked for now.
    const std::vector<uint32_t>& watched_clients() const { return watched_; }

    address_popup_t& popup() { return *popup_; }

private:
    class states_observer_t;

    // Asks for the rows' clients when they changed since the last ask.
    void watch_rows();
    void watch(std::vector<uint32_t> ids);
    // An answer: the states of the clients asked for are kept and shown.
    void take_states(const std::vector<ipc::online_state_t>& states);

    main_bar_t& bar_;
    std::function<void()> close_session_;
    base::ref_ptr_t<address_popup_t> popup_;
    account::online_status_watch_t* watch_ = nullptr;
    base::executor_t* gui_ = nullptr;
    std::unique_ptr<states_observer_t> observer_;
    std::vector<uint32_t> watched_;
    // The last state heard of each client asked for.
    abook::online_states_t states_;
};

}  // namespace ui::main
