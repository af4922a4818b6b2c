// ui/main/address_dropdown.cpp
#include "ui/main/address_dropdown.h"

#include <algorithm>

#include "base/threads/executor.h"
#include "frontend/abook/discovery_link.h"
#include "ui/account/online_status_watch.h"
#include "ui/main/main_bar.h"

namespace ui::main {

std::vector<abook::abook_entry_t> discovery_link_peers_t::discovered_peers() const {
    // The snapshot is taken under the list's lock; its rows never change.
    const std::vector<discovery::abook_row_ref_t> rows = link_.peers().snapshot();
    std::vector<abook::abook_entry_t> peers;
    peers.reserve(rows.size());
    for (const discovery::abook_row_ref_t& row : rows)
        peers.push_back(row->row().peer);
    return peers;
}

// The dropdown's place among the watch's observers. Told under the
// watch's lock on the channel's thread: it only posts.
class address_dropdown_t::states_observer_t final : public account::online_status_observer_t {
public:
    states_observer_t(address_dropdown_t& owner, base::executor_t& gui)
        : owner_(owner), gui_(gui) {}

    void on_online_states(result_t result, const account::online_states_t& states) override {
        if (!result.succeeded())
            return;
        address_dropdown_t* owner = &owner_;
        // The dropdown cancels what it was posted before it goes.
        (void)gui_.post([owner, states] { owner->take_states(states); }, owner);
    }

private:
    address_dropdown_t& owner_;
    base::executor_t& gui_;
};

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

address_dropdown_t::~address_dropdown_t() {
    follow_online_states(nullptr, nullptr);
    popup_->hide();
}

void address_dropdown_t::follow_online_states(account::online_status_watch_t* watch,
                                              base::executor_t* gui) {
    if (observer_) {
        // No answer reaches the observer once unwatch returns; what it
        // posted before is dropped here.
        watch_->unwatch(observer_.get());
        gui_->cancel(this);
        observer_.reset();
    }
    watch_ = nullptr;
    gui_ = nullptr;
    watched_.clear();
    states_.clear();
    if (watch == nullptr || gui == nullptr)
        return;
    watch_ = watch;
    gui_ = gui;
    observer_ = std::make_unique<states_observer_t>(*this, *gui);
    watch_->add_observer(observer_.get());
    if (popup_->is_shown())
        watch_rows();
}

void address_dropdown_t::watch_rows() {
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < popup_->row_count(); ++i) {
        const uint32_t id = popup_->row(i).client_id();
        if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    if (ids != watched_)
        watch(std::move(ids));
}

void address_dropdown_t::watch(std::vector<uint32_t> ids) {
    if (!observer_)
        return;
    watched_ = std::move(ids);
    // States of clients no longer asked for go: a later suggestion of one
    // shows no old state before the next answer.
    states_.erase(std::remove_if(states_.begin(), states_.end(),
                                 [&](const ipc::online_state_t& s) {
                                     return std::find(watched_.begin(), watched_.end(),
                                                      s.client_id) == watched_.end();
                                 }),
                  states_.end());
    // The popup keeps what it was given for its refills: the same list.
    popup_->apply_online_states(states_);
    // With the setting off the watch answers at once (posted here).
    watch_->watch(watched_, observer_.get());
}

void address_dropdown_t::take_states(const std::vector<ipc::online_state_t>& states) {
    // Every answer of the watch comes here, the address book's too: only
    // the clients asked for count.
    bool changed = false;
    for (const ipc::online_state_t& s : states) {
        if (std::find(watched_.begin(), watched_.end(), s.client_id) == watched_.end())
            continue;
        auto known =
            std::find_if(states_.begin(), states_.end(),
                         [&](const ipc::online_state_t& k) { return k.client_id == s.client_id; });
        if (known == states_.end())
            states_.push_back(s);
        else if (known->state != s.state)
            known->state = s.state;
        else
            continue;
        changed = true;
    }
    if (changed)
        popup_->apply_online_states(states_);
}

bool address_dropdown_t::is_mapped() const { return popup_->is_shown(); }

void address_dropdown_t::hide() {
    popup_->hide();
    // Nothing is shown: the service need not poll for the rows.
    if (!watched_.empty())
        watch({});
}

void address_dropdown_t::show_or_update(GtkWidget* anchor, const base::string_t& text,
                                        uint32_t flag, bool session_mode) {
    // The close row follows the bar's mode from this fill on.
    if (session_mode && close_session_)
        popup_->set_close_handler(this);
    else
        popup_->clear_close_handler();
    popup_->show_below(anchor, text, flag != 0);
    watch_rows();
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
