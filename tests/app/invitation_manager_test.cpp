// The invitation lists and the invitation events of a GUI process: what the
// manager keeps in user.conf, what it sends the service and what it tells
// its observers, over a real configuration store and a recording channel.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "app/frontend/invitations.h"
#include "base/config/config_store.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace app {
namespace {

using collab::invitation_t;

base::shared_buffer_t token(uint8_t b) {
    std::vector<uint8_t> bytes(16, b);
    return base::shared_buffer_t::from_bytes(bytes.data(), uint32_t(bytes.size()));
}

std::string hex(const base::shared_buffer_t& b) { return base::to_hex(b).c_str(); }

uint64_t in_an_hour() { return base::now_us() + 3600000000ull; }

invitation_t record(uint32_t id, uint8_t t, uint64_t until, const char* alias = "") {
    invitation_t r(id, token(t), until);
    r.set_alias(alias);
    return r;
}

// The service channel as the manager sees it: keeps the handlers it
// subscribes and the events it sends.
class channel_t final : public prot::packet_source_t, public prot::packet_sink_t {
public:
    void subscribe(const base::prot::packet_handler_t& h) override {
        handlers[h.type()] = h.clone();
    }
    void unsubscribe(const base::prot::packet_handler_t& h) override { handlers.erase(h.type()); }
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t channel) override {
        ASSERT_EQ(packet.type_code(), collab::invitation_msg_t::type_code);
        EXPECT_EQ(send_class, 3);
        EXPECT_EQ(channel, -1);
        const auto& m = static_cast<const collab::invitation_msg_t&>(packet);
        sent.push_back(m.event);
        pictures.push_back(m.picture);
    }
    prot::traffic_stats_t statistics() const override { return {}; }

    // Hands a packet to the subscribed handler; false when none is.
    bool deliver(prot::packet_t* raw) {
        base::ref_ptr_t<prot::packet_t> packet(raw);
        auto it = handlers.find(packet->type_code());
        if (it == handlers.end())
            return false;
        it->second->invoke(*packet);
        return true;
    }
    bool event(uint32_t e, const invitation_t& r) {
        return deliver(new collab::invitation_msg_t(e, r));
    }

    std::map<uint32_t, std::unique_ptr<base::prot::packet_handler_t>> handlers;
    std::vector<uint32_t> sent;
    std::vector<base::shared_buffer_t> pictures;
};

// Every observer call as one word, in order.
class recorder_t final : public invitation_observer_t, public invitation_timer_observer_t {
public:
    void on_invite_sent(const invitation_t&) override { calls.push_back("sent"); }
    void on_invite_received(const invitation_t& r) override {
        calls.push_back("received");
        valid_until = r.valid_until();
    }
    void on_created_accepted(const invitation_t&) override { calls.push_back("created_accepted"); }
    void on_received_accepted(const invitation_t&) override {
        calls.push_back("received_accepted");
    }
    void on_created_canceled(const invitation_t&) override { calls.push_back("created_canceled"); }
    void on_received_canceled(const invitation_t&) override {
        calls.push_back("received_canceled");
    }
    void on_created_rejected(const invitation_t&) override { calls.push_back("created_rejected"); }
    void on_received_rejected(const invitation_t&) override {
        calls.push_back("received_rejected");
    }
    void on_invite_failed(const invitation_t&, uint32_t code) override {
        calls.push_back("failed " + std::to_string(code));
    }
    void on_prepared(const invitation_t&, uint32_t result) override {
        calls.push_back("prepared " + std::to_string(result));
    }
    void on_timeout() override { calls.push_back("timeout"); }
    void on_attached(uint32_t n) override { calls.push_back("attached " + std::to_string(n)); }
    void on_blocking_timer(bool running) override {
        calls.push_back(running ? "blocking on" : "blocking off");
    }
    void on_tick() override { calls.push_back("tick"); }

    std::vector<std::string> calls;
    uint64_t valid_until = 0;
};

// A user's configuration in a temporary user.conf.
struct fixture_t {
    fixture_t() {
        paths.user_conf = dir.file("user.conf").c_str();
        config = std::make_unique<config_t>(3, config_load_user, paths);
    }
    base::config_store_t& store() { return config->store(); }
    std::string value(const char* key) {
        base::string_t v;
        if (!store().get_from(7, key, v, nullptr, nullptr))
            return "<unset>";
        return v.c_str();
    }
    void set(const char* key, const std::string& v) {
        ASSERT_TRUE(store().set_text(7, key, v.c_str()));
    }
    void set_list(const char* key, std::vector<invitation_t> records) {
        set(key, collab::invitation_list_t::encode(records).c_str());
    }
    std::vector<invitation_t> stored(const char* key) {
        return collab::invitation_list_t::decode(value(key).c_str());
    }

    test::temp_dir_t dir;
    config_paths_t paths;
    std::unique_ptr<config_t> config;
    // Outlives the manager, which lets go of it at its end.
    channel_t channel;
};

const char* const profiles_key = "qx.security.permission_profiles.invitation";

TEST(invitation_manager_t, start_and_end_purge_lists_and_orphaned_profiles) {
    fixture_t f;
    f.set_list(collab::created_list_key, {record(1, 1, 5), record(2, 2, in_an_hour())});
    f.set(profiles_key, hex(token(1)) + ":_default;" + hex(token(2)) + ":_default;" +
                            hex(token(9)) + ":_default");
    {
        invitation_manager_t manager(1, f.store(), nullptr);
        ASSERT_EQ(manager.created().count(), 1u);
        EXPECT_EQ(manager.created().records()[0].client_id(), 2u);
        const auto kept = f.stored(collab::created_list_key);
        ASSERT_EQ(kept.size(), 1u) << "the key is rewritten at start";
        EXPECT_EQ(f.value(profiles_key), hex(token(2)) + ":_default")
            << "the expired invitation's and the orphan's profiles go, the used one stays";
        EXPECT_EQ(f.value(collab::received_list_key), "") << "an empty list is written empty";

        // Once the invitation is used up, its profile goes at the end.
        EXPECT_TRUE(manager.redeem(token(2), 2));
    }
    EXPECT_EQ(f.value(profiles_key), "");
    EXPECT_EQ(f.value(collab::created_list_key), "");
}

TEST(invitation_manager_t, a_list_follows_its_key_as_another_process_writes_it) {
    fixture_t f;
    invitation_manager_t manager(1, f.store(), nullptr);
    ASSERT_EQ(manager.created().count(), 0u);
    f.set_list(collab::created_list_key, {record(4, 4, in_an_hour())});
    ASSERT_EQ(manager.created().count(), 1u) << "reloaded on the change";
    EXPECT_EQ(manager.received().count(), 0u) << "the other list is not touched";
    // A token the front end created a moment ago can be redeemed at once.
    EXPECT_TRUE(manager.redeem(token(4), 4));
    EXPECT_TRUE(f.stored(collab::created_list_key).empty());
}

TEST(invitation_manager_t, redeem_uses_up_only_the_first_valid_record_of_that_client) {
    fixture_t f;
    invitation_manager_t manager(1, f.store(), nullptr);
    // Written after the start, so the expired record is still there.
    f.set_list(collab::created_list_key,
               {record(10, 1, in_an_hour()), record(11, 2, 5), record(12, 3, in_an_hour()),
                record(13, 3, in_an_hour())});
    const struct {
        const char* name;
        uint8_t token;
        uint32_t client;
        bool redeemed;
        size_t left;
    } rows[] = {
        {"right token, another client", 1, 99, false, 4},
        {"expired", 2, 11, false, 4},
        {"unknown token", 7, 10, false, 4},
        {"second of two with one token is not looked at", 3, 13, false, 4},
        {"right token and client", 1, 10, true, 3},
        {"the same token again", 1, 10, false, 3},
        {"first of two with one token", 3, 12, true, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(manager.redeem(token(r.token), r.client), r.redeemed);
        EXPECT_EQ(f.stored(collab::created_list_key).size(), r.left);
    }
}

TEST(invitation_manager_t, attaching_tells_the_received_count_and_starts_the_timer_when_needed) {
    {
        fixture_t f;
        invitation_manager_t manager(2, f.store(), nullptr);
        channel_t& channel = f.channel;
        recorder_t rec;
        manager.add_event_observer(&rec);
        manager.attach(channel, channel);
        EXPECT_TRUE(channel.sent.empty()) << "both lists empty";
        EXPECT_EQ(rec.calls, std::vector<std::string>{"attached 0"});
        EXPECT_EQ(channel.handlers.size(), 2u);
        manager.detach();
        EXPECT_EQ(channel.sent, std::vector<uint32_t>{16}) << "nothing active: the timer stops";
        EXPECT_TRUE(channel.handlers.empty());
        manager.remove_event_observer(&rec);
    }
    {
        fixture_t f;
        invitation_manager_t manager(2, f.store(), nullptr);
        f.set_list(collab::created_list_key, {record(1, 1, 5)});
        f.set_list(collab::received_list_key, {record(2, 2, in_an_hour()), record(3, 3, 5)});
        channel_t& channel = f.channel;
        recorder_t rec;
        manager.add_event_observer(&rec);
        manager.attach(channel, channel);
        EXPECT_EQ(channel.sent, std::vector<uint32_t>{15});
        EXPECT_EQ(rec.calls, std::vector<std::string>{"attached 2"});
        channel.sent.clear();
        manager.stop_timer_if_idle();
        EXPECT_TRUE(channel.sent.empty()) << "one received invitation is still valid";
        manager.remove_event_observer(&rec);
    }
}

TEST(invitation_manager_t, timer_requests_without_a_channel_send_nothing) {
    fixture_t f;
    test::trace_capture_t trace;
    invitation_manager_t manager(2, f.store(), nullptr);
    manager.start_timer();
    manager.stop_timer_if_idle();
    EXPECT_EQ(trace.count("no service channel"), 1u);
    EXPECT_EQ(trace.count("without a service channel"), 1u);
}

TEST(invitation_manager_t, actions_send_their_event_with_the_picture) {
    fixture_t f;
    invitation_manager_t manager(1, f.store(), nullptr);
    channel_t& channel = f.channel;
    manager.attach(channel, channel);
    const base::shared_buffer_t picture = token(0x50);
    const invitation_t r = record(5, 5, in_an_hour());
    manager.send(r, picture);
    manager.prepare(r, picture);
    manager.accept(r);
    manager.reject(r);
    manager.cancel(r);
    manager.ask_blocking_timer();
    manager.start_blocking_timer();  // mode 1: not sent
    manager.expire();
    EXPECT_EQ(channel.sent, (std::vector<uint32_t>{1, 19, 2, 3, 4, 21, 18}));
    EXPECT_EQ(channel.pictures[0], picture);
    EXPECT_EQ(channel.pictures[1], picture);
    EXPECT_EQ(channel.pictures[2].size(), 0u);
}

// The service's events: which list changes, who is told, what is sent.
TEST(invitation_manager_t, service_events_update_the_lists_and_tell_the_observers) {
    struct row_t {
        const char* name;
        uint32_t event;
        uint8_t token;  // of the packet; the lists hold created 1 and received 2
        std::vector<std::string> calls;
        size_t created, received;  // in mode 2
        std::vector<uint32_t> sent;
    };
    const row_t rows[] = {
        {"sent", 6, 7, {"sent"}, 2, 1, {15}},
        {"received", 7, 7, {"received"}, 1, 2, {15}},
        {"created canceled", 9, 1, {"created_canceled"}, 0, 1, {}},
        {"received canceled", 10, 2, {"received_canceled"}, 1, 0, {}},
        {"received canceled, unknown token", 10, 7, {}, 1, 1, {}},
        {"created accepted", 11, 1, {"created_accepted"}, 0, 1, {15}},
        {"received accepted", 12, 2, {"received_accepted"}, 1, 0, {15}},
        {"created rejected", 13, 1, {"created_rejected"}, 0, 1, {}},
        {"created rejected, unknown token", 13, 7, {}, 1, 1, {}},
        {"received rejected", 14, 2, {"received_rejected"}, 1, 0, {}},
        {"timeout", 18, 7, {"timeout"}, 1, 1, {}},
        {"unknown event", 40, 1, {}, 1, 1, {}},
    };
    for (uint32_t mode : {1u, 2u}) {
        for (const row_t& r : rows) {
            SCOPED_TRACE(std::string(r.name) + " in mode " + std::to_string(mode));
            fixture_t f;
            f.set_list(collab::created_list_key, {record(20, 1, in_an_hour())});
            f.set_list(collab::received_list_key, {record(30, 2, in_an_hour())});
            invitation_manager_t manager(mode, f.store(), nullptr);
            channel_t& channel = f.channel;
            recorder_t rec;
            manager.add_event_observer(&rec);
            manager.attach(channel, channel);
            rec.calls.clear();
            channel.sent.clear();
            ASSERT_TRUE(channel.event(r.event, record(40, r.token, 1)));
            EXPECT_EQ(rec.calls, r.calls);
            EXPECT_EQ(channel.sent, r.sent);
            const size_t created = mode == 2 ? r.created : 1, received = mode == 2 ? r.received : 1;
            EXPECT_EQ(manager.created().count(), created);
            EXPECT_EQ(manager.received().count(), received);
            EXPECT_EQ(f.stored(collab::created_list_key).size(), created) << "saved";
            EXPECT_EQ(f.stored(collab::received_list_key).size(), received) << "saved";
            manager.remove_event_observer(&rec);
        }
    }
}

TEST(invitation_manager_t, canceling_or_rejecting_the_last_active_invitation_stops_the_timer) {
    fixture_t f;
    f.set_list(collab::created_list_key, {record(20, 1, in_an_hour())});
    invitation_manager_t manager(2, f.store(), nullptr);
    channel_t& channel = f.channel;
    manager.attach(channel, channel);
    channel.sent.clear();
    ASSERT_TRUE(channel.event(9, record(20, 1, 0)));
    EXPECT_EQ(channel.sent, std::vector<uint32_t>{16});
}

TEST(invitation_manager_t, a_received_invitation_is_valid_for_120_seconds_from_its_arrival) {
    fixture_t f;
    invitation_manager_t manager(2, f.store(), nullptr);
    channel_t& channel = f.channel;
    recorder_t rec;
    manager.add_event_observer(&rec);
    manager.attach(channel, channel);
    for (uint64_t claimed : {uint64_t(0), uint64_t(5), in_an_hour() * 10}) {
        SCOPED_TRACE(claimed);
        const uint64_t before = base::now_us();
        ASSERT_TRUE(channel.event(7, record(9, 9, claimed)));
        const uint64_t after = base::now_us();
        EXPECT_GE(rec.valid_until, before + 120000000ull);
        EXPECT_LE(rec.valid_until, after + 120000000ull);
        const auto stored = f.stored(collab::received_list_key);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back().valid_until(), rec.valid_until);
    }
    manager.remove_event_observer(&rec);
}

TEST(invitation_manager_t,
     failures_remove_the_created_invitation_and_timer_events_reach_their_lists) {
    fixture_t f;
    f.set_list(collab::created_list_key, {record(20, 1, in_an_hour())});
    invitation_manager_t manager(2, f.store(), nullptr);
    channel_t& channel = f.channel;
    recorder_t events, blocking, ticks;
    manager.add_event_observer(&events);
    manager.add_blocking_timer_observer(&blocking);
    manager.add_timer_observer(&ticks);
    manager.attach(channel, channel);
    events.calls.clear();

    ASSERT_TRUE(channel.deliver(new collab::invitation_event_msg_t(1, 0, record(20, 1, 0))));
    EXPECT_TRUE(events.calls.empty()) << "failure code 0 is no failure";
    EXPECT_EQ(manager.created().count(), 1u);
    ASSERT_TRUE(channel.deliver(new collab::invitation_event_msg_t(1, 2, record(20, 1, 0))));
    EXPECT_EQ(events.calls, std::vector<std::string>{"failed 2"});
    EXPECT_EQ(manager.created().count(), 0u);

    ASSERT_TRUE(channel.event(17, invitation_t()));
    ASSERT_TRUE(channel.event(22, invitation_t()));
    ASSERT_TRUE(channel.event(23, invitation_t()));
    EXPECT_EQ(ticks.calls, std::vector<std::string>{"tick"});
    EXPECT_EQ(blocking.calls, (std::vector<std::string>{"blocking on", "blocking off"}));
    EXPECT_EQ(events.calls.size(), 1u) << "timer events go to their own observers only";
    manager.remove_event_observer(&events);
    manager.remove_blocking_timer_observer(&blocking);
    manager.remove_timer_observer(&ticks);
}

TEST(invitation_manager_t, preparation_results_pass_the_duplicate_and_access_checks) {
    struct row_t {
        const char* name;
        const char* acl_enabled;
        const char* acl_list;
        uint32_t client;
        const char* alias;
        uint32_t result;  // the service's
        uint32_t mode;
        uint32_t told;
        std::vector<uint32_t> sent;
    };
    const row_t rows[] = {
        {"access list off", "false", "", 5, "", 0, 2, 0, {}},
        {"already created, even expired: no access check", "true", "", 20, "", 0, 2, 3, {}},
        {"alias matches a pattern", "true", "alice*:1", 5, "Alice-PC", 0, 2, 0, {}},
        {"pattern case", "true", "ALICE*:1", 5, "alice-pc", 0, 2, 0, {}},
        {"ID equals an entry", "true", "123:1", 123, "", 0, 2, 0, {}},
        {"ID only starts like an entry", "true", "123:1", 1234, "", 0, 2, 2, {}},
        {"star without alias", "true", "*:1", 7, "", 0, 2, 0, {}},
        {"no entry matches", "true", "bob:1", 7, "alice", 0, 2, 2, {}},
        {"offline target starts the blocking timer", "false", "", 5, "", 5, 2, 5, {20}},
        {"unknown target starts the blocking timer", "false", "", 5, "", 6, 2, 6, {20}},
        {"not in mode 1", "false", "", 5, "", 6, 1, 6, {}},
        {"refused by the access list: no blocking", "true", "bob:1", 5, "", 6, 2, 2, {}},
        {"duplicate: no blocking", "false", "", 20, "", 6, 2, 3, {}},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        fixture_t f;
        invitation_manager_t manager(r.mode, f.store(), nullptr);
        f.set_list(collab::created_list_key, {record(20, 1, 5)});
        f.set("qx.security.acl_enabled", r.acl_enabled);
        f.set("qx.security.acl_list", r.acl_list);
        channel_t& channel = f.channel;
        recorder_t prepared, events;
        manager.add_prepare_observer(&prepared);
        manager.add_event_observer(&events);
        manager.attach(channel, channel);
        channel.sent.clear();
        events.calls.clear();
        ASSERT_TRUE(channel.deliver(
            new collab::invitation_event_msg_t(0, r.result, record(r.client, 9, 0, r.alias))));
        EXPECT_EQ(prepared.calls, std::vector<std::string>{"prepared " + std::to_string(r.told)});
        EXPECT_TRUE(events.calls.empty());
        EXPECT_EQ(channel.sent, r.sent);
        manager.remove_prepare_observer(&prepared);
        manager.remove_event_observer(&events);
    }
}

TEST(invitation_manager_t, a_malformed_access_switch_is_logged_and_the_result_still_told) {
    fixture_t f;
    test::trace_capture_t trace;
    invitation_manager_t manager(2, f.store(), nullptr);
    f.set("qx.security.acl_enabled", "maybe");
    f.set("qx.security.acl_list", "bob:1");
    channel_t& channel = f.channel;
    recorder_t prepared;
    manager.add_prepare_observer(&prepared);
    manager.attach(channel, channel);
    ASSERT_TRUE(channel.deliver(new collab::invitation_event_msg_t(0, 0, record(5, 9, 0, "x"))));
    EXPECT_EQ(prepared.calls, std::vector<std::string>{"prepared 0"});
    EXPECT_EQ(trace.count("qx.security.acl_enabled unreadable"), 1u);
    manager.remove_prepare_observer(&prepared);
}

// An observer that leaves from its own call must not upset the pass.
TEST(invitation_manager_t, an_observer_may_remove_itself_while_told) {
    fixture_t f;
    invitation_manager_t manager(2, f.store(), nullptr);
    struct leaving_t final : invitation_observer_t {
        invitation_manager_t* manager = nullptr;
        int calls = 0;
        void on_timeout() override {
            ++calls;
            manager->remove_event_observer(this);
        }
    } a, b;
    a.manager = b.manager = &manager;
    manager.add_event_observer(&a);
    manager.add_event_observer(&b);
    channel_t& channel = f.channel;
    manager.attach(channel, channel);
    ASSERT_TRUE(channel.event(18, invitation_t()));
    ASSERT_TRUE(channel.event(18, invitation_t()));
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
}

}  // namespace
}  // namespace app
