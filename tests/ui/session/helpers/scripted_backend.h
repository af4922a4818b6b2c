// tests/ui/session/helpers/scripted_backend.h: stand-ins for the backend
// process around the accept window: a backend session that answers as
// scripted and records every call the window and its pages make, and a
// backend role that records closes and window protection.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/sessions/accept_item.h"
#include "ui/session/accept_window.h"

namespace test {

class scripted_backend_session_t : public service::backend_session_t {
public:
    scripted_backend_session_t(uint32_t client_id, const char* address, const char* user,
                               uint32_t request = 0x3D, bool scam_flag = false) {
        identity.client_id = client_id;
        identity.address = base::string_t(address);
        identity.user_name = base::string_t(user);
        channels = request;
        scam = scam_flag;
    }

    service::peer_descriptor_t first_descriptor() const override {
        return {identity.client_id, identity.address, identity.user_name};
    }
    service::peer_descriptor_t second_descriptor() const override { return {}; }
    uint32_t flag_word() const override { return 0; }
    uint64_t elapsed_time(uint64_t, uint64_t) const override { return elapsed_us; }
    uint64_t item_value() const override { return 0; }

    uint32_t request_channels() const override { return channels; }
    bool scam_suspected() const override { return scam; }
    service::peer_identity_t peer_identity() const override { return identity; }
    int32_t acceptance_state() const override { return acceptance; }
    void accept_request() override { record("accept_request"); }
    void end_session(const result_t& reason) override {
        record("end_session " + std::to_string(reason.category()) + "." +
               std::to_string(reason.code()));
    }
    void request_switch_sides() override { record("request_switch_sides"); }
    void send_chat(const base::string_t& text) override {
        record("send_chat " + std::string(text.c_str()));
    }
    // Permissions as a session keeps them: what was set is what it reports.
    service::feature_state_t permission_state(uint32_t index) const override {
        service::feature_state_t state;
        state.set_allowed(allowed[index]);
        state.set_enabled(allowed[index]);
        return state;
    }
    void set_permission(uint32_t index, bool on) override {
        record("set_permission " + std::to_string(index) + " " + (on ? "1" : "0"));
        allowed[index] = on;
    }
    void switch_profile(const base::string_t& id) override {
        record("switch_profile " + std::string(id.c_str()));
    }
    void start_clipboard_transfer(uint64_t handle) override {
        record("start_clipboard_transfer " + std::to_string(handle));
    }

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

    service::peer_identity_t identity;
    uint32_t channels = 0;
    bool scam = false;
    int32_t acceptance = service::acceptance_awaiting;
    uint64_t elapsed_us = 0;
    bool allowed[service::permission_count] = {};

private:
    void record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class recording_backend_app_t : public ui::session::i_backend_app_t {
public:
    void close_backend() override { record("close_backend"); }
    void protect_window(unsigned long) override { record("protect"); }
    void unprotect_window(unsigned long) override { record("unprotect"); }
    bool display_server_supported() override { return display_supported; }
    bool hide_accept_window() override { return hide; }
    bool iconify_accept_window() override { return iconify; }

    std::atomic<bool> display_supported{true};
    std::atomic<bool> hide{false};
    std::atomic<bool> iconify{false};

    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    void record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace test
