// The client event's text: its two forms, the kind names, and texts from
// the network that would break the JSON.
#include "telemetry/client_events.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/version.h"

namespace telemetry {
namespace {

TEST(client_event_json, a_show_has_no_time_and_the_others_do) {
    const base::version_t before = base::program_version();
    base::program_version_set(base::version_t::from_packed((1ull << 32) | (2ull << 16) | 3));
    const struct {
        uint8_t kind;
        uint64_t ms;
        const char* expected;
    } cases[] = {
        {0, 99,
         R"({"client_event_type":"cet_msg_sys","event":"evt_show","channel":104,)"
         R"("language":"en","tracking_id":"t-1","qx_version":"1.2.3"})"},
        {1, 2500,
         R"({"client_event_type":"cet_msg_sys","event":"evt_accept","channel":104,)"
         R"("language":"en","tracking_id":"t-1","qx_version":"1.2.3","ms_since_shown":2500})"},
        {2, 0,
         R"({"client_event_type":"cet_msg_sys","event":"evt_decline","channel":104,)"
         R"("language":"en","tracking_id":"t-1","qx_version":"1.2.3","ms_since_shown":0})"},
        {7, 18446744073709551615ull,
         R"({"client_event_type":"cet_msg_sys","event":"[unknown]","channel":104,)"
         R"("language":"en","tracking_id":"t-1","qx_version":"1.2.3",)"
         R"("ms_since_shown":18446744073709551615})"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(client_event_json(c.kind, 104, "en", "t-1", c.ms).c_str(), c.expected)
            << int(c.kind);
    EXPECT_STREQ(client_event_name(3), "[unknown]");
    EXPECT_STREQ(client_event_name(255), "[unknown]");
    base::program_version_set(before);
}

TEST(client_event_json, texts_from_the_network_are_escaped) {
    const struct {
        base::string_t in;
        const char* out;
    } cases[] = {
        {"plain", "plain"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"\",\"event\":\"evt_accept", "\\\",\\\"event\\\":\\\"evt_accept"},
        {"line\nfeed\r\ttab", "line\\nfeed\\r\\ttab"},
        {base::string_t::from_bytes("a\x01z\x1f", 4), "a\\u0001z\\u001f"},
        {base::string_t::from_bytes("n\0ul", 4), "n\\u0000ul"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(json_escape(c.in).c_str(), c.out) << c.out;
    // Inside the event: an injected field stays inside its string.
    const base::string_t text = client_event_json(1, 5, "en\",\"x\":\"1", "id\\", 10);
    EXPECT_NE(std::string(text.c_str()).find(R"("language":"en\",\"x\":\"1")"), std::string::npos)
        << text.c_str();
    EXPECT_NE(std::string(text.c_str()).find(R"("tracking_id":"id\\")"), std::string::npos)
        << text.c_str();
}

}  // namespace
}  // namespace telemetry

namespace telemetry {
namespace {

// The sender with a clock the test moves and a relay it switches.
struct sender_fixture_t {
    uint64_t now = 1'000'000'000;
    bool online = true;
    std::vector<std::string> sent;
    client_event_sender_t sender{[this] { return online; },
                                 [this](uint32_t klass, const base::string_t& text) {
                                     EXPECT_EQ(klass, 2u);
                                     sent.push_back(text.c_str());
                                 },
                                 [this] { return now; }};

    std::string send(uint8_t kind, uint32_t channel) {
        return sender.send_event(kind, channel, "unused", "en", "t").c_str();
    }
};

std::string ms_of(const std::string& text) {
    const size_t at = text.find("\"ms_since_shown\":");
    return at == std::string::npos ? "-" : text.substr(at + 17, text.find('}', at) - at - 17);
}

TEST(client_event_sender_t, measures_from_the_last_show_of_the_channel) {
    sender_fixture_t f;
    f.send(client_event_show, 104);
    f.now += 2'500'000;
    EXPECT_EQ(ms_of(f.send(client_event_accept, 104)), "2500");
    // Two shows of channel 5, then a decline: from the second show.
    f.send(client_event_show, 5);
    f.now += 4'000'999;
    f.send(client_event_show, 5);
    f.now += 1'999;
    EXPECT_EQ(ms_of(f.send(client_event_decline, 5)), "1");
    // The show stays: a second accept measures from it too.
    f.now += 1'000'000;
    EXPECT_EQ(ms_of(f.send(client_event_accept, 5)), "1001");
    // Never shown: 0.
    EXPECT_EQ(ms_of(f.send(client_event_accept, 9)), "0");
    EXPECT_EQ(ms_of(f.send(7, 104)), "7502");  // unknown kind: measured too
    EXPECT_EQ(f.sent.size(), 8u);
    EXPECT_EQ(ms_of(f.sent[0]), "-") << "a show carries no time";
}

TEST(client_event_sender_t, offline_nothing_is_sent_or_remembered) {
    sender_fixture_t f;
    f.online = false;
    EXPECT_EQ(f.send(client_event_show, 104), "");
    f.online = true;
    f.now += 5'000'000;
    EXPECT_EQ(ms_of(f.send(client_event_accept, 104)), "0");
    EXPECT_EQ(f.sent.size(), 1u);
}

}  // namespace
}  // namespace telemetry
