// The service's telemetry component between GUI events and the telemetry
// server: what it sends when, under which consent, and what the server's
// answers change. Requests are caught where the relay connection would
// take them; the wall clock is the test's.
#include "telemetry/telemetry_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "telemetry/telemetry_packets.h"
#include "tests/support/trace_capture.h"
#include "tests/telemetry/telemetry_fakes.h"

namespace telemetry {
namespace {

using event_ref_t = base::ref_ptr_t<telemetry_event_t>;

constexpr uint16_t alice = 4660;
constexpr uint16_t bob = 77;

struct service_fixture_t : ::testing::Test {
    service_fixture_t() {
        auto& d = store.layers[1];
        d["qx.features.telemetry"] = "true";
        d["qx.vexnet.id"] = "12345";
        d["qx.telemetry.last_cid"] = "12345";
        d["qx.telemetry.unacked_consents"] = "";
        d["qx.telemetry.active_consents"] = "";
        d["qx.telemetry.mode"] = "1";
        component.set_clock([this] { return now; });
    }
    void start() {
        component.start_with(
            [this](const base::ref_ptr_t<telemetry_request_pkt_t>& r) { sent.push_back(r); },
            &store);
    }

    // A GUI process's event (process tag 9).
    event_ref_t gui_event(uint16_t pair, const char* name, uint16_t user = alice,
                          const base::telemetry_params_t& params = {}) {
        event_ref_t e(new telemetry_event_t());
        e->time_us = now;
        e->user_tag = user;
        e->process_tag = 9;
        e->category = category_of(pair);
        e->subcategory = subcategory_of(pair);
        e->name = name;
        e->params = params.to_json();
        return e;
    }
    void consent(uint16_t user, uint32_t value) {
        const telemetry_consent_t record{0, user, now, value};
        component.handle_event(gui_event(category_control, "consent_update", user,
                                         base::telemetry_params_t("consent", record.to_text())),
                               value);
    }
    void settings(std::vector<telemetry_rule_t> rules) {
        telemetry_response_pkt_t r;
        r.kind = telemetry_response_pkt_t::kind_settings;
        r.rules = std::move(rules);
        component.on_response(r);
    }
    void acknowledge_batch() {
        telemetry_response_pkt_t r;
        r.kind = telemetry_response_pkt_t::kind_batch_acknowledged;
        component.on_response(r);
    }
    // What went out since the last look: "hello", "consents N", or a
    // batch as its event names joined by ','.
    std::vector<std::string> take_sent() {
        std::vector<std::string> out;
        for (const auto& r : sent) {
            switch (r->kind) {
            case telemetry_request_pkt_t::kind_hello: out.push_back("hello"); break;
            case telemetry_request_pkt_t::kind_consents:
                out.push_back("consents " + std::to_string(r->consents.size()));
                break;
            default: {
                std::string names;
                base::prot::data_reader_be_t reader(r->batch.data(), r->batch.size());
                while (reader.remaining() != 0 && !reader.failed()) {
                    telemetry_event_t e;
                    e.read(reader);
                    names += (names.empty() ? "" : ",") + std::string(e.name.c_str());
                }
                out.push_back("batch " + names);
            }
            }
        }
        sent.clear();
        return out;
    }
    // Alice consents, the server answers the hello with `rules`.
    void consented_and_set(std::vector<telemetry_rule_t> rules) {
        start();
        consent(alice, 1);
        settings(std::move(rules));
        take_sent();
    }

    test::layered_store_t store;
    uint64_t now = 1'000'000'000;
    telemetry_service_t component;
    std::vector<base::ref_ptr_t<telemetry_request_pkt_t>> sent;
};

using strings_t = std::vector<std::string>;
const telemetry_rule_t features_for_consent_1 = {1, 3, 0, 1, 1};

TEST_F(service_fixture_t, nothing_leaves_before_a_consent) {
    start();
    component.handle_event(gui_event(category_feature, "chat"), 1);
    component.handle_event(gui_event(category_control, "do_tel_check", 0), 0);
    component.logoff();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(component.state(), 1);
    EXPECT_EQ(component.pending(), 0u);
}

TEST_F(service_fixture_t, the_first_consent_says_hello_and_events_follow_the_rules) {
    start();
    consent(alice, 1);
    EXPECT_EQ(take_sent(), (strings_t{"hello", "consents 1"}));
    EXPECT_EQ(component.state(), 2);
    component.handle_event(gui_event(category_feature, "chat"), 1);
    // "login", then the event, each once.
    EXPECT_EQ(component.pending(), 2u);
    settings({features_for_consent_1});
    EXPECT_EQ(component.state(), 3);
    EXPECT_TRUE(component.server_enabled_sending());
    component.handle_event(gui_event(category_started, "Frontend"), 1);  // no rule
    component.logoff();
    EXPECT_EQ(take_sent(), (strings_t{"batch login,chat,logoff"}));
    EXPECT_TRUE(component.batch_in_flight());
}

TEST_F(service_fixture_t, without_a_rule_only_the_systems_own_events_pass) {
    consented_and_set({});
    component.handle_event(gui_event(category_feature, "chat"), 1);
    component.logoff();
    EXPECT_EQ(take_sent(), (strings_t{"batch login,logoff"}));
}

TEST_F(service_fixture_t, the_hello_carries_the_largest_consent) {
    start();
    consent(bob, 3);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0]->hello.consent, 3u);
}

TEST_F(service_fixture_t, an_event_of_a_user_without_consent_is_dropped) {
    consented_and_set({{1, 3, 0, 1, 0}});
    component.handle_event(gui_event(category_feature, "chat", bob), 0);
    component.handle_event(gui_event(category_feature, "print", alice), 1);
    component.logoff();
    EXPECT_EQ(take_sent(), (strings_t{"batch login,print,logoff"}));
}

TEST_F(service_fixture_t, the_queue_keeps_the_newest_250) {
    start();
    consent(alice, 1);
    take_sent();
    for (int i = 0; i < 250; ++i)
        component.handle_event(gui_event(category_feature, ("e" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(component.pending(), 250u);  // "login" went first
    settings({features_for_consent_1});
    component.logoff();
    const strings_t out = take_sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("batch e0,e1,", 0), 0u) << out[0].substr(0, 40);
    EXPECT_NE(out[0].find(",e249,logoff"), std::string::npos);
}

TEST_F(service_fixture_t, a_check_with_a_full_queue_says_hello_again) {
    start();
    consent(alice, 1);
    take_sent();
    while (component.pending() < 249)
        component.handle_event(gui_event(category_feature, "x"), 1);
    component.handle_event(gui_event(category_control, "do_tel_check", 0), 0);
    EXPECT_EQ(take_sent(), strings_t{});
    component.handle_event(gui_event(category_feature, "x"), 1);
    ASSERT_EQ(component.pending(), 250u);
    component.handle_event(gui_event(category_control, "do_tel_check", 0), 0);
    EXPECT_EQ(take_sent(), strings_t{"hello"});
}

TEST_F(service_fixture_t, ack_pls_goes_only_after_six_seconds_without_an_answer) {
    consented_and_set({features_for_consent_1});
    component.handle_event(gui_event(category_feature, "chat"), 1);
    component.logoff();  // the batch leaves at `now`
    take_sent();
    const uint64_t sent_at = now;
    now = sent_at + 6'000'000;
    component.handle_event(gui_event(category_control, "do_tel_check", 0), 0);
    EXPECT_EQ(take_sent(), strings_t{});
    now += 1;
    component.handle_event(gui_event(category_control, "do_tel_check", 0), 0);
    EXPECT_EQ(take_sent(), strings_t{"batch ack_pls"});
    acknowledge_batch();
    now += 10'000'000;
    component.handle_event(gui_event(category_control, "do_tel_check", 0), 0);
    EXPECT_EQ(take_sent(), strings_t{});
}

TEST_F(service_fixture_t, withdrawing_the_last_consent_says_so_once_and_then_nothing) {
    consented_and_set({features_for_consent_1});
    now += 2'000'000;
    consent(alice, 0);
    EXPECT_EQ(take_sent(), (strings_t{"batch telemetry_disabled", "consents 2"}));
    component.handle_event(gui_event(category_feature, "chat"), 1);
    component.handle_event(gui_event(category_control, "do_tel_check", 0), 0);
    component.logoff();
    consent(alice, 0);  // the same again: nothing
    EXPECT_EQ(take_sent(), strings_t{});
}

TEST_F(service_fixture_t, a_consent_update_records_what_the_event_says) {
    consented_and_set({});
    const size_t unacked = component.consents()->unacked().size();
    consent(alice, 1);  // unchanged: nothing
    EXPECT_EQ(component.consents()->unacked().size(), unacked);
    EXPECT_TRUE(sent.empty());
    // A record short of fields counts as no consent for that user.
    now += 2'000'000;
    component.handle_event(gui_event(category_control, "consent_update", alice,
                                     base::telemetry_params_t("consent", "0,1")),
                           1);
    EXPECT_FALSE(component.consents()->has_active());
    ASSERT_EQ(component.consents()->unacked().size(), unacked + 1);
    EXPECT_EQ(component.consents()->unacked().back(), (telemetry_consent_t{12345, alice, now, 0}));
    EXPECT_EQ(take_sent(), (strings_t{"batch telemetry_disabled", "consents 2"}));
    // A bad number is logged and changes nothing.
    ::test::trace_capture_t trace;
    component.handle_event(gui_event(category_control, "consent_update", bob,
                                     base::telemetry_params_t("consent", "0,1,2,#zz")),
                           1);
    EXPECT_EQ(component.consents()->unacked().size(), unacked + 1);
    EXPECT_TRUE(trace.contains("#zz")) << trace.contents();
}

TEST_F(service_fixture_t, unacknowledged_consents_go_100_at_a_time_at_most_once_a_second) {
    std::string records;
    for (int i = 0; i < 101; ++i)
        records += "12345," + std::to_string(1000 + i) + ",5,1;";
    store.layers[6]["qx.telemetry.unacked_consents"] = records;
    store.layers[6]["qx.telemetry.active_consents"] = "12345,1000,5,1;";
    start();
    component.handle_event(gui_event(category_feature, "chat"), 1);
    EXPECT_EQ(take_sent(), (strings_t{"hello", "consents 100"}));
    consent(bob, 1);  // within the second: held back
    EXPECT_EQ(take_sent(), strings_t{});
    telemetry_response_pkt_t ack;
    ack.kind = telemetry_response_pkt_t::kind_consents_acknowledged;
    ack.consents = {{12345, 1000, 5, 0}};
    component.on_response(ack);
    consent(bob, 2);
    EXPECT_EQ(take_sent(), strings_t{"consents 100"});
    EXPECT_EQ(component.consents()->unacked().size(), 102u);
}

TEST_F(service_fixture_t, an_event_larger_than_a_batch_is_dropped_with_a_line) {
    consented_and_set({features_for_consent_1});
    const uint32_t login_bytes = component.batch_bytes();
    ::test::trace_capture_t trace;
    component.handle_event(
        gui_event(category_feature, "big", alice,
                  base::telemetry_params_t("k", std::string(70000, 'x').c_str())),
        1);
    EXPECT_EQ(trace.count("larger than a batch"), 1u) << trace.contents();
    EXPECT_EQ(component.batch_bytes(), login_bytes);
    // Events that fill the batch send it and start the next.
    const std::string half(30000, 'y');
    for (int i = 0; i < 3; ++i)
        component.handle_event(
            gui_event(category_feature, "half", alice, base::telemetry_params_t("k", half.c_str())),
            1);
    EXPECT_EQ(take_sent(), strings_t{"batch login,half,half"});
    EXPECT_LE(component.batch_bytes(), telemetry_service_t::batch_limit);
    // While that batch is in flight, the next full batch waits in the queue.
    component.handle_event(
        gui_event(category_feature, "half", alice, base::telemetry_params_t("k", half.c_str())), 1);
    component.handle_event(
        gui_event(category_feature, "half", alice, base::telemetry_params_t("k", half.c_str())), 1);
    EXPECT_EQ(component.pending(), 1u);
    acknowledge_batch();
    EXPECT_EQ(take_sent(), strings_t{"batch half,half"});
}

TEST_F(service_fixture_t, a_new_client_id_starts_the_consents_over) {
    const struct {
        const char* last_cid;
        size_t queued;
    } cases[] = {{"0", 0}, {"777", 1}, {"12345", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last_cid);
        test::layered_store_t s = store;
        s.layers[8]["qx.telemetry.last_cid"] = c.last_cid;
        s.layers[6]["qx.telemetry.unacked_consents"] = "1,2,3,1;";
        s.layers[6]["qx.telemetry.active_consents"] = "1,2,3,1;";
        telemetry_service_t t;
        t.start_with(nullptr, &s);
        EXPECT_EQ(t.pending(), c.queued);
        EXPECT_EQ(s.at(8, "qx.telemetry.last_cid"), "12345");
        const bool emptied = std::string(c.last_cid) != "12345";
        EXPECT_EQ(t.consents()->has_active(), !emptied);
        EXPECT_EQ(s.at(6, "qx.telemetry.active_consents"), emptied ? "" : "1,2,3,1;");
    }
}

TEST_F(service_fixture_t, a_store_without_the_settings_has_no_telemetry) {
    test::layered_store_t bare;
    bare.layers[1]["qx.features.telemetry"] = "true";
    telemetry_service_t t;
    t.start_with([this](const base::ref_ptr_t<telemetry_request_pkt_t>& r) { sent.push_back(r); },
                 &bare);
    t.handle_event(gui_event(category_control, "consent_update", alice,
                             base::telemetry_params_t("consent", "0,4660,1,1")),
                   1);
    t.logoff();
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(bare.writes.empty());
}

TEST_F(service_fixture_t, switching_telemetry_off_stops_everything_and_on_says_hello) {
    consented_and_set({features_for_consent_1});
    EXPECT_TRUE(store.set_text(8, "qx.features.telemetry", "false"));
    component.handle_event(gui_event(category_feature, "chat"), 1);
    component.logoff();
    EXPECT_EQ(take_sent(), strings_t{});
    EXPECT_TRUE(store.set_text(8, "qx.features.telemetry", "true"));
    EXPECT_EQ(take_sent(), strings_t{"hello"});
    EXPECT_EQ(component.state(), 2);
}

}  // namespace
}  // namespace telemetry
