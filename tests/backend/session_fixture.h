// tests/backend/session_fixture.h: a backend application without
// an X display (its answers set by the test) and the service's end of a
// session's mailbox channel, which records what the backend sends: IPC
// packets and, unpacked from their frames, the session packets for the
// viewer. Everything runs in this process over real mailboxes.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/backend_app.h"
#include "backend/backend_session.h"
#include "backend/desktop_effects.h"
#include "backend/desktop_options.h"
#include "base/threads/executor.h"
#include "base/threads/job_thread.h"
#include "base/threads/thread_pool.h"
#include "codec/image.h"
#include "collab/whiteboard/whiteboard.h"
#include "ipc/channel.h"
#include "ipc/ipc_packets.h"
#include "ipc/session_packets.h"
#include "prot/capability_record.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/session_channel.h"
#include "prot/transfer_packets.h"
#include "service/admission/permission_profile.h"
#include "service/sessions/accept_item.h"
#include "session/audio/capture_device.h"
#include "tests/codec/desktop_fake.h"
#include "tests/service/profile_fixture.h"
#include "tests/support/name_scope.h"
#include "tests/support/wait.h"
#include "tests/x11/fake_randr.h"
#include "x11/monitors.h"

namespace session::test {

using namespace std::chrono_literals;

inline base::process_handle_t self_handle(uint64_t tag) {
    base::process_handle_t h;
    h.pid = getpid();
    h.tag = tag;
    return h;
}

// An accept window that is not there: the entry records what it is told.
struct silent_chat_t final : service::session_chat_t {
    void add_status_line(uint32_t, uint32_t, const base::string_t&, bool) override {}
    void add_received(const base::string_t& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(text.c_str());
    }
    void add_sent(const base::string_t&) override {}
    void request(uint64_t, uint64_t) override {}
    base::string_t transcript() const override { return {}; }
    void bind(service::backend_session_t*) override {}
    void attach() override {}
    void detach() override {}
    std::mutex mutex;
    std::vector<std::string> received;
};

// An accept window's session tab that hears everything and does nothing;
// tests derive what they look at.
struct quiet_entry_listener_t : service::accept_item_listener_t {
    void on_switch_sides_changed(service::accept_item_t&) override {}
    void on_connection_kind_changed(service::accept_item_t&) override {}
    void on_session_time(service::accept_item_t&) override {}
    void on_state_changed(service::accept_item_t&) override {}
    void on_cipher_changed(service::accept_item_t&) override {}
    void on_chat_changed(service::accept_item_t&, bool) override {}
    void on_transfer_added(service::accept_item_t&, const prot::packet_ref_t&, uint64_t) override {}
    uint64_t query_decision(service::accept_item_t&) override { return 0; }
    std::vector<uint64_t> list_own_windows(service::accept_item_t&) override { return {}; }
    void on_tab_mark(service::accept_item_t&, bool) override {}
};

// An invitation service that answers `answer` and records what it checked.
struct invitation_answers_t final : invitation_service_t {
    uint32_t check(uint32_t client_id, const base::shared_buffer_t& token) override {
        std::lock_guard<std::mutex> lock(mutex);
        checked.push_back(std::to_string(client_id) + " " +
                          std::string(reinterpret_cast<const char*>(token.data()), token.size()));
        return answer;
    }
    std::mutex mutex;
    std::vector<std::string> checked;
    uint32_t answer = 0;
};

// What the application's captures went through: made on which thread,
// how many still live, and a gate their stop waits at while held.
struct screen_capture_log_t {
    std::atomic<int> made{0};
    std::atomic<int> alive{0};
    std::atomic<bool> made_on_gui{false};
    void hold_stops(bool held) {
        std::lock_guard<std::mutex> lock(mutex);
        stops_held = held;
        changed.notify_all();
    }
    void stopping() {
        std::unique_lock<std::mutex> lock(mutex);
        ++stops_waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return !stops_held; });
        --stops_waiting;
    }
    bool wait_stop_held() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [this] { return stops_waiting > 0; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool stops_held = false;
    int stops_waiting = 0;
};

// A screen capture over a fake desktop and a fabricated monitor layout.
// The desktop is shared with the application, which keeps it for the test.
struct fake_capture_t final : screen_capture_t {
    fake_capture_t(std::shared_ptr<::test::fake_randr_t> layout,
                   std::shared_ptr<::test::fake_desktop_t> screen,
                   screen_capture_log_t* log = nullptr)
        : randr(std::move(layout)), fake(std::move(screen)), log_(log) {
        if (log_) {
            ++log_->made;
            ++log_->alive;
        }
    }
    ~fake_capture_t() override {
        if (log_)
            --log_->alive;
    }
    codec::i_desktop_t& desktop() override { return *fake; }
    std::unique_ptr<base::monitor_list_t> monitors() override {
        return std::make_unique<base::monitor_list_t>(randr);
    }
    void start() override {}
    void stop() override {
        if (log_)
            log_->stopping();
    }
    std::shared_ptr<::test::fake_randr_t> randr;
    std::shared_ptr<::test::fake_desktop_t> fake;
    screen_capture_log_t* log_;
};

// One monitor "crtc_1" of 1280 x 1024 (mode 2) with two more modes.
inline std::shared_ptr<::test::fake_randr_t> one_monitor_layout() {
    auto randr = std::make_shared<::test::fake_randr_t>();
    randr->add_monitor(1, 0, 0, 1280, 1024);
    randr->crtcs[101].mode = 2;
    randr->primary = 1;
    randr->mode_list = {{1, 1920, 1080}, {2, 1280, 1024}, {3, 800, 600}};
    return randr;
}

// A whiteboard that records what the sessions ask of it and draws
// nothing. A stroke runs from a begin to the session's stop_drawing.
struct whiteboard_log_t final : collab::whiteboard_t {
    whiteboard_log_t() : collab::whiteboard_t(options_t{}) {}
    bool is_drawing(uint32_t session) override {
        std::lock_guard<std::mutex> lock(mutex);
        return drawing.count(session) != 0;
    }
    void stop_drawing(uint32_t session) override {
        add(session, "stop");
        std::lock_guard<std::mutex> lock(mutex);
        drawing.erase(session);
    }
    bool begin_shape(uint32_t session, uint8_t tool, uint32_t colour,
                     collab::wb_point_t p) override {
        char word[16];
        std::snprintf(word, sizeof word, "%08x", colour);
        add(session, "begin " + std::to_string(tool) + " " + word + " " + at(p));
        std::lock_guard<std::mutex> lock(mutex);
        drawing.insert(session);
        return true;
    }
    // A held move waits here, after its line, until released: the moves
    // that follow pile up behind it.
    void move_to(uint32_t session, collab::wb_point_t p) override {
        add(session, "move " + at(p));
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return !holding; });
    }
    void hold_moves(bool on) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            holding = on;
        }
        released.notify_all();
    }
    void erase_at(uint32_t session, collab::wb_point_t p) override {
        add(session, "erase_at " + at(p));
    }
    void finish_at(uint32_t session, collab::wb_point_t p) override {
        add(session, "finish " + at(p));
    }
    void cancel_shape(uint32_t session) override { add(session, "cancel"); }
    void erase_all(uint32_t session) override { add(session, "erase_all"); }

    static std::string at(collab::wb_point_t p) {
        return std::to_string(p.x) + "," + std::to_string(p.y);
    }
    void add(uint32_t session, const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        sessions.insert(session);
        lines.push_back(line);
    }
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    std::set<uint32_t> sessions;  // every session number that called
    std::set<uint32_t> drawing;
    bool holding = false;
    std::condition_variable released;
};

struct audio_answer_t final : audio_devices_t {
    bool accepts_mode(uint32_t mode) override { return accepted; }
    audio::audio_capture_device_t* capture_device() override { return device; }
    bool accepted = true;
    audio::audio_capture_device_t* device = nullptr;  // borrowed
};

class fake_app_t final : public backend_app_t {
public:
    explicit fake_app_t(const ::test::name_scope_t& names,
                        const service::test::profile_files_t& files = {})
        : config_(files), pool_(2), gui_executor_(gui_), listener_(pool_) {
        pool_.start();
        gui_.start("gui");
        EXPECT_TRUE(listener_.listen(names.prefix(), self_handle(2)));
    }
    ~fake_app_t() override {
        destroy_sessions();
        gui_.stop();
        pool_.run_on_ctrl([this] { listener_.stop(); });
        pool_.sync();
        pool_.stop();
    }

    base::config_store_t& config() override { return config_.store(); }
    base::thread_pool_t& pool() override { return pool_; }
    base::executor_t& gui_executor() override { return gui_executor_; }
    prot::ipc_user_identity_t client_identity() override {
        prot::ipc_user_identity_t own;
        own.number = 123456789;
        own.name = "qxb";
        return own;
    }
    bool accept_channel(ipc::ipc_channel_t& channel) override { return channel.accept(listener_); }
    desktop_options_t& desktop_options() override { return options_; }
    audio_devices_t& audio() override { return audio_; }
    invitation_service_t* invitations() override {
        ++invitation_asks;
        return invitation_service.load();
    }
    std::unique_ptr<screen_capture_t> create_screen_capture() override {
        if (!with_screen)
            return nullptr;
        if (gui_.is_current())
            captures.made_on_gui = true;
        return std::make_unique<fake_capture_t>(randr, screen, &captures);
    }
    collab::whiteboard_t* whiteboard() override { return &board; }
    clipboard_host_t* clipboard() override { return clipboard_host; }
    bool whiteboard_supported() override { return board_supported; }
    // Counts the gatherings; each waits while the test holds the gate.
    bool system_info(prot::sysinfo_record_t& record) override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++sysinfo_calls;
        changed_.wait(lock, [this] { return !sysinfo_held; });
        record.texts[0] = "qxb host";
        return true;
    }
    void hold_sysinfo(bool held) {
        std::lock_guard<std::mutex> lock(mutex_);
        sysinfo_held = held;
        changed_.notify_all();
    }
    base::ref_ptr_t<codec::image_t> wallpaper() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return wallpaper_image;
    }
    void monitor_changed(const base::rect_t& monitor) override {
        std::lock_guard<std::mutex> lock(mutex_);
        changed_monitors.push_back(monitor);
    }
    input::input_injector_t* injector() override { return injector_; }
    input::desktop_monitor_t* desktop_monitor() override { return monitor_; }
    // Borrowed; set before the first session is activated.
    void use_input(input::input_injector_t* injector, input::desktop_monitor_t* monitor) {
        injector_ = injector;
        monitor_ = monitor;
    }
    base::ref_ptr_t<service::accept_item_t> accept_entry(backend_session_t& session) override {
        if (!with_entry)
            return nullptr;
        return base::ref_ptr_t<service::accept_item_t>(
            new service::accept_item_t(config_.store(), &session, chat, entry_listener));
    }
    void on_user_close() override { ++user_closes; }
    bool is_global_install() const override { return global; }
    bool desktop_is_x11() override { return x11; }
    bool vpn_available() override { return vpn; }
    bool cpu_is_virtual() override { return virtual_cpu; }
    bool can_restart_machine() override { return can_restart; }
    bool screen_locker_available() override { return effects ? effects->lock_available() : locker; }
    bool privacy_screen_available() override { return privacy; }
    base::string_t recordings_folder(bool) override { return "/tmp/recordings"; }
    void session_gone(backend_session_t& s) override {
        if (effects)
            effects->session_ended(s);
        ++gone;
    }
    void privacy_changed(backend_session_t& s, bool on) override {
        if (effects)
            effects->privacy_changed(s.number(), on);
    }
    void watching_monitor(backend_session_t& s, uint8_t monitor) override {
        if (effects)
            effects->watching(s.number(), monitor);
    }
    void on_stop_request() override { ++stop_requests; }
    uint32_t prepare_desktop(backend_session_t&) override { return prepare_answer; }
    void on_sessions_empty() override {
        std::lock_guard<std::mutex> lock(mutex_);
        empty_calls++;
        changed_.notify_all();
    }

    // Builds a session on the control thread; false when construction
    // failed (the message in `error`).
    bool create_session(std::string* error = nullptr) {
        bool made = false;
        pool_.ctrl_executor().invoke([&] {
            try {
                add_session(std::make_unique<backend_session_t>(*this));
                made = true;
            } catch (const std::exception& e) {
                if (error)
                    *error = e.what();
            }
        });
        return made;
    }
    backend_session_t* last_session() {
        std::vector<backend_session_t*> all = sessions();
        return all.empty() ? nullptr : all.back();
    }
    bool wait_empty(std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return session_count() == 0; });
    }
    // Runs `job` on the GUI thread and waits for it (and so for every job
    // posted before).
    void on_gui(const std::function<void()>& job) { gui_executor_.invoke(job); }
    // Keeps the GUI thread busy while it lives. A session ended meanwhile
    // stays alive (its teardown runs on that thread), so the test may still
    // call it.
    class gui_hold_t {
    public:
        explicit gui_hold_t(fake_app_t& app) {
            std::promise<void> running;
            std::future<void> started = running.get_future();
            std::shared_future<void> release = release_.get_future().share();
            const bool posted = app.gui_executor_.post(
                [&running, release] {
                    running.set_value();
                    release.wait();
                },
                nullptr);
            EXPECT_TRUE(posted);
            if (posted)
                started.wait();
        }
        ~gui_hold_t() { release_.set_value(); }
        gui_hold_t(const gui_hold_t&) = delete;
        gui_hold_t& operator=(const gui_hold_t&) = delete;

    private:
        std::promise<void> release_;
    };

    service::test::profile_config_t& profiles() { return config_; }

    bool with_entry = true;
    // Borrowed, set before the first session: the entries' window and the
    // process's clipboard (none by default).
    service::accept_item_listener_t* entry_listener = nullptr;
    clipboard_host_t* clipboard_host = nullptr;
    bool global = true;
    bool x11 = true;
    bool vpn = false;
    bool virtual_cpu = false;
    bool can_restart = true;
    bool locker = false;
    uint32_t prepare_answer = 0;
    bool privacy = false;
    // Borrowed; the desktop effects' tests set it.
    desktop_effects_t* effects = nullptr;
    std::atomic<int> user_closes{0};
    std::atomic<int> gone{0};
    std::atomic<int> stop_requests{0};
    int empty_calls = 0;
    silent_chat_t chat;
    audio_answer_t audio_;
    std::atomic<invitation_service_t*> invitation_service{nullptr};
    std::atomic<int> invitation_asks{0};
    // Sessions with the desktop channel capture this screen when set.
    bool with_screen = false;
    screen_capture_log_t captures;
    std::shared_ptr<::test::fake_randr_t> randr = one_monitor_layout();
    std::shared_ptr<::test::fake_desktop_t> screen = std::make_shared<::test::fake_desktop_t>();
    std::vector<base::rect_t> changed_monitors;
    whiteboard_log_t board;
    std::atomic<bool> board_supported{true};
    int sysinfo_calls = 0;
    bool sysinfo_held = false;
    base::ref_ptr_t<codec::image_t> wallpaper_image;

private:
    service::test::profile_config_t config_;
    base::thread_pool_t pool_;
    base::job_thread_t gui_;
    base::job_thread_executor_t gui_executor_;
    ipc::ipc_channel_t listener_;
    desktop_options_t options_{[this] { return std::make_unique<base::monitor_list_t>(randr); }};
    input::input_injector_t* injector_ = nullptr;
    input::desktop_monitor_t* monitor_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The service's end: connects to the backend's listener and records.
class service_end_t {
public:
    service_end_t(const ::test::name_scope_t& names, base::thread_pool_t& pool)
        : pool_(pool), channel_(pool), peer_(channel_, -1, false) {
        EXPECT_TRUE(channel_.connect(names.prefix(), self_handle(1), self_handle(2)));
        using base::prot::make_packet_handler;
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_permissions));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_features));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_result));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_recording));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_accept));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_invitation_answer));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_state));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_chat));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_notice));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_option_reply));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_full_colour));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_screen_notice));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_background));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_sysinfo));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_sound));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_stream_marker));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_clip_text));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_clip_list));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_clip_data));
        peer_.subscribe(make_packet_handler(this, &service_end_t::on_clip_request));
        channel_.subscribe(make_packet_handler(this, &service_end_t::on_command));
        channel_.set_disconnect_handler([this] { record("closed"); });
    }
    ~service_end_t() { stop(); }

    void start() {
        pool_.ctrl_executor().invoke([this] { channel_.start(); });
    }
    // A send never overlaps the stop of this end, so that a packet the
    // test sent before its stop is either out or dropped as a whole (the
    // races under test are the backend's, not this end's).
    void stop() {
        std::lock_guard<std::mutex> lock(send_mutex_);
        pool_.ctrl_executor().invoke([this] { channel_.stop(); });
    }
    void send(const prot::packet_t& packet) {
        std::lock_guard<std::mutex> lock(send_mutex_);
        channel_.send(packet);
    }
    void send_to_session(const prot::packet_t& packet) {
        std::lock_guard<std::mutex> lock(send_mutex_);
        peer_.send(packet, 0, -1);
    }

    // The first event at or after `from` that starts with `head`, waiting
    // for it; -1 when none came in time.
    int wait_for(const std::string& head, size_t from = 0, std::chrono::milliseconds limit = 20s) {
        std::unique_lock<std::mutex> lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, limit, [&] {
            for (size_t i = from; i < events_.size(); ++i) {
                if (events_[i].rfind(head, 0) == 0) {
                    found = int(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    size_t count(const std::string& head) const {
        size_t n = 0;
        for (const std::string& e : events())
            n += e.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }
    ipc::ipc_permissions_pkt_t last_report() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_report_;
    }
    base::shared_buffer_t last_png() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_png_;
    }
    base::shared_buffer_t last_digest() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_digest_;
    }
    prot::client_caps_t last_caps() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_caps_;
    }

    // The service's usual answers.
    void describe(uint32_t client, uint32_t channels, uint8_t attributes = 0,
                  uint64_t options = uint64_t(1) << 2) {
        ipc::ipc_incoming_session_pkt_t describe;
        describe.identity.number = client;
        describe.identity.name = "qxa";
        describe.caps = prot::own_capabilities();
        // The option word travels only with its attribute bit.
        describe.attributes.set(attributes | (options ? vexnet::conn_attr_t::has_options : 0));
        describe.value = channels;
        describe.option_word.set(options);
        send(describe);
    }
    void answer_record(const base::string_t& profile_text = {}) {
        ipc::ipc_permissions_pkt_t answer;
        answer.kind = 3;
        answer.profile = profile_text;
        send(answer);
    }
    void admit(uint32_t grant, const base::string_t& text, uint8_t kind = 1,
               uint32_t channels = 61) {
        ipc::ipc_session_setting_pkt_t admitted;
        admitted.kind = kind;
        admitted.value = channels;
        admitted.setting_kind = grant;
        admitted.text = text;
        send(admitted);
    }

private:
    void record(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    void on_permissions(ipc::ipc_permissions_pkt_t& p) {
        service::permission_profile_t profile;
        const std::string name = profile.from_text(p.profile) ? profile.name().c_str() : "?";
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (p.kind == 0)
                last_report_ = p;
        }
        record("2c " + std::to_string(p.kind) + " " + name + " " +
               std::to_string(p.entries.size()));
    }
    void on_features(ipc::ipc_session_features_pkt_t& p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last_caps_ = p.caps;
        }
        record("0c " + std::to_string(p.caps.caps));
    }
    void on_result(ipc::ipc_result_pkt_t& p) {
        record("0b " + std::to_string(p.result.category()) + " " + std::to_string(p.result.code()));
    }
    void on_recording(ipc::ipc_recording_incoming_pkt_t& p) {
        record(std::string("0f ") + (p.auto_start ? "1 " : "0 ") + p.path.c_str());
    }
    void on_accept(ipc::ipc_session_info_pkt_t&) { record("01"); }
    void on_invitation_answer(ipc::ipc_invitation_answer_pkt_t& p) {
        record("61 " + std::to_string(p.answer) + " " +
               std::string(reinterpret_cast<const char*>(p.token.data()), p.token.size()));
    }
    void on_state(prot::sess_feature_state_pkt_t& p) {
        record("06 " + std::to_string(p.feature) + " " + std::to_string(p.state));
    }
    void on_chat(prot::sess_chat_pkt_t& p) { record(std::string("1b ") + p.text.c_str()); }
    void on_notice(prot::sess_input_notice_pkt_t& p) { record("1c " + std::to_string(p.flags)); }
    void on_option_reply(prot::sess_option_reply_pkt_t& p) {
        record("3f " + std::to_string(p.option) + " " + std::to_string(p.value) + " " +
               std::to_string(p.status) + " " + std::to_string(p.detail));
    }
    void on_full_colour(prot::sess_pkt_4d_t& p) { record("4d " + std::to_string(p.value)); }
    void on_screen_notice(prot::sess_state_notice_pkt_t& p) {
        record("14 " + std::to_string(p.kind) + " " + std::to_string(p.state ? 1 : 0));
    }
    void on_background(prot::sess_privacy_image_pkt_t& p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (p.kind == prot::sess_privacy_image_pkt_t::image_kind) {
                last_png_ = p.image;
                last_digest_ = p.current;
            }
        }
        record("15 " + std::to_string(p.kind));
    }
    void on_sysinfo(prot::sess_sysinfo_pkt_t& p) {
        record("1e " + std::to_string(p.status) + " " +
               (p.record ? std::string(p.record->texts[0].c_str()) : std::string("-")));
    }
    void on_sound(prot::sess_audio_frame_pkt_t& p) {
        record("12 " + std::to_string(p.sequence()) + " " + std::to_string(p.frame.size()));
    }
    void on_stream_marker(prot::sess_stream_ack_pkt_t& p) {
        record("43 " + std::to_string(p.stream_kind) + " " + std::to_string(p.sequence()) + " " +
               std::to_string(p.ack_flags));
    }
    // Clipboard packets for the viewer: "11 <size>", "17 <kind> <offer>
    // <entries>", "16 <kind> <key> <chunk> <bytes>", "19 <offer> <index>
    // <key>"; the texts, lists and chunk bytes are kept.
    void on_clip_text(prot::sess_clipboard_pkt_t& p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            clip_texts.push_back(p.item);
        }
        record("11 " + std::to_string(p.item.item_value));
    }
    void on_clip_list(prot::sess_clip_file_list_pkt_t& p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (p.kind == prot::sess_clip_file_list_pkt_t::kind_full)
                clip_lists.push_back(p.entries);
        }
        record("17 " + std::to_string(p.kind) + " " + std::to_string(p.transfer_id) + " " +
               std::to_string(p.entries.size()));
    }
    void on_clip_data(prot::sess_clip_file_data_pkt_t& p) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (p.kind == 0)
                clip_bytes.append(reinterpret_cast<const char*>(p.data.data()), p.data.size());
        }
        record("16 " + std::to_string(p.kind) + " " + std::to_string(p.request_id) + " " +
               std::to_string(p.part_value) + " " + std::to_string(p.data.size()));
    }

    void on_clip_request(prot::sess_clip_file_request_pkt_t& p) {
        record("19 " + std::to_string(p.transfer_id) + " " + std::to_string(p.request_id) + " " +
               std::to_string(p.part_value));
    }

public:
    std::vector<prot::clipboard_item_t> clip_texts_now() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return clip_texts;
    }
    std::vector<std::vector<prot::clip_file_entry_t>> clip_lists_now() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return clip_lists;
    }
    std::string clip_bytes_now() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return clip_bytes;
    }

private:
    std::vector<prot::clipboard_item_t> clip_texts;
    std::vector<std::vector<prot::clip_file_entry_t>> clip_lists;
    std::string clip_bytes;  // the data of every chunk, in arrival order

    void on_command(ipc::ipc_pkt_17_t& p) {
        record("17 " + std::to_string(p.command) + " " + std::to_string(p.value));
    }

    base::thread_pool_t& pool_;
    std::mutex send_mutex_;
    ipc::ipc_channel_t channel_;
    prot::session_channel_t peer_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    ipc::ipc_permissions_pkt_t last_report_;
    prot::client_caps_t last_caps_;
    base::shared_buffer_t last_png_;
    base::shared_buffer_t last_digest_;
};

constexpr uint32_t peer_id = 424242;
constexpr uint32_t grant_user = 0;
constexpr uint32_t grant_name = 1;
constexpr uint32_t grant_text = 2;

// Up to the feature record: described, asked, answered, announced.
struct described_t {
    explicit described_t(const ::test::name_scope_t& names,
                         const service::test::profile_files_t& files = {})
        : app(names, files), svc(names, app.pool()) {}
    bool open(uint32_t client = peer_id, uint32_t channels = 61, uint8_t attributes = 0,
              uint64_t options = uint64_t(1) << 2) {
        if (!app.create_session())
            return false;
        session = app.last_session();
        svc.start();
        svc.describe(client, channels, attributes, options);
        if (svc.wait_for("2c 2") < 0)
            return false;
        svc.answer_record();
        return svc.wait_for("0c") >= 0;
    }
    // Admitted and running.
    bool run(uint32_t grant = grant_user, const base::string_t& text = {}) {
        const size_t from = svc.events().size();
        svc.admit(grant, text);
        if (svc.wait_for("0f", from) < 0)
            return false;
        app.on_gui([] {});
        return session->state() == backend_session_t::state_running;
    }
    bool wait_for(const std::function<bool()>& done) { return ::test::wait_until(done); }
    bool wait_state(int32_t wanted) {
        return ::test::wait_until([&] { return session->state() == wanted; });
    }
    fake_app_t app;
    service_end_t svc;
    backend_session_t* session = nullptr;
};

}  // namespace session::test
