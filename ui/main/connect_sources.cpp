// ui/main/connect_sources.cpp: discovery and online states for the panel.
#include "ui/main/connect_sources.h"

namespace ui::main {

discovery_link_source_t::discovery_link_source_t(abook::discovery_link_t& link) : link_(link) {
    link_.set_observer(this);
}

discovery_link_source_t::~discovery_link_source_t() { link_.set_observer(nullptr); }

std::vector<abook::abook_item_t> discovery_link_source_t::peers() const {
    std::vector<abook::abook_item_t> out;
    for (const auto& row : link_.peers().snapshot())
        out.push_back(row->row().item);
    return out;
}

std::vector<abook::abook_entry_t> discovery_link_source_t::peer_records() const {
    std::vector<abook::abook_entry_t> out;
    for (const auto& row : link_.peers().snapshot())
        out.push_back(row->row().peer);
    return out;
}

void discovery_link_source_t::on_discovery_peer(const abook::abook_entry_t&) {
    if (panel_)
        panel_->on_discovery_changed();
}

void discovery_link_source_t::on_discovery_peer_list(const std::vector<abook::abook_entry_t>&) {
    if (panel_)
        panel_->on_discovery_changed();
}

void discovery_link_source_t::on_discovery_state(uint32_t state) {
    if (panel_)
        panel_->on_discovery_state(state);
}

online_watch_source_t::online_watch_source_t(account::online_status_watch_t& watch)
    : watch_(watch) {
    watch_.add_observer(this);
}

online_watch_source_t::~online_watch_source_t() { watch_.unwatch(this); }

void online_watch_source_t::watch_clients(const std::vector<uint32_t>& client_ids) {
    watch_.watch(client_ids, this);
}

void online_watch_source_t::on_online_states(result_t result,
                                             const account::online_states_t& states) {
    if (!panel_ || !result.succeeded())
        return;
    std::vector<std::pair<uint32_t, uint8_t>> pairs;
    for (const auto& s : states)
        pairs.emplace_back(s.client_id, s.state);
    panel_->on_online_states(pairs);
}

}  // namespace ui::main
