// tests/ui/file_manager/fake_session.h: a file manager window's session
// over two fake file systems, with the parties, the feature state and the
// stored folders the test sets and reads.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/ui/file_manager/fake_file_system.h"
#include "ui/file_manager/file_manager_window.h"

namespace test {

struct fake_fm_session_t final : file_manager::i_file_manager_session_t {
    fake_file_system_t local, remote;
    file_manager::party_t me, peer;
    uint32_t state = 0x9;  // allowed and supported
    std::vector<file_manager::i_file_feature_listener_t*> listeners;
    std::vector<std::string> stored;

    file_transfer::file_system_t* local_file_source() override { return &local; }
    file_transfer::file_system_t* remote_file_source() override { return &remote; }
    file_manager::party_t local_party() override { return me; }
    file_manager::party_t remote_party() override { return peer; }
    std::string browser_start_path(bool) override { return {}; }
    void store_browser_path(bool remote_side, const std::string& path) override {
        stored.push_back((remote_side ? "remote " : "local ") + path);
    }
    uint32_t feature_state(uint32_t) override { return state; }
    void add_feature_listener(file_manager::i_file_feature_listener_t* l) override {
        listeners.push_back(l);
    }
    void remove_feature_listener(file_manager::i_file_feature_listener_t* l) override {
        listeners.erase(std::remove(listeners.begin(), listeners.end(), l), listeners.end());
    }
};

}  // namespace test
