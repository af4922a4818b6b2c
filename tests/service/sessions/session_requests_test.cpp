// What a running session answers besides its traffic, against an
// in-process service: volatile tokens and machine restarts for the peer,
// the peer's control notices and the local process's control codes, the
// two switches of sides, and the run loop's smaller rows (quality reports,
// the peer's new capability words, tunnel rules, file-transfer packets).
// The peer is a viewing side of the test's own; the local process is the
// stand-in backend, whose lines tell what reached it; packets "from the
// local process" are posted to the session as its link would deliver them.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/errors/io_code.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/session_packets.h"
#include "prot/option_packets.h"
#include "prot/session_frame.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"
#include "service/admission/admission_msgs.h"
#include "service/hub/hub_packets.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "service/sessions/backend_control.h"
#include "service/sessions/service_session.h"
#include "service/sessions/session_components.h"
#include "service/sessions/session_record.h"
#include "session/tunnel/tcp_tunnel_elements.h"
#include "session/tunnel/tcp_tunnel_packets.h"
#include "tests/service/served_service.h"
#include "tests/service/session_viewer.h"
#include "tests/service/standin_lines.h"
#include "tests/session/tunnel/tunnel_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "vexnet/send_queue.h"

namespace service {
namespace {

using viewing::as_viewer;
using viewing::prove;
using viewing::request;
using viewing::viewer_t;

bool logged(served_t& served, const std::string& needle, uint32_t ms = ::test::wait_ceiling_ms) {
    return ::test::wait_here([&] { return served.trace.contains(needle); }, ms);
}

service_session_t* only_session(served_t& served) {
    if (served.hub().sessions.size() != 1)
        return nullptr;
    return dynamic_cast<service_session_t*>(served.hub().sessions[0].get());
}

// Posts `packet` to the session as its local process's link delivers it.
template <typename T>
void from_local(service_session_t& session, T* packet) {
    fiber::post(session.session_fiber(),
                fiber::msg_ref_t(new packet_msg_t<T>(session.backend_socket(), packet, 0, 0)));
}

// The feature record the backend reports: input and restart allowed, or
// input alone.
void report_features(service_session_t& session, bool restart_allowed) {
    auto* record = new ipc::ipc_permissions_pkt_t;
    record->kind = 0;
    record->profile = "_default";
    record->entries = {{0, 11}, {2, 11}};
    if (restart_allowed)
        record->entries.push_back({13, 11});
    from_local(session, record);
}

// Sends `packet` to the service at once.
void tell(viewer_t& v, const prot::packet_t& packet) {
    v.send(packet);
    v.flush();
}

// Admits a password session of `client` and runs `body` once it runs;
// the peer ends the session afterwards unless the body did.
void with_running(served_t& served, const prot::sess_hello_pkt_t& hello,
                  const std::function<void(viewer_t&, service_session_t&)>& body) {
    // By IP the ID the request claims is not taken: every session runs as
    // the unverified ID 0, so this one is the next such line.
    const std::string runs = "(0) runs";
    const size_t earlier = served.trace.count(runs);
    as_viewer([&] {
        viewer_t v(served.port());
        ASSERT_TRUE(v.open(hello));
        bool accepted = false;
        ASSERT_TRUE(prove(v, viewing::password, &accepted));
        ASSERT_TRUE(accepted) << served.trace.contents();
        ASSERT_TRUE(::test::wait_here([&] { return served.trace.count(runs) > earlier; }))
            << served.trace.contents();
        service_session_t* session = only_session(served);
        ASSERT_TRUE(session);
        body(v, *session);
        tell(v, prot::sess_end_pkt_t(desk_rt_user_close));
        EXPECT_TRUE(::test::wait_here([&] { return served.hub().session_count() == 0; }));
    });
}

// The value of `name` in the list-valued `key`; "" when absent.
std::string list_entry(served_t& served, const char* key, const std::string& name) {
    base::config_pairs_t pairs;
    base::config_list_parse(base::string_t(served.get(key).c_str()), pairs);
    for (const base::config_pair_t& pair : pairs)
        if (pair.name == base::string_t(name.c_str()))
            return pair.value.c_str();
    return "";
}

// Answers reboots and records them; never restarts anything.
class rebooting_provider_t : public base::session_provider_t {
public:
    rebooting_provider_t() : previous_(base::session_provider_get()) {
        base::session_provider_set(this);
    }
    ~rebooting_provider_t() override { base::session_provider_set(previous_); }
    uint32_t current_session() const override { return previous_->current_session(); }
    int64_t active_user() const override { return previous_->active_user(); }
    bool is_x11_session() const override { return previous_->is_x11_session(); }
    std::string display_name() const override { return previous_->display_name(); }
    bool can_reboot() const override { return true; }
    bool reboot() override {
        ++reboots;
        return true;
    }
    std::atomic<int> reboots{0};

private:
    base::session_provider_t* previous_;
};

// A system service opens the global namespace; its stand-in backends
// must too (QX_STANDIN_GLOBAL).
void as_system(service_options_t& options) { options.is_system = true; }

class scoped_env_t {
public:
    scoped_env_t(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~scoped_env_t() { unsetenv(name_); }

private:
    const char* name_;
};

// A tray of the fixture's desktop session (the control row the fixture
// registered): greets the service and keeps the notices (IPC 0x1d kinds)
// and the session items (the first byte of each IPC 0x03) it gets.
class tray_t {
public:
    explicit tray_t(served_t& served) : served_(served) {
        thread_ = std::thread([this] { vexnet::test::run_in_fiber([this](auto&) { serve(); }); });
        (void)::test::wait_until([&] { return greeted_.load(); });
        EXPECT_TRUE(greeted_);
    }
    ~tray_t() {
        stop_ = true;
        thread_.join();
    }
    bool wait_notice(uint32_t kind, const std::string& text = "",
                     uint32_t ms = ::test::wait_ceiling_ms) {
        return wait(
            [&] {
                for (const auto& [k, t] : notices_)
                    if (k == kind && (text.empty() || t == text))
                        return true;
                return false;
            },
            ms);
    }
    bool wait_item(uint8_t type, uint32_t ms = ::test::wait_ceiling_ms) {
        return wait([&] { return std::count(items_.begin(), items_.end(), type) != 0; }, ms);
    }

private:
    bool wait(const std::function<bool()>& found, uint32_t ms) {
        return ::test::wait_here(
            [&] {
                std::lock_guard<std::mutex> lock(mutex_);
                return found();
            },
            ms);
    }
    void serve() {
        ipc::ipc_namespace_t space;
        ASSERT_TRUE(space.open_existing(served_.prefix(), false));
        base::process_handle_t own;
        own.pid = getpid();
        own.tag = 4242;
        base::ref_ptr_t<ipc::ipc_stream_t> stream(new ipc::ipc_stream_t(vexnet::framing_u32));
        stream->connect(space, own, space.find_service(served_.prefix()));
        base::ref_ptr_t<ipc::ipc_socket_t> socket(new ipc::ipc_socket_t(stream.get(), true));
        install_wrappers<ipc_pkt_1d_t, prot::session_frame_pkt_t>(*socket);
        EXPECT_EQ(socket->send(ipc::ipc_hello_pkt_t()), result_success);
        fiber::timer_t settle, tick;
        settle.start(500);
        tick.start(20);
        while (fiber::msg_ref_t m = fiber::receive(false)) {
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &settle)) {
                greeted_ = true;
                continue;
            }
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &tick)) {
                if (stop_)
                    break;
                tick.start(20);
                continue;
            }
            if (fiber::msg_as_from<vexnet::close_msg_t>(m, stream.get()))
                break;
            if (!fiber::msg_as_from<vexnet::data_msg_t>(m, stream.get()))
                continue;
            fiber::msg_ref_t p = socket->on_message(m);
            std::lock_guard<std::mutex> lock(mutex_);
            if (auto notice = packet_from<ipc_pkt_1d_t>(socket.get(), p))
                notices_.emplace_back(notice->kind, notice->text.c_str());
            else if (auto item = packet_from<prot::session_frame_pkt_t>(socket.get(), p);
                     item && item->payload.size() != 0)
                items_.push_back(item->payload.data()[0]);
        }
        socket->unbind();
        stream->close();
    }

    served_t& served_;
    std::thread thread_;
    std::atomic<bool> greeted_{false};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<uint32_t, std::string>> notices_;
    std::vector<uint8_t> items_;
};

// Refusals of a token or restart reach the local process as one IPC 0x14
// code: bit 2 of the sub-code first, then bit 1 by the refusal's code.
TEST(session_requests, refusals_map_to_their_local_codes) {
    struct row_t {
        uint32_t code, sub_code;
        uint8_t notice;
    } rows[] = {
        {7, 0, 12}, {8, 2, 11}, {9, 0, 12}, {12, 2, 17}, {12, 0, 12}, {12, 6, 13}, {7, 4, 13},
    };
    for (const row_t& row : rows)
        EXPECT_EQ(token_refusal_notice(row.code, row.sub_code), row.notice)
            << row.code << "/" << row.sub_code;
}

// A token goes to the peer as its 16 random bytes; the configuration keeps
// those bytes and the creation time (48 hex characters) and the feature
// record under the fingerprint's hex. A second request is not answered.
TEST(session_requests, a_token_is_issued_once_and_kept_under_the_fingerprint) {
    served_t served(with_password);
    with_running(served, request(301), [&](viewer_t& v, service_session_t& session) {
        const std::string mine = v.manager()->fingerprint_text().c_str();
        report_features(session, true);
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
        auto answer = v.next<prot::sess_pkt_1f_t>();
        ASSERT_TRUE(answer) << served.trace.contents();
        EXPECT_EQ(answer->kind, 5u);
        ASSERT_EQ(answer->block.size(), 16u);
        const std::string stored = list_entry(served, "qx.vexnet.accept_volatile_tokens", mine);
        ASSERT_EQ(stored.size(), 48u) << served.get("qx.vexnet.accept_volatile_tokens");
        EXPECT_EQ(stored.substr(0, 32), base::to_hex(answer->block).c_str());
        ipc::ipc_permissions_pkt_t record;
        ASSERT_TRUE(parse_feature_record(
            base::from_hex(
                list_entry(served, "qx.vexnet.accept_volatile_tokens_info", mine).c_str()),
            record));
        EXPECT_EQ(record.entries.size(), 3u);
        EXPECT_TRUE(session.token_issued());

        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
        EXPECT_TRUE(logged(served, "a token request is ignored")) << served.trace.contents();
        EXPECT_FALSE(v.next<prot::sess_pkt_1f_t>(300)) << "a second token";
        EXPECT_EQ(list_entry(served, "qx.vexnet.accept_volatile_tokens", mine), stored);
    });
}

// Without input and restart allowed the peer gets code 7: its stored
// token goes, and a restart request without a token is not answered.
TEST(session_requests, a_token_needs_input_and_restart_allowed) {
    served_t served(with_password);
    with_running(served, request(302), [&](viewer_t& v, service_session_t& session) {
        const std::string mine = v.manager()->fingerprint_text().c_str();
        ipc::ipc_permissions_pkt_t old;
        old.entries = {{0, 11}};
        store_volatile_token(served, mine, base::from_hex("00112233445566778899aabbccddeeff"), old);
        ASSERT_FALSE(list_entry(served, "qx.vexnet.accept_volatile_tokens", mine).empty());
        report_features(session, false);
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
        auto answer = v.next<prot::sess_pkt_1f_t>();
        ASSERT_TRUE(answer) << served.trace.contents();
        EXPECT_EQ(answer->kind, 7u);
        EXPECT_EQ(list_entry(served, "qx.vexnet.accept_volatile_tokens", mine), "");
        EXPECT_EQ(list_entry(served, "qx.vexnet.accept_volatile_tokens_info", mine), "");
        EXPECT_FALSE(session.token_issued());

        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_restart_normal, 0, {}));
        EXPECT_TRUE(logged(served, "a restart request without a token is ignored"));
        EXPECT_FALSE(v.next<prot::sess_pkt_1f_t>(300));
    });
}

// With two-factor authentication on, a peer without it gets a token only
// when qx.security.two_factor_auth_flags reads as a number with bit 1
// clear.
TEST(session_requests, two_factor_settings_decide_tokens_for_peers_without_it) {
    struct row_t {
        const char* flags;
        uint32_t answer;
    } rows[] = {{"2", 9}, {"1", 5}, {"x", 9}};
    served_t served(with_password);
    uint32_t client = 310;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.flags);
        prot::sess_hello_pkt_t hello = request(++client);
        hello.caps.caps &= ~(uint64_t(1) << peer_cap_two_factor);
        served.set("qx.features.two_factor_auth", "false");
        with_running(served, hello, [&](viewer_t& v, service_session_t& session) {
            // Switched on once the peer is in: the token asks the live
            // configuration.
            served.set("qx.features.two_factor_auth", "true");
            served.set("qx.vexnet.two_factor_key", "0102030405060708090a0b0c0d0e0f",
                       app::config_layer_service);
            served.set("qx.security.two_factor_auth_flags", row.flags);
            report_features(session, true);
            tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
            auto answer = v.next<prot::sess_pkt_1f_t>();
            ASSERT_TRUE(answer) << served.trace.contents();
            EXPECT_EQ(answer->kind, row.answer);
        });
    }
}

// A system service restarts the machine through the desktop-session
// provider when the peer holds a token: answer 6, the session ends with
// (5, 13) and the service expects the restart.
TEST(session_requests, a_system_service_restarts_the_machine_for_a_token_holder) {
    const scoped_env_t global("QX_STANDIN_GLOBAL", "1");
    served_t served(with_password, "", as_system);
    rebooting_provider_t provider;
    with_running(served, request(320), [&](viewer_t& v, service_session_t& session) {
        report_features(session, true);
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
        auto token = v.next<prot::sess_pkt_1f_t>();
        ASSERT_TRUE(token && token->kind == 5) << served.trace.contents();
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_restart_normal, 0, {}));
        auto answer = v.next<prot::sess_pkt_1f_t>();
        ASSERT_TRUE(answer) << served.trace.contents();
        EXPECT_EQ(answer->kind, 6u);
        EXPECT_EQ(v.end_code(), 13);
    });
    EXPECT_EQ(provider.reboots.load(), 1);
    EXPECT_TRUE(served.hub().restart_pending());
    EXPECT_TRUE(served.trace.contains("the connections are suspended"));
}

// A local service never restarts the machine and does not answer.
TEST(session_requests, a_local_service_leaves_restart_requests_unanswered) {
    served_t served(with_password);
    rebooting_provider_t provider;
    with_running(served, request(321), [&](viewer_t& v, service_session_t& session) {
        report_features(session, true);
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
        ASSERT_TRUE(v.next<prot::sess_pkt_1f_t>()) << served.trace.contents();
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_restart_safe, 0, {}));
        EXPECT_TRUE(logged(served, "a local service does not restart the machine"));
        EXPECT_FALSE(v.next<prot::sess_pkt_1f_t>(300));
    });
    EXPECT_EQ(provider.reboots.load(), 0);
    EXPECT_FALSE(served.hub().restart_pending());
}

// Restarts with credentials are not possible here: each is refused with
// code 12, sub-code 2, takes the token and counts one more attempt.
TEST(session_requests, restarts_with_credentials_are_refused_each_time) {
    const scoped_env_t global("QX_STANDIN_GLOBAL", "1");
    served_t served(with_password, "", as_system);
    rebooting_provider_t provider;
    with_running(served, request(322), [&](viewer_t& v, service_session_t& session) {
        report_features(session, true);
        for (uint32_t attempt = 1; attempt <= 2; ++attempt) {
            tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
            auto token = v.next<prot::sess_pkt_1f_t>();
            ASSERT_TRUE(token && token->kind == 5) << served.trace.contents();
            tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_restart_with_credentials, "user",
                                        "secret", 0, {}));
            auto answer = v.next<prot::sess_pkt_1f_t>();
            ASSERT_TRUE(answer) << served.trace.contents();
            EXPECT_EQ(answer->kind, 12u);
            EXPECT_EQ(answer->value, 2u);
            EXPECT_EQ(session.restart_attempts(), attempt);
            EXPECT_FALSE(session.token_issued());
        }
    });
    EXPECT_EQ(provider.reboots.load(), 0);
}

// The peer's control notices reach the local process as the table says;
// kind 3 (the peer restarts its backend) waits for the local answer and
// confirms with kind 4.
TEST(session_requests, the_peers_control_notices_reach_the_local_process) {
    struct row_t {
        uint8_t kind;
        uint32_t flags;
        const char* line;
    } rows[] = {
        {2, 4, "IPC 0x14 code 14"},
        {2, 0, "IPC 0x14 code 3"},
        {6, 0, "IPC 0x17 code 5"},
        {9, 0, "IPC 0x17 code 7"},
        {10, 0, "IPC 0x17 code 8"},
        {11, 0, "IPC 0x17 code 9"},
        {12, 0, "IPC 0x14 code 8"},
        {13, 0, "IPC 0x14 code 9"},
        {7, 0, "control notice 7 outside a switch of sides"},
    };
    standin_lines_t local;
    served_t served(with_password);
    with_running(served, request(330), [&](viewer_t& v, service_session_t&) {
        for (const row_t& row : rows) {
            SCOPED_TRACE(int(row.kind));
            prot::sess_pkt_18_t notice(row.kind);
            notice.flags = row.flags;
            tell(v, notice);
            EXPECT_TRUE((row.kind == 7 ? logged(served, row.line) : local.heard(row.line)))
                << served.trace.contents();
        }
        tell(v, prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_restarts));
        auto confirmed = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(confirmed) << served.trace.contents();
        EXPECT_EQ(confirmed->kind, 4u);
        EXPECT_TRUE(local.heard("IPC 0x14 code 4")) << local.text();
    });
}

// The backend asks for elevation: the peer hears of it (kind 2 with the
// elevation bit), the backend is replaced by an elevated one, and the
// session goes on once the peer agrees (kind 4).
TEST(session_requests, an_elevation_restarts_the_backend_elevated) {
    standin_lines_t local;
    served_t served(with_password);
    set_backend_wait_divisor(100);
    with_running(served, request(333), [&](viewer_t& v, service_session_t& session) {
        from_local(session, new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_elevate));
        auto notice = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(notice) << served.trace.contents();
        EXPECT_EQ(notice->kind, 2u);
        EXPECT_TRUE(notice->flags & 4);
        auto restart = v.next<prot::sess_pkt_18_t>(30000);
        ASSERT_TRUE(restart) << served.trace.contents();
        EXPECT_EQ(restart->kind, 3u);
        tell(v, prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_back));
        EXPECT_TRUE(logged(served, "the session goes on with backend", 20000))
            << served.trace.contents();
        EXPECT_TRUE(served.trace.contains("an elevated backend"));
        const std::vector<uint8_t> record{0x42, 11};
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        v.flush();
        EXPECT_TRUE(viewing::same_record(v.next_record(), record, 5)) << served.trace.contents();
    });
    set_backend_wait_divisor(1);
}

// A local process that never confirms the peer's backend restart ends
// the session once the attachment wait runs out (scaled here).
TEST(session_requests, an_unconfirmed_peer_restart_ends_the_session) {
    standin_lines_t local;
    const scoped_env_t mute("QX_STANDIN_MODE", "mute");
    served_t served(with_password);
    set_backend_wait_divisor(100);
    with_running(served, request(334), [&](viewer_t& v, service_session_t&) {
        tell(v, prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_restarts));
        EXPECT_EQ(v.end_code(), int(desk_rt_ipc_error.code())) << served.trace.contents();
        EXPECT_TRUE(local.heard("IPC 0x14 code 4")) << local.text();
    });
    set_backend_wait_divisor(1);
}

// A quit while the session waits for the local process to confirm the
// peer's backend restart ends the session; it is not taken for the answer.
TEST(session_requests, a_quit_during_the_restart_wait_ends_the_session) {
    standin_lines_t local;
    const scoped_env_t mute("QX_STANDIN_MODE", "mute");
    served_t served(with_password);
    with_running(served, request(335), [&](viewer_t& v, service_session_t& session) {
        tell(v, prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_backend_restarts));
        ASSERT_TRUE(local.heard("IPC 0x14 code 4")) << local.text();
        fiber::post(session.session_fiber(), fiber::msg_ref_t(new fiber::quit_msg_t()));
        EXPECT_EQ(v.end_code(), int(desk_rt_quit.code())) << served.trace.contents();
    });
}

// The local process's token and restart requests go to the peer while a
// token is asked for; the peer's answers come back to it.
TEST(session_requests, token_requests_and_answers_travel_between_the_sides) {
    standin_lines_t local;
    served_t served(with_password);
    with_running(served, request(331), [&](viewer_t& v, service_session_t& session) {
        // A restart before any token request is not sent.
        from_local(session, new ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_restart_normal));
        from_local(session, new ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_token_request));
        from_local(session, new ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_token_request));
        auto asked = v.next<prot::sess_pkt_1f_t>();
        ASSERT_TRUE(asked) << served.trace.contents();
        EXPECT_EQ(asked->kind, 1u);
        EXPECT_TRUE(session.token_requested());
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_answer, 0,
                                    base::from_hex("000102030405060708090a0b0c0d0e0f")));
        EXPECT_TRUE(local.heard("IPC 0x15 1 with 16 bytes and a fingerprint of 20"))
            << served.trace.contents();
        from_local(session, new ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_restart_safe));
        auto restart = v.next<prot::sess_pkt_1f_t>();
        ASSERT_TRUE(restart);
        EXPECT_EQ(restart->kind, 3u) << "the second token request sent nothing";
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_refused_option, 2, {}));
        EXPECT_TRUE(local.heard("IPC 0x14 code 17")) << served.trace.contents();
        // The refusal ended the request: a restart is no longer sent.
        from_local(session, new ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_restart_normal));
        from_local(session, new ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_forward));
        auto forwarded = v.next<prot::sess_pkt_1f_t>();
        ASSERT_TRUE(forwarded);
        EXPECT_EQ(forwarded->kind, 10u);
        EXPECT_FALSE(session.token_requested());
        // The peer's code 10 reaches the local process; its late answer
        // is only logged.
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_forward_request, 0, {}));
        EXPECT_TRUE(local.heard("IPC 0x1e code 3")) << served.trace.contents();
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_restart_answer, 0, {}));
        EXPECT_TRUE(logged(served, "answer 6 from the peer to no request"));
    });
}

// The local process closes clipboard gates: the tray is told which, and
// the matching feature of the session becomes disabled; a text for the
// tray reaches it.
TEST(session_requests, clipboard_gates_and_texts_reach_the_tray) {
    served_t served(with_password);
    tray_t tray(served);
    with_running(served, request(332), [&](viewer_t&, service_session_t& session) {
        auto* gates = new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_clipboard_gates);
        gates->flags = clipboard_gate_files;
        from_local(session, gates);
        EXPECT_TRUE(tray.wait_notice(3)) << served.trace.contents();
        EXPECT_FALSE(tray.wait_notice(4, "", 200)) << "files still pass";
        gates = new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_clipboard_gates);
        gates->flags = 0;
        from_local(session, gates);
        EXPECT_TRUE(tray.wait_notice(4)) << served.trace.contents();
        EXPECT_TRUE(logged(served, "clipboard gates 0 (were 2)"));
        EXPECT_FALSE(session.features().running_state(2).is_enabled());
        EXPECT_FALSE(session.features().running_state(12).is_enabled());
        auto* text = new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_tray_text);
        text->text_c = "hello from the session";
        from_local(session, text);
        EXPECT_TRUE(tray.wait_notice(1, "hello from the session")) << served.trace.contents();
    });
}

// A switch of sides asked for here that the peer does not take within its
// wait leaves the session as it was: the local process learns it, and
// what the peer sent during the wait still reaches the local process.
TEST(session_requests, an_unanswered_switch_leaves_the_session_as_it_was) {
    standin_lines_t local;
    served_t served(with_password);
    set_backend_wait_divisor(10);
    with_running(served, request(340), [&](viewer_t& v, service_session_t& session) {
        from_local(session, new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_switch_sides));
        auto notice = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(notice) << served.trace.contents();
        EXPECT_EQ(notice->kind, 1u);
        const std::vector<uint8_t> record{0x42, 9};
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        v.flush();
        EXPECT_TRUE(viewing::same_record(v.next_record(), record, 5)) << served.trace.contents();
        EXPECT_TRUE(served.trace.contains("the peer did not take the controlling side"));
        EXPECT_TRUE(local.heard("IPC 0x17 code 1")) << local.text();
        EXPECT_FALSE(session.switched_to_controlled());
    });
    set_backend_wait_divisor(1);
}

// A switch the access list refuses ends the session; so does one whose
// access switch cannot be read.
TEST(session_requests, a_switch_the_access_list_refuses_ends_the_session) {
    struct row_t {
        const char* enabled;
        const char* list;
    } rows[] = {{"true", "999"}, {"sometimes", "*"}};
    served_t served(with_password);
    uint32_t client = 341;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.enabled);
        served.set("qx.security.acl_enabled", "false");
        with_running(served, request(client), [&](viewer_t& v, service_session_t& session) {
            served.set("qx.security.acl_enabled", row.enabled);
            served.set("qx.security.acl_list", row.list);
            from_local(session, new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_switch_sides));
            auto notice = v.next<prot::sess_pkt_18_t>();
            ASSERT_TRUE(notice && notice->kind == 1) << served.trace.contents();
            tell(v, request(client));
            EXPECT_EQ(v.end_code(), int(desk_rt_acl_denied.code())) << served.trace.contents();
        });
        ++client;
    }
    served.set("qx.security.acl_enabled", "false");
}

// The peer takes the controlling side: the old local process hears (5, 9),
// a new backend is attached and told the session is switched, and the
// session goes on through it.
TEST(session_requests, a_switch_asked_for_here_makes_this_side_controlled) {
    standin_lines_t local;
    served_t served(with_password);
    with_running(served, request(342), [&](viewer_t& v, service_session_t& session) {
        from_local(session, new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_switch_sides));
        auto notice = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(notice && notice->kind == 1) << served.trace.contents();
        tell(v, request(342));
        EXPECT_TRUE(logged(served, "the sides are switched: this side is controlled", 20000))
            << served.trace.contents();
        EXPECT_TRUE(local.heard("result desk_rt_switched_sides")) << local.text();
        EXPECT_TRUE(session.switched_to_controlled());
        EXPECT_TRUE(session.run_incoming());
        const std::vector<uint8_t> record{0x42, 10};
        v.send_raw(record.data(), uint32_t(record.size()), 5);
        v.flush();
        EXPECT_TRUE(viewing::same_record(v.next_record(), record, 5)) << served.trace.contents();
    });
}

// A launcher that starts front ends from the stand-in (its --accept role)
// and records each launch; backends as the fixture starts them.
class recording_launcher_t : public launcher_t {
public:
    recording_launcher_t(ipc::ipc_namespace_t& space, const std::string& standin)
        : inner_(&space, "/bin/false"), frontends_(&space, standin.c_str()) {
        inner_.set_backend_program(standin);
    }
    base::process_handle_t launch_frontend_process(uint32_t mode,
                                                   const base::string_t& argument) override {
        launches.push_back(mode);
        return frontends_.launch_frontend_process(mode, argument);
    }
    int32_t start_backend(const backend_start_request_t& r) override {
        return inner_.start_backend(r);
    }
    bool start_tray(uint32_t session) override { return inner_.start_tray(session); }
    bool start_settings(uint32_t page) override { return inner_.start_settings(page); }
    bool start_admin_settings(uint32_t page) override { return inner_.start_admin_settings(page); }
    bool start_unblock_input(const std::vector<int32_t>& ids) override {
        return inner_.start_unblock_input(ids);
    }
    bool start_play(const base::string_t& path) override { return inner_.start_play(path); }
    bool current_desktop_session(uint32_t& session) const override {
        return inner_.current_desktop_session(session);
    }
    std::vector<uint32_t> launches;

private:
    app::process_launcher_t inner_;
    app::process_launcher_t frontends_;
};

// The peer asks to take the controlled side: the backend hears it, a front
// end in accept mode is started and announced, the peer gets the session
// request naming the front end's viewer, and from then on the peer's file
// requests reach the front end as they came.
TEST(session_requests, a_switch_asked_for_by_the_peer_makes_this_side_the_viewer) {
    const std::string standin = standin_program();
    ASSERT_FALSE(standin.empty());
    recording_launcher_t* launcher = nullptr;
    standin_lines_t local;
    served_t served(with_password, "", [&](service_options_t& o) {
        o.make_launcher = [&launcher, standin](ipc::ipc_namespace_t& space) {
            auto made = std::make_unique<recording_launcher_t>(space, standin);
            launcher = made.get();
            return std::unique_ptr<launcher_t>(std::move(made));
        };
    });
    setenv("QX_STANDIN_NAMESPACE", served.prefix().c_str(), 1);
    with_running(served, request(343), [&](viewer_t& v, service_session_t& session) {
        tell(v, prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_switch_sides));
        // The recording state (channel 1) may overtake the request (3).
        std::vector<std::string> early;
        auto hello = v.next<prot::sess_hello_pkt_t>(20000, &early);
        ASSERT_TRUE(hello) << served.trace.contents();
        EXPECT_EQ(hello->identity.number, 4711u);
        EXPECT_EQ(hello->identity.name, base::string_t("switched"));
        // Both sides hear that nothing records.
        const std::string state_record("\x14\x03\x00", 3);
        bool told = false;
        for (const std::string& r : early)
            told = told || r.compare(0, 3, state_record) == 0;
        for (int i = 0; i < 5 && !told; ++i) {
            auto record = v.next_record(5000);
            if (!record)
                break;
            told = record->bytes.size() >= 3 && record->bytes.data()[0] == 0x14 &&
                   record->bytes.data()[1] == 3 && record->bytes.data()[2] == 0;
        }
        EXPECT_TRUE(told) << served.trace.contents();
        EXPECT_TRUE(local.heard("IPC 0x4e 0 0")) << local.text();
        EXPECT_TRUE(local.heard("IPC 0x17 code 0")) << served.trace.contents();
        EXPECT_TRUE(logged(served, "the sides are switched: this side views (switched session)"))
            << served.trace.contents();
        ASSERT_TRUE(launcher);
        EXPECT_EQ(launcher->launches, std::vector<uint32_t>{1});
        EXPECT_GT(session.frontend_process().pid, 0);
        EXPECT_TRUE(session.switched_to_viewer());
        EXPECT_FALSE(session.run_incoming());
        // A viewer's local process gets no quality reports.
        const size_t reports = count_of(local.text(), "IPC 0x11 quality");
        pause_here(1300);  // a quiet period longer than a report's second
        EXPECT_EQ(count_of(local.text(), "IPC 0x11 quality"), reports);
        // A viewer's front end reads the peer's file requests itself (the
        // stand-in echoes them).
        tell(v, prot::sess_file_request_pkt_t(0, 2, 77));
        auto echoed = v.next<prot::sess_file_request_pkt_t>();
        ASSERT_TRUE(echoed) << served.trace.contents();
        EXPECT_EQ(echoed->request_id, 77u);

        // As the viewer: an elevation goes to the peer as kind 5, a
        // recording starts on request, token requests are not sent
        // any more, notice 7 stops the recorder and reaches the front end.
        from_local(session, new ipc::ipc_pkt_1e_t(ipc::ipc_pkt_1e_t::code_token_request));
        from_local(session, new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_elevate));
        auto elevation = v.next<prot::sess_pkt_18_t>();
        ASSERT_TRUE(elevation) << served.trace.contents();
        EXPECT_EQ(elevation->kind, 5u) << "the token request was not sent";
        from_local(session, new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_record_start));
        EXPECT_TRUE(logged(served, "recording starts"));
        tell(v, prot::sess_pkt_18_t(7));
        EXPECT_TRUE(local.heard("IPC 0x14 code 6")) << local.text();
        tell(v, prot::sess_pkt_1f_t(prot::sess_pkt_1f_t::kind_token_request, 0, {}));
        EXPECT_TRUE(logged(served, "a token request is ignored"));
        // A viewer is never asked to switch sides.
        tell(v, prot::sess_pkt_18_t(prot::sess_pkt_18_t::kind_switch_sides));
        EXPECT_EQ(v.end_code(), int(desk_rt_protocol_error.code())) << served.trace.contents();
    });
    unsetenv("QX_STANDIN_NAMESPACE");
}

// The run loop's smaller rows: the local process gets a quality report
// every second and the peer's new capability words as IPC 0x29; the peer's
// 0x4d and the local process's value become the recording's flags (a
// recording is never started on the controlled side) and the local process's tunnel
// rules to the tunnel manager.
TEST(session_run_rows, quality_words_recorder_and_tunnel_rules) {
    standin_lines_t local;
    served_t served(with_password);
    with_running(served, request(350), [&](viewer_t& v, service_session_t& session) {
        prot::client_caps_t caps = prot::client_caps_t::own();
        caps.caps = 0x123456789;
        tell(v, ipc::session_peer_features_pkt_t(caps, ipc::ipc_properties_t()));
        EXPECT_TRUE(local.heard("IPC 0x29 caps " + std::to_string(0x123456789)))
            << served.trace.contents();
        tell(v, prot::sess_pkt_4d_t(1));
        (void)::test::wait_here([&] { return session.recorder()->flags() != 0; });
        EXPECT_EQ(session.recorder()->flags(), 1u);
        auto* value = new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_record_value);
        value->value = 76;
        from_local(session, value);
        (void)::test::wait_here([&] { return session.recorder()->flags() == 77; });
        EXPECT_EQ(session.recorder()->flags(), 77u);  // 1 | 76
        from_local(session, new ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_record_start));
        EXPECT_TRUE(logged(served, "a recording starts on the viewing side only"));
        from_local(session, new ipc::ipc_tunnel_rules_pkt_t(
                                std::make_shared<tunnel::tcp_tunnel_set_element_t>(
                                    tunnel::tcp_tunnel_set_t({{4000, {"127.0.0.1", 22}}}, {})),
                                std::make_shared<tunnel::tcp_tunnel_script_element_t>()));
        EXPECT_TRUE(logged(served, "tunnel set from the local process: 1 listen, 0 connect ports"));
        (void)::test::wait_here([&] { return count_of(local.text(), "IPC 0x11 quality") >= 2; });
        EXPECT_GE(count_of(local.text(), "IPC 0x11 quality"), 2u);
    });
}

// An item of kind 2 another local process hands the controlled side goes
// to its backend as it is (the backend is told of it); other kinds that
// are not for the peer are dropped.
TEST(session_run_rows, kind_2_items_from_the_hub_reach_the_backend) {
    standin_lines_t local;
    served_t served(with_password);
    with_running(served, request(352), [&](viewer_t& v, service_session_t& session) {
        auto forward = [&](uint32_t kind, uint8_t first) {
            auto* item = new prot::session_frame_pkt_t;
            const uint8_t bytes[] = {first, 1, 2};
            item->payload = base::shared_buffer_t::from_bytes(bytes, sizeof bytes);
            item->channel = 5;
            item->value = kind;
            fiber::post(session.session_fiber(),
                        fiber::msg_ref_t(new admission::forward_msg_t(item)));
        };
        forward(3, 0x43);
        EXPECT_TRUE(logged(served, "an item of kind 3 for the peer is dropped"));
        // A type neither the stand-in (0x44 to 0x47 are its commands) nor the
        // service gives a meaning of its own: the bytes come back to the peer.
        forward(2, 0x48);
        EXPECT_TRUE(viewing::same_record(v.next_record(), {0x48, 1, 2}, 5))
            << served.trace.contents();
        EXPECT_TRUE(local.heard("IPC 0x17 code 13")) << local.text();
    });
}

// On the controlled side the peer's file requests go to the tray only and
// its file answers to the backend and the tray.
TEST(session_run_rows, file_transfer_packets_reach_the_tray) {
    served_t served(with_password);
    tray_t tray(served);
    with_running(served, request(351), [&](viewer_t& v, service_session_t&) {
        tell(v, prot::sess_file_request_pkt_t(0, 2, 78));
        EXPECT_TRUE(tray.wait_item(0x28)) << served.trace.contents();
        EXPECT_FALSE(v.next<prot::sess_file_request_pkt_t>(300)) << "not to the backend";
        tell(v, prot::sess_file_response_pkt_t(0, 1));
        EXPECT_TRUE(tray.wait_item(0x29)) << served.trace.contents();
        EXPECT_TRUE(v.next<prot::sess_file_response_pkt_t>()) << "the backend's echo";
    });
}

// With no tray in the desktop session, the service answers each file
// request that waits for a reply itself, "not implemented", with the
// request's ticket (and a piece's handle); a request without a reply gets
// none.
TEST(session_run_rows, file_requests_no_tray_takes_are_answered_not_implemented) {
    served_t served(with_password);
    with_running(served, request(354), [&](viewer_t& v, service_session_t&) {
        tell(v, prot::sess_file_request_pkt_t(0, 13, 77));
        tell(v, prot::sess_file_request_pkt_t(1, 2, 78));
        prot::sess_file_request_pkt_t piece(2, 10, 79);
        piece.value_a = 5;
        tell(v, piece);
        const struct {
            uint8_t kind;
            uint32_t ticket;
            uint32_t handle;
        } replies[] = {{3, 78, 0}, {11, 79, 5}};
        for (const auto& expected : replies) {
            auto reply = v.next<prot::sess_file_request_pkt_t>();
            ASSERT_TRUE(reply) << served.trace.contents();
            EXPECT_EQ(reply->request, expected.kind);
            EXPECT_EQ(reply->request_id, expected.ticket);
            EXPECT_EQ(reply->handle, uint32_t(base::io_not_implemented));
            EXPECT_EQ(reply->value_a, expected.handle);
        }
        EXPECT_FALSE(v.next<prot::sess_file_request_pkt_t>(300)) << "none for the offer";
    });
}

// Waits up to five seconds for `n` lines starting with `label` in the
// file-transfer trace; false when they did not come. Without lines to
// wait for, gives the session a moment.
bool wait_for_lines(served_t& served, const std::string& label, size_t n) {
    if (n == 0) {
        pause_here(500);  // a quiet period in which no line may be written
        return true;
    }
    return ::test::wait_here([&] {
        const std::string lines = "\n" + served.trace_file("file_transfer_trace.txt");
        return count_of(lines, "\n" + label + "\t") >= n;
    });
}

// The file-transfer trace of a running session: the peer's file-manager
// trace event (0x29 kind 7) writes one line per file coming in (the
// stand-in backend's echo writes them again going out), a clipboard file
// request that another local process sends toward the peer writes a
// "start " line whether the clipboard lets it through or not; with the
// log switched off nothing is written.
TEST(session_run_rows, file_transfer_trace_lines) {
    for (const bool log_on : {true, false}) {
        SCOPED_TRACE(log_on ? "log on" : "log off");
        served_t served([&](app::config_store_t& store) {
            with_password(store);
            if (!log_on) {
                EXPECT_TRUE(store.set_text(app::config_layer_system,
                                           "qx.features.file_transfer_log", "false"));
            }
        });
        with_running(served, request(353), [&](viewer_t& v, service_session_t& session) {
            base::prot::byte_buffer_t buffer;
            base::prot::data_writer_be_t w(buffer);
            w.write_u8(0x29);
            w.write_u8(1);  // sequence
            w.write_u8(7);  // trace event
            w.write_u8(3);  // finished
            w.write_varint(3);
            for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
                w.write_string(name);
                w.write_u64(2048);
                w.write_u64(2048);
            }
            v.send_raw(buffer.read_pointer(), buffer.readable(), 6);
            v.flush();
            // The stand-in backend echoes it back toward the peer.
            (void)wait_for_lines(served, "File Manager", log_on ? 6 : 0);

            base::prot::byte_buffer_t request_bytes;
            base::prot::data_writer_be_t r(request_bytes);
            r.write_u8(0x19);
            r.write_u64(5);
            r.write_u32(0);
            r.write_u32(1);
            r.write_string("clip.bin");
            r.write_u64(100);
            r.write_u64(0);
            auto* item = new prot::session_frame_pkt_t;
            item->payload = base::shared_buffer_t::from_bytes(request_bytes.read_pointer(),
                                                              request_bytes.readable());
            item->send_class = 6;
            fiber::post(session.session_fiber(),
                        fiber::msg_ref_t(new admission::forward_msg_t(item)));
            (void)wait_for_lines(served, "Clipboard", log_on ? 1 : 0);
        });
        const std::string lines = served.trace_file("file_transfer_trace.txt");
        if (!log_on) {
            EXPECT_EQ(lines, "");
            continue;
        }
        EXPECT_EQ(count_of(lines, "File Manager\t"), 6u) << lines;
        EXPECT_EQ(count_of(lines, "\tfinish\tupload  \t'two.txt' (~"), 1u) << lines;
        EXPECT_EQ(count_of(lines, "\tfinish\tdownload\t'two.txt' (~"), 1u) << lines;
        EXPECT_EQ(count_of(lines, "Clipboard\t\t"), 1u) << lines;
        EXPECT_NE(lines.find("\tstart \tdownload\t'clip.bin' (~"), std::string::npos) << lines;
    }
}

// The tunnel packet of a record the service sent the peer; none for a
// record of another type.
template <typename P>
base::ref_ptr_t<P> tunnel_record(viewer_t& v) {
    for (int i = 0; i < 64; ++i) {
        auto blob = v.next_record();
        if (!blob)
            return {};
        if (blob->bytes.data()[0] != P::type_code)
            continue;
        base::ref_ptr_t<P> packet(new P);
        base::prot::data_reader_be_t reader(blob->bytes.data() + 1, blob->bytes.size() - 1);
        packet->deserialise(reader);
        return reader.failed() ? base::ref_ptr_t<P>() : packet;
    }
    return {};
}

// The controlled side serves a viewer's tunnel request only while its
// profile allows tunnels (feature 9); served, a tunnelled connection to a
// local echo server carries bytes back to the viewer.
TEST(session_run_rows, tunnel_requests_follow_the_profile) {
    tunnel::test::echo_server_t echo;
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "allowed" : "denied");
        served_t served(with_password);
        with_running(served, request(354), [&](viewer_t& v, service_session_t& session) {
            auto* record = new ipc::ipc_permissions_pkt_t;
            record->kind = 0;
            record->profile = "_default";
            record->entries = {{0, 11}, {9, allowed ? 11u : 10u}};
            from_local(session, record);
            // The viewer's listen map is the controlled side's connect map.
            tell(v, tunnel::tcp_tun_set_pkt_t(
                        0, tunnel::tcp_tunnel_set_t({{4000, {"127.0.0.1", echo.port()}}}, {})));
            if (!allowed) {
                EXPECT_TRUE(logged(served, "this side's profile denies tunnels"))
                    << served.trace.contents();
                return;
            }
            auto ack = tunnel_record<tunnel::tcp_tun_set_pkt_t>(v);
            ASSERT_TRUE(ack);
            EXPECT_EQ(ack->kind, 1u);
            const uint64_t id = (uint64_t(0x1234) << 32) | 1;
            tell(v, tunnel::tcp_tun_connect_pkt_t("127.0.0.1", echo.port(), id));
            const uint8_t bytes[] = {'p', 'i', 'n', 'g'};
            tell(v, tunnel::tcp_tun_data_pkt_t(id, base::shared_buffer_t::from_bytes(bytes, 4), 0));
            auto data = tunnel_record<tunnel::tcp_tun_data_pkt_t>(v);
            ASSERT_TRUE(data) << served.trace.contents();
            EXPECT_EQ(data->connection_id, id);
            EXPECT_EQ(
                std::string(reinterpret_cast<const char*>(data->data.data()), data->data.size()),
                "ping");
        });
    }
}

}  // namespace
}  // namespace service
