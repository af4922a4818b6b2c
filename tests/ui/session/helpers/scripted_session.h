// tests/ui/session/helpers/scripted_session.h: a scripted stand-in for the
// viewer's session control: the controller, the page's delegate, the
// page's monitor tabs and a page that only records. Every call a page or a
// remote screen makes lands in `calls` as one line ("notice_backlog 1").
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/text/string.h"
#include "frontend/session/session_view.h"
#include "frontend/session/session_window.h"
#include "prot/packet.h"
#include "prot/packet_sink.h"
#include "tests/session/support/quiet_window.h"

namespace test {

// The lines of the calls, in order, safe from any thread.
class call_log_t {
public:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    size_t count(const std::string& line) const {
        std::lock_guard lock(mutex_);
        return size_t(std::count(lines_.begin(), lines_.end(), line));
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class scripted_controller_t : public session::i_session_controller_t {
public:
    explicit scripted_controller_t(call_log_t& log) : log_(log) {}
    void close(bool leave_page, bool final) override {
        log_.add("close " + std::to_string(leave_page) + " " + std::to_string(final));
    }
    void submit_password(const base::string_t& text, bool remember) override {
        log_.add(std::string("submit_password ") + text.c_str() + " " + std::to_string(remember));
    }
    void submit_two_factor_code(const base::string_t& text) override {
        log_.add(std::string("submit_two_factor_code ") + text.c_str());
    }
    void reconnect() override { log_.add("reconnect"); }
    void wake_on_lan() override { log_.add("wake_on_lan"); }
    // Null: the page's Wake only sends the request.
    std::shared_ptr<session::i_wake_service_t> wake_service() override { return wake; }
    std::shared_ptr<session::i_wake_service_t> wake;
    void message_action(uint32_t action) override {
        log_.add("message_action " + std::to_string(action));
    }
    void set_comment_pending(bool pending) override {
        log_.add("set_comment_pending " + std::to_string(pending));
    }
    // The set's identity is what a test checks: "apply_tcp_tunnels <forward
    // rules' address>".
    void apply_tcp_tunnels(const session::tcp_tunnel_set_t& rules) override {
        log_.add("apply_tcp_tunnels " +
                 std::to_string(reinterpret_cast<uintptr_t>(rules.forward.get())));
    }
    void submit_comment(uint64_t id, const base::string_t& text) override {
        log_.add("submit_comment " + std::to_string(id) + " " + text.c_str());
    }
    bool is_playback() override { return playback; }
    uint32_t feature_state(uint32_t index) override { return index == 0 ? input_state.load() : 1u; }
    void notice_backlog(bool on) override { log_.add("notice_backlog " + std::to_string(on)); }
    void notice_decoder_problem() override { log_.add("notice_decoder_problem"); }
    void notice_display_changed() override { log_.add("notice_display_changed"); }
    void notice_first_frame() override { log_.add("notice_first_frame"); }

    std::atomic<bool> playback{false};
    std::atomic<uint32_t> input_state{1};

private:
    call_log_t& log_;
};

class recording_host_t : public session::session_host_t {
public:
    explicit recording_host_t(call_log_t& log) : log_(log) {}
    bool current_monitor(int32_t& out) override {
        out = shown;
        return shown >= 0;
    }
    void show_monitor(int32_t index) override {
        shown = index;
        log_.add("show_monitor " + std::to_string(index));
    }
    void remove_monitor_tabs() override { log_.add("remove_monitor_tabs"); }
    void add_monitor_tab(int32_t index, bool primary) override {
        log_.add("add_monitor_tab " + std::to_string(index) + " " + std::to_string(primary));
    }
    bool is_presented() override { return true; }

    std::atomic<int32_t> shown{-1};

private:
    call_log_t& log_;
};

// A page that records what the remote screen tells it.
class recording_window_t : public ::test::quiet_session_window_t {
public:
    explicit recording_window_t(call_log_t& log) : log_(log) {}
    void dismiss_dialog() override { log_.add("dismiss_dialog"); }
    void show_state_dialog(int32_t kind, result_t) override {
        log_.add("show_state_dialog " + std::to_string(kind));
    }
    void set_frame_view(const std::shared_ptr<codec::display_surface_t>& view) override {
        std::lock_guard lock(mutex_);
        frame_view_ = view;
        log_.add(view ? "set_frame_view" : "set_frame_view null");
    }
    std::shared_ptr<codec::display_surface_t> frame_view() {
        std::lock_guard lock(mutex_);
        return frame_view_;
    }
    void switch_view(int32_t view) override { view_ = view; }
    int32_t view() override { return view_; }

private:
    call_log_t& log_;
    std::mutex mutex_;
    std::shared_ptr<codec::display_surface_t> frame_view_;
    std::atomic<int32_t> view_{0};
};

// Keeps every packet sent, serialised and read back as the peer would.
class recording_sender_t : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t, int32_t) override;
    prot::traffic_stats_t statistics() const override { return {}; }
    // The type codes and first body byte of what was sent.
    std::vector<std::pair<uint8_t, uint8_t>> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<uint8_t, uint8_t>> sent_;
};

}  // namespace test
