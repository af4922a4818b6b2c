// ui/main/address_dropdown.cpp
#include "ui/main/address_dropdown.h"

#include "ui/main/main_bar.h"

namespace ui::main {

address_dropdown_t::address_dropdown_t(const abook_widget_context_t& context, main_bar_t& bar,
                                       abook::roster_model_t* recent,
                                       const i_discovered_peers_t* discovered,
                                       std::function<void()> close_session)
    : bar_(bar),
      close_session_(std::move(close_session)),
      popup_(new address_popup_t(context, this, recent, discovered)) {
    // The rows' own menus are the address book's; here a row only
    // connects.
    popup_->build(nullptr);
}

address_dropdown_t::~address_dropdown_t() { popup_->hide(); }

bool address_dropdown_t::is_mapped() const { return popup_->is_shown(); }

void address_dropdown_t::hide() { popup_->hide(); }

void address_dropdown_t::show_or_update(GtkWidget* anchor, const base::string_t& text,
                                        uint32_t flag, bool session_mode) {
    // The close row follows the bar's mode from this fill on.
    if (session_mode && close_session_)
        popup_->set_close_handler(this);
    else
        popup_->clear_close_handler();
    popup_->show_below(anchor, text, flag != 0);
}

void address_dropdown_t::set_session(void* session) {
    if (session == nullptr)
        popup_->clear_close_handler();
}

void address_dropdown_t::set_online_states(
    const std::vector<std::pair<uint32_t, uint8_t>>& states) {
    abook::online_states_t copy;
    copy.reserve(states.size());
    for (const auto& [client_id, state] : states)
        copy.push_back(ipc::online_state_t{client_id, state});
    popup_->apply_online_states(copy);
}

void address_dropdown_t::open_address_book() { bar_.show_address_book(); }

void address_dropdown_t::connect_to(const base::string_t& address) {
    bar_.connect_to_entry(address);
}

void address_dropdown_t::close_session() {
    if (close_session_)
        close_session_();
}

}  // namespace ui::main
