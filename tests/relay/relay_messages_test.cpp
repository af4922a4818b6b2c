// In-app messages the relay serves from its messages folder (0x2f answered
// by 0x30, read with the client's class), their change notices (0x39), and
// the client events it logs (0x31 of class 2).
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relay/relay_server.h"
#include "relay/relay_services.h"
#include "tests/relay/relay_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "vexnet/relay_reports.h"
#include "vexnet/relay_requests.h"
#include "vexnet/relay_services.h"

namespace relay {
namespace {

using test::client_identity;
using test::relay_runner_t;
using test::test_client_t;

const char* const banner =
    "# the banner of sessions\n"
    "id=m-104\r\n"
    "language=en\n"
    "kind=0\n"
    "title=Hello\n"
    "text=World\n"
    "title_colour=#ff00FF\n"
    "text_colour=16\n"
    "extra_colour=3\n"
    "link=https://example.invalid/x\n"
    "validity=2\n"
    "display_flags=8\n"
    "report_flags=7\n"
    "delay_s=5\n"
    "width=300\n"
    "height=120\n"
    "tracking_id=tr=1\n"
    "parameters=a=1,b=2\n";

struct messages_fixture_t {
    ::test::temp_dir_t dir;
    std::unique_ptr<relay_runner_t> relay;
    test_client_t a;
    uint32_t id = 100;

    messages_fixture_t() {
        server_settings_t settings;
        settings.messages_dir = dir.path();
        settings.messages_poll_ms = 50;
        relay = std::make_unique<relay_runner_t>(settings);
        EXPECT_TRUE(a.connect(relay->port(), client_identity(0)));
    }
    vexnet::relay_pkt_30_t ask(uint32_t channel, const char* held_id) {
        vexnet::relay_pkt_2f_t request("en", held_id, 96, channel, 0, 0);
        request.request_id = ++id;
        EXPECT_TRUE(a.send(request));
        vexnet::relay_pkt_30_t answer;
        EXPECT_TRUE(a.expect(answer));
        EXPECT_EQ(answer.request_id, id);
        return answer;
    }
};

TEST(relay_messages, parse_message_fields) {
    const auto fields = parse_message_fields("a=1\r\n\n# c=3\nnoequals\n=x\nb=x=y\na=2");
    EXPECT_EQ(fields, (std::map<std::string, std::string>{{"a", "2"}, {"b", "x=y"}}));
}

TEST(relay_messages, a_message_file_answers_by_the_id_the_client_holds) {
    messages_fixture_t f;
    ::test::write_file(f.dir.file("104.msg"), banner);
    const struct {
        const char* name;
        uint32_t channel;
        const char* held;
        result_t result;
    } cases[] = {
        {"no file", 103, "", vexnet_not_found},
        {"nothing held", 104, "", vexnet_success},
        {"another id held", 104, "m-old", vexnet_success},
        {"the same id held", 104, "m-104", vexnet_not_modified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const vexnet::relay_pkt_30_t answer = f.ask(c.channel, c.held);
        ASSERT_EQ(answer.result, c.result);
        EXPECT_EQ(answer.head_value, c.channel);
        if (c.result == vexnet_success) {
            EXPECT_EQ(answer.head_text_1, base::string_t("m-104"));
            EXPECT_EQ(answer.head_text_2, base::string_t("en"));
            EXPECT_EQ(answer.answer_mode, 0u);
            EXPECT_EQ(answer.mode_text_1, base::string_t("Hello"));
            EXPECT_EQ(answer.mode_text_2, base::string_t("World"));
            EXPECT_EQ(answer.mode_value_1, 0xff00ffu);
            EXPECT_EQ(answer.mode_value_2, 16u);
            EXPECT_EQ(answer.mode_value_3, 3u);
            EXPECT_EQ(answer.tail_text_1, base::string_t("https://example.invalid/x"));
            EXPECT_EQ(answer.tail_text_2, base::string_t("tr=1"));
            EXPECT_EQ(answer.flag1_value, 8u);
            EXPECT_EQ(answer.flag2_value, 7u);
            EXPECT_EQ(answer.tail_short_1, 300u);
            EXPECT_EQ(answer.tail_short_2, 120u);
            EXPECT_EQ(answer.tail_value_3, 5u);
            EXPECT_EQ(answer.flag8_text, base::string_t("a=1,b=2"));
        }
        if (c.result != vexnet_not_found) {
            EXPECT_EQ(answer.tail_value_1, 2u) << "the validity";
        }
    }
}

TEST(relay_messages, picture_messages_name_their_picture) {
    messages_fixture_t f;
    ::test::write_file(f.dir.file("12.msg"),
                       "id=p\nkind=2\ntitle=T\ntext=X\npicture=banner.png\nvalidity=60\n");
    ::test::write_file(f.dir.file("13.msg"), "id=q\nkind=1\n");
    const vexnet::relay_pkt_30_t named = f.ask(12, "");
    ASSERT_EQ(named.result, vexnet_success);
    EXPECT_EQ(named.answer_mode, 2u);
    EXPECT_EQ(named.mode_text_1, base::string_t("T"));
    EXPECT_EQ(named.mode_token_text, base::string_t("banner.png"));
    EXPECT_EQ(named.tail_value_1, 60u);
    const vexnet::relay_pkt_30_t bare = f.ask(13, "");
    ASSERT_EQ(bare.result, vexnet_success);
    EXPECT_EQ(bare.answer_mode, 1u);
    EXPECT_EQ(bare.mode_token_block.size(), 0u);
}

TEST(relay_messages, files_that_are_no_message_find_nothing) {
    messages_fixture_t f;
    ::test::write_file(f.dir.file("7.msg"), "language=en\ntext=no id\n");
    ::test::write_file(f.dir.file("8.msg"), std::string(70000, 'x'));
    ASSERT_EQ(::mkdir(f.dir.file("9.msg").c_str(), 0700), 0);
    ::test::write_file(f.dir.file("target"), "id=linked\n");
    ASSERT_EQ(::symlink(f.dir.file("target").c_str(), f.dir.file("10.msg").c_str()), 0);
    for (uint32_t channel : {7u, 8u, 9u, 10u}) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(f.ask(channel, "").result, vexnet_not_found);
    }
}

TEST(relay_messages, set_in_process_they_win_over_the_folder) {
    messages_fixture_t f;
    ::test::write_file(f.dir.file("104.msg"), banner);
    f.relay->call([](server_t& s) {
        s.services().set_message(104, {{"id", "inproc"}, {"kind", "0"}, {"text", "t"}});
    });
    EXPECT_EQ(f.ask(104, "").head_text_1, base::string_t("inproc"));
    f.relay->call([](server_t& s) { s.services().remove_message(104); });
    EXPECT_EQ(f.ask(104, "").head_text_1, base::string_t("m-104"));
}

TEST(relay_messages, a_changed_file_is_announced_to_online_clients) {
    messages_fixture_t f;
    test_client_t b;
    ASSERT_TRUE(b.connect(f.relay->port(), client_identity(1)));
    ::test::write_file(f.dir.file("104.msg"), banner);
    vexnet::relay_pkt_39_t seen_a, seen_b;
    ASSERT_TRUE(f.a.expect(seen_a));
    ASSERT_TRUE(b.expect(seen_b));
    EXPECT_EQ(seen_a.motd_second, 104u);
    EXPECT_EQ(seen_b.motd_second, 104u);
    ASSERT_EQ(::unlink(f.dir.file("104.msg").c_str()), 0);
    vexnet::relay_pkt_39_t gone;
    ASSERT_TRUE(f.a.expect(gone)) << "a message that went is announced too";
    EXPECT_EQ(gone.motd_second, 104u);
}

TEST(relay_messages, client_events_are_logged_one_line_each_with_the_sender) {
    messages_fixture_t f;
    const uint32_t me = f.a.welcome.client_id;
    ASSERT_TRUE(f.a.send(vexnet::relay_pkt_31_t(1, "{\"other\":1}")));
    ASSERT_TRUE(f.a.send(vexnet::relay_pkt_31_t(2, "{\"event\":\"shown\"}")));
    ASSERT_TRUE(f.a.send(vexnet::relay_pkt_31_t(2, "{\"a\":1}\n42 forged")));
    std::vector<service_desk_t::client_event_t> events;
    ASSERT_TRUE(::test::wait_until([&] {
        f.relay->call([&](server_t& s) { events = s.services().client_events(); });
        return events.size() == 2;
    }));
    EXPECT_EQ(events[0].client, me);
    EXPECT_EQ(events[0].text, "{\"event\":\"shown\"}");
    const std::string log = ::test::read_file(f.dir.file("client-events.log"));
    EXPECT_EQ(log, std::to_string(me) + " {\"event\":\"shown\"}\n" + std::to_string(me) +
                       " {\"a\":1} 42 forged\n")
        << "class 1 is not a client event; a line break cannot start a line";
    struct stat st {};
    ASSERT_EQ(::stat(f.dir.file("client-events.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace relay
