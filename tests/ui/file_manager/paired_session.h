// tests/ui/file_manager/paired_session.h: the window's session over the
// tests' in-memory pair of file channels: this side and the peer each in
// a temporary folder of their own, file transfer allowed.
#pragma once

#include <string>
#include <utility>

#include "tests/session/file_transfer/channel_pair.h"
#include "ui/file_manager/file_manager_window.h"

namespace test {

struct paired_session_t final : file_manager::i_file_manager_session_t {
    paired_session_t(test::pair_t& p, std::string a, std::string b)
        : pair(p), a_home(std::move(a)), b_home(std::move(b)) {}
    test::pair_t& pair;
    std::string a_home, b_home;
    file_transfer::file_system_t* local_file_source() override {
        return &pair.viewer->transfer_session();
    }
    file_transfer::file_system_t* remote_file_source() override { return &pair.viewer->client(); }
    file_manager::party_t local_party() override { return {}; }
    file_manager::party_t remote_party() override { return {}; }
    // Each side opens in its own temporary folder.
    std::string browser_start_path(bool remote) override { return remote ? b_home : a_home; }
    void store_browser_path(bool, const std::string&) override {}
    uint32_t feature_state(uint32_t) override { return 0x9; }
    void add_feature_listener(file_manager::i_file_feature_listener_t*) override {}
    void remove_feature_listener(file_manager::i_file_feature_listener_t*) override {}
};

}  // namespace test
