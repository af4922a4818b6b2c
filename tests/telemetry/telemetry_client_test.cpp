// The GUI processes' usage-event client: the feature switch, the stamps of
// each event, once events, the user tag, and the consent record it keeps
// in user.conf and reports.
#include "telemetry/telemetry_client.h"

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace telemetry {
namespace {

using test::event_sink_t;
using test::layered_store_t;

constexpr const char* consent_key = "qx.telemetry.consent";

class fixed_clock_client_t : public telemetry_t {
public:
    uint64_t now = 1'700'000'000'000'000ull;

protected:
    uint64_t now_us() const override { return now; }
};

struct client_fixture_t : ::testing::Test {
    client_fixture_t() {
        store.layers[1]["qx.features.telemetry"] = "true";
        store.layers[1][consent_key] = "0";
    }
    layered_store_t store;
    event_sink_t sink;
    fixed_clock_client_t client;
};

TEST(telemetry_t, the_feature_switch_reads_only_true_t_and_one_as_on) {
    const struct {
        const char* text;
        bool on;
    } cases[] = {{"true", true}, {"t", true},    {"1", true},   {"#1", true},
                 {"2", false},   {"yes", false}, {"", false},   {"false", false},
                 {"f", false},   {"0", false},   {"#2", false}, {"TRUE", false}};
    for (const auto& c : cases) {
        layered_store_t store;
        store.layers[1]["qx.features.telemetry"] = c.text;
        store.layers[1][consent_key] = "0";
        event_sink_t sink;
        telemetry_t client;
        client.attach(&sink, &store);
        client.log_event(category_feature, "chat", "");
        EXPECT_EQ(client.enabled(), c.on) << c.text;
        EXPECT_EQ(sink.events.size(), c.on ? 1u : 0u) << c.text;
    }
    // A missing switch is off, and nothing is bound.
    layered_store_t bare;
    event_sink_t sink;
    telemetry_t client;
    client.attach(&sink, &bare);
    EXPECT_FALSE(client.enabled());
    EXPECT_EQ(client.set_consent(1), 0u);
    EXPECT_TRUE(bare.writes.empty());
}

TEST_F(client_fixture_t, an_event_carries_its_stamps_and_the_consent_value) {
    store.layers[7][consent_key] = "0,0,5,1";
    client.attach(&sink, &store);
    client.now = 42;
    client.log_event(0x0203, "about_panel", " detail = sp_about ");
    ASSERT_EQ(sink.events.size(), 1u);
    const test::sent_event_t& s = sink.events[0];
    EXPECT_EQ(s.event.time_us, 42u);
    EXPECT_EQ(s.event.seq, 1u);
    EXPECT_EQ(s.event.cid, 0u);
    EXPECT_EQ(s.event.user_tag, 0u);
    EXPECT_EQ(s.event.process_tag, client.process_tag());
    EXPECT_NE(s.event.process_tag, 0u);
    EXPECT_EQ(s.event.category, 3u);
    EXPECT_EQ(s.event.subcategory, 2u);
    EXPECT_STREQ(s.event.name.c_str(), "about_panel");
    EXPECT_STREQ(s.event.params.c_str(), "{\n\"detail\":\"sp_about\"\n}");
    EXPECT_EQ(s.consent, 1u);
    EXPECT_EQ(client.consent(), 1u);
}

TEST_F(client_fixture_t, sequence_numbers_start_at_one_and_wrap_at_65536) {
    client.attach(&sink, &store);
    for (uint32_t i = 0; i < 65537; ++i)
        client.log_event(category_feature, "x", "");
    ASSERT_EQ(sink.events.size(), 65537u);
    EXPECT_EQ(sink.events[0].event.seq, 1u);
    EXPECT_EQ(sink.events[65534].event.seq, 65535u);
    EXPECT_EQ(sink.events[65535].event.seq, 0u);
    EXPECT_EQ(sink.events[65536].event.seq, 1u);
}

TEST_F(client_fixture_t, events_without_a_channel_are_dropped_but_numbered) {
    client.attach(nullptr, &store);
    client.log_event(category_feature, "x", "");
    client.attach(&sink, &store);
    client.log_event(category_feature, "y", "");
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].event.seq, 2u);
}

TEST_F(client_fixture_t, concurrent_events_get_distinct_numbers) {
    client.attach(&sink, &store);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                client.log_event(category_feature, "x", "");
        });
    for (std::thread& t : threads)
        t.join();
    std::set<uint16_t> seqs;
    for (const auto& s : sink.events)
        seqs.insert(s.event.seq);
    EXPECT_EQ(seqs.size(), 800u);
}

TEST_F(client_fixture_t, once_events_go_once_per_name_and_pair_while_on) {
    // Before attach the client is off: a once event then is not used up.
    client.log_event_once(category_feature, "file_manager", "");
    client.attach(&sink, &store);
    client.log_event_once(category_feature, "file_manager", "");
    client.log_event_once(category_feature, "file_manager", "a=1");
    client.log_event_once(category_panel, "file_manager", "");
    base::telemetry_params_t on;
    on.add("enabled", 1u);
    client.log_event_once(category_feature, "audio", on);
    client.log_event_once(category_feature, "audio", "enabled=0");
    ASSERT_EQ(sink.names(), (std::vector<std::string>{"file_manager", "file_manager", "audio"}));
    EXPECT_STREQ(sink.events[2].event.params.c_str(), "{\n\"enabled\":\"1\"\n}");

    telemetry_t second;  // another process sends its own
    event_sink_t second_sink;
    second.attach(&second_sink, &store);
    second.log_event_once(category_feature, "file_manager", "");
    EXPECT_EQ(second_sink.events.size(), 1u);
}

TEST(telemetry_t, user_tags_are_the_first_two_digest_bytes_low_first) {
    EXPECT_EQ(telemetry_t::user_tag_of(""), 45283u);
    // SHA-256("alice") begins 2b d8.
    EXPECT_EQ(telemetry_t::user_tag_of("alice"), 0xd82bu);
}

TEST(telemetry_consent_t, consent_texts_parse_by_their_rules) {
    const struct {
        const char* text;
        telemetry_consent_t record;
    } good[] = {
        {"5", {5, 0, 0, 0}},
        {"1,2,3,4", {1, 2, 3, 4}},
        {"1,,2", {1, 2, 0, 0}},
        {"#10,#ff,000,1", {16, 255, 0, 1}},
        {"0,4660,17abc,1", {0, 4660, 17, 1}},
        {"1,2,3,4,5,6", {1, 2, 3, 4}},
        {",,7", {7, 0, 0, 0}},
    };
    for (const auto& c : good) {
        EXPECT_EQ(telemetry_consent_t::parse(c.text), c.record) << c.text;
        // The text form reads back as the same record.
        EXPECT_EQ(telemetry_consent_t::parse(c.record.to_text()), c.record) << c.text;
    }
    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"", "String conversion error: \"\" -> uint32_t"},
        {",,", "String conversion error: \",,\" -> uint32_t"},
        {"abc", "String conversion error: \"abc\" -> uint32_t"},
        {"#xyz", "String conversion error: \"#xyz\" -> uint32_t"},
        {"1,70000", "String conversion error: \"70000\" -> uint16_t"},
        {"1,2,abc", "String conversion error: \"abc\" -> uint64_t"},
        {"1,2,99999999999999999999",
         "String conversion error: \"99999999999999999999\" -> uint64_t"},
        {"1,2,3,-1", "String conversion error: \"-1\" -> uint32_t"},
    };
    for (const auto& c : bad) {
        try {
            telemetry_consent_t::parse(c.text);
            ADD_FAILURE() << c.text << " parsed";
        } catch (const base::strconv_exception_t& e) {
            EXPECT_STREQ(e.message().c_str(), c.message) << c.text;
        }
    }
    EXPECT_STREQ((telemetry_consent_t{0, 4660, 123, 1}).to_text().c_str(), "0,4660,123,1");
}

TEST_F(client_fixture_t, a_record_of_another_user_is_taken_over_then_reported) {
    store.layers[7][consent_key] = "0,99,555,1";
    client.attach_user(&sink, "alice", &store);
    const uint16_t tag = telemetry_t::user_tag_of("alice");
    const std::string moved = "0," + std::to_string(tag) + ",555,1";
    EXPECT_EQ(store.at(7, consent_key), moved);
    ASSERT_EQ(sink.names(), (std::vector<std::string>{"user config moved", "consent_update"}));
    EXPECT_EQ(sink.events[0].event.category, 3u);
    EXPECT_EQ(sink.events[0].event.subcategory, 1u);
    EXPECT_EQ(sink.events[1].event.category, 255u);
    EXPECT_EQ(sink.events[1].event.subcategory, 0u);
    EXPECT_EQ(std::string(sink.events[1].event.params.c_str()),
              "{\n\"consent\":\"" + moved + "\"\n}");
    EXPECT_EQ(sink.events[1].event.user_tag, tag);

    // The same user again: only the report.
    event_sink_t again;
    telemetry_t next;
    next.attach_user(&again, "alice", &store);
    EXPECT_EQ(again.names(), std::vector<std::string>{"consent_update"});
}

TEST_F(client_fixture_t, a_process_without_a_user_tag_never_reports_its_consent) {
    store.layers[7][consent_key] = "0,99,555,1";
    client.attach(&sink, &store);
    EXPECT_TRUE(sink.events.empty());
    EXPECT_EQ(store.at(7, consent_key), "0,99,555,1");
    EXPECT_EQ(client.set_consent(0), 1u);
    EXPECT_TRUE(sink.events.empty());
}

TEST_F(client_fixture_t, set_consent_writes_user_conf_and_reports_the_record) {
    EXPECT_EQ(client.set_consent(1), 0u);  // before attach: nothing
    EXPECT_TRUE(store.writes.empty());

    client.attach_user(&sink, "alice", &store);
    const std::string tag = std::to_string(telemetry_t::user_tag_of("alice"));
    sink.events.clear();
    client.now = 777;
    EXPECT_EQ(client.set_consent(1), 0u);
    EXPECT_EQ(store.at(7, consent_key), "0," + tag + ",777,1");
    EXPECT_EQ(client.consent(), 1u);
    ASSERT_EQ(sink.names(), std::vector<std::string>{"consent_update"});
    EXPECT_EQ(std::string(sink.events[0].event.params.c_str()),
              "{\n\"consent\":\"0," + tag + ",777,1\"\n}");
    EXPECT_EQ(sink.events[0].consent, 1u);

    client.log_event(category_feature, "chat", "");
    EXPECT_EQ(sink.events.back().consent, 1u);
    EXPECT_EQ(client.set_consent(0), 1u);
    EXPECT_EQ(sink.events.back().consent, 0u);

    client.detach();
    EXPECT_EQ(client.set_consent(1), 0u);
    EXPECT_EQ(store.at(7, consent_key), "0," + tag + ",777,0");
    // Detached: events still go out.
    client.log_event(category_stopped, "Frontend", "");
    EXPECT_STREQ(sink.events.back().event.name.c_str(), "Frontend");
}

TEST_F(client_fixture_t, a_change_in_any_layer_reaches_the_consent_and_bad_texts_are_ignored) {
    client.attach_user(&sink, "alice", &store);
    EXPECT_EQ(client.consent(), 0u);
    EXPECT_TRUE(store.set_text(9, consent_key, "0,1,2,1"));
    EXPECT_EQ(client.consent(), 1u);
    EXPECT_TRUE(store.set_text(9, consent_key, "1,70000"));
    EXPECT_EQ(client.consent(), 1u);
    client.detach();
    EXPECT_TRUE(store.watchers.empty());
    EXPECT_TRUE(store.set_text(9, consent_key, "0,1,2,0"));
    EXPECT_EQ(client.consent(), 1u);
}

TEST_F(client_fixture_t, a_malformed_stored_record_fails_the_attach) {
    store.layers[7][consent_key] = "#xyz";
    EXPECT_THROW(client.attach_user(&sink, "alice", &store), base::strconv_exception_t);
}

TEST_F(client_fixture_t, another_store_can_be_bound_for_the_consent) {
    layered_store_t other;
    other.layers[1]["qx.features.telemetry"] = "1";
    other.layers[7][consent_key] = "0,5,6,3";
    EXPECT_EQ(client.bind_consent(&other), 3u);
    EXPECT_TRUE(other.watchers.empty());
    // set_consent_with reads the other store's switch and follows its key.
    EXPECT_EQ(client.set_consent_with(1, &other), 3u);
    EXPECT_EQ(other.watchers.size(), 1u);
    EXPECT_EQ(client.consent(), 1u);
    client.detach();  // `other` goes before the client
}

}  // namespace
}  // namespace telemetry
