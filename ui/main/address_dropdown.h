// ui/main/address_dropdown.h: the bar's address suggestions. The bar
// drives an `i_address_dropdown_t`; this one shows the address book's
// suggestion popup under the bar's entry, connects the suggestion chosen
// through the bar, opens the address-book tab from its "Address Book" row
// and, while the bar shows a session, offers "Close Session". GTK main
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/memory/ref_counted.h"
#include "ui/abook/address_popup.h"
#include "ui/main/bar_interfaces.h"

namespace abook {
class roster_model_t;
}

namespace ui::main {

class main_bar_t;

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

    address_popup_t& popup() { return *popup_; }

private:
    main_bar_t& bar_;
    std::function<void()> close_session_;
    base::ref_ptr_t<address_popup_t> popup_;
};

}  // namespace ui::main
