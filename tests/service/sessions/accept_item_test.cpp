#include "service/sessions/accept_item.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"

namespace service {
namespace {

class one_key_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        if (!text || !key.equals("qx.session_warning.show"))
            return false;
        value = text->c_str();
        return true;
    }
    std::optional<std::string> text;
};

class session_t : public backend_session_t {
public:
    peer_descriptor_t first_descriptor() const override { return first; }
    peer_descriptor_t second_descriptor() const override { return second; }
    uint32_t flag_word() const override { return flags; }
    uint64_t elapsed_time(uint64_t mark, uint64_t) const override { return 3600000000ull + mark; }
    uint64_t item_value() const override { return 77; }
    void end_session(const result_t&) override {}

    peer_descriptor_t first{11, "first", ""};
    peer_descriptor_t second{22, "", "Second"};
    uint32_t flags = 0;
};

struct line_t {
    uint32_t code, client_id;
    std::string name;
    bool flag;
};

class chat_t : public session_chat_t {
public:
    void add_status_line(uint32_t code, uint32_t id, const base::string_t& name,
                         bool flag) override {
        lines.push_back({code, id, name.c_str(), flag});
    }
    void add_received(const base::string_t& t) override { received.push_back(t.c_str()); }
    void add_sent(const base::string_t& t) override { sent.push_back(t.c_str()); }
    void request(uint64_t, uint64_t) override {}
    base::string_t transcript() const override { return "log"; }
    void bind(backend_session_t* s) override { bound = s; }
    void attach() override { attached = true; }
    void detach() override { attached = false; }

    std::vector<line_t> lines;
    std::vector<std::string> received, sent;
    backend_session_t* bound = nullptr;
    bool attached = false;
};

class listener_t : public accept_item_listener_t {
public:
    void on_switch_sides_changed(accept_item_t&) override { calls.push_back("flag"); }
    void on_connection_kind_changed(accept_item_t&) override { calls.push_back("value"); }
    void on_session_time(accept_item_t&) override { calls.push_back("time"); }
    void on_state_changed(accept_item_t&) override { calls.push_back("state"); }
    void on_cipher_changed(accept_item_t&) override { calls.push_back("names"); }
    void on_chat_changed(accept_item_t&, bool incoming) override {
        calls.push_back(incoming ? "chat in" : "chat out");
    }
    void on_transfer_added(accept_item_t&, const prot::packet_ref_t&, uint64_t) override {
        calls.push_back("packet");
    }
    void on_raise_1(accept_item_t&) override { calls.push_back("raise 1"); }
    void on_minimise(accept_item_t&) override { calls.push_back("minimise"); }
    void on_raise_2(accept_item_t&) override { calls.push_back("raise 2"); }
    void on_raise_3(accept_item_t&) override { calls.push_back("raise 3"); }
    void on_session_mark(accept_item_t&) override { calls.push_back("mark"); }
    uint64_t query_decision(accept_item_t&) override { return 5; }
    std::vector<uint64_t> list_own_windows(accept_item_t&) override { return {1, 2}; }
    void on_tab_mark(accept_item_t&, bool) override { calls.push_back("toggled"); }

    std::vector<std::string> calls;
};

struct fixture_t {
    fixture_t() : item(new accept_item_t(store, &session, chat, &listener)) {}
    one_key_store_t store;
    session_t session;
    chat_t chat;
    listener_t listener;
    base::ref_ptr_t<accept_item_t> item;
};

TEST(accept_item_t, request_reads_the_warning_setting) {
    struct case_t {
        std::optional<std::string> setting;
        bool forced;
        int32_t mode;
        uint8_t warning_forced;
    };
    constexpr int32_t none = warning_none;
    constexpr int32_t setting = warning_by_setting;
    constexpr int32_t forced = warning_forced_by_event;
    const case_t cases[] = {
        {"0", false, none, 0},     {"1", false, setting, 0},        {"#1", false, setting, 0},
        {"#a", false, setting, 0}, {"1x", false, none, 0},          {"#G", false, none, 0},
        {"", false, none, 0},      {std::nullopt, false, none, 0},  {"#", false, none, 0},
        {"000", false, none, 0},   {"1x", true, forced, 1},         {"0", true, forced, 1},
        {"1", true, forced, 1},    {std::nullopt, true, forced, 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(missing)") + (c.forced ? " forced" : ""));
        fixture_t f;
        f.store.text = c.setting;
        f.item->on_session_event(session_event_request, c.forced);
        EXPECT_EQ(f.item->warning_mode(), c.mode);
        EXPECT_EQ(f.item->warning_forced(), c.warning_forced);
        EXPECT_EQ(f.item->state(), accept_state_requested);
        EXPECT_EQ(f.item->status_shown(), 1u);
        ASSERT_EQ(f.chat.lines.size(), 1u);
        EXPECT_EQ(f.chat.lines[0].code, uint32_t(chat_request_received));
        EXPECT_EQ(f.chat.lines[0].client_id, 11u);
        EXPECT_EQ(f.chat.lines[0].name, "first");
        EXPECT_EQ(f.listener.calls.back(), "state");
    }
}

TEST(accept_item_t, state_transitions) {
    struct case_t {
        const char* label;
        std::vector<int32_t> kinds;
        int32_t state;
        int32_t mode;
        std::vector<uint32_t> lines;
        bool chat_attached;
    };
    constexpr int32_t request = session_event_request, started = session_event_started,
                      closed = session_event_closed;
    constexpr uint32_t received_line = chat_request_received, started_line = chat_session_started,
                       closed_line = chat_session_closed;
    const case_t cases[] = {
        {"closed before acceptance",
         {request, closed},
         accept_state_closed,
         warning_closed_early,
         {received_line, closed_line},
         false},
        {"closed while running",
         {request, started, closed},
         accept_state_closed,
         warning_none,
         {received_line, started_line, closed_line},
         false},
        {"request again",
         {request, session_event_request_again},
         accept_state_requested,
         warning_none,
         {received_line},
         true},
        {"first event a repeated request",
         {session_event_request_again},
         accept_state_requested,
         warning_by_setting,
         {received_line},
         true},
        {"started again",
         {request, session_event_started_again},
         accept_state_running,
         warning_none,
         {received_line, started_line},
         true},
        {"request kept",
         {request, session_event_request_kept},
         accept_state_requested,
         warning_none,
         {received_line},
         true},
        {"request kept when new",
         {session_event_request_kept},
         accept_state_new,
         warning_none,
         {},
         true},
        // An unknown event becomes the state as it is.
        {"other combination", {7}, 7, warning_none, {}, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        fixture_t f;
        f.store.text = "1";
        for (int32_t k : c.kinds)
            f.item->on_session_event(k, false);
        EXPECT_EQ(f.item->state(), c.state);
        EXPECT_EQ(f.item->warning_mode(), c.mode);
        std::vector<uint32_t> codes;
        for (const line_t& l : f.chat.lines)
            codes.push_back(l.code);
        EXPECT_EQ(codes, c.lines);
        EXPECT_EQ(f.chat.attached, c.chat_attached);
        EXPECT_EQ(f.chat.bound != nullptr, c.chat_attached);
    }
    fixture_t f;
    f.item->on_session_event(session_event_request, false);
    f.item->on_session_event(session_event_started, false);
    EXPECT_EQ(f.chat.lines[1].client_id, 11u);
    EXPECT_FALSE(f.chat.lines[1].flag);
    f.item->on_session_event(session_event_closed, false);
    EXPECT_EQ(f.chat.lines[2].client_id, 22u);
    EXPECT_EQ(f.chat.lines[2].name, "Second");
    EXPECT_TRUE(f.chat.lines[2].flag);
}

TEST(peer_descriptor_t, display_name_falls_back) {
    EXPECT_STREQ((peer_descriptor_t{0, "", ""}).display_name().c_str(), "-");
    EXPECT_STREQ((peer_descriptor_t{42, "", ""}).display_name().c_str(), "42");
    EXPECT_STREQ((peer_descriptor_t{42, "a", ""}).display_name().c_str(), "a");
    EXPECT_STREQ((peer_descriptor_t{42, "a", "b"}).display_name().c_str(), "b");
}

TEST(accept_item_t, vpn_report_writes_a_line_then_tells_the_listener) {
    for (bool started : {true, false}) {
        fixture_t f;
        f.item->report_vpn(started);
        ASSERT_EQ(f.chat.lines.size(), 1u);
        EXPECT_EQ(f.chat.lines[0].code, uint32_t(started ? chat_vpn_started : chat_vpn_stopped));
        EXPECT_EQ(f.chat.lines[0].client_id, 22u);
        EXPECT_EQ(f.listener.calls, (std::vector<std::string>{"state", "chat in"}));
    }
}

TEST(accept_item_t, chat_and_owner_values) {
    fixture_t f;
    f.item->chat_received("hi");
    f.item->chat_sent("yo");
    EXPECT_EQ(f.chat.received, std::vector<std::string>{"hi"});
    EXPECT_EQ(f.chat.sent, std::vector<std::string>{"yo"});
    EXPECT_EQ(f.item->chat_active(), 1u);
    f.item->clear_session();
    f.item->chat_sent("late");
    EXPECT_EQ(f.chat.sent.size(), 1u);
    EXPECT_EQ(f.listener.calls, (std::vector<std::string>{"chat in", "chat out"}));

    f.item->set_time_mark(5, 0);  // no session: elapsed not asked
    EXPECT_EQ(f.item->elapsed(), 0u);
    f.item->set_session(&f.session);
    f.item->set_time_mark(5, 0);
    EXPECT_EQ(f.item->elapsed(), 3600000005ull);
    EXPECT_EQ(f.item->query(), 5u);
    EXPECT_EQ(f.item->query_list().size(), 2u);
    EXPECT_EQ(f.item->item_value(), 77u);
    f.item->set_listener(nullptr);
    EXPECT_EQ(f.item->query(), 0u);
    EXPECT_TRUE(f.item->query_list().empty());
    f.item->set_counter(2);
    EXPECT_EQ(f.item->decrement_counter(), 1);
}

// Each numbered notice of the session reaches its own listener operation;
// a number past them reaches none.
TEST(accept_item_t, notices_reach_their_listener_operations) {
    const std::pair<uint32_t, std::vector<std::string>> cases[] = {
        {0, {"raise 1"}}, {1, {"minimise"}}, {2, {"raise 2"}},
        {3, {"raise 3"}}, {4, {"mark"}},     {5, {}},
    };
    for (const auto& [which, calls] : cases) {
        SCOPED_TRACE(which);
        fixture_t f;
        f.item->notify(which);
        EXPECT_EQ(f.listener.calls, calls);
    }
}

TEST(accept_item_t, group_flags_from_the_flag_word) {
    struct case_t {
        uint32_t flags;
        uint8_t a, b;
    };
    const case_t cases[] = {{0xa, 1, 0}, {0xc8, 0, 1}, {0x2, 0, 0}, {0xca, 1, 1}, {0x48, 0, 0}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.flags);
        one_key_store_t store;
        session_t session;
        session.flags = c.flags;
        chat_t chat;
        base::ref_ptr_t<accept_item_t> item(new accept_item_t(store, &session, chat, nullptr));
        EXPECT_EQ(item->group_flag_a(), c.a);
        EXPECT_EQ(item->group_flag_b(), c.b);
    }
}

}  // namespace
}  // namespace service
