// The relay's telemetry server: its rules file, and what it answers to
// and keeps of the service's requests, spoken through the service's own
// packet classes.
#include "relay/relay_telemetry.h"

#include "relay/relay_services.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "telemetry/telemetry_packets.h"
#include "tests/support/temp_dir.h"

namespace relay {
namespace {

TEST(parse_telemetry_rules, reads_rule_lines_and_names_the_first_bad_one) {
    const struct {
        const char* text;
        bool ok;
        size_t rules;
        const char* error;
    } cases[] = {
        {"", true, 0, ""},
        {"# rules\n\n1 3 0 1 1\n 0 3 1 0 0x10 \n", true, 2, ""},
        {"1 3 0 1\n", false, 0, "line 1"},
        {"1 3 0 1 1\n1 256 0 1 1\n", false, 1, "line 2"},
        {"1 3 0 1 -1\n", false, 0, "line 1"},
        {"1 3 0 1 1 9\n", false, 0, "line 1"},
        {"1 x 0 1 1\n", false, 0, "line 1"},
    };
    for (const auto& c : cases) {
        std::vector<telemetry_rule_line_t> rules;
        std::string error;
        EXPECT_EQ(parse_telemetry_rules(c.text, rules, error), c.ok) << c.text;
        EXPECT_EQ(rules.size(), c.rules) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
    std::vector<telemetry_rule_line_t> rules;
    std::string error;
    ASSERT_TRUE(parse_telemetry_rules("0 3 1 0 0x10", rules, error));
    EXPECT_EQ(rules[0].kind, 0);
    EXPECT_EQ(rules[0].subcategory, 1);
    EXPECT_EQ(rules[0].mask, 0x10u);
}

struct telemetry_server_fixture_t : ::testing::Test {
    // The server's answer to `request`, read as the service reads it.
    base::ref_ptr_t<telemetry::telemetry_response_pkt_t> ask(
        telemetry_server_t& server, const telemetry::telemetry_request_pkt_t& request) {
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_be_t writer(bytes);
        request.serialise(writer);
        // The desk has read the revision byte and the request id.
        base::prot::data_reader_be_t reader(bytes.read_pointer() + 5, bytes.readable() - 5);
        const base::shared_buffer_t frame = server.answer(4711, request.request_id, reader);
        if (frame.size() == 0)
            return {};
        // The frame: the stream id (2 bytes), the type byte, the body.
        EXPECT_EQ(frame.data()[2], 0x41);
        base::ref_ptr_t<telemetry::telemetry_response_pkt_t> answer(
            new telemetry::telemetry_response_pkt_t());
        base::prot::data_reader_be_t body(frame.data() + 3, frame.size() - 3);
        answer->deserialise(body);
        EXPECT_FALSE(body.failed());
        EXPECT_EQ(body.remaining(), 0u);
        return answer;
    }
    std::vector<std::string> log_lines() const {
        std::ifstream in(dir.path() + "/telemetry/4711.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    test::temp_dir_t dir;
};

TEST_F(telemetry_server_fixture_t, answers_each_request_and_keeps_what_came_in_order) {
    telemetry_server_t server(dir.path() + "/telemetry", {{1, 3, 0, 1, 1}, {0, 3, 1, 0, 0}});

    telemetry::telemetry_hello_t hello;
    hello.major = 1;
    hello.minor = 2;
    hello.patch = 3;
    hello.consent = 1;
    hello.os_description = "Linux\nx86_64";
    telemetry::telemetry_request_pkt_t h(hello);
    h.request_id = 5;
    auto settings = ask(server, h);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->request_id, 5u);
    EXPECT_TRUE(settings->result.succeeded());
    EXPECT_EQ(settings->kind, telemetry::telemetry_response_pkt_t::kind_settings);
    ASSERT_EQ(settings->rules.size(), 2u);
    EXPECT_EQ(settings->rules[0].kind, 1);
    EXPECT_EQ(settings->rules[0].mask, 1u);
    EXPECT_EQ(settings->rules[1].subcategory, 1);

    base::prot::byte_buffer_t events;
    base::prot::data_writer_be_t writer(events);
    telemetry::telemetry_event_t login;
    login.time_us = 10;
    login.seq = 1;
    login.cid = 4711;
    login.category = 255;
    login.subcategory = 1;
    login.name = "login";
    login.params = "{}";
    login.write(writer);
    telemetry::telemetry_event_t chat;
    chat.seq = 2;
    chat.user_tag = 4660;
    chat.process_tag = 9;
    chat.category = 3;
    chat.subcategory = 1;
    chat.name = "chat";
    chat.params = "{\n\"q\":\"a\\\"b\"\n}";
    chat.write(writer);
    telemetry::telemetry_request_pkt_t batch(
        base::shared_buffer_t::from_bytes(events.read_pointer(), events.readable()));
    auto acknowledged = ask(server, batch);
    ASSERT_TRUE(acknowledged);
    EXPECT_EQ(acknowledged->kind, telemetry::telemetry_response_pkt_t::kind_batch_acknowledged);
    EXPECT_EQ(acknowledged->acknowledged_batch, 1u);

    telemetry::telemetry_request_pkt_t consents(
        std::vector<telemetry::telemetry_consent_t>{{4711, 4660, 99, 1}, {4711, 5, 100, 0}});
    auto echoed = ask(server, consents);
    ASSERT_TRUE(echoed);
    EXPECT_EQ(echoed->kind, telemetry::telemetry_response_pkt_t::kind_consents_acknowledged);
    EXPECT_EQ(echoed->consents, consents.consents);

    const std::vector<std::string> expected = {
        "{\"kind\":\"hello\",\"version\":\"1.2.3\",\"consent\":1,\"edition\":\"\",\"platform\":0,"
        "\"os\":\"Linux\\u000ax86_64\"}",
        "{\"kind\":\"event\",\"time\":10,\"seq\":1,\"cid\":4711,\"user\":0,\"process\":0,"
        "\"category\":255,\"subcategory\":1,\"name\":\"login\",\"params\":\"{}\"}",
        "{\"kind\":\"event\",\"time\":0,\"seq\":2,\"cid\":0,\"user\":4660,\"process\":9,"
        "\"category\":3,\"subcategory\":1,\"name\":\"chat\",\"params\":\"{\\u000a\\\"q\\\":"
        "\\\"a\\\\\\\"b\\\"\\u000a}\"}",
        "{\"kind\":\"consent\",\"cid\":4711,\"user\":4660,\"time\":99,\"consent\":1}",
        "{\"kind\":\"consent\",\"cid\":4711,\"user\":5,\"time\":100,\"consent\":0}",
    };
    EXPECT_EQ(log_lines(), expected);
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/telemetry/4711.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(telemetry_server_fixture_t, refuses_what_it_cannot_read_and_keeps_nothing_without_a_dir) {
    telemetry_server_t quiet("", {});
    telemetry::telemetry_request_pkt_t hello(telemetry::telemetry_hello_t{});
    auto settings = ask(quiet, hello);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->rules.empty());

    telemetry::telemetry_request_pkt_t unknown;
    unknown.kind = 7;
    EXPECT_FALSE(ask(quiet, unknown));

    // A cut hello: nothing answered, the reader failed.
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    hello.serialise(writer);
    base::prot::data_reader_be_t cut(bytes.read_pointer() + 5, bytes.readable() - 8);
    EXPECT_EQ(quiet.answer(1, 0, cut).size(), 0u);
    EXPECT_TRUE(cut.failed());
    struct stat st {};
    EXPECT_NE(stat((dir.path() + "/telemetry").c_str(), &st), 0);
}

// The service desk hands 0x40 to the telemetry server when it has one;
// another revision or an unknown kind is malformed.
TEST(service_desk_t, telemetry_requests_go_to_the_telemetry_server) {
    service_desk_t desk([](uint32_t) { return false; }, "");
    auto body = [](uint8_t revision, uint8_t kind) {
        telemetry::telemetry_request_pkt_t request(std::vector<telemetry::telemetry_consent_t>{});
        request.request_id = 9;
        request.kind = kind;
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_be_t writer(bytes);
        request.serialise(writer);
        std::vector<uint8_t> out(bytes.read_pointer(), bytes.read_pointer() + bytes.readable());
        out[0] = revision;
        return out;
    };
    const std::vector<uint8_t> consents = body(0, 5);
    base::shared_buffer_t out;
    {
        base::prot::data_reader_be_t reader(consents.data(), uint32_t(consents.size()));
        EXPECT_FALSE(desk.answer(1, 4711, 0x40, reader, out)) << "no server: an unknown type";
    }
    desk.set_telemetry(
        std::make_unique<telemetry_server_t>("", std::vector<telemetry_rule_line_t>{}));
    {
        base::prot::data_reader_be_t reader(consents.data(), uint32_t(consents.size()));
        ASSERT_TRUE(desk.answer(1, 4711, 0x40, reader, out));
        EXPECT_FALSE(reader.failed());
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out.data()[2], 0x41);
    }
    for (const std::vector<uint8_t>& bad : {body(1, 5), body(0, 7)}) {
        base::prot::data_reader_be_t reader(bad.data(), uint32_t(bad.size()));
        EXPECT_TRUE(desk.answer(1, 4711, 0x40, reader, out));
        EXPECT_TRUE(reader.failed());
    }
}

}  // namespace
}  // namespace relay
