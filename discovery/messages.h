// discovery/messages.h: what the discovery engine tells the fiber that owns
// it: its state, one changed peer, and the changes gathered over a buffer
// interval (also handed on to Wake-on-LAN).
#pragma once

#include <cstdint>
#include <vector>

#include "abook/abook_entry.h"
#include "fiber/msg.h"

namespace discovery {

// Field 0: the gathered entries, each client once, in the order of its
// latest change.
class list_updated_msg_t : public fiber::msg_impl_t<list_updated_msg_t> {
public:
    static constexpr const char* class_name = "list_updated_msg_t";
    explicit list_updated_msg_t(std::vector<abook::abook_entry_t> list) : peers(std::move(list)) {}
    void* field(uint32_t index) override { return index == 0 ? &peers : nullptr; }

    std::vector<abook::abook_entry_t> peers;
};

// Field 0: a copy of the changed entry.
class data_updated_msg_t : public fiber::msg_impl_t<data_updated_msg_t> {
public:
    static constexpr const char* class_name = "data_updated_msg_t";
    explicit data_updated_msg_t(const abook::abook_entry_t& entry) : peer(entry) {}
    void* field(uint32_t index) override { return index == 0 ? &peer : nullptr; }

    abook::abook_entry_t peer;
};

// Field 0: the engine's state (ipc::discovery_state_t).
class status_changed_msg_t : public fiber::msg_impl_t<status_changed_msg_t> {
public:
    static constexpr const char* class_name = "status_changed_msg_t";
    explicit status_changed_msg_t(int32_t value) : status(value) {}
    void* field(uint32_t index) override { return index == 0 ? &status : nullptr; }

    int32_t status;
};

}  // namespace discovery
