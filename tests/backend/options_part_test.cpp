#include "backend/options_part.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backend/adaptive_quality.h"
#include "backend/desktop_options.h"
#include "prot/option_packets.h"
#include "prot/session_codes.h"
#include "service/admission/permission_names.h"
#include "tests/support/map_store.h"

namespace session {
namespace {

using reply_t = prot::sess_option_reply_pkt_t;

struct quiet_quality_t final : adaptive_target_t {
    void set_screen_quality(uint8_t, bool) override {}
    void set_vp8_quality(int32_t) override {}
    void set_audio_quality(uint32_t) override {}
    desktop_options_t* adaptive_desktop_options() override { return nullptr; }
};

// A session without a screen and without a display: what the options ask
// of it, as lines, and the replies it sends.
class option_log_t final : public option_target_t {
public:
    option_log_t() {
        own.name = "own";
        peer_identity.name = "peer";
    }
    service::feature_state_t effective_state(uint32_t index) override {
        service::feature_state_t s;
        s.set_supported(!unsupported.count(index));
        s.set_allowed(!refused.count(index));
        return s;
    }
    bool audio_refused() override { return refused.count(service::perm_audio) != 0; }
    bool change_enabled(uint32_t index, bool on) override {
        calls.push_back("enable " + std::to_string(index) + (on ? " on" : " off"));
        return true;
    }
    void broadcast_if(bool changed) override {
        if (changed)
            calls.push_back("broadcast");
    }
    void apply_input_permission() override { calls.push_back("input"); }
    bool follow_sound() override {
        calls.push_back("sound");
        return true;
    }
    void set_streaming(bool on) override { calls.push_back(on ? "stream" : "no stream"); }
    bool streaming_requested() override { return false; }
    void block_local_input(const prot::sess_option_pkt_t&) override { calls.push_back("block"); }
    bool with_screen(const std::function<void(desk_channel_t&)>&) override { return false; }
    bool desktop_shown() override { return desktop; }
    prot::ipc_user_identity_t peer() override { return peer_identity; }
    prot::ipc_user_identity_t own_identity() override { return own; }
    void privacy_changed(bool) override { calls.push_back("privacy"); }
    void request_sysinfo() override { calls.push_back("sysinfo"); }
    adaptive_quality_t& adaptive() override { return record; }
    const base::config_store_t& config() override { return store; }
    desktop_options_t& desktop_options() override { return options; }
    void monitor_changed(const base::rect_t&) override { calls.push_back("monitor"); }
    input::desktop_monitor_t* desktop_monitor() override { return nullptr; }
    input::input_injector_t* injector() override { return nullptr; }
    void send_to_peer(const prot::packet_t& packet, uint8_t) override {
        if (const auto* r = dynamic_cast<const reply_t*>(&packet))
            calls.push_back("reply " + std::to_string(r->option) + " " + std::to_string(r->status) +
                            " " + std::to_string(r->detail));
        else
            calls.push_back("peer " + std::to_string(packet.type_code()));
    }
    void send_to_service(const prot::packet_t& packet) override {
        calls.push_back("service " + std::to_string(packet.type_code()));
    }

    std::map<uint32_t, bool> refused;
    std::map<uint32_t, bool> unsupported;
    bool desktop = true;
    prot::ipc_user_identity_t peer_identity;
    prot::ipc_user_identity_t own;
    quiet_quality_t quality;
    adaptive_quality_t record{quality};
    test::map_store_t store;
    desktop_options_t options;
    std::vector<std::string> calls;
};

struct case_t {
    const char* name;
    uint8_t option;
    int32_t value;
    std::function<void(option_log_t&)> prepare;
    std::vector<std::string> calls;
};

TEST(options_part_t, each_option_passes_its_gate_or_is_refused) {
    const auto refuse = [](uint32_t index) {
        return [index](option_log_t& t) { t.refused[index] = true; };
    };
    const std::string audio = std::to_string(service::perm_audio);
    const std::string clipboard = std::to_string(service::perm_clipboard);
    const std::string input = std::to_string(service::perm_input);
    const std::string lock = std::to_string(service::perm_lock_desk);
    const case_t cases[] = {
        {"code 0 is no option", 0, 1, {}, {}},
        {"code 9 is no option", 9, 1, {}, {}},
        {"code above the last", prot::option_last + 1, 1, {}, {}},
        {"audio on", prot::option_audio, 1, {}, {"enable " + audio + " on", "broadcast", "sound"}},
        {"audio refused", prot::option_audio, 1, refuse(service::perm_audio), {}},
        {"clipboard split as clipboard",
         prot::option_clipboard_split,
         0,
         {},
         {"enable " + clipboard + " off", "broadcast"}},
        {"control input",
         prot::option_control_input,
         1,
         {},
         {"enable " + input + " on", "input", "broadcast"}},
        {"streaming", prot::option_streaming, 1, {}, {"stream"}},
        {"block input goes to the session", prot::option_block_input, 1, {}, {"block"}},
        {"system information", prot::option_sysinfo, 0, {}, {"sysinfo"}},
        {"lock on end", prot::option_lock_on_end, 1, {}, {"enable " + lock + " on", "broadcast"}},
        {"lock on end refused", prot::option_lock_on_end, 1, refuse(service::perm_lock_desk), {}},
        {"viewport without input",
         prot::option_viewport,
         800 * 65536 + 600,
         refuse(service::perm_input),
         {"reply 13 2 0"}},
        {"viewport without a screen",
         prot::option_viewport,
         800 * 65536 + 600,
         {},
         {"reply 13 1 0"}},
        {"reset viewport without a screen", prot::option_reset_viewport, 0, {}, {"reply 20 1 0"}},
        {"privacy without the desktop",
         prot::option_privacy,
         1,
         [](option_log_t& t) { t.desktop = false; },
         {}},
        {"privacy unsupported",
         prot::option_privacy,
         1,
         [](option_log_t& t) { t.unsupported[service::perm_privacy_feature] = true; },
         {"reply 17 3 0"}},
        {"privacy of the own installation",
         prot::option_privacy,
         1,
         [](option_log_t& t) {
             t.own.number = 7;
             t.peer_identity.number = 7;
         },
         {"reply 17 3 2"}},
        {"privacy not allowed",
         prot::option_privacy,
         1,
         refuse(service::perm_privacy_feature),
         {"reply 17 2 0"}},
        {"full colour on tells the viewer and the service",
         prot::option_full_colour,
         1,
         {},
         {"peer " + std::to_string(prot::sess_pkt_4d_t::type_code), "service 23"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        option_log_t target;
        if (c.prepare)
            c.prepare(target);
        options_part_t part(1, target);
        prot::sess_option_pkt_t packet(c.option, c.value);
        part.on_option(packet);
        EXPECT_EQ(target.calls, c.calls);
    }
}

TEST(options_part_t, privacy_that_does_not_switch_is_answered_as_failed) {
    // Without a screen the privacy mode cannot come on.
    option_log_t target;
    options_part_t part(1, target);
    prot::sess_option_pkt_t packet(prot::option_privacy, 1);
    part.on_option(packet);
    EXPECT_EQ(target.calls, (std::vector<std::string>{
                                "enable " + std::to_string(service::perm_privacy_feature) + " on",
                                "reply 17 1 1", "broadcast"}));
}

}  // namespace
}  // namespace session
