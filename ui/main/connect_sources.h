// ui/main/connect_sources.h: the connect panel's discovered clients and
// online states, taken from the front end's discovery link and online
// watch. Each source forwards the reports to the panel attached to it (the
// panel moves them to the GUI thread).
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/abook/discovery_link.h"
#include "ui/account/online_status_watch.h"
#include "ui/main/connect_panel.h"

namespace ui::main {

class discovery_link_source_t : public discovery_source_t, private abook::discovery_observer_t {
public:
    // `link` is borrowed and outlives the source; the source is the link's
    // observer until it is destroyed.
    explicit discovery_link_source_t(abook::discovery_link_t& link);
    discovery_link_source_t(const discovery_link_source_t&) = delete;
    discovery_link_source_t& operator=(const discovery_link_source_t&) = delete;
    ~discovery_link_source_t() override;

    // Null detaches; set before the panel is destroyed. GUI thread.
    void attach(connect_panel_t* panel) { panel_ = panel; }

    uint32_t state() const override { return link_.state(); }
    std::vector<abook::abook_item_t> peers() const override;
    std::vector<abook::abook_entry_t> peer_records() const override;

private:
    void on_discovery_peer(const abook::abook_entry_t& peer) override;
    void on_discovery_peer_list(const std::vector<abook::abook_entry_t>& peers) override;
    void on_discovery_state(uint32_t state) override;

    abook::discovery_link_t& link_;
    connect_panel_t* panel_ = nullptr;
};

class online_watch_source_t : public online_status_source_t,
                              private account::online_status_observer_t {
public:
    // `watch` is borrowed and outlives the source, registered with it
    // until the source is destroyed.
    explicit online_watch_source_t(account::online_status_watch_t& watch);
    online_watch_source_t(const online_watch_source_t&) = delete;
    online_watch_source_t& operator=(const online_watch_source_t&) = delete;
    ~online_watch_source_t() override;

    void attach(connect_panel_t* panel) { panel_ = panel; }
    void watch_clients(const std::vector<uint32_t>& client_ids) override;

private:
    void on_online_states(result_t result, const account::online_states_t& states) override;

    account::online_status_watch_t& watch_;
    connect_panel_t* panel_ = nullptr;
};

}  // namespace ui::main
