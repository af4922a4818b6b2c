// tests/quiver/vexnet/logging_listener.h: a network listener that writes
// what it is told into a log ("online <id>;", "offline;").
#pragma once

#include <string>

#include "quiver/vexnet/vexnet_listener_module.h"

namespace quiver::test {

class logging_listener_t final : public object_t<i_vexnet_listener_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_vexnet_listener_t::iid || id == iid_base)
            return answer(static_cast<i_vexnet_listener_t*>(this));
        return nullptr;
    }
    void vexnet_connected(const vexnet_client_id_t& own) override {
        log += "online " + std::to_string(own.id) + ";";
    }
    void vexnet_disconnected() override { log += "offline;"; }
    std::string log;
};

}  // namespace quiver::test
